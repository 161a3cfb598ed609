// Binary workbooks (.xlsb, BIFF12): the zip package and its relationships as
// for .xlsx, but each part a stream of binary records. The workbook part
// names the sheets and holds the defined names and the external references;
// each sheet part holds its cells' formulas as token streams, which the
// shared decompiler turns into text.

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <ftok/Utf.h>

#include "../Format.h"
#include "../FormulaText.h"
#include "../Relationships.h"
#include "../biff/Bytes.h"
#include "../biff/Decompiler.h"
#include "../xlsx/Parts.h"

namespace ftok::workbook::detail {

namespace {

using namespace biff;

enum : std::uint32_t {
  kRowHeader = 0x0000, kFormulaString = 0x0008, kFormulaNumber = 0x0009, kFormulaBool = 0x000A,
  kFormulaError = 0x000B, kName = 0x0027, kBundleSheet = 0x009C, kSupBookSource = 0x0163, kSupSelf = 0x0164,
  kSupSame = 0x0165, kSupTabs = 0x0166, kExternSheet = 0x016A, kArrayFormula = 0x01AA, kSharedFormula = 0x01AB,
  kSupAddIn = 0x029B, kDataValidation = 0x0040, kBeginConditionalFormat = 0x01CD, kEndConditionalFormat = 0x01CE,
  kBeginRule = 0x01CF,
  // Constant cells: a number (RK or IEEE), an error, a boolean, a string
  // (inline, shared or rich).
  kCellRk = 0x0002, kCellError = 0x0003, kCellBool = 0x0004, kCellReal = 0x0005, kCellString = 0x0006,
  kCellSharedString = 0x0007, kCellRichString = 0x003E,
};

// A record's data past this is damage: far larger than any formula's.
constexpr std::uint32_t kMaxRecord = std::uint32_t{16} << 20;
constexpr int kMaxFormulaErrors = 100;

// Records of one part, read a chunk at a time: a type and a length, each a
// little-endian number of 7-bit groups, then the data.
class RecordReader {
 public:
  RecordReader(std::unique_ptr<Input> input, Context& context) : FInput(std::move(input)), FContext(context) {}

  /// The next record; false at the end or on damage (Error() says which).
  bool Next(std::uint32_t& type, std::string& data) {
    data.clear();
    std::uint32_t length = 0;
    if (!Number(type, 2, true) || !Number(length, 4, false)) return false;
    if (length > kMaxRecord) return Fail(ErrorReason::DamagedRecord, "holds a record longer than any can be");
    if (!Fill(length)) return Fail(ErrorReason::DamagedRecord, "ends inside a record");
    data.assign(FBuffer.data() + FBegin, length);
    FBegin += length;
    return true;
  }
  const std::string& Error() const noexcept { return FError; }
  ErrorReason Reason() const noexcept { return FReason; }

