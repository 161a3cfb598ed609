// The reader's front: opens the file or the lent bytes, tells the format
// from the first bytes, and hands out what that format's back end reads.

#include <ftok/Workbook.h>

#include <ftok/Utf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include "Format.h"
#include "FormulaText.h"
#include "Relationships.h"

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

std::span<const std::string_view> WorkbookExtensions() noexcept {
  static constexpr std::string_view kExtensions[] = {
      "xlsx", "xlsm", "xltx", "xltm",  // Office Open XML
      "xlsb",                          // its binary form
      "xls",  "xlt",  "xlw",           // the binary formats before it (.xlw: Excel 4 workbooks)
      "ods",  "ots",  "fods",          // OpenDocument
      "slk",                           // SYLK, text
  };
  return kExtensions;
}

bool SheetNameNeedsQuotes(std::string_view name) {
  const auto text = FromUtf8(name);
  return !text || detail::SheetNeedsQuotes(*text);
}

std::string_view SheetVisibilityName(SheetVisibility visibility) noexcept {
  switch (visibility) {
    case SheetVisibility::Visible: return "visible";
    case SheetVisibility::Hidden: return "hidden";
    case SheetVisibility::VeryHidden: return "veryHidden";
  }
  return "visible";
}

std::string_view ReasonName(ErrorReason reason) noexcept {
  switch (reason) {
    case ErrorReason::CannotOpen: return "cannotOpen";
    case ErrorReason::NotWorkbook: return "notWorkbook";
    case ErrorReason::Encrypted: return "encrypted";
    case ErrorReason::WrongPassword: return "wrongPassword";
    case ErrorReason::UnsupportedFormat: return "unsupportedFormat";
    case ErrorReason::DamagedZip: return "damagedZip";
    case ErrorReason::DamagedRecord: return "damagedRecord";
    case ErrorReason::MalformedXml: return "malformedXml";
    case ErrorReason::MissingPart: return "missingPart";
    case ErrorReason::EntityRefused: return "entityRefused";
    case ErrorReason::TooLarge: return "tooLarge";
    case ErrorReason::FormulaTooLong: return "formulaTooLong";
    case ErrorReason::BadFormula: return "badFormula";
    case ErrorReason::BadReference: return "badReference";
  }
  return "unknown";
}

std::string_view DecryptionName(Decryption decryption) noexcept {
  switch (decryption) {
    case Decryption::None: return "none";
    case Decryption::DefaultPassword: return "defaultPassword";
    case Decryption::Password: return "password";
  }
  return "unknown";
}

namespace {

using namespace detail;

constexpr std::string_view kOleMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kFormats =
    "the formats read are .xlsx, .xlsm, .xltx, .xltm, .xlsb, .ods, .ots (zip archives), .xls, .xlt, .xlw (OLE "
    "compound files or bare BIFF record streams) and .fods (OpenDocument XML)";
constexpr std::size_t kHead = 4096;

ZipPtr openZip(const Source& source, const Context& context) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* zip = source.Path.empty() ? zip_source_buffer_create(source.Bytes.data(), source.Bytes.size(), 0, &error)
                                          : zip_source_file_create(source.Path.c_str(), 0, -1, &error);
  zip_error_fini(&error);
  if (zip == nullptr) context.Refuse(ErrorReason::CannotOpen, "cannot open the file");
  return OpenZip(zip, source.Head, context);
}

// What a file that is no workbook seems to be, from its first bytes: a web
// page or a text file saved under a spreadsheet's name is common.
std::string seemsToBe(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  std::string lower;
  for (const char c : head.substr(0, 1024)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto start = lower.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && lower[start] == '<') {
    if (lower.find("<html") != std::string::npos || lower.find("<!doctype html") != std::string::npos ||
        lower.find("<table") != std::string::npos) {
      return "it seems to be an HTML page (a web page saved under a spreadsheet's name)";
    }
    return "it seems to be an XML file of another kind";
  }
  const bool text = std::none_of(head.begin(), head.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\t' && c != '\r' && c != '\n';
  });
  if (text) return "it seems to be a text file (comma- or tab-separated values, say)";
  return "not a zip archive, an OLE compound file or OpenDocument XML";
}

