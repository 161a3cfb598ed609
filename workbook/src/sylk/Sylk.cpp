// SYLK (.slk): a text file of records, one a line, fields after ";" (";;"
// is a ";" inside a field). One sheet, named after the file; C records hold
// the cells (X column, Y row, K value, E formula in R1C1 form, M the formula
// of an array whose other corner is at R and C, S the formula or value
// shared from the cell at R and C, I a cell inside an array), F records move
// the current cell too, NN records name formulas, and an O record with E
// makes the sheet a macro sheet. Formulas are given in A1 form, counted from
// their cell.
//
// The file is read twice as it streams: once for the options and names the
// sheet list and the names need first, once for the cells. A line, a
// formula, the formulas kept for shared cells and the file are bounded.

#include <algorithm>
#include <charconv>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ftok/Utf.h>

#include "../Format.h"
#include "../Package.h"

namespace ftok::workbook::detail {

namespace {

constexpr std::uint32_t kRows = 1048576, kColumns = 16384;
constexpr std::size_t kMaxNames = 65536;
// Bytes of one line kept: a formula at the limit and its fields; the rest
// of a longer line is passed over, and the line is a part error.
constexpr std::size_t kLineSlack = 4096;

// Lines of an Input, each without its line break, bounded.
class Lines {
 public:
  Lines(std::unique_ptr<Input> input, std::size_t maxLine, std::uint64_t maxBytes)
      : FInput(std::move(input)), FMaxLine(maxLine), FMaxBytes(maxBytes) {}

