// Legacy .xls workbooks: BIFF8 (Excel 97 to 2003, and what later versions
// write as .xls) and BIFF5/7 (Excel 5 and 95). The compound file's workbook
// stream holds the workbook globals (sheets, names, external references)
// and then one substream of records per sheet; formulas are token streams
// that the shared decompiler turns into text.

#include <iconv.h>

#include <algorithm>
#include <limits>
#include <array>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <ftok/Utf.h>

#include "../Format.h"
#include "../FormulaText.h"
#include "../biff/Bytes.h"
#include "../biff/Decompiler.h"
#include "RecordStream.h"

namespace ftok::workbook::detail {

namespace {

using namespace biff;
using namespace xls;

enum : std::uint16_t {
  kFormula = 0x0006, kEof = 0x000A, kExternSheet = 0x0017, kName = 0x0018, kExternName = 0x0023,
  kFilePass = 0x002F, kCodePage = 0x0042, kBoundSheet = 0x0085, kSupBook = 0x01AE, kCondFmt = 0x01B0,
  kCf = 0x01B1, kDv = 0x01BE, kArray = 0x0221, kTable = 0x0236, kShrFmla = 0x04BC, kBof = 0x0809,
  kCondFmt12 = 0x0879, kCf12 = 0x087A,
  kIntl = 0x0061,  // in a macro sheet: an international one
  // The numbers Excel 2 to 4 give the same records, and BIFF4's list of sheets.
  kBof2 = 0x0009, kBof3 = 0x0209, kBof4 = 0x0409, kFormula3 = 0x0206, kFormula4 = 0x0406, kName3 = 0x0218,
  kArray2 = 0x0021, kExternName3 = 0x0223, kBundleSheet = 0x008F,
  // Constant cells: numbers (IEEE, RK, several RK), strings (shared, inline,
  // rich), a boolean or an error.
  kNumber = 0x0203, kRk = 0x027E, kMulRk = 0x00BD, kLabelSst = 0x00FD, kLabel = 0x0204, kRString = 0x00D6,
  kBoolErr = 0x0205,
  // Excel 2's: an integer, a number, a string, a boolean or an error.
  kInteger2 = 0x0002, kNumber2 = 0x0003, kLabel2 = 0x0004, kBoolErr2 = 0x0005,
};

// A record's number as BIFF5 and BIFF8 give it (their layouts differ by
// version all the same).
std::uint16_t common(std::uint16_t id) {
  switch (id) {
    case kBof2: case kBof3: case kBof4: return kBof;
    case kFormula3: case kFormula4: return kFormula;
    case kName3: return kName;
    case kArray2: return kArray;
    case kExternName3: return kExternName;
    case kBundleSheet: return kBoundSheet;
  }
  return id;
}

bool globalsWanted(std::uint16_t id) {
  switch (common(id)) {
    case kBof: case kFilePass: case kCodePage: case kBoundSheet: case kExternSheet: case kSupBook:
    case kExternName: case kName:
      return true;
  }
  return false;
}

bool sheetWanted(std::uint16_t id) {
  switch (common(id)) {
    case kExternSheet: case kExternName:  // BIFF5 sheets have their own
    case kFormula: case kArray: case kShrFmla: case kTable: case kCondFmt: case kCf: case kCondFmt12:
    case kCf12: case kDv: case kIntl:
      return true;
  }
  return false;
}

bool constantWanted(std::uint16_t id) {
  switch (id) {
    case kNumber: case kRk: case kMulRk: case kLabelSst: case kLabel: case kRString: case kBoolErr:
    case kInteger2: case kNumber2: case kLabel2: case kBoolErr2:
      return true;
  }
  return sheetWanted(id);
}

bool anyRecord(std::uint16_t) { return true; }

// The BIFF version a stream's first record (its BOF) gives; nullopt when it
// is no BOF of a version read.
std::optional<Version> bofVersion(std::uint16_t id, std::uint16_t version) {
  switch (id) {
    case kBof2: return Version::Biff2;
    case kBof3: return Version::Biff3;
    case kBof4: return Version::Biff4;
    case kBof:
      if (version == 0x0500) return Version::Biff5;
      if (version == 0x0600) return Version::Biff8;
  }
  return std::nullopt;
}

// Formulas of a sheet that fail are reported one by one up to this many;
// the rest are counted.
constexpr int kMaxFormulaErrors = 100;
// Shared-formula cells that wait for their group's record.
constexpr std::size_t kMaxWaiting = std::size_t{1} << 20;
// Substreams a sheet holds inside it: a chart, which holds none.
constexpr int kMaxDepth = 1;

constexpr std::array<std::u16string_view, 14> kBuiltinNames{
    u"Consolidate_Area", u"Auto_Open",   u"Auto_Close",    u"Extract",         u"Database",
    u"Criteria",         u"Print_Area",  u"Print_Titles",  u"Recorder",        u"Data_Form",
    u"Auto_Activate",    u"Auto_Deactivate", u"Sheet_Title", u"_FilterDatabase"};

// 8-bit text in a Windows or Mac code page, through iconv.
class CodePage {
 public:
  CodePage() = default;
  ~CodePage() {
    if (FIconv != reinterpret_cast<iconv_t>(-1)) iconv_close(FIconv);
  }
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  void Set(std::uint16_t codePage) {
    std::string name;
    switch (codePage) {
      case 367: name = "ASCII"; break;
      case 1200: case 1252: case 32769: return;  // Latin-1 covers what the high bytes leave
      case 10000: case 32768: name = "MACINTOSH"; break;
      case 1361: name = "JOHAB"; break;
      default: name = "CP" + std::to_string(codePage); break;
    }
    if (FIconv != reinterpret_cast<iconv_t>(-1)) iconv_close(FIconv);
    FIconv = iconv_open("UTF-16LE", name.c_str());
  }

  void Append(std::string_view bytes, std::u16string& out) const {
    if (FIconv == reinterpret_cast<iconv_t>(-1)) {
      for (const char c : bytes) out += windows1252(static_cast<unsigned char>(c));
      return;
    }
    iconv(FIconv, nullptr, nullptr, nullptr, nullptr);
    std::array<char, 1024> buffer;
    const auto take = [&](const char* end) {
      for (const char* p = buffer.data(); p + 1 < end; p += 2) {
        out += static_cast<char16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
      }
    };
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
      char* to = buffer.data();
      std::size_t toLeft = buffer.size();
      const std::size_t done = iconv(FIconv, &in, &inLeft, &to, &toLeft);
      take(to);
      if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
        // A byte the code page does not define: U+FFFD, and on.
        out += u'\uFFFD';
        ++in;
        --inLeft;
      }
    }
    // Some converters (Vietnamese, 1258) hold the last character back in
    // case a combining mark follows: the string's end lets it out.
    char* to = buffer.data();
    std::size_t toLeft = buffer.size();
    iconv(FIconv, nullptr, nullptr, &to, &toLeft);
    take(to);
  }