 private:
  bool Number(std::uint32_t& value, int bytes, bool atStart) {
    value = 0;
    for (int i = 0; i < bytes; ++i) {
      if (!Fill(1)) {
        if (atStart && i == 0) return false;  // the part's clean end
        return Fail(ErrorReason::DamagedRecord, "ends inside a record's header");
      }
      const auto b = static_cast<unsigned char>(FBuffer[FBegin++]);
      value |= std::uint32_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return Fail(ErrorReason::DamagedRecord, "has a record header that does not end");
  }

  bool Fill(std::size_t need) {
    if (FEnd - FBegin >= need) return true;
    if (!FError.empty()) return false;
    FBuffer.erase(0, FBegin);
    FEnd -= FBegin;
    FBegin = 0;
    while (FEnd < need) {
      FBuffer.resize(std::max<std::size_t>(need, 64 * 1024));
      const std::int64_t n = FInput->Read(FBuffer.data() + FEnd, FBuffer.size() - FEnd);
      if (n < 0) return Fail(FInput->FReason, FInput->FError);
      if (n == 0) return false;
      FEnd += static_cast<std::size_t>(n);
      FRead += static_cast<std::uint64_t>(n);
      FContext.Inflated += static_cast<std::uint64_t>(n);
      if (FRead > FContext.Options.MaxPartBytes) {
        return Fail(ErrorReason::TooLarge, "inflates to more than " + std::to_string(FContext.Options.MaxPartBytes) +
                                               " bytes, the limit for one part; reading stopped (a zip bomb?)");
      }
      if (FContext.Inflated > FContext.Options.MaxWorkbookBytes) {
        return Fail(ErrorReason::TooLarge, "passes the limit of " + std::to_string(FContext.Options.MaxWorkbookBytes) +
                                               " bytes inflated for the whole workbook");
      }
    }
    FBuffer.resize(FEnd);
    return true;
  }

  bool Fail(ErrorReason reason, std::string why) {
    if (FError.empty()) {
      FError = std::move(why);
      FReason = reason;
    }
    return false;
  }

  std::unique_ptr<Input> FInput;
  Context& FContext;
  std::string FBuffer;
  std::size_t FBegin = 0, FEnd = 0;
  std::uint64_t FRead = 0;
  std::string FError;
  ErrorReason FReason = ErrorReason::DamagedRecord;
};

// A string as BIFF12 stores it: a 4-byte count of UTF-16 units, then the
// units. A count of 0xFFFFFFFF is a missing string.
std::u16string wideString(ByteReader& in) {
  const std::uint32_t count = in.U32();
  std::u16string text;
  if (count == 0xFFFFFFFF || count > in.Left() / 2) {
    if (count != 0xFFFFFFFF) in.Take(in.Left() + 1);
    return text;
  }
  const std::string_view bytes = in.Span(std::size_t{count} * 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return text;
}

// A formula as BIFF12 stores it: tokens and extra data, each after a 4-byte
// length.
bool readFormula(ByteReader& in, Parsed& formula) {
  const std::uint32_t size = in.U32();
  formula.Tokens = in.Span(size);
  const std::uint32_t extra = in.U32();
  formula.Extra = in.Span(extra);
  return !in.Failed;
}

struct Link {
  enum class Kind : std::uint8_t { Self, Same, AddIn, External } Type = Kind::External;
  std::uint32_t Part = 0;  // an external one's 1-based place in the parts (in the padding: links are many)
  std::u16string Book;     // "[1]"
  std::vector<std::u16string> Sheets;
};

// What an external link's own part holds beside its sheets.
struct LinkPart {
  std::string RelationshipId;
  std::vector<std::u16string> Names;  // of the linked workbook, or a DDE link's items
};

// The records of an external link's part.
enum : std::uint32_t { kBeginSupBook = 0x0168, kSupNameStart = 0x0241 };

struct Xti {
  std::uint32_t Link = 0;
  std::int32_t First = 0, Last = 0;
};

constexpr std::uint32_t kWorkbookScope = 0xFFFFFFFF;

// External links, reference entries and the sheet names of links a
// workbook part may hold: millions of self-reference records were
// gigabytes held for the whole reading.
constexpr std::size_t kMaxExternalEntries = std::size_t{1} << 18;
constexpr std::size_t kMaxExternalBytes = std::size_t{16} << 20;

struct DefinedName {
  std::u16string Name;
  std::uint32_t Sheet = kWorkbookScope;
  bool Hidden = false, Listed = true;
  std::string Tokens, Extra;
};

// A shared formula, decompiled once for all its cells.
struct SharedFormula {
  Cell Master;
  Template Formula;
};

class XlsbReader : public FormatReader, private Lookup {
 public:
  XlsbReader(ZipPtr zip, Context& context) : FZip(std::move(zip)), FContext(context), FDecompiler(Version::Biff12) {}

  void Open(std::string workbookPart) {
    FWorkbookPart = std::move(workbookPart);
    const zip_int64_t index = FindPart(FZip.get(), FWorkbookPart);
    if (index < 0) FContext.Refuse(ErrorReason::MissingPart, "the workbook part " + FWorkbookPart + " is missing");
    RecordReader in(ZipMemberInput(FZip.get(), index), FContext);
    std::uint32_t type;
    std::string data;
    std::vector<std::pair<std::u16string, std::string>> sheets;  // name, relationship id
    std::vector<SheetVisibility> states;
    while (in.Next(type, data)) {
      ByteReader r{data};
      switch (type) {
        case kBundleSheet: {
          // Past the sheets a workbook may list, a sheet is counted, not
          // kept: a small file declaring millions stays small in memory.
          if (sheets.size() >= kMaxSheets) {
            ++FSheetsRefused;
            break;
          }
          const std::uint32_t state = r.U32();
          r.Take(4);  // sheet id
          const std::u16string id = wideString(r);
          std::u16string name = wideString(r);
          sheets.emplace_back(std::move(name), ToUtf8(id));
          states.push_back(state == 2 ? SheetVisibility::VeryHidden : state == 1 ? SheetVisibility::Hidden : SheetVisibility::Visible);
          FSheetNames.push_back(sheets.back().first);
          break;
        }
        case kName:
          ReadName(r);
          break;
        case kSupBookSource: {
          if (!KeepExternal()) break;
          Link link;
          const std::string number = std::to_string(++FExternalBooks);
          link.Book = u"[" + std::u16string(number.begin(), number.end()) + u"]";
          FLinkParts.push_back({ToUtf8(wideString(r)), {}});
          link.Part = static_cast<std::uint32_t>(FLinkParts.size());
          FLinks.push_back(std::move(link));
          break;
        }
        case kSupSelf:
          if (KeepExternal()) FLinks.push_back({Link::Kind::Self, {}, {}, {}});
          break;
        case kSupSame:
          if (KeepExternal()) FLinks.push_back({Link::Kind::Same, {}, {}, {}});
          break;
        case kSupAddIn:
          if (KeepExternal()) FLinks.push_back({Link::Kind::AddIn, {}, {}, {}});
          break;
        case kSupTabs:
          if (!FLinks.empty()) {
            const std::uint32_t count = r.U32();
            for (std::uint32_t i = 0; i < count && !r.Failed; ++i) {
              std::u16string sheet = wideString(r);
              if (!KeepExternal(sheet.size() * sizeof(char16_t))) break;
              FLinks.back().Sheets.push_back(std::move(sheet));
            }
          }
          break;
        case kExternSheet: {
          const std::uint32_t count = r.U32();
          for (std::uint32_t i = 0; i < count && r.Left() >= 12 && KeepExternal(); ++i) {
            Xti xti;
            xti.Link = r.U32();
            xti.First = static_cast<std::int32_t>(r.U32());
            xti.Last = static_cast<std::int32_t>(r.U32());
            FXti.push_back(xti);
          }
          break;
        }
      }
    }
    if (!in.Error().empty()) FContext.Refuse(in.Reason(), "the workbook part " + FWorkbookPart + " " + in.Error());
    const Relationships rels = ReadRelationshipsOf(FZip.get(), FWorkbookPart, FContext);
    ReadLinks(rels);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      const auto& [name, id] = sheets[i];
      SheetInfo info{ToUtf8(name), {}, {}, states[i]};
      if (const Relationship* r = rels.Find(id); r != nullptr && !r->External) {
        info.Type = SheetType(r->Type);
        info.International = TypeName(r->Type) == "xlIntlMacrosheet";
        if (!info.Type.empty()) info.Part = ResolveTarget(FWorkbookPart, r->Target);
      }
      FSheets.push_back(std::move(info));
    }
  }

  bool Pump(Events& out) override {
    if (FSheetsRefused != 0) {
      out.AddError(FWorkbookPart, ErrorReason::TooLarge,
                   "lists " + std::to_string(FSheetsRefused) + " sheets past the first " + std::to_string(kMaxSheets) +
                       ", which are refused; they are not read");
      FSheetsRefused = 0;
    }
    for (PartProblem& problem : FProblems) out.AddError(problem.Part, problem.Reason, problem.Text);
    FProblems.clear();
    if (FExternalsRefused && !std::exchange(FExternalsSaid, true)) {
      out.AddError(FWorkbookPart, ErrorReason::TooLarge,
                   "holds more than " + std::to_string(kMaxExternalEntries) + " external references (links, "
                   "reference entries and their sheets' names) or " + std::to_string(kMaxExternalBytes) +
                   " bytes of their sheets' names, which is refused; the rest are not kept, and formulas that use "
                   "them cannot be read");
    }
    while (!out.Full()) {
      if (FNextName < FNames.size()) {
        AddName(out, FNames[FNextName++]);
        continue;
      }
      if (!FSheet && !OpenNextSheet(out)) return false;
      if (!SheetStep(out)) CloseSheet(out);
    }
    return true;
  }

 private:
  void ReadName(ByteReader& r) {
    DefinedName name;
    const std::uint32_t flags = r.U32();
    r.Take(1);  // keyboard shortcut
    name.Sheet = r.U32();
    name.Name = wideString(r);
    Parsed formula;
    readFormula(r, formula);
    name.Tokens = formula.Tokens;
    name.Extra = formula.Extra;
    name.Hidden = flags & 0x01;
    if ((flags & 0x20) && !name.Name.starts_with(u"_xlnm.")) name.Name = u"_xlnm." + name.Name;
    // Names of functions (add-in and newer ones) are called, not defined.
    name.Listed = !r.Failed && !name.Tokens.empty() && !(flags & 0x02) && !name.Name.starts_with(u"_xlfn.");
    if (name.Sheet != kWorkbookScope) FLocalNames.Add(name.Sheet, name.Name);
    FNames.push_back(std::move(name));
  }

  void AddName(Events& out, const DefinedName& name) {
    if (!name.Listed) return;
    FormulaRecord& record = out.AddRecord();
    record.Kind = FormulaKind::Name;
    record.Name = ToUtf8(name.Name);
    record.Hidden = name.Hidden;
    if (name.Sheet != 0xFFFFFFFF) {
      if (name.Sheet < FSheetNames.size()) {
        record.Sheet = ToUtf8(FSheetNames[name.Sheet]);
      } else {
        out.AddError(FWorkbookPart, ErrorReason::BadReference,
                     "gives the defined name \"" + record.Name + "\" the sheet number " + std::to_string(name.Sheet) +
                         ", which no sheet has; the name is read as workbook-wide");
      }
    }
    FScope = name.Sheet;
    if (const auto failure = Fill(record, {name.Tokens, name.Extra}, {}, true)) {
      out.AddError(FWorkbookPart, *failure,
                   "has a defined name \"" + record.Name + "\" whose formula " + Failure(*failure));
    }
  }

  // Each external link's part: what it points at, its sheets and names.
  void ReadLinks(const Relationships& rels) {
    std::uint32_t index = 0;
    for (Link& link : FLinks) {
      if (link.Type != Link::Kind::External || link.Part == 0) continue;
      LinkPart& own = FLinkParts[link.Part - 1];
      LinkInfo info;
      info.Index = ++index;
      const Relationship* r = rels.Find(own.RelationshipId);
      const std::string part = r == nullptr || r->External ? std::string() : ResolveTarget(FWorkbookPart, r->Target);
      const zip_int64_t member = part.empty() ? -1 : FindPart(FZip.get(), part);
      if (member < 0) {
        FProblems.push_back({part.empty() ? FWorkbookPart : part, ErrorReason::MissingPart,
                             part.empty() ? "names an external link without a part" : "is missing (an external link)"});
        FLinkInfos.push_back(std::move(info));
        continue;
      }
      RecordReader in(ZipMemberInput(FZip.get(), member), FContext);
      std::uint32_t type;
      std::string data;
      std::string targetId;
      while (in.Next(type, data)) {
        ByteReader d{data};
        if (type == kBeginSupBook) {
          const std::uint16_t kind = d.U16();
          const std::u16string first = wideString(d), second = wideString(d);
          if (kind == 0) {
            targetId = ToUtf8(first);
          } else {
            info.Kind = kind == 1 ? LinkKind::Dde : LinkKind::Ole;
            info.Application = ToUtf8(first);
            info.Topic = ToUtf8(second);
          }
        } else if (type == kSupTabs) {
          const std::uint32_t count = d.U32();
          for (std::uint32_t i = 0; i < count && !d.Failed; ++i) {
            std::u16string sheet = wideString(d);
            if (d.Failed || !KeepExternal(sheet.size() * sizeof(char16_t))) break;
            info.Sheets.push_back(ToUtf8(sheet));
            link.Sheets.push_back(std::move(sheet));
          }
        } else if (type == kSupNameStart) {
          std::u16string name = wideString(d);
          if (d.Failed || !KeepExternal(name.size() * sizeof(char16_t))) continue;
          info.Names.push_back(ToUtf8(name));
          own.Names.push_back(std::move(name));
        }
      }
      if (!in.Error().empty()) FProblems.push_back({part, in.Reason(), in.Error()});
      if (!targetId.empty()) {
        std::string failure;
        ErrorReason reason;
        const Relationships partRels = ReadRelationshipsOf(FZip.get(), part, FContext, failure, reason);
        if (const Relationship* target = partRels.Find(targetId)) info.Target = target->Target;
      }
      FLinkInfos.push_back(std::move(info));
    }
  }

  // One more link, reference entry or sheet name of a link (of so many
  // bytes) kept; false once past the bounds, which a formula's 16-bit
  // reference numbers could never use up.
  bool KeepExternal(std::size_t bytes = 0) {
    FExternalBytes += bytes;
    if (!FExternalsRefused && (++FExternalEntries > kMaxExternalEntries || FExternalBytes > kMaxExternalBytes)) {
      FExternalsRefused = true;
    }
    return !FExternalsRefused;
  }

  // ---- Lookup ----

  bool SheetPrefix(std::uint32_t index, std::u16string& out) const override {
    if (index >= FXti.size() || FXti[index].Link >= FLinks.size()) return false;
    const Xti& xti = FXti[index];
    const Link& link = FLinks[xti.Link];
    const std::vector<std::u16string>& sheets =
        link.Type == Link::Kind::External ? link.Sheets : FSheetNames;
    if (xti.First < 0 || xti.Last < 0 || static_cast<std::size_t>(xti.First) >= sheets.size() ||
        static_cast<std::size_t>(xti.Last) >= sheets.size()) {
      out += link.Book;
      out += u"#REF!";
      return true;
    }
    AppendSheetPrefix(out, sheets[static_cast<std::size_t>(xti.First)],
                      xti.Last == xti.First ? u"" : std::u16string_view(sheets[static_cast<std::size_t>(xti.Last)]),
                      link.Book);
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
    if (name.Sheet == kWorkbookScope && FScope != kWorkbookScope && FLocalNames.Shadows(FScope, name.Name)) {
      out += u"[0]!";
    }
    if (name.Sheet != kWorkbookScope && name.Sheet != FScope && name.Sheet < FSheetNames.size()) {
      AppendSheetPrefix(out, FSheetNames[name.Sheet]);
    }
    out += name.Name;
  }

  bool ExternalName(std::uint32_t index, std::uint32_t name, std::u16string& out) const override {
    // Names of this workbook's sheets; external workbooks' names are not
    // kept.
    if (index >= FXti.size() || FXti[index].Link >= FLinks.size()) return false;
    const Xti& xti = FXti[index];
    const Link::Kind kind = FLinks[xti.Link].Type;
    if (kind == Link::Kind::External) {
      // A name of the linked workbook or a DDE link's item, through the
      // link's own sheet when the entry names one: [1]!Rate, [1]Sheet1!Rate.
      const Link& link = FLinks[xti.Link];
      if (link.Part == 0 || name == 0 || name > FLinkParts[link.Part - 1].Names.size()) return false;
      if (xti.First >= 0 && static_cast<std::size_t>(xti.First) < link.Sheets.size()) {
        AppendSheetPrefix(out, link.Sheets[static_cast<std::size_t>(xti.First)], {}, link.Book);
      } else {
        out += link.Book + u"!";
      }
      out += FLinkParts[link.Part - 1].Names[name - 1];
      return true;
    }
    if ((kind != Link::Kind::Self && kind != Link::Kind::Same) || name == 0 || name > FNames.size()) return false;
    if (FNames[name - 1].Sheet != kWorkbookScope) {
      AppendName(FNames[name - 1], out);
      return true;
    }
    if (xti.First >= 0 && static_cast<std::size_t>(xti.First) < FSheetNames.size()) {
      AppendSheetPrefix(out, FSheetNames[static_cast<std::size_t>(xti.First)]);
    }
    out += FNames[name - 1].Name;
    return true;
  }

  // ---- Sheets ----

  bool OpenNextSheet(Events& out) {
    // Past the workbook's limit nothing more is read (the sheet that passed
    // it has said so).
    if (FContext.Inflated > FContext.Options.MaxWorkbookBytes) return false;
    while (FNextSheet < FSheets.size()) {
      const SheetInfo& sheet = FSheets[FNextSheet++];
      if (sheet.Part.empty()) {
        out.AddError(FWorkbookPart, ErrorReason::MissingPart,
                     "names the sheet \"" + sheet.Name + "\", but no sheet relationship gives its part");
        continue;
      }
      if (sheet.Type == "chartsheet") continue;
      if (sheet.Name.size() > kMaxSheetNameBytes) {
        out.AddError(FWorkbookPart, ErrorReason::DamagedRecord,
                     "names a sheet (sheet number " + std::to_string(FNextSheet) + ") longer than " +
                         std::to_string(kMaxSheetNameBytes) + " bytes, which is refused; it is not read");
        continue;
      }
      if (sheet.Name.empty()) {
        out.AddError(FWorkbookPart, ErrorReason::DamagedRecord,
                     "has a sheet without a name (sheet number " + std::to_string(FNextSheet) + "), which is not read");
        continue;
      }
      const zip_int64_t index = FindPart(FZip.get(), sheet.Part);
      if (index < 0) {
        out.AddError(sheet.Part, ErrorReason::MissingPart,
                     "is missing from the package (the part of sheet \"" + sheet.Name + "\")");
        continue;
      }
      if (!FPartsRead.insert(index).second) {
        out.AddError(FWorkbookPart, ErrorReason::BadReference,
                     "names the sheet \"" + sheet.Name + "\" with the part " + sheet.Part +
                         ", which an earlier sheet has; it is not read again");
        continue;
      }
      FSheet = std::make_unique<SheetState>(ZipMemberInput(FZip.get(), index), FContext);
      FSheet->Name = sheet.Name;
      FScope = static_cast<std::uint32_t>(FNextSheet - 1);
      FSheet->Part = sheet.Part;
      return true;
    }
    return false;
  }

  void CloseSheet(Events& out) {
    SheetState& s = *FSheet;
    if (!s.Records.Error().empty()) {
      out.AddError(s.Part, s.Records.Reason(), s.Records.Error() + "; the formulas after that point are missing");
    }
    if (s.Errors > kMaxFormulaErrors) {
      out.AddError(s.Part, ErrorReason::BadFormula,
                   "has " + std::to_string(s.Errors - kMaxFormulaErrors) + " more formulas that cannot be read");
    }
    FSheet.reset();
  }

  bool SheetStep(Events& out) {
    SheetState& s = *FSheet;
    std::uint32_t type;
    if (!s.Records.Next(type, FData)) return false;
    ByteReader in{FData};
    switch (type) {
      case kRowHeader:
        s.Row = in.U32();
        break;
      case kCellRk:
      case kCellReal:
      case kCellError:
      case kCellBool:
      case kCellString:
      case kCellSharedString:
      case kCellRichString: {
        if (!FContext.Options.Constants) break;
        const std::uint32_t column = in.U32();
        if (in.Failed || s.Row >= FDecompiler.Rows() || column >= FDecompiler.Columns()) break;
        const ValueType value = type == kCellError ? ValueType::Error
                                : type == kCellBool ? ValueType::Boolean
                                : type == kCellRk || type == kCellReal ? ValueType::Number
                                                                       : ValueType::Text;
        // After the column, the style (four bytes), then a number's or a boolean's value.
        double number = std::numeric_limits<double>::quiet_NaN();
        if (value == ValueType::Number || value == ValueType::Boolean) {
          in.Take(4);
          const double read = type == kCellRk ? in.Rk() : type == kCellReal ? in.F64() : (in.U8() != 0 ? 1.0 : 0.0);
          if (!in.Failed) number = read;
        }
        out.AddConstant(s.Name, static_cast<std::int32_t>(s.Row) + 1, static_cast<std::int32_t>(column) + 1, value,
                        number);
        break;
      }
      case kFormulaString:
      case kFormulaNumber:
      case kFormulaBool:
      case kFormulaError: {
        Cell cell{s.Row, in.U32()};
        in.Take(4);  // format
        if (type == kFormulaString) {
          wideString(in);
        } else {
          in.Take(type == kFormulaNumber ? 8 : 1);
        }
        in.Take(2);  // flags
        Parsed formula;
        if (!readFormula(in, formula) || cell.Row >= FDecompiler.Rows() || cell.Column >= FDecompiler.Columns()) {
          Damaged(out, "has a formula record (cell " + CellText(cell) + ") that is cut short or out of the sheet");
          break;
        }
        CellFormula(out, cell, formula);
        break;
      }
      case kSharedFormula:
      case kArrayFormula: {
        Cell first, last;
        first.Row = in.U32();
        last.Row = in.U32();
        first.Column = in.U32();
        last.Column = in.U32();
        if (type == kArrayFormula) in.Take(1);  // flags
        Parsed formula;
        if (!readFormula(in, formula) || !s.Pending) {
          Damaged(out, in.Failed ? "has a shared or array formula record that is cut short"
                                 : "has a shared or array formula record that follows no formula cell");
          break;
        }
        const Cell anchor = *s.Pending;
        s.Pending.reset();
        if (!FDecompiler.Inside(first, last)) {
          Damaged(out, "has a shared or array formula (cell " + CellText(anchor) +
                           ") whose range is out of order or past the sheet's edge");
          break;
        }
        if (type == kArrayFormula) {
          Emit(out, FormulaKind::Array, anchor, RangeText(first, last), formula, anchor, false);
          break;
        }
        SharedFormula group{anchor, {}};
        FDecompiler.Compile(formula, *this, true, FContext.Options.MaxFormulaBytes, group.Formula);
        s.Kept += group.Formula.Bytes();
        if (s.Kept > FContext.Options.MaxKeptBytes) {
          Damaged(out, "keeps more than " + std::to_string(FContext.Options.MaxKeptBytes) +
                           " bytes of shared formulas; the group at " + CellText(anchor) + " is not read",
                  ErrorReason::TooLarge);
          break;
        }
        EmitShared(out, s.Groups.insert_or_assign(key(anchor), std::move(group)).first->second, anchor);
        break;
      }
      case kBeginConditionalFormat:
        in.Take(8);  // rule count, pivot flag
        if (!ReadRanges(in, s.RuleRange, s.RuleBase)) {
          s.RuleRange.clear();
          Damaged(out, "has a conditional-format record whose ranges are cut short or out of the sheet");
        }
        break;
      case kEndConditionalFormat:
        s.RuleRange.clear();
        break;
      case kBeginRule:
        RuleRead(out, in);
        break;
      case kDataValidation:
        ValidationRead(out, in);
        break;
    }
    return true;
  }

  // A list of ranges (a 4-byte count, then 16-byte ranges): "A1:B2 C3",
  // and the first range's top-left cell, which rules' relative references
  // count from.
  bool ReadRanges(ByteReader& in, std::string& text, Cell& base) const {
    const std::uint32_t count = in.U32();
    text.clear();
    for (std::uint32_t i = 0; i < count && !in.Failed; ++i) {
      Cell first, last;
      first.Row = in.U32();
      last.Row = in.U32();
      first.Column = in.U32();
      last.Column = in.U32();
      if (in.Failed) break;
      if (first.Row > last.Row || first.Column > last.Column || last.Row >= FDecompiler.Rows() ||
          last.Column >= FDecompiler.Columns()) {
        in.Failed = true;
        break;
      }
      if (i == 0) base = first;
      if (!text.empty()) text += ' ';
      text += RangeText(first, last);
      if (text.size() > kMaxRangeListBytes) in.Failed = true;
    }
    return !in.Failed && !text.empty();
  }

  // A rule of the open conditional format: fixed fields, the sizes of its
  // up to three formulas, a text parameter, then the formulas, each with
  // its own token and extra-data lengths.
  void RuleRead(Events& out, ByteReader& in) {
    SheetState& s = *FSheet;
    if (s.RuleRange.empty()) {
      Damaged(out, "has a conditional-format rule outside any conditional format");
      return;
    }
    in.Take(7 * 4 + 2);  // type, template, format, priority, parameter, reserved; flags
    std::uint32_t sizes[3];
    for (auto& size : sizes) size = in.U32();
    wideString(in);
    Parsed formulas[3];
    for (int i = 0; i < 3 && !in.Failed; ++i) {
      if (sizes[i] == 0) continue;
      ByteReader formula{in.Span(sizes[i])};
      if (!in.Failed && !readFormula(formula, formulas[i])) in.Failed = true;
    }
    if (in.Failed) {
      Damaged(out, "has a conditional-format rule for " + s.RuleRange + " that is cut short");
      return;
    }
    // Every rule's record carries its format's range list: a long list
    // given to many rules is bounded in all, as the file is.
    s.RepeatedRanges += s.RuleRange.size();
    if (s.RepeatedRanges > kMaxRepeatedRangeBytes) {
      if (!s.RangesRefused) Damaged(out, "repeats more than " + std::to_string(kMaxRepeatedRangeBytes) +
                           " bytes of range lists across its conditional-format rules, which is refused; the rules "
                           "after that point are not read", ErrorReason::TooLarge);
      s.RangesRefused = true;
      return;
    }
    for (const Parsed& formula : formulas) {
      if (!formula.Tokens.empty()) Emit(out, FormulaKind::ConditionalFormat, {}, s.RuleRange, formula, s.RuleBase, true);
    }
  }

  // A validation: flags, its ranges, four texts (titles and messages), then
  // its two formulas.
  void ValidationRead(Events& out, ByteReader& in) {
    const std::uint32_t flags = in.U32();
    std::string range;
    Cell base;
    const bool ranges = ReadRanges(in, range, base);
    for (int i = 0; i < 4; ++i) wideString(in);
    Parsed formulas[2];
    for (auto& formula : formulas) readFormula(in, formula);
    if (!ranges || in.Failed) {
      Damaged(out, "has a data-validation record that is cut short");
      return;
    }
    const bool list = (flags & 0x0F) == 3;
    for (const Parsed& formula : formulas) {
      if (formula.Tokens.empty()) continue;
      // A list of values is stored as one string with NULs between them;
      // the spreadsheet shows commas.
      FormulaRecord& record = Emit(out, FormulaKind::DataValidation, {}, range, formula, base, true);
      if (list) {
        std::replace(record.Stored.begin(), record.Stored.end(), u'\0', u',');
        std::replace(record.Formula.begin(), record.Formula.end(), u'\0', u',');
      }
    }
  }

  static std::uint64_t key(Cell cell) { return std::uint64_t{cell.Row} << 32 | cell.Column; }

  void CellFormula(Events& out, Cell cell, const Parsed& formula) {
    SheetState& s = *FSheet;
    const auto pointer = FindPointer(Version::Biff12, formula);
    if (!pointer) {
      Emit(out, FormulaKind::Cell, cell, {}, formula, cell, false);
      return;
    }
    if (pointer->Table) return;
    const Cell target = pointer->Target;
    if (const auto group = s.Groups.find(key(target)); group != s.Groups.end()) {
      EmitShared(out, group->second, cell);
      return;
    }
    // The group's or the array's record follows its first cell.
    if (target.Row == cell.Row && target.Column == cell.Column) s.Pending = cell;
  }

  void Damaged(Events& out, std::string text, ErrorReason reason = ErrorReason::DamagedRecord) {
    if (++FSheet->Errors <= kMaxFormulaErrors) out.AddError(FSheet->Part, reason, text);
  }

  std::optional<ErrorReason> Fill(FormulaRecord& record, const Parsed& formula, Cell base, bool shared) {
    return FillFormula(record, FDecompiler, formula, base, *this, shared, FContext.Options.MaxFormulaBytes);
  }
  std::string Failure(ErrorReason reason) const {
    return FailureText(reason, FDecompiler, FContext.Options.MaxFormulaBytes);
  }

  // Adds a formula record; one whose formula fails becomes a part error
  // (and the record stays, with the error value, so the cell is not lost).
  FormulaRecord& Emit(Events& out, FormulaKind kind, Cell cell, std::string range, const Parsed& formula, Cell base,
                      bool shared, Cell master = {}) {
    FormulaRecord& record = NewRecord(out, kind, cell, std::move(range), master);
    Report(out, record, Fill(record, formula, base, shared));
    return record;
  }

  void EmitShared(Events& out, const SharedFormula& group, Cell cell) {
    FormulaRecord& record = NewRecord(out, FormulaKind::Shared, cell, {}, group.Master);
    Report(out, record, FillFormula(record, FDecompiler, group.Formula, cell, FContext.Options.MaxFormulaBytes));
  }

  FormulaRecord& NewRecord(Events& out, FormulaKind kind, Cell cell, std::string range, Cell master) {
    FormulaRecord& record = out.AddRecord();
    record.Kind = kind;
    record.Sheet = FSheet->Name;
    if (kind != FormulaKind::ConditionalFormat && kind != FormulaKind::DataValidation) record.Cell = CellText(cell);
    if (kind == FormulaKind::Shared) record.Master = CellText(master);
    record.Range = std::move(range);
    return record;
  }

  void Report(Events& out, const FormulaRecord& record, std::optional<ErrorReason> failure) {
    if (failure && ++FSheet->Errors <= kMaxFormulaErrors) {
      const std::string where = record.Cell.empty() ? "a rule for " + record.Range : "the cell " + record.Cell;
      out.AddError(FSheet->Part, *failure, "has a formula in " + where + " that " + Failure(*failure));
    }
  }

  struct SheetState {
    SheetState(std::unique_ptr<Input> input, Context& context) : Records(std::move(input), context) {}
    RecordReader Records;
    std::string Name, Part;
    std::uint32_t Row = 0;
    int Errors = 0;
    std::optional<Cell> Pending;  // a formula cell that points at itself
    std::unordered_map<std::uint64_t, SharedFormula> Groups;
    std::uint64_t Kept = 0;
    std::string RuleRange;  // of the open conditional format
    std::uint64_t RepeatedRanges = 0;  // range-list bytes the rules so far carried
    bool RangesRefused = false;
    Cell RuleBase;
  };

  ZipPtr FZip;
  Context& FContext;
  Decompiler FDecompiler;
  std::string FWorkbookPart;
  std::vector<std::u16string> FSheetNames;
  std::vector<Link> FLinks;
  std::vector<Xti> FXti;
  std::size_t FExternalEntries = 0, FExternalBytes = 0;
  bool FExternalsRefused = false, FExternalsSaid = false;
  std::uint64_t FSheetsRefused = 0;  // sheets listed past kMaxSheets
  int FExternalBooks = 0;
  std::vector<DefinedName> FNames;
  LocalNames FLocalNames;
  std::size_t FNextName = 0, FNextSheet = 0;
  std::uint32_t FScope = kWorkbookScope;  // the sheet (0-based) whose formulas are read, or the name's
  std::unordered_set<zip_int64_t> FPartsRead;
  std::vector<PartProblem> FProblems;  // of the links' parts, given out first
  std::vector<LinkPart> FLinkParts;
  std::unique_ptr<SheetState> FSheet;
  std::string FData;
};

}  // namespace

std::unique_ptr<FormatReader> OpenXlsb(ZipPtr zip, std::string workbookPart, Context& context) {
  auto reader = std::make_unique<XlsbReader>(std::move(zip), context);
  reader->Open(std::move(workbookPart));
  return reader;
}

}  // namespace ftok::workbook::detail
