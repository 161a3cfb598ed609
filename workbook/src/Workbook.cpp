#include <ftok/Workbook.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "Package.h"
#include "SheetHandler.h"

namespace ftok::workbook {

std::string_view KindName(FormulaKind kind) noexcept {
  switch (kind) {
    case FormulaKind::Cell: return "cell";
    case FormulaKind::Array: return "array";
    case FormulaKind::Shared: return "shared";
    case FormulaKind::DataTable: return "dataTable";
    case FormulaKind::Name: return "name";
    case FormulaKind::ConditionalFormat: return "conditionalFormat";
    case FormulaKind::DataValidation: return "dataValidation";
  }
  return "unknown";
}

namespace {

using namespace detail;

constexpr std::string_view kOleMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kXmlFormats = "only the XML formats (.xlsx, .xlsm, .xltx, .xltm) are read";

struct Relationship {
  std::string Id, Type, Target;
  bool External = false;
};

class RelationshipsHandler : public XmlHandler {
 public:
  void Start(std::string_view, std::string_view local, const XML_Char** attributes) override {
    if (local != "Relationship") return;
    Items.push_back({std::string(Attribute(attributes, "Id")), std::string(Attribute(attributes, "Type")),
                     std::string(Attribute(attributes, "Target")), Attribute(attributes, "TargetMode") == "External"});
  }
  void End(std::string_view, std::string_view) override {}
  void Text(std::string_view) override {}

  std::vector<Relationship> Items;
};

// The last segment of a relationship type, which is the same in the
// transitional and strict forms: ".../officeDocument", ".../worksheet".
std::string_view typeName(std::string_view type) {
  const auto slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

class WorkbookHandler : public XmlHandler {
 public:
  struct Sheet {
    std::string Name, RelationshipId;
  };
  struct Name {
    std::string Name, LocalSheetId, Text;
    bool Hidden = false;
  };

  explicit WorkbookHandler(std::uint64_t maxText) : FMaxText(maxText) {}

  void Start(std::string_view uri, std::string_view local, const XML_Char** attributes) override {
    if (!IsMainNamespace(uri)) return;
    if (local == "sheet") {
      std::string_view id;
      for (const XML_Char** a = attributes; a[0] != nullptr && id.empty(); a += 2) {
        const std::string_view name(a[0]);
        const auto space = name.find(' ');
        if (space != std::string_view::npos && name.substr(space + 1) == "id" &&
            IsRelationshipNamespace(name.substr(0, space))) {
          id = a[1];
        }
      }
      Sheets.push_back({std::string(Attribute(attributes, "name")), std::string(id)});
    } else if (local == "definedName") {
      Names.push_back({std::string(Attribute(attributes, "name")),
                       std::string(Attribute(attributes, "localSheetId")),
                       {},
                       Attribute(attributes, "hidden") == "1" || Attribute(attributes, "hidden") == "true"});
      FCapturing = true;
    }
  }
  void End(std::string_view, std::string_view) override { FCapturing = false; }
  void Text(std::string_view text) override {
    if (!FCapturing) return;
    if (Names.back().Text.size() + text.size() > FMaxText) {
      Failure = "holds a defined name longer than " + std::to_string(FMaxText) + " bytes, which is refused";
      return;
    }
    Names.back().Text += text;
  }

  std::vector<Sheet> Sheets;
  std::vector<Name> Names;

 private:
  std::uint64_t FMaxText;
  bool FCapturing = false;
};

bool isEncryptionEntry(const char* entry) {
  static constexpr char16_t kName[] = u"EncryptionInfo";
  for (std::size_t i = 0; i < std::size(kName); ++i) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(entry[2 * i]) |
                                            (static_cast<unsigned char>(entry[2 * i + 1]) << 8));
    if (unit != kName[i]) return false;
  }
  const unsigned length = static_cast<unsigned char>(entry[64]) | (static_cast<unsigned char>(entry[65]) << 8);
  return length == sizeof(kName);
}

// An encrypted workbook is an OLE compound file whose directory holds an
// "EncryptionInfo" stream. Directory entries are 128 bytes at 128-byte
// aligned offsets past the 512-byte header, so those are the places looked
// at; read(buffer, size) gives the file's next bytes.
template <class Read>
bool holdsEncryptionInfo(Read read) {
  std::array<char, 64 * 1024> buffer;
  std::uint64_t offset = 0;
  for (;;) {
    const std::size_t n = read(buffer.data(), buffer.size());
    for (std::size_t at = 0; at + 128 <= n; at += 128) {
      if (offset + at >= 512 && isEncryptionEntry(buffer.data() + at)) return true;
    }
    if (n < buffer.size()) return false;
    offset += n;
  }
}

}  // namespace