 private:
  static char16_t windows1252(unsigned char c) {
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : static_cast<char16_t>(c);
  }

  iconv_t FIconv = reinterpret_cast<iconv_t>(-1);  // none: Windows-1252, the default code page
};

struct SupBook {
  enum class Kind : std::uint8_t { Self, AddIn, External } Type = Kind::External;
  std::u16string Book;  // "[1]" for an external workbook
  std::vector<std::u16string> Sheets;
  std::vector<std::u16string> Names;
};

struct Xti {
  std::uint16_t Book = 0, First = 0, Last = 0;
};

struct DefinedName {
  std::u16string Name;
  std::uint16_t Sheet = 0;  // 1-based; 0 for a workbook-wide name
  bool Hidden = false;
  bool Listed = true;  // a name the spreadsheet lists (not a function's or an empty one)
  std::string Tokens, Extra;
};

// A shared formula, decompiled once for all its cells.
struct SharedFormula {
  Cell Master;
  Template Formula;
};

std::uint32_t key(Cell cell) { return cell.Row << 14 | (cell.Column & 0x3FFF); }

void appendUtf16(std::u16string& out, std::string_view bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
}

class XlsReader : public FormatReader, private Lookup {
 public:
  XlsReader(InputPtr stream, Context& context) : FContext(context), FStream(std::move(stream), context) {}

  void Open() {
    FStream.Seek(0);
    ReadGlobals();
  }

  bool Pump(Events& out) override {
    while (!out.Full()) {
      if (FNextName < FNames.size()) {
        AddName(out, FNames[FNextName++]);
        continue;
      }
      if (!FInSheet && !OpenNextSheet(out)) return false;
      if (!SheetStep(out)) CloseSheet(out);
    }
    return true;
  }

 private:
  // ---- Strings ----