  // False at the end, or on a failure (Error()).
  bool Next(std::string& line, bool& cut) {
    line.clear();
    cut = false;
    for (;;) {
      if (FAt == FSize) {
        if (FEnded) return !line.empty() || cut;
        const std::int64_t n = FInput->Read(FBuffer, sizeof FBuffer);
        if (n < 0) {
          FError = FInput->FError.empty() ? "cannot be read" : FInput->FError;
          FEnded = true;
          return false;
        }
        FRead += static_cast<std::uint64_t>(n);
        if (FRead > FMaxBytes) {
          FError = "is longer than " + std::to_string(FMaxBytes) + " bytes, which is refused";
          FReason = ErrorReason::TooLarge;
          FEnded = true;
          return false;
        }
        FAt = 0;
        FSize = static_cast<std::size_t>(n);
        if (n == 0) {
          FEnded = true;
          return !line.empty() || cut;
        }
      }
      const char* begin = FBuffer + FAt;
      const char* end = FBuffer + FSize;
      const char* nl = std::find(begin, end, '\n');
      const std::size_t take = static_cast<std::size_t>(nl - begin);
      const std::size_t room = line.size() < FMaxLine ? FMaxLine - line.size() : 0;
      line.append(begin, std::min(take, room));
      if (take > room) cut = true;
      FAt += take;
      if (nl != end) {
        ++FAt;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
    }
  }
  const std::string& Error() const noexcept { return FError; }
  ErrorReason Reason() const noexcept { return FReason; }

 private:
  std::unique_ptr<Input> FInput;
  std::size_t FMaxLine;
  std::uint64_t FMaxBytes, FRead = 0;
  char FBuffer[1 << 16];
  std::size_t FAt = 0, FSize = 0;
  bool FEnded = false;
  std::string FError;
  ErrorReason FReason = ErrorReason::DamagedRecord;
};

// The fields of a record: the type, then each field's letter and text, ";;"
// undone.
struct Record {
  std::string_view Type;
  std::vector<std::pair<char, std::string>> Fields;
  const std::string* Find(char letter) const {
    for (const auto& [l, text] : Fields) {
      if (l == letter) return &text;
    }
    return nullptr;
  }
};

void split(std::string_view line, Record& out) {
  out.Fields.clear();
  const auto first = line.find(';');
  out.Type = line.substr(0, first);
  if (first == std::string_view::npos) return;
  std::string field;
  for (std::size_t i = first + 1; i <= line.size(); ++i) {
    if (i < line.size() && line[i] == ';' && i + 1 < line.size() && line[i + 1] == ';') {
      field += ';';
      ++i;
      continue;
    }
    if (i == line.size() || line[i] == ';') {
      if (!field.empty()) out.Fields.emplace_back(field[0], field.substr(1));
      field.clear();
      continue;
    }
    field += line[i];
  }
}

std::optional<std::uint32_t> number(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

// The file's text: UTF-8 when it is, else the bytes as Latin-1 (SYLK is
// written in the machine's code page).
std::u16string decode(std::string_view bytes) {
  if (auto utf8 = FromUtf8(bytes)) return std::move(*utf8);
  std::u16string out;
  out.reserve(bytes.size());
  for (const char c : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

void appendColumn(std::u16string& out, std::uint32_t column) {  // 0-based
  char16_t letters[4];
  int n = 0;
  for (std::uint32_t c = column + 1; c > 0; c = (c - 1) / 26) letters[n++] = static_cast<char16_t>(u'A' + (c - 1) % 26);
  while (n > 0) out += letters[--n];
}
void appendRow(std::u16string& out, std::uint32_t row) {  // 0-based
  const std::string digits = std::to_string(row + 1);
  out.append(digits.begin(), digits.end());
}

bool nameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'.' || c == u'\\' || c > 0x7F;
}

// One part of an R1C1 reference after R or C: "5" (absolute, 1-based),
// "[-2]" (relative), or nothing (the formula's own row or column).
struct Part {
  bool Given = false;
  bool Relative = true;
  std::int64_t Value = 0;
};
bool readPart(std::u16string_view text, std::size_t& i, Part& part) {
  part = {};
  if (i < text.size() && text[i] == u'[') {
    std::size_t j = i + 1;
    bool minus = false;
    if (j < text.size() && (text[j] == u'-' || text[j] == u'+')) minus = text[j++] == u'-';
    std::int64_t v = 0;
    const std::size_t digits = j;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9' && j - digits < 8) v = v * 10 + (text[j++] - u'0');
    if (j == digits || j >= text.size() || text[j] != u']') return false;
    part = {true, true, minus ? -v : v};
    i = j + 1;
    return true;
  }
  std::size_t j = i;
  std::int64_t v = 0;
  while (j < text.size() && text[j] >= u'0' && text[j] <= u'9' && j - i < 8) v = v * 10 + (text[j++] - u'0');
  if (j > i) {
    if (v == 0) return false;
    part = {true, false, v};
    i = j;
  }
  return true;
}

// The formula (SYLK stores it without "="), its R1C1 references written in
// A1 form from the cell base (0-based). A reference that leaves the sheet
// is #REF!, as the spreadsheet shows it.
std::u16string toA1(std::u16string_view text, std::uint32_t baseRow, std::uint32_t baseColumn) {
  std::u16string out = u"=";
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const char16_t c = text[i];
    if (c == u'"') {  // a string: as it is
      std::size_t j = i + 1;
      while (j < text.size() && !(text[j] == u'"' && (j + 1 >= text.size() || text[j + 1] != u'"'))) {
        j += text[j] == u'"' ? 2 : 1;
      }
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == u'\'') {  // a quoted sheet name
      std::size_t j = i + 1;
      while (j < text.size() && !(text[j] == u'\'' && (j + 1 >= text.size() || text[j + 1] != u'\''))) {
        j += text[j] == u'\'' ? 2 : 1;
      }
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    const bool start = i == 0 || !nameChar(text[i - 1]);
    if (start && (c == u'R' || c == u'r' || c == u'C' || c == u'c')) {
      std::size_t j = i;
      Part row, column;
      bool hasRow = false, hasColumn = false, ok = true;
      if (text[j] == u'R' || text[j] == u'r') {
        ++j;
        hasRow = true;
        ok = readPart(text, j, row);
      }
      if (ok && j < text.size() && (text[j] == u'C' || text[j] == u'c')) {
        ++j;
        hasColumn = true;
        ok = readPart(text, j, column);
      }
      // A reference ends where a name would not: "CHAR(", "RATE" and
      // "R1C1x" are names, calls or text of their own.
      if (ok && (hasRow || hasColumn) && (j >= text.size() || (!nameChar(text[j]) && text[j] != u'(' && text[j] != u'!'))) {
        const auto place = [](const Part& p, std::uint32_t base) -> std::int64_t {
          if (!p.Given) return base;
          return p.Relative ? static_cast<std::int64_t>(base) + p.Value : p.Value - 1;
        };
        const std::int64_t r = place(row, baseRow), k = place(column, baseColumn);
        if (r < 0 || r >= kRows || k < 0 || k >= kColumns) {
          out += u"#REF!";
          i = j;
          continue;
        }
        const bool range = (!out.empty() && out.back() == u':') || (j < text.size() && text[j] == u':');
        if (hasRow && hasColumn) {
          if (!column.Relative) out += u'$';
          appendColumn(out, static_cast<std::uint32_t>(k));
          if (!row.Relative) out += u'$';
          appendRow(out, static_cast<std::uint32_t>(r));
        } else {
          // A whole row ("R2") or column ("C3"): alone, both ends of it.
          for (int end = 0; end < (range ? 1 : 2); ++end) {
            if (end == 1) out += u':';
            const Part& p = hasRow ? row : column;
            if (!p.Relative) out += u'$';
            if (hasRow) appendRow(out, static_cast<std::uint32_t>(r));
            else appendColumn(out, static_cast<std::uint32_t>(k));
          }
        }
        i = j;
        continue;
      }
    }
    if (nameChar(c)) {  // a name or number: as it is, so its inside is never a reference
      std::size_t j = i;
      while (j < text.size() && nameChar(text[j])) ++j;
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

class SylkReader : public FormatReader {
 public:
  SylkReader(const Source& source, Context& context) : FSource(source), FContext(context) {
    FMaxLine = static_cast<std::size_t>(std::min<std::uint64_t>(context.Options.MaxFormulaBytes, 64u << 20)) + kLineSlack;
    Prescan();
    FSheetText = SheetNameOfFile(context.File);
    FSheetName = ToUtf8(FSheetText);
    FSheets.push_back({FSheetName, "sheet \"" + FSheetName + "\"", FMacro ? "macrosheet" : "worksheet"});
    FLines.emplace(OpenInput(), FMaxLine, context.Options.MaxPartBytes);
  }

  bool Pump(Events& out) override {
    for (; FNextName < FNames.size() && !out.Full(); ++FNextName) {
      const auto& [name, formula] = FNames[FNextName];
      FormulaRecord& record = out.AddRecord();
      record.Kind = FormulaKind::Name;
      record.Name = name;
      record.Stored = toA1(formula, 0, 0);
      SetDisplay(record);
    }
    if (FNextName < FNames.size()) return true;
    if (FDone) return false;
    std::string line;
    bool cut = false;
    while (!out.Full()) {
      if (!FLines->Next(line, cut)) {
        if (!FLines->Error().empty()) out.AddError(FSheets[0].Part, FLines->Reason(), FLines->Error());
        FDone = true;
        return false;
      }
      ++FLine;
      if (cut) {
        Said(out, ErrorReason::FormulaTooLong,
             "has a line (" + std::to_string(FLine) + ") longer than " + std::to_string(FMaxLine) +
                 " bytes, which is refused");
        continue;
      }
      Line(out, line);
    }
    return true;
  }

 private:
  std::unique_ptr<Input> OpenInput() const {
    return FSource.Path.empty() ? BytesInput(FSource.Bytes) : FileInput(FSource.Path);
  }

  // The options and names, before any cell is handed out.
  void Prescan() {
    Lines lines(OpenInput(), FMaxLine, FContext.Options.MaxPartBytes);
    std::string line;
    bool cut = false;
    Record r;
    std::uint64_t nameBytes = 0;
    while (lines.Next(line, cut)) {
      if (cut || line.empty()) continue;
      if (line[0] == 'O' && (line.size() == 1 || line[1] == ';')) {
        split(line, r);
        if (r.Find('E') != nullptr) FMacro = true;
      } else if (line.starts_with("NN;")) {
        split(line, r);
        const std::string* name = r.Find('N');
        const std::string* formula = r.Find('E');
        if (name == nullptr || formula == nullptr || FNames.size() >= kMaxNames) continue;
        nameBytes += name->size() + formula->size();
        if (nameBytes > FContext.Options.MaxKeptBytes) continue;
        FNames.emplace_back(*name, decode(*formula));
      } else if (line == "E") {
        break;
      }
    }
  }

  void Said(Events& out, ErrorReason reason, const std::string& text) { out.AddError(FSheets[0].Part, reason, text); }

  void Line(Events& out, std::string_view line) {
    if (line.empty() || (line[0] != 'C' && line[0] != 'F') || (line.size() > 1 && line[1] != ';')) {
      if (line == "E") FEnded = true;
      return;
    }
    if (FEnded) return;
    split(line, FRecord);
    // X and Y move the current cell; each is written only when it changes,
    // so a record without one keeps that of the record before.
    const auto x = number(FRecord.Find('X')), y = number(FRecord.Find('Y'));
    if ((FRecord.Find('X') && !x) || (FRecord.Find('Y') && !y) || (x && (*x == 0 || *x > kColumns)) ||
        (y && (*y == 0 || *y > kRows))) {
      Said(out, ErrorReason::BadReference,
           "has a record (line " + std::to_string(FLine) + ") whose cell is past the sheet's edge or not a number; it "
                                                           "is not read");
      return;
    }
    if (y) FRow = *y - 1;
    if (x) FColumn = *x - 1;
    if (line[0] != 'C') return;
    const std::string* formula = FRecord.Find('E');
    const std::string* array = formula == nullptr ? FRecord.Find('M') : nullptr;
    std::u16string text;
    std::string range;
    if (formula != nullptr) {
      text = decode(*formula);
    } else if (array != nullptr) {
      // An array formula, kept with its top left cell; R and C are the
      // bottom right one.
      const auto r = number(FRecord.Find('R')), c = number(FRecord.Find('C'));
      if (!r || !c || *r <= FRow || *r > kRows || *c <= FColumn || *c > kColumns) {
        Said(out, ErrorReason::BadReference,
             "has an array formula in the cell " + cellText() + " whose other corner is not after it on the sheet; it "
                                                                  "is not read");
        return;
      }
      text = decode(*array);
      range = cellText() + ":" + cellText(*r - 1, *c - 1);
    } else if (FRecord.Find('S') != nullptr) {
      // A formula shared from the cell at R and C: its R1C1 text is the same.
      // A value may be shared too (its cell marked G): a constant here.
      const auto r = number(FRecord.Find('R')), c = number(FRecord.Find('C'));
      const auto kept = r && c ? FKept.find(key(*r - 1, *c - 1)) : FKept.end();
      const auto value = r && c && *r > 0 && *c > 0 ? FSharedValues.find(key(*r - 1, *c - 1)) : FSharedValues.end();
      if (value != FSharedValues.end()) {
        if (FContext.Options.Constants) {
          out.AddConstant(FSheetName, static_cast<std::int32_t>(FRow + 1), static_cast<std::int32_t>(FColumn + 1),
                          value->second);
        }
        return;
      }
      if (!r || !c || *r == 0 || *c == 0 || kept == FKept.end()) {
        Said(out, ErrorReason::BadReference,
             "has a cell (" + cellText() + ") that shares the formula of a cell that has none; it is not read");
        return;
      }
      // A file of a few lines could give one long formula to every cell:
      // what shared cells are given in all is bounded.
      FSharedBytes += kept->second.size() * 2;
      if (FSharedBytes > 4 * FContext.Options.MaxKeptBytes) {
        if (!std::exchange(FSharedRefused, true)) {
          Said(out, ErrorReason::TooLarge,
               "gives shared formulas of more than " + std::to_string(4 * FContext.Options.MaxKeptBytes) +
                   " bytes in all to its cells, which is refused; the cells from " + cellText() + " on are not read");
        }
        return;
      }
      text = kept->second;
    } else {
      // A cell inside an array or a table (I) holds the array's result, no
      // value of its own.
      const std::string* k = FRecord.Find('K');
      if (k == nullptr || FRecord.Find('I') != nullptr) return;
      const ValueType type = k->starts_with('"')                 ? ValueType::Text
                             : *k == "TRUE" || *k == "FALSE"     ? ValueType::Boolean
                             : k->starts_with('#')               ? ValueType::Error
                                                                 : ValueType::Number;
      // A value the cells after it may share (G), its entry counted as a
      // kept formula's is.
      if (FRecord.Find('G') != nullptr && FKeptBytes + 64 <= FContext.Options.MaxKeptBytes) {
        FKeptBytes += 64;
        FSharedValues[key(FRow, FColumn)] = type;
      }
      if (FContext.Options.Constants) {
        out.AddConstant(FSheetName, static_cast<std::int32_t>(FRow + 1), static_cast<std::int32_t>(FColumn + 1), type);
      }
      return;
    }
    // Kept for the shared cells after it, its map entry counted with it.
    if (const std::uint64_t cost = text.size() * 2 + 64;
        formula != nullptr && FKeptBytes + cost <= FContext.Options.MaxKeptBytes) {
      FKeptBytes += cost;
      FKept[key(FRow, FColumn)] = text;
    }
    FormulaRecord& record = out.AddRecord();
    record.Kind = range.empty() ? FormulaKind::Cell : FormulaKind::Array;
    record.Sheet = FSheetName;
    record.Cell = cellText();
    record.Range = std::move(range);
    record.Stored = toA1(text, FRow, FColumn);
    if (record.Stored.size() > FContext.Options.MaxFormulaBytes && ToUtf8(record.Stored).size() > FContext.Options.MaxFormulaBytes) {
      record.Stored = u"=#N/A";
      Said(out, ErrorReason::FormulaTooLong,
           "has a formula in the cell " + record.Cell + " that is longer than " +
               std::to_string(FContext.Options.MaxFormulaBytes) + " bytes, which is refused");
    }
    SetDisplay(record);
  }

  static std::uint64_t key(std::uint32_t row, std::uint32_t column) { return std::uint64_t{row} << 16 | column; }
  std::string cellText() const { return cellText(FRow, FColumn); }
  static std::string cellText(std::uint32_t row, std::uint32_t column) {
    std::u16string text;
    appendColumn(text, column);
    appendRow(text, row);
    return ToUtf8(text);
  }

  Source FSource;
  Context& FContext;
  std::size_t FMaxLine = 0;
  std::optional<Lines> FLines;
  std::u16string FSheetText;
  std::string FSheetName;
  bool FMacro = false, FDone = false, FEnded = false;
  std::vector<std::pair<std::string, std::u16string>> FNames;
  std::size_t FNextName = 0;
  Record FRecord;
  std::uint32_t FRow = 0, FColumn = 0;
  std::uint64_t FLine = 0;
  std::unordered_map<std::uint64_t, std::u16string> FKept;  // R1C1 texts of formula cells, for shared ones
  std::unordered_map<std::uint64_t, ValueType> FSharedValues;  // cells whose value others share
  std::uint64_t FKeptBytes = 0;
  std::uint64_t FSharedBytes = 0;  // text given to shared cells so far
  bool FSharedRefused = false;
};

}  // namespace

bool IsSylk(std::string_view head) { return head.starts_with("ID;P") || head.starts_with("ID;N") || head == "ID"; }

std::unique_ptr<FormatReader> OpenSylk(const Source& source, Context& context) {
  return std::make_unique<SylkReader>(source, context);
}

std::u16string SylkToA1(std::u16string_view formula, std::uint32_t row, std::uint32_t column) {
  return toA1(formula, row, column);
}

}  // namespace ftok::workbook::detail