struct WorkbookReader::State {
  std::string File;
  ReadOptions Options;
  ZipPtr Zip;
  std::string WorkbookPart;
  std::vector<SheetInfo> Sheets;
  std::vector<PartError> Errors;
  RecordQueue Queue;
  std::size_t NextSheet = 0;
  std::unique_ptr<SheetHandler> Handler;
  std::unique_ptr<PartStream> Stream;
  std::string StreamPart;
  std::vector<std::string> Ending;

  [[noreturn]] void Refuse(std::string_view why) const { throw WorkbookError(File + ": " + std::string(why)); }

  void AddError(const std::string& part, std::string_view text) {
    Errors.push_back({part, File + ": " + part + " " + std::string(text)});
  }

  // A whole small part through a handler; the failure's text, or empty.
  std::string ReadPart(const std::string& part, XmlHandler& handler) {
    const zip_int64_t index = FindPart(Zip.get(), part);
    if (index < 0) return "is missing";
    PartStream stream(Zip.get(), index, Options.MaxPartBytes, handler);
    while (stream.Pump()) {
    }
    return stream.Error();
  }

  void OpenZip(zip_source_t* source, std::string_view head) {
    zip_error_t error;
    zip_error_init(&error);
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (zip == nullptr) {
      zip_source_free(source);
      const std::string why = zip_error_strerror(&error);
      const bool nozip = zip_error_code_zip(&error) == ZIP_ER_NOZIP;
      zip_error_fini(&error);
      if (nozip && !head.starts_with("PK")) {
        Refuse("not a workbook: not a zip archive; " + std::string(kXmlFormats));
      }
      Refuse("damaged or truncated zip archive (" + why + ")");
    }
    zip_error_fini(&error);
    Zip.reset(zip);
  }

  void CheckHead(std::string_view head, const auto& scan) const {
    if (head.empty()) Refuse("not a workbook: the file is empty");
    if (head.starts_with(kOleMagic)) {
      if (scan()) Refuse("encrypted workbook: remove its password (save a copy without one) to read its formulas");
      Refuse("legacy binary file (an Excel 97-2003 .xls or another OLE compound file): " + std::string(kXmlFormats));
    }
  }

  void ReadWorkbook() {
    RelationshipsHandler package;
    if (const std::string failure = ReadPart("_rels/.rels", package); !failure.empty()) {
      if (FindPart(Zip.get(), "xl/workbook.bin") >= 0) Refuse(Binary("xl/workbook.bin"));
      Refuse("_rels/.rels " + failure + "; it names the workbook part");
    }
    for (const Relationship& r : package.Items) {
      if (typeName(r.Type) == "officeDocument" && !r.External) {
        WorkbookPart = ResolveTarget("", r.Target);
        break;
      }
    }
    if (WorkbookPart.empty()) {
      if (FindPart(Zip.get(), "xl/workbook.bin") >= 0) Refuse(Binary("xl/workbook.bin"));
      Refuse("no workbook part: _rels/.rels has no officeDocument relationship");
    }
    if (WorkbookPart.ends_with(".bin")) Refuse(Binary(WorkbookPart));

    WorkbookHandler workbook(Options.MaxFormulaBytes);
    if (const std::string failure = ReadPart(WorkbookPart, workbook); !failure.empty()) {
      Refuse("the workbook part " + WorkbookPart + " " + failure);
    }
    const std::string relsPart = RelationshipsOf(WorkbookPart);
    RelationshipsHandler rels;
    if (const std::string failure = ReadPart(relsPart, rels); !failure.empty()) {
      Refuse("the workbook's relationships " + relsPart + " " + failure);
    }

    for (const auto& sheet : workbook.Sheets) {
      SheetInfo info{sheet.Name, {}, {}};
      for (const Relationship& r : rels.Items) {
        if (r.Id != sheet.RelationshipId || r.External) continue;
        const std::string_view type = typeName(r.Type);
        if (type == "worksheet" || type == "chartsheet" || type == "dialogsheet") info.Type = type;
        else if (type == "xlMacrosheet" || type == "xlIntlMacrosheet") info.Type = "macrosheet";
        else break;
        info.Part = ResolveTarget(WorkbookPart, r.Target);
        break;
      }
      Sheets.push_back(std::move(info));
    }

    for (auto& name : workbook.Names) {
      if (name.Text.empty()) continue;
      FormulaRecord& record = Queue.Add();
      record.Kind = FormulaKind::Name;
      record.Name = name.Name;
      record.Hidden = name.Hidden;
      if (!name.LocalSheetId.empty()) {
        std::size_t index = 0;
        const auto [end, ec] =
            std::from_chars(name.LocalSheetId.data(), name.LocalSheetId.data() + name.LocalSheetId.size(), index);
        if (ec == std::errc() && end == name.LocalSheetId.data() + name.LocalSheetId.size() && index < Sheets.size()) {
          record.Sheet = Sheets[index].Name;
        } else {
          AddError(WorkbookPart, "gives the defined name \"" + name.Name + "\" the sheet number " + name.LocalSheetId +
                                     ", which no sheet has; the name is read as workbook-wide");
        }
      }
      SetFormula(record, name.Text);
    }
  }