  // Characters after a BIFF8 string's flags byte (high byte or Latin-1), or
  // a BIFF5 string's bytes in the code page.
  bool Chars(ByteReader& in, std::size_t count, std::u16string& out, bool flags = true) const {
    if (ByteStrings()) {
      FCodePage.Append(in.Span(count), out);
      return !in.Failed;
    }
    const bool high = flags ? (in.U8() & 0x01) : false;
    const std::string_view bytes = in.Span(high ? count * 2 : count);
    if (high) {
      appendUtf16(out, bytes);
    } else {
      for (const char c : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return !in.Failed;
  }
  // A string with a one-byte count (ShortXLUnicodeString, or BIFF5's).
  std::u16string ShortString(ByteReader& in) const {
    std::u16string text;
    Chars(in, in.U8(), text);
    return text;
  }
  // A string with a two-byte count (XLUnicodeString).
  std::u16string LongString(ByteReader& in) const {
    std::u16string text;
    if (ByteStrings()) {
      Chars(in, in.U8(), text);
    } else {
      Chars(in, in.U16(), text);
    }
    return text;
  }

  // ---- The workbook globals ----

  void ReadGlobals() {
    Record record;
    if (!FStream.Next(record, globalsWanted) || common(record.Id) != kBof) {
      FContext.Refuse(ErrorReason::DamagedRecord, "the workbook stream does not start with a BOF record");
    }
    ByteReader bof{record.Data};
    const std::uint16_t version = bof.U16(), type = bof.U16();
    const auto found = bofVersion(record.Id, version);
    if (!found) {
      FContext.Refuse(ErrorReason::UnsupportedFormat,
                      "an Excel file of an unknown BIFF version (0x" + std::to_string(version) + ")");
    }
    FVersion = *found;
    FDecompiler = std::make_unique<Decompiler>(FVersion);
    // A worksheet, macro sheet or chart that stands alone (Excel 2 to 4
    // wrote one per file): the stream is its one sheet, named after the
    // file, and the records before its cells are its globals.
    const bool alone = type == 0x0010 || type == 0x0020 || type == 0x0040;
    FSheetAlone = alone;
    std::vector<std::uint32_t> offsets;
    while (FStream.Next(record, globalsWanted)) {
      if (FStream.Read() > FContext.Options.MaxPartBytes) {
        FContext.Refuse(ErrorReason::TooLarge, "the workbook globals pass the part limit of " +
                                                   std::to_string(FContext.Options.MaxPartBytes) + " bytes");
      }
      ByteReader in{record.Data};
      switch (common(record.Id)) {
        case kEof:
          break;
        case kFilePass:
          FStream.Decrypt(crypto::OpenFilePass(record.Data, ByteStrings(), FContext));
          break;
        case kCodePage:
          if (ByteStrings()) FCodePage.Set(in.U16());
          break;
        case kBoundSheet: {
          if (alone) break;
          const std::uint32_t offset = in.U32();
          const std::uint8_t state = in.U8() & 0x03;
          const std::uint8_t type = in.U8();
          const std::u16string name = ShortString(in);
          FSheetNames.push_back(name);
          offsets.push_back(offset);
          FSheetTypes.push_back(type);
          FSheetStates.push_back(state == 2 ? SheetVisibility::VeryHidden : state == 1 ? SheetVisibility::Hidden : SheetVisibility::Visible);
          break;
        }
        case kExternSheet:
          if (ByteStrings()) {
            ReadExternSheet5(in);
          } else {
            const std::uint16_t count = in.U16();
            for (std::uint16_t i = 0; i < count && !in.Failed; ++i) {
              Xti xti;
              xti.Book = in.U16();
              xti.First = in.U16();
              xti.Last = in.U16();
              if (!in.Failed) FXti.push_back(xti);
            }
          }
          break;
        case kSupBook: {
          SupBook book;
          const std::uint16_t sheets = in.U16(), marker = in.U16();
          if (marker == 0x0401) {
            book.Type = SupBook::Kind::Self;
          } else if (marker == 0x3A01) {
            book.Type = SupBook::Kind::AddIn;
          } else {
            std::u16string path;
            Chars(in, marker, path);
            for (std::uint16_t i = 0; i < sheets && !in.Failed; ++i) book.Sheets.push_back(LongString(in));
            const std::string number = std::to_string(++FExternalBooks);
            book.Book = u"[" + std::u16string(number.begin(), number.end()) + u"]";
            // Formulas number links with 16 bits: more are never used.
            if (FLinkInfos.size() < 0xFFFF) {
              FLinkInfos.push_back(LinkFromVirtualPath(path, book.Sheets, static_cast<std::uint32_t>(FExternalBooks)));
            }
          }
          FBooks.push_back(std::move(book));
          break;
        }
        case kExternName: {
          const std::uint16_t flags = in.U16();
          in.Take(4);
          std::u16string name = ShortString(in);
          if (ByteStrings()) {
            if (!FExterns5.empty()) FExterns5.back().Names.push_back(std::move(name));
          } else if (!FBooks.empty()) {
            if (FBooks.back().Type == SupBook::Kind::External && !FLinkInfos.empty() &&
                FLinkInfos.back().Index == static_cast<std::uint32_t>(FExternalBooks)) {
              AddLinkName(FLinkInfos.back(), name, flags);
            }
            FBooks.back().Names.push_back(std::move(name));
          }
          break;
        }
        case kName:
          ReadName(in);
          break;
      }
      if (record.Id == kEof) break;
    }
    if (!FStream.Error().empty()) FContext.Refuse(FStream.Reason(), "the workbook globals " + FStream.Error());
    if (alone) {
      FSheetNames = {SheetNameOfFile(FContext.File)};
      offsets = {0};
      FSheetTypes = {static_cast<std::uint8_t>(type == 0x0040 ? 1 : type == 0x0020 ? 2 : 0)};
    }
    FGlobalExterns5 = FExterns5;
    for (std::size_t i = 0; i < FSheetNames.size(); ++i) {
      const std::uint8_t type = FSheetTypes[i];
      if (type == 6) continue;  // a VBA module: code, not a sheet
      const std::string name = ToUtf8(FSheetNames[i]);
      FSheets.push_back({name, "sheet \"" + name + "\"",
                         type == 1 ? "macrosheet" : type == 2 ? "chartsheet" : "worksheet",
                         i < FSheetStates.size() ? FSheetStates[i] : SheetVisibility::Visible});
      FSheetOffsets.push_back({FSheets.size() - 1, offsets[i], type, static_cast<std::uint16_t>(i + 1)});
    }
  }

  void ReadExternSheet5(ByteReader& in) {
    Extern5 entry;
    const std::uint8_t count = in.U8();
    const std::string_view bytes = in.Span(count);
    if (!bytes.empty() && (bytes[0] == 0x03 || bytes[0] == 0x02)) {
      FCodePage.Append(bytes.substr(1), entry.Sheet);
      entry.Self = true;
    } else if (!bytes.empty() && bytes[0] == 0x04) {
      entry.Self = true;
    } else if (bytes == ":") {
      entry.AddIn = true;
    } else {
      const std::string number = std::to_string(++FExternalBooks);
      entry.Book = u"[" + std::u16string(number.begin(), number.end()) + u"]";
    }
    FExterns5.push_back(std::move(entry));
  }

  void ReadName(ByteReader& in) {
    DefinedName name;
    // BIFF2 gives one-byte flags and formula size; BIFF2 to 4 no sheet
    // and no lengths of menu and help texts.
    const bool biff2 = FVersion == Version::Biff2;
    const auto flags = static_cast<std::uint16_t>(in.Unsigned(biff2 ? 1 : 2));
    in.U8();  // keyboard shortcut
    const std::uint8_t length = in.U8();
    const auto size = static_cast<std::uint16_t>(in.Unsigned(biff2 ? 1 : 2));
    if (FVersion >= Version::Biff5) {
      in.Take(2);
      name.Sheet = in.U16();
      in.Take(4);
    }
    name.Hidden = flags & 0x0001;
    if (flags & 0x0020) {
      // A built-in name, stored as its number.
      std::u16string code;
      Chars(in, length, code);
      name.Name = u"_xlnm.";
      if (!code.empty() && code[0] < kBuiltinNames.size()) {
        name.Name += kBuiltinNames[code[0]];
      } else {
        // A number no built-in name has: kept as its number.
        const std::string number = std::to_string(code.empty() ? 0 : unsigned{code[0]});
        name.Name.append(number.begin(), number.end());
      }
    } else {
      Chars(in, length, name.Name);
    }
    name.Tokens = in.Span(size);
    name.Extra = biff2 ? std::string() : std::string(in.Bytes.substr(in.At));  // BIFF2 repeats the size there
    // Functions the file names (add-in and newer functions, macros) are
    // called through names but are not names a user defined.
    name.Listed = !in.Failed && size > 0 && !(flags & 0x0002) && !name.Name.starts_with(u"_xlfn.");
    // Some writers give a built-in name twice, by number and spelled out.
    if (name.Listed) {
      std::u16string scoped = name.Name;
      scoped += static_cast<char16_t>(name.Sheet);
      name.Listed = FListedNames.insert(std::move(scoped)).second;
    }
    if (name.Sheet != 0) FLocalNames.Add(name.Sheet, name.Name);
    FNames.push_back(std::move(name));
  }

  void AddName(Events& out, const DefinedName& name) {
    if (!name.Listed) return;
    FormulaRecord& record = out.AddRecord();
    record.Kind = FormulaKind::Name;
    record.Name = ToUtf8(name.Name);
    record.Hidden = name.Hidden;
    if (name.Sheet > 0) {
      if (name.Sheet <= FSheetNames.size()) {
        record.Sheet = ToUtf8(FSheetNames[name.Sheet - 1]);
      } else {
        out.AddError("", ErrorReason::BadReference,
                     "gives the defined name \"" + record.Name + "\" the sheet number " + std::to_string(name.Sheet) +
                         ", which no sheet has; the name is read as workbook-wide");
      }
    }
    FScope = name.Sheet;
    if (const auto failure = Fill(record, {name.Tokens, name.Extra}, {}, true)) {
      out.AddError("", *failure, "has a defined name \"" + record.Name + "\" whose formula " + Failure(*failure));
    }
  }

  // ---- Lookup: what formulas refer to outside themselves ----

  bool SheetPrefix(std::uint32_t index, std::u16string& out) const override {
    if (index >= FXti.size() || FXti[index].Book >= FBooks.size()) return false;
    const Xti& xti = FXti[index];
    const SupBook& book = FBooks[xti.Book];
    const std::vector<std::u16string>& sheets = book.Type == SupBook::Kind::Self ? FSheetNames : book.Sheets;
    if (xti.First >= sheets.size() || xti.Last >= sheets.size()) {
      out += book.Book;
      out += u"#REF!";
      return true;
    }
    AppendSheetPrefix(out, sheets[xti.First], xti.Last == xti.First ? u"" : std::u16string_view(sheets[xti.Last]),
                      book.Book);
    return true;
  }

  bool SheetPrefix5(std::int16_t ixals, std::uint16_t first, std::uint16_t last, std::u16string& out) const override {
    if (ixals < 0 || (ixals > 0 && static_cast<std::size_t>(ixals) <= FExterns5.size() &&
                      FExterns5[static_cast<std::size_t>(ixals) - 1].Self)) {
      if (first >= FSheetNames.size() || last >= FSheetNames.size()) {
        out += u"#REF!";
        return true;
      }
      AppendSheetPrefix(out, FSheetNames[first], first == last ? u"" : std::u16string_view(FSheetNames[last]));
      return true;
    }
    if (ixals == 0 || static_cast<std::size_t>(ixals) > FExterns5.size()) return false;
    out += FExterns5[static_cast<std::size_t>(ixals) - 1].Book;
    out += u"#REF!";
    return true;
  }

  bool Name(std::uint32_t index, std::u16string& out) const override {
    if (index == 0 || index > FNames.size()) return false;
    AppendName(FNames[index - 1], out);
    return true;
  }
  // A name of one sheet used on another (or in another sheet's name) is
  // shown with its sheet, as the spreadsheet shows it: Defines!Rate.
  void AppendName(const DefinedName& name, std::u16string& out) const {
    if (name.Sheet == 0 && FScope != 0 && FLocalNames.Shadows(FScope, name.Name)) out += u"[0]!";
    if (name.Sheet != 0 && name.Sheet != FScope && name.Sheet <= FSheetNames.size()) {
      AppendSheetPrefix(out, FSheetNames[name.Sheet - 1]);
    }
    out += name.Name;
  }

  bool ExternalName(std::uint32_t index, std::uint32_t name, std::u16string& out) const override {
    if (FVersion == Version::Biff5) {
      if (index == 0 || index > FExterns5.size()) return false;
      const Extern5& entry = FExterns5[index - 1];
      if (name == 0 || name > entry.Names.size()) return false;
      if (!entry.Book.empty() && !entry.AddIn) out += entry.Book + u"!";
      out += entry.Names[name - 1];
      return true;
    }
    if (index >= FXti.size() || FXti[index].Book >= FBooks.size()) return false;
    const Xti& xti = FXti[index];
    const SupBook& book = FBooks[xti.Book];
    if (book.Type == SupBook::Kind::Self) {
      // A name of one sheet, called from another.
      if (name == 0 || name > FNames.size()) return false;
      if (FNames[name - 1].Sheet != 0) {
        AppendName(FNames[name - 1], out);
        return true;
      }
      if (xti.First < FSheetNames.size()) AppendSheetPrefix(out, FSheetNames[xti.First]);
      out += FNames[name - 1].Name;
      return true;
    }
    if (name == 0 || name > book.Names.size()) return false;
    if (book.Type == SupBook::Kind::External) {
      if (xti.First < book.Sheets.size()) {
        AppendSheetPrefix(out, book.Sheets[xti.First], {}, book.Book);
      } else {
        out += book.Book + u"!";
      }
    }
    out += book.Names[name - 1];
    return true;
  }

  void CodePageText(std::string_view bytes, std::u16string& out) const override { FCodePage.Append(bytes, out); }

  // ---- Sheets ----

  bool OpenNextSheet(Events& out) {
    // Past the workbook's limit nothing more is read (the sheet that passed
    // it has said so).
    if (FContext.Inflated > FContext.Options.MaxWorkbookBytes) return false;
    while (FNextSheet < FSheetOffsets.size()) {
      const auto [index, offset, type, number] = FSheetOffsets[FNextSheet++];
      if (type != 0 && type != 1) continue;  // charts hold no cell formulas
      if (FSheets[index].Name.empty()) {
        out.AddError("", ErrorReason::DamagedRecord,
                     "has a sheet without a name (sheet number " + std::to_string(index + 1) + "), which is not read");
        continue;
      }
      // A substream is read once: sheets that share one would only read it
      // again (a thousand of them, a thousand times).
      if (!FOffsetsRead.insert(offset).second) {
        out.AddError(FSheets[index].Part, ErrorReason::BadReference,
                     "starts where an earlier sheet starts in the workbook stream; it is not read again");
        continue;
      }
      FSheet = {};
      FScope = number;
      FSheet.Name = FSheets[index].Name;
      FSheet.Part = FSheets[index].Part;
      FSheet.Index = index;
      Record record;
      if (!FStream.Seek(offset) || !FStream.Next(record, anyRecord) || common(record.Id) != kBof) {
        out.AddError(FSheet.Part, ErrorReason::DamagedRecord,
                     "is missing: its place in the workbook stream holds no sheet (a damaged BOUNDSHEET offset)");
        continue;
      }
      FInSheet = true;
      return true;
    }
    return false;
  }

  void CloseSheet(Events& out) {
    ReportUnanswered(out);
    if (!FStream.Error().empty()) {
      out.AddError(FSheet.Part, FStream.Reason(), FStream.Error() + "; the formulas after that point are missing");
    } else if (FSheet.Ended.empty() == false) {
      out.AddError(FSheet.Part, FSheet.EndedReason, FSheet.Ended);
    }
    if (FSheet.Errors > kMaxFormulaErrors) {
      out.AddError(FSheet.Part, ErrorReason::BadFormula,
                   "has " + std::to_string(FSheet.Errors - kMaxFormulaErrors) + " more formulas that cannot be read");
    }
    if (!FSheet.Waiting.empty()) {
      out.AddError(FSheet.Part, ErrorReason::BadReference,
                   "has " + std::to_string(FSheet.Waiting.size()) + " shared-formula cells whose shared formula (" +
                       CellText(FSheet.Waiting.front().Master) + ") is missing, the first at " +
                       CellText(FSheet.Waiting.front().Place));
    }
    if (FSheet.OwnExterns) FExterns5 = FGlobalExterns5;
    FSheet = {};
    FInSheet = false;
  }

  // Reads and handles the sheet's next record; false once the sheet ends.
  bool SheetStep(Events& out) {
    Record& record = FRecord;
    if (!FStream.Next(record, FContext.Options.Constants ? constantWanted : sheetWanted)) {
      return false;  // the stream ends, with or without the sheet's EOF record
    }
    if (FStream.Read() > FContext.Options.MaxPartBytes) {
      FSheet.Ended = "passes the part limit of " + std::to_string(FContext.Options.MaxPartBytes) +
                     " bytes; the formulas after that point are missing";
      FSheet.EndedReason = ErrorReason::TooLarge;
      return false;
    }
    switch (common(record.Id)) {
      case kBof:
        // A chart inside the sheet; charts hold no deeper substreams, so a
        // deeper one is damage (and would have every sheet that starts
        // inside it read the rest again).
        if (++FSheet.Depth > kMaxDepth) {
          FSheet.Ended = "has BOF records nested deeper than a chart in a sheet; the formulas after that point are missing";
          return false;
        }
        break;
      case kEof:
        if (FSheet.Depth-- == 0) return false;
        break;
      case kFormula:
        if (FSheet.Depth == 0) FormulaRecordRead(out, record.Data);
        break;
      case kShrFmla:
        if (FSheet.Depth == 0) SharedRead(out, record.Data);
        break;
      case kArray:
        if (FSheet.Depth == 0) ArrayRead(out, record.Data);
        break;
      case kTable:
        if (FSheet.Depth == 0) TableRead(out, record.Data);
        break;
      case kCondFmt:
      case kCondFmt12:
        // CONDFMT12 starts with a 12-byte header of its own.
        if (FSheet.Depth == 0) {
          ConditionRangeRead(out, std::string_view(record.Data).substr(record.Id == kCondFmt12 ? std::min<std::size_t>(12, record.Data.size()) : 0));
        }
        break;
      case kCf:
      case kCf12:
        if (FSheet.Depth == 0) ConditionRead(out, record.Data, record.Id == kCf12);
        break;
      case kDv:
        if (FSheet.Depth == 0) ValidationRead(out, record.Data);
        break;
      case kIntl:
        if (FSheet.Depth == 0 && FSheet.Index < FSheets.size()) FSheets[FSheet.Index].International = true;
        break;
      case kNumber: case kRk: case kMulRk: case kLabelSst: case kLabel: case kRString: case kBoolErr:
        if (FSheet.Depth == 0) ConstantRead(out, record.Id, record.Data);
        break;
      case kInteger2: case kNumber2: case kLabel2: case kBoolErr2:
        // Later versions give these numbers to no record.
        if (FSheet.Depth == 0 && FVersion == Version::Biff2) ConstantRead(out, record.Id, record.Data);
        break;
      case kExternSheet:
        if (FSheet.Depth == 0 && ByteStrings() && !FSheetAlone) {
          // A BIFF5 sheet's references count in its own table.
          if (!FSheet.OwnExterns) {
            FExterns5.clear();
            FExternalBooks = 0;
          }
          FSheet.OwnExterns = true;
          ByteReader in{record.Data};
          ReadExternSheet5(in);
        }
        break;
      case kExternName:
        if (FSheet.Depth == 0 && ByteStrings() && FSheet.OwnExterns && !FExterns5.empty()) {
          ByteReader in{record.Data};
          in.Take(6);
          FExterns5.back().Names.push_back(ShortString(in));
        }
        break;
    }
    return true;
  }

  std::optional<ErrorReason> Fill(FormulaRecord& record, const Parsed& formula, Cell base, bool shared) {
    return FillFormula(record, *FDecompiler, formula, base, *this, shared, FContext.Options.MaxFormulaBytes);
  }
  std::string Failure(ErrorReason reason) const {
    return FailureText(reason, *FDecompiler, FContext.Options.MaxFormulaBytes);
  }

  // Adds a formula record; one whose formula fails becomes a part error
  // (and the record stays, with the error value, so the cell is not lost).
  FormulaRecord& Emit(Events& out, FormulaKind kind, Cell cell, std::string range, const Parsed& formula, Cell base,
                      bool shared, Cell master = {}) {
    FormulaRecord& record = NewRecord(out, kind, cell, std::move(range), master);
    Report(out, record, Fill(record, formula, base, shared));
    return record;
  }

  FormulaRecord& NewRecord(Events& out, FormulaKind kind, Cell cell, std::string range, Cell master) {
    FormulaRecord& record = out.AddRecord();
    record.Kind = kind;
    record.Sheet = FSheet.Name;
    if (kind != FormulaKind::ConditionalFormat && kind != FormulaKind::DataValidation) record.Cell = CellText(cell);
    if (kind == FormulaKind::Shared) record.Master = CellText(master);
    record.Range = std::move(range);
    return record;
  }

  void Report(Events& out, const FormulaRecord& record, std::optional<ErrorReason> failure) {
    if (failure && ++FSheet.Errors <= kMaxFormulaErrors) {
      const std::string where = record.Cell.empty() ? "a rule for " + record.Range : "the cell " + record.Cell;
      out.AddError(FSheet.Part, *failure, "has a formula in " + where + " that " + Failure(*failure));
    }
  }

  // A constant cell's record: its row and column, and for MULRK the
  // columns of the numbers it holds.
  void ConstantRead(Events& out, std::uint16_t id, std::string_view data) {
    ByteReader in{data};
    const std::uint32_t row = in.U16(), first = in.U16();
    if (in.Failed || row >= FDecompiler->Rows()) return;
    std::uint32_t last = first;
    ValueType type = ValueType::Number;
    double value = std::numeric_limits<double>::quiet_NaN();
    // After the cell: its format (Excel 2: three bytes of attributes), then the value.
    const std::size_t format = id == kInteger2 || id == kNumber2 || id == kBoolErr2 ? 3 : 2;
    if (id == kMulRk) {
      // Six bytes per number (format, RK value), then the last column.
      if (data.size() < 12) return;
      last = first + static_cast<std::uint32_t>((data.size() - 6) / 6) - 1;
    } else if (id == kBoolErr || id == kBoolErr2) {
      in.Take(format);
      const std::uint8_t byte = in.U8();
      type = in.U8() != 0 ? ValueType::Error : ValueType::Boolean;
      if (in.Failed) return;
      if (type == ValueType::Boolean) value = byte != 0 ? 1 : 0;
    } else if (id == kNumber || id == kRk || id == kInteger2 || id == kNumber2) {
      in.Take(format);
      const double read = id == kRk ? in.Rk() : id == kInteger2 ? in.U16() : in.F64();
      if (!in.Failed) value = read;
    } else {
      type = ValueType::Text;
    }
    for (std::uint32_t column = first; column <= last && column < FDecompiler->Columns(); ++column) {
      if (id == kMulRk) {
        ByteReader at{data.substr(4 + 6 * static_cast<std::size_t>(column - first) + 2, 4)};
        value = at.Rk();
        if (at.Failed) value = std::numeric_limits<double>::quiet_NaN();
      }
      out.AddConstant(FSheet.Name, static_cast<std::int32_t>(row) + 1, static_cast<std::int32_t>(column) + 1, type,
                      value);
    }
  }

  void FormulaRecordRead(Events& out, std::string_view data) {
    ByteReader in{data};
    Cell cell;
    cell.Row = in.U16();
    cell.Column = in.U16();
    // The cell's format (BIFF2: three bytes of attributes), its cached
    // value, flags, BIFF5's four unused bytes, the formula's size (BIFF2:
    // one-byte flags and size).
    const bool biff2 = FVersion == Version::Biff2;
    in.Take((biff2 ? 3 : 2) + 8);
    const auto flags = static_cast<std::uint16_t>(in.Unsigned(biff2 ? 1 : 2));
    if (FVersion >= Version::Biff5) in.Take(4);
    const auto size = static_cast<std::uint16_t>(in.Unsigned(biff2 ? 1 : 2));
    const std::string_view tokens = in.Span(size);
    if (in.Failed) {
      if (++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::DamagedRecord,
                     "has a FORMULA record (cell " + CellText(cell) + ") shorter than its formula");
      }
      return;
    }
    if (cell.Row >= FDecompiler->Rows() || cell.Column >= FDecompiler->Columns()) {
      if (++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::BadReference,
                     "has a FORMULA record at row " + std::to_string(cell.Row + 1) + ", column " +
                         std::to_string(cell.Column + 1) + ", past the sheet's edge (" +
                         CellText({FDecompiler->Rows() - 1, FDecompiler->Columns() - 1}) + "); it is not read");
      }
      return;
    }
    const Parsed formula{tokens, data.substr(in.At)};
    ReportUnanswered(out);
    FSheet.LastCell = cell;
    FSheet.LastPointer = FindPointer(FVersion, formula);
    if (!FSheet.LastPointer) {
      Emit(out, FormulaKind::Cell, cell, {}, formula, cell, false);
      return;
    }
    const Cell target = FSheet.LastPointer->Target;
    if (target.Row >= FDecompiler->Rows() || target.Column >= FDecompiler->Columns()) {
      // No group or array can start there: the cell's formula is lost.
      FSheet.LastPointer.reset();
      if (++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::BadReference,
                     "has a formula cell (" + CellText(cell) + ") whose shared or array formula starts past the " +
                         "sheet's edge; it is not read");
      }
      return;
    }
    if (FSheet.LastPointer->Table) {
      // The TABLE record after the table's first cell says all; that cell
      // is lost without a word when it never comes.
      if (target.Row == cell.Row && target.Column == cell.Column) FSheet.Unanswered = true;
      return;
    }
    if (const auto group = FSheet.Groups.find(key(target)); group != FSheet.Groups.end()) {
      EmitShared(out, group->second, cell);
      return;
    }
    if (target.Row == cell.Row && target.Column == cell.Column) {
      FSheet.Unanswered = true;  // its SHRFMLA or ARRAY record follows
      return;
    }
    if (flags & 0x0008) {
      // A shared formula's cell before its group: it waits for it.
      if (FSheet.Waiting.size() < kMaxWaiting) FSheet.Waiting.push_back({target, cell});
    }
    // Otherwise a cell of an array formula other than its first: the
    // formula belongs to the array's range, given once.
  }

  // A cell whose own SHRFMLA or ARRAY record should have followed it, and
  // another cell or the sheet's end came first: said, in its sheet.
  void ReportUnanswered(Events& out) {
    if (!std::exchange(FSheet.Unanswered, false) || ++FSheet.Errors > kMaxFormulaErrors) return;
    const bool table = FSheet.LastPointer && FSheet.LastPointer->Table;
    out.AddError(FSheet.Part, ErrorReason::BadReference,
                 table ? "has a data table's first cell (" + CellText(FSheet.LastCell) +
                             ") whose TABLE record is missing; it is not read"
                       : "has a shared-formula cell (" + CellText(FSheet.LastCell) +
                             ") whose SHRFMLA or ARRAY record is missing; it is not read");
  }

  void EmitShared(Events& out, const SharedFormula& group, Cell cell) {
    FormulaRecord& record = NewRecord(out, FormulaKind::Shared, cell, {}, group.Master);
    Report(out, record, FillFormula(record, *FDecompiler, group.Formula, cell, FContext.Options.MaxFormulaBytes));
  }

  // The range of a SHRFMLA, ARRAY or TABLE record: rows 16-bit, columns 8-bit.
  static std::pair<Cell, Cell> ReadRange(ByteReader& in) {
    Cell first, last;
    first.Row = in.U16();
    last.Row = in.U16();
    first.Column = in.U8();
    last.Column = in.U8();
    return {first, last};
  }

  void SharedRead(Events& out, std::string_view data) {
    FSheet.Unanswered = false;
    ByteReader in{data};
    ReadRange(in);
    in.Take(2);
    const std::uint16_t size = in.U16();
    const std::string_view tokens = in.Span(size);
    if (in.Failed || !FSheet.LastPointer) {
      if (++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::DamagedRecord,
                     in.Failed ? "has a SHRFMLA record shorter than its formula"
                               : "has a SHRFMLA record that follows no shared-formula cell");
      }
      return;
    }
    SharedFormula group{FSheet.LastPointer->Target, {}};
    FDecompiler->Compile({tokens, data.substr(in.At)}, *this, true, FContext.Options.MaxFormulaBytes, group.Formula);
    FSheet.Kept += group.Formula.Bytes();
    if (FSheet.Kept > FContext.Options.MaxKeptBytes) {
      if (++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::TooLarge,
                     "keeps more than " + std::to_string(FContext.Options.MaxKeptBytes) +
                         " bytes of shared formulas for the cells after them; the group at " +
                         CellText(FSheet.LastPointer->Target) + " is not read");
      }
      return;
    }
    const auto slot = FSheet.Groups.insert_or_assign(key(group.Master), std::move(group)).first;
    EmitShared(out, slot->second, FSheet.LastCell);
    // Cells that came before their group.
    auto waiting = std::stable_partition(FSheet.Waiting.begin(), FSheet.Waiting.end(), [&](const WaitingCell& w) {
      return key(w.Master) != slot->first;
    });
    for (auto it = waiting; it != FSheet.Waiting.end(); ++it) EmitShared(out, slot->second, it->Place);
    FSheet.Waiting.erase(waiting, FSheet.Waiting.end());
    FSheet.LastPointer.reset();
  }

  void ArrayRead(Events& out, std::string_view data) {
    FSheet.Unanswered = false;
    ByteReader in{data};
    const auto [first, last] = ReadRange(in);
    // Flags (BIFF2: one byte), BIFF5's four unused bytes, the size (BIFF2: one byte).
    const bool biff2 = FVersion == Version::Biff2;
    in.Take((biff2 ? 1 : 2) + (FVersion >= Version::Biff5 ? 4 : 0));
    const auto size = static_cast<std::uint16_t>(in.Unsigned(biff2 ? 1 : 2));
    const std::string_view tokens = in.Span(size);
    if (in.Failed || !FDecompiler->Inside(first, last)) {
      if (++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::DamagedRecord,
                     in.Failed ? "has an ARRAY record shorter than its formula"
                               : "has an ARRAY record whose range is out of order or past the sheet's edge");
      }
      return;
    }
    Emit(out, FormulaKind::Array, first, RangeText(first, last), {tokens, data.substr(in.At)}, first, false);
    FSheet.LastPointer.reset();
  }

  void TableRead(Events& out, std::string_view data) {
    FSheet.Unanswered = false;
    ByteReader in{data};
    const auto [first, last] = ReadRange(in);
    const std::uint16_t flags = in.U16();
    Cell row, column;
    row.Row = in.U16();
    row.Column = in.U16();
    column.Row = in.U16();
    column.Column = in.U16();
    if (in.Failed || row.Column > 255 || column.Column > 255 || !FDecompiler->Inside(first, last) ||
        !FDecompiler->Inside(row, row) || !FDecompiler->Inside(column, column)) {
      if (++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::DamagedRecord, "has a damaged TABLE record");
      }
      return;
    }
    FormulaRecord& record = out.AddRecord();
    record.Kind = FormulaKind::DataTable;
    record.Sheet = FSheet.Name;
    record.Cell = CellText(first);
    record.Range = RangeText(first, last);
    const std::string r1 = CellText(row), r2 = CellText(column);
    std::string text;
    if (flags & 0x0008) {
      record.Inputs = "r1=" + r1 + " r2=" + r2;
      text = "=TABLE(" + r1 + "," + r2 + ")";
    } else {
      record.Inputs = "r1=" + r1;
      text = flags & 0x0004 ? "=TABLE(" + r1 + ",)" : "=TABLE(," + r1 + ")";
    }
    record.Stored.assign(text.begin(), text.end());
    record.Formula = record.Stored;
    FSheet.LastPointer.reset();
  }

  // A list of ranges (cref, then 8-byte ranges): "A1:B2 C3", and the first
  // range's top-left cell, which rules' relative references count from.
  // False when it is cut short or a range is out of order or past the
  // sheet's edge.
  bool ReadRanges(ByteReader& in, std::string& text, Cell& base) const {
    const std::uint16_t count = in.U16();
    text.clear();
    for (std::uint16_t i = 0; i < count && !in.Failed; ++i) {
      Cell first, last;
      first.Row = in.U16();
      last.Row = in.U16();
      first.Column = in.U16();
      last.Column = in.U16();
      if (in.Failed) break;
      if (!FDecompiler->Inside(first, last)) {
        in.Failed = true;
        break;
      }
      if (i == 0) base = first;
      if (!text.empty()) text += ' ';
      text += RangeText(first, last);
      if (text.size() > kMaxRangeListBytes) in.Failed = true;
    }
    return !in.Failed;
  }

  void ConditionRangeRead(Events& out, std::string_view data) {
    ByteReader in{data};
    in.Take(4 + 8);
    if (!ReadRanges(in, FSheet.RuleRange, FSheet.RuleBase) || FSheet.RuleRange.empty()) {
      FSheet.RuleRange.clear();
      if (++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::DamagedRecord,
                     "has a conditional format whose ranges are cut short, missing, past the sheet's edge or longer "
                     "than " + std::to_string(kMaxRangeListBytes) + " bytes; its rules are not read");
      }
    }
  }

  void ConditionRead(Events& out, std::string_view data, bool extended) {
    if (FSheet.RuleRange.empty()) {
      // Its conditional format was refused or is missing: said once a sheet.
      if (FSheet.RuleMissing++ == 0 && ++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::DamagedRecord,
                     std::string("has a conditional-format rule (") + (extended ? "CF12" : "CF") +
                         " record) with no conditional format's range before it; it is not read");
      }
      return;
    }
    ByteReader in{data};
    if (extended) in.Take(12);
    in.Take(2);
    const std::uint16_t size1 = in.U16(), size2 = in.U16();
    std::string_view tokens1, tokens2;
    if (extended) {
      const std::uint32_t format = in.U32();
      in.Take(format);
      tokens1 = in.Span(size1);
      tokens2 = in.Span(size2);
    } else if (std::size_t{size1} + size2 <= in.Left()) {
      // The formulas end the record, after a formatting block of its own size.
      tokens2 = data.substr(data.size() - size2);
      tokens1 = data.substr(data.size() - size2 - size1, size1);
    } else {
      in.Failed = true;
    }
    if (in.Failed) {
      if (++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::DamagedRecord, "has a conditional-format record shorter than its formulas");
      }
      return;
    }
    // Every rule's record carries its format's range list: a long list
    // given to many rules is bounded in all, as the file is.
    FSheet.RepeatedRanges += FSheet.RuleRange.size();
    if (FSheet.RepeatedRanges > kMaxRepeatedRangeBytes) {
      if (!FSheet.RangesRefused && ++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::TooLarge, "repeats more than " + std::to_string(kMaxRepeatedRangeBytes) +
                         " bytes of range lists across its conditional-format rules, which is refused; the rules "
                         "after that point are not read");
      }
      FSheet.RangesRefused = true;
      return;
    }
    for (const std::string_view tokens : {tokens1, tokens2}) {
      if (!tokens.empty()) {
        Emit(out, FormulaKind::ConditionalFormat, {}, FSheet.RuleRange, {tokens, {}}, FSheet.RuleBase, true);
      }
    }
  }

  void ValidationRead(Events& out, std::string_view data) {
    ByteReader in{data};
    const std::uint32_t flags = in.U32();
    // Titles and messages: a two-byte count in both versions (BIFF5 files
    // carry these records too), then BIFF8's flags byte.
    for (int i = 0; i < 4; ++i) {
      const std::uint16_t count = in.U16();
      const bool high = !ByteStrings() && (in.U8() & 0x01);
      in.Take(high ? std::size_t{count} * 2 : count);
    }
    std::string_view formulas[2];
    for (auto& tokens : formulas) {
      const std::uint16_t size = in.U16();
      in.Take(2);
      tokens = in.Span(size);
    }
    std::string range;
    Cell base;
    ReadRanges(in, range, base);
    if (in.Failed) {
      if (++FSheet.Errors <= kMaxFormulaErrors) {
        out.AddError(FSheet.Part, ErrorReason::DamagedRecord,
                     "has a data-validation record shorter than its formulas or with a range past the sheet's edge");
      }
      return;
    }
    const bool list = (flags & 0x0F) == 3;
    for (const std::string_view tokens : formulas) {
      if (tokens.empty()) continue;
      // A list of values is stored as one string with NULs between them;
      // the spreadsheet shows commas.
      FormulaRecord& record = Emit(out, FormulaKind::DataValidation, {}, range, {tokens, {}}, base, true);
      if (list) {
        std::replace(record.Stored.begin(), record.Stored.end(), u'\0', u',');
        std::replace(record.Formula.begin(), record.Formula.end(), u'\0', u',');
      }
    }
  }

  struct Extern5 {
    bool Self = false, AddIn = false;
    std::u16string Sheet;
    std::u16string Book;
    std::vector<std::u16string> Names;
  };
  struct WaitingCell {
    Cell Master, Place;
  };
  struct SheetState {
    std::string Name, Part;
    std::size_t Index = 0;  // in FSheets
    int Depth = 0;
    int Errors = 0;
    std::unordered_map<std::uint32_t, SharedFormula> Groups;
    std::uint64_t Kept = 0;
    std::vector<WaitingCell> Waiting;
    std::string RuleRange;
    Cell RuleBase;
    int RuleMissing = 0;  // rules without a range, said once
    std::uint64_t RepeatedRanges = 0;  // range-list bytes the rules so far carried
    bool RangesRefused = false;
    std::string Ended;
    ErrorReason EndedReason = ErrorReason::DamagedRecord;
    bool OwnExterns = false;
    // The last FORMULA record, for the SHRFMLA, ARRAY or TABLE after it.
    Cell LastCell;
    std::optional<Pointer> LastPointer;
    bool Unanswered = false;  // the last FORMULA record waits for its own SHRFMLA or ARRAY record
  };
  struct SheetPlace {
    std::size_t Index;
    std::uint32_t Offset;
    std::uint8_t Type;
    std::uint16_t Number;  // 1-based, as names give their sheet
  };

  // BIFF5 and before: strings are bytes in the file's code page.
  bool ByteStrings() const noexcept { return FVersion <= Version::Biff5; }

  Context& FContext;
  RecordStream FStream;
  Version FVersion = Version::Biff8;
  bool FSheetAlone = false;  // the stream is one sheet, its globals its own first records
  std::uint16_t FScope = 0;  // the sheet (1-based) whose formulas are read; 0: the workbook's names
  std::unique_ptr<Decompiler> FDecompiler;
  CodePage FCodePage;
  std::vector<std::u16string> FSheetNames;  // every BOUNDSHEET, as formulas number them
  std::vector<std::uint8_t> FSheetTypes;
  std::vector<SheetVisibility> FSheetStates;  // as BOUNDSHEET gives them
  std::vector<SheetPlace> FSheetOffsets;
  std::vector<SupBook> FBooks;
  std::vector<Xti> FXti;
  std::vector<Extern5> FExterns5;        // BIFF5: the table formulas count in
  std::vector<Extern5> FGlobalExterns5;  // BIFF5: the workbook's own, for the sheets without one
  int FExternalBooks = 0;
  std::vector<DefinedName> FNames;
  LocalNames FLocalNames;
  std::unordered_set<std::u16string> FListedNames;  // name and sheet of each listed one
  std::size_t FNextName = 0;
  std::size_t FNextSheet = 0;
  std::unordered_set<std::uint32_t> FOffsetsRead;
  bool FInSheet = false;
  SheetState FSheet;
  Record FRecord;
};

}  // namespace