// A decrypted package's back end, which keeps the bytes it reads from.
class DecryptedPackage : public FormatReader {
 public:
  DecryptedPackage(std::string bytes, Context& context) : FBytes(std::move(bytes)) {
    const Source source{context.File, {}, FBytes, FBytes.substr(0, kHead)};
    ZipPtr zip = openZip(source, context);
    if (IsOpenDocument(zip.get())) {
      context.Refuse(ErrorReason::UnsupportedFormat, "an encrypted package that holds no .xlsx, .xlsm or .xlsb");
    }
    std::string workbookPart = FindWorkbookPart(zip.get(), context);
    FFormat = workbookPart.ends_with(".bin") ? WorkbookFormat::Xlsb : WorkbookFormat::Xlsx;
    FInner = FFormat == WorkbookFormat::Xlsb ? OpenXlsb(std::move(zip), std::move(workbookPart), context)
                                             : OpenXlsx(std::move(zip), std::move(workbookPart), context);
    FSheets = FInner->Sheets();
    FTables = FInner->Tables();
    FLinkInfos = FInner->Links();
  }
  bool Pump(Events& out) override { return FInner->Pump(out); }
  WorkbookFormat Format() const noexcept { return FFormat; }

 private:
  std::string FBytes;  // before FInner, which reads from it
  std::unique_ptr<FormatReader> FInner;
  WorkbookFormat FFormat = WorkbookFormat::Xlsx;
};

// The back end for the format the bytes are in, and which format that is.
std::unique_ptr<FormatReader> openFormat(const Source& source, Context& context, WorkbookFormat& format) {
  const std::string_view head = source.Head;
  if (head.empty()) context.Refuse(ErrorReason::NotWorkbook, "not a workbook: the file is empty");
  if (head.starts_with(kOleMagic)) {
    // An OLE file holds a .xls workbook, or an encrypted package.
    std::unique_ptr<FormatReader> reader = OpenXls(source, context);
    const auto* package = dynamic_cast<const DecryptedPackage*>(reader.get());
    format = package ? package->Format() : WorkbookFormat::Xls;
    return reader;
  }
  if (IsBiffStream(head)) {
    format = WorkbookFormat::Xls;
    return OpenBiffStream(source, context);
  }
  if (IsSylk(head)) {
    format = WorkbookFormat::Sylk;
    return OpenSylk(source, context);
  }
  if (IsFlatOpenDocument(head)) {
    format = WorkbookFormat::Ods;
    return OpenFods(source.Path.empty() ? BytesInput(source.Bytes) : FileInput(source.Path), head, context);
  }
  try {
    ZipPtr zip = openZip(source, context);
    if (IsOpenDocument(zip.get())) {
      format = WorkbookFormat::Ods;
      return OpenOds(std::move(zip), context);
    }
    std::string workbookPart = FindWorkbookPart(zip.get(), context);
    if (workbookPart.ends_with(".bin")) {
      format = WorkbookFormat::Xlsb;
      return OpenXlsb(std::move(zip), std::move(workbookPart), context);
    }
    format = WorkbookFormat::Xlsx;
    return OpenXlsx(std::move(zip), std::move(workbookPart), context);
  } catch (const WorkbookError& error) {
    if (error.Reason() != ErrorReason::NotWorkbook) throw;
    context.Refuse(ErrorReason::NotWorkbook, "not a workbook: " + seemsToBe(head) + "; " + std::string(kFormats));
  }
}

}  // namespace

std::unique_ptr<FormatReader> detail::OpenDecryptedPackage(std::string bytes, Context& context) {
  return std::make_unique<DecryptedPackage>(std::move(bytes), context);
}

struct WorkbookReader::State {
  detail::Context Context;
  Events Queue{Context};
  std::unique_ptr<FormatReader> Format;
  WorkbookFormat Kind = WorkbookFormat::Xlsx;
  std::vector<PartError> Errors;
  bool Ended = false;
  bool HasDde = false;  // formulas through a DDE link are shown in its display form