  std::string Binary(std::string_view part) const {
    return "binary workbook (.xlsb, its workbook part is " + std::string(part) + "): " + std::string(kXmlFormats);
  }

  // Opens the next sheet's part; false when there is none left.
  bool OpenNextSheet() {
    while (NextSheet < Sheets.size()) {
      const SheetInfo& sheet = Sheets[NextSheet++];
      if (sheet.Part.empty()) {
        AddError(WorkbookPart, "names the sheet \"" + sheet.Name + "\", but no sheet relationship gives its part");
        continue;
      }
      const zip_int64_t index = FindPart(Zip.get(), sheet.Part);
      if (index < 0) {
        AddError(sheet.Part, "is missing from the package (the part of sheet \"" + sheet.Name + "\")");
        continue;
      }
      Handler = std::make_unique<SheetHandler>(sheet.Name, Queue, Options.MaxFormulaBytes);
      Stream = std::make_unique<PartStream>(Zip.get(), index, Options.MaxPartBytes, *Handler);
      StreamPart = sheet.Part;
      return true;
    }
    return false;
  }

  // Reads on in the current part; once it ends, hands out its rules, and
  // reports how it ended once its records are all out.
  void PumpSheet() {
    if (Stream->Pump()) return;
    const std::string error = Stream->Error();
    if (!error.empty()) {
      Ending.push_back(Stream->Complete() ? error : error + "; the formulas after that point are missing");
    }
    if (std::string orphans = Handler->Finish(); !orphans.empty()) Ending.push_back(std::move(orphans));
    Stream.reset();
    Handler.reset();
  }

  // The errors of the part that ended, once its records have gone out.
  void ReportEnding() {
    for (const std::string& text : Ending) AddError(StreamPart, text);
    Ending.clear();
  }
};

WorkbookReader::WorkbookReader(std::unique_ptr<State> state) : FState(std::move(state)) {}

WorkbookReader::WorkbookReader(const std::string& path, ReadOptions options) : FState(std::make_unique<State>()) {
  State& s = *FState;
  s.File = path;
  s.Options = options;
  std::ifstream in(path, std::ios::binary);
  if (!in) s.Refuse("cannot open the file: " + std::string(std::strerror(errno)));
  std::array<char, 8> head{};
  in.read(head.data(), head.size());
  const std::string_view headView(head.data(), static_cast<std::size_t>(in.gcount()));
  s.CheckHead(headView, [&] {
    in.clear();
    in.seekg(0);
    return holdsEncryptionInfo([&](char* buffer, std::size_t size) {
      in.read(buffer, static_cast<std::streamsize>(size));
      return static_cast<std::size_t>(in.gcount());
    });
  });
  in.close();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
  zip_error_fini(&error);
  if (source == nullptr) s.Refuse("cannot open the file");
  s.OpenZip(source, headView);
  s.ReadWorkbook();
}

std::unique_ptr<WorkbookReader> WorkbookReader::FromBytes(std::string_view bytes, std::string displayName,
                                                          ReadOptions options) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.File = std::move(displayName);
  s.Options = options;
  const std::string_view head = bytes.substr(0, 8);
  s.CheckHead(head, [&] {
    std::size_t at = 0;
    return holdsEncryptionInfo([&](char* buffer, std::size_t size) {
      const std::size_t n = std::min(size, bytes.size() - at);
      std::memcpy(buffer, bytes.data() + at, n);
      at += n;
      return n;
    });
  });
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) throw std::bad_alloc();
  s.OpenZip(source, head);
  s.ReadWorkbook();
  return std::unique_ptr<WorkbookReader>(new WorkbookReader(std::move(state)));
}

WorkbookReader::~WorkbookReader() = default;

const std::vector<SheetInfo>& WorkbookReader::Sheets() const noexcept { return FState->Sheets; }

const std::vector<PartError>& WorkbookReader::Errors() const noexcept { return FState->Errors; }

bool WorkbookReader::Next(FormulaRecord& record) {
  State& s = *FState;
  for (;;) {
    if (s.Queue.Take(record)) return true;
    s.ReportEnding();
    if (s.Stream) {
      s.PumpSheet();
    } else if (!s.OpenNextSheet()) {
      return false;
    }
  }
}

}  // namespace ftok::workbook