bool IsBiffStream(std::string_view head) {
  if (head.size() < 8) return false;
  ByteReader in{head};
  const std::uint16_t id = in.U16(), length = in.U16(), version = in.U16(), type = in.U16();
  const bool bof = id == kBof2 || id == kBof3 || id == kBof4 || (id == kBof && (version == 0x0500 || version == 0x0600));
  const bool known = type == 0x0005 || type == 0x0010 || type == 0x0020 || type == 0x0040 || type == 0x0100;
  return bof && known && length >= 4 && length <= 32;
}

std::unique_ptr<FormatReader> OpenBiffStream(const Source& source, Context& context) {
  auto reader = std::make_unique<XlsReader>(OpenPlainInput(source, context), context);
  reader->Open();
  return reader;
}

std::unique_ptr<FormatReader> OpenXls(const Source& source, Context& context) {
  InfilePtr ole = OpenCompoundFile(source, context);
  InputPtr info = FindStream(ole.get(), "EncryptionInfo"), package = FindStream(ole.get(), "EncryptedPackage");
  if (info && package) return OpenDecryptedPackage(crypto::DecryptPackage(info.get(), package.get(), context), context);
  if (info || package) {
    context.Refuse(context.Options.Password.empty() ? ErrorReason::Encrypted : ErrorReason::DamagedRecord,
                   "encrypted workbook: a damaged encrypted package (EncryptionInfo or EncryptedPackage missing)");
  }
  InputPtr stream = FindStream(ole.get(), "Workbook");
  if (!stream) stream = FindStream(ole.get(), "Book");
  if (!stream && !GsfComplaint().empty()) {
    context.Refuse(ErrorReason::DamagedRecord,
                   "damaged OLE compound file (the container of .xls files): its directory is damaged (" +
                       GsfComplaint() + ")");
  }
  if (!stream) {
    context.Refuse(ErrorReason::NotWorkbook,
                   "not a workbook: an OLE compound file without a workbook stream (another Office document?)");
  }
  auto reader = std::make_unique<XlsReader>(std::move(stream), context);
  reader->Open();
  return reader;
}

}  // namespace ftok::workbook::detail