  void Open(const Source& source) {
    Format = openFormat(source, Context, Kind);
    const auto& links = Format->Links();
    HasDde = std::any_of(links.begin(), links.end(), [](const LinkInfo& l) { return l.Kind == LinkKind::Dde; });
  }
};

WorkbookReader::WorkbookReader(std::unique_ptr<State> state) : FState(std::move(state)) {}

WorkbookReader::WorkbookReader(const std::string& path, ReadOptions options) : FState(std::make_unique<State>()) {
  FState->Context.File = path;
  FState->Context.Options = options;
  Source source{path, path, {}, {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) FState->Context.Refuse(ErrorReason::CannotOpen, "cannot open the file: " + std::string(std::strerror(errno)));
  source.Head.resize(kHead);
  in.read(source.Head.data(), static_cast<std::streamsize>(source.Head.size()));
  source.Head.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) FState->Context.Refuse(ErrorReason::CannotOpen, "cannot read the file: " + std::string(std::strerror(errno)));
  in.close();
  FState->Open(source);
}

std::unique_ptr<WorkbookReader> WorkbookReader::FromBytes(std::string_view bytes, std::string displayName,
                                                          ReadOptions options) {
  auto state = std::make_unique<State>();
  state->Context.File = displayName;
  state->Context.Options = options;
  const Source source{std::move(displayName), {}, bytes, std::string(bytes.substr(0, kHead))};
  state->Open(source);
  return std::unique_ptr<WorkbookReader>(new WorkbookReader(std::move(state)));
}

WorkbookReader::~WorkbookReader() = default;

const std::vector<SheetInfo>& WorkbookReader::Sheets() const noexcept { return FState->Format->Sheets(); }

const std::vector<PartError>& WorkbookReader::Errors() const noexcept { return FState->Errors; }

WorkbookFormat WorkbookReader::Format() const noexcept { return FState->Kind; }

const std::vector<TableInfo>& WorkbookReader::Tables() const noexcept { return FState->Format->Tables(); }

const std::vector<LinkInfo>& WorkbookReader::Links() const noexcept { return FState->Format->Links(); }

Decryption WorkbookReader::Decrypted() const noexcept { return FState->Context.Decrypted; }

std::string_view ValueTypeName(ValueType type) noexcept {
  switch (type) {
    case ValueType::Number: return "number";
    case ValueType::Text: return "text";
    case ValueType::Boolean: return "boolean";
    case ValueType::Error: return "error";
  }
  return "unknown";
}

ReadEvent WorkbookReader::Next(FormulaRecord& record, PartError& error) { return Next(record, error, nullptr); }

ReadEvent WorkbookReader::Next(FormulaRecord& record, PartError& error, ConstantBlock& constants) {
  return Next(record, error, &constants);
}

ReadEvent WorkbookReader::Next(FormulaRecord& record, PartError& error, ConstantBlock* constants) {
  State& s = *FState;
  for (;;) {
    const ReadEvent event = s.Queue.Take(record, error, constants);
    if (event == ReadEvent::Record && s.HasDde) ShowDdeLinks(record.Formula, s.Format->Links());
    if (event == ReadEvent::Error) s.Errors.push_back(error);
    if (event != ReadEvent::End) return event;
    if (s.Ended) return ReadEvent::End;
    s.Ended = !s.Format->Pump(s.Queue);
    if (s.Ended) s.Queue.Finish();
  }
}

bool WorkbookReader::Next(FormulaRecord& record) {
  PartError error;
  ReadEvent event;
  while ((event = Next(record, error)) == ReadEvent::Error) {
  }
  return event == ReadEvent::Record;
}

std::string ReadStandardInput(const ReadOptions& Options) {
  const std::string name(kStandardInputName);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WorkbookError(ErrorReason::CannotOpen, name + ": cannot be read: " + std::strerror(errno));
    }
    if (bytes.size() + static_cast<std::size_t>(n) > Options.MaxWorkbookBytes) {
      throw WorkbookError(ErrorReason::TooLarge, name + ": more than the limit of " +
                                                     std::to_string(Options.MaxWorkbookBytes) +
                                                     " bytes read for a workbook");
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace ftok::workbook
