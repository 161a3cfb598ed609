#include "ContentHandler.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>

#include <ftok/Utf.h>

#include "OpenFormula.h"

namespace ftok::workbook::detail {

namespace {

constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kCalcExt = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";
constexpr std::string_view kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
// In the order of ContentHandler::Namespace.
constexpr std::string_view kUris[] = {kOffice, kTable, kCalcExt, kStyle};
// Cell ranges that validations keep for a sheet, over all of them.
constexpr std::size_t kMaxValidationRanges = std::size_t{1} << 16;

// A repeat count: at least 1, and never so large that counting overflows.
std::int64_t repeat(std::string_view text) {
  std::int64_t n = 1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n < 1) return 1;
  return std::min<std::int64_t>(n, std::int64_t{1} << 32);
}

std::string cellName(std::int64_t row, std::int64_t column) {
  return CellName({static_cast<std::int32_t>(row), static_cast<std::int32_t>(column)});
}

std::string rangeName(std::int64_t row, std::int64_t column, std::int64_t lastRow, std::int64_t lastColumn) {
  lastRow = std::min<std::int64_t>(lastRow, kMaxRow);
  lastColumn = std::min<std::int64_t>(lastColumn, kMaxColumn);
  if (lastRow == row && lastColumn == column) return cellName(row, column);
  return cellName(row, column) + ":" + cellName(lastRow, lastColumn);
}

// One end of a range in a rule's list as a cell: "B2", or a whole column
// "B" or row "2", run to the sheet's edge on the side the end stands for.
// The address translation has already refused ends of mixed kinds.
std::optional<CellPos> rangeEnd(std::string_view text, bool last) {
  if (const auto cell = ParseCellName(text)) return cell;
  const bool letters = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  return ParseCellName(letters ? std::string(text) + (last ? "1048576" : "1")
                               : (last ? "XFD" : "A") + std::string(text));
}

// A rule's cell list as the other formats give it: each range a cell or its
// top-left and bottom-right corners, however its ends were written. Empty
// when a part is not a range of cells (#REF!, a cell of another file).
std::string cellRanges(std::string_view list) {
  std::string out;
  for (std::size_t from = 0; from < list.size();) {
    const std::size_t space = std::min(list.find(' ', from), list.size());
    const std::string_view part = list.substr(from, space - from);
    from = space + 1;
    if (part.empty()) continue;
    const std::size_t colon = part.find(':');
    const auto first = rangeEnd(part.substr(0, colon), false);
    const auto last = colon == std::string_view::npos ? first : rangeEnd(part.substr(colon + 1), true);
    if (!first || !last) return {};
    if (!out.empty()) out += ' ';
    out += rangeName(std::min(first->Row, last->Row), std::min(first->Column, last->Column),
                     std::max(first->Row, last->Row), std::max(first->Column, last->Column));
  }
  return out;
}

// ---- Conditions ----

// Where the text's parentheses, brackets and quotes are balanced, calls
// each(i) for every character outside them.
template <class Each>
void atTopLevel(std::string_view text, Each each) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (depth == 0) {
      if (!each(i)) return;
    }
  }
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  atTopLevel(text, [&](std::size_t i) {
    if (text[i] == separator) {
      parts.push_back(text.substr(from, i - from));
      from = i + 1;
    }
    return true;
  });
  parts.push_back(text.substr(from));
  return parts;
}

// The parts of a condition joined by " and ".
std::vector<std::string_view> splitAnd(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  atTopLevel(text, [&](std::size_t i) {
    if (text.substr(i, 5) == " and ") {
      parts.push_back(text.substr(from, i - from));
      from = i + 5;
    }
    return true;
  });
  parts.push_back(text.substr(from));
  return parts;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The arguments of "name(...)" when text is that call, else nothing.
std::optional<std::vector<std::string_view>> callArguments(std::string_view text, std::string_view name) {
  text = trim(text);
  if (!text.starts_with(name) || text.size() < name.size() + 2 || text[name.size()] != '(' || text.back() != ')') {
    return std::nullopt;
  }
  return splitAt(text.substr(name.size() + 1, text.size() - name.size() - 2), ',');
}

// The value after a comparison that starts text ("<=5"), else nothing.
std::optional<std::string_view> comparedValue(std::string_view text) {
  text = trim(text);
  for (const std::string_view op : {"<=", ">=", "!=", "<>", "<", ">", "="}) {
    if (text.starts_with(op)) return text.substr(op.size());
  }
  return std::nullopt;
}

// The formulas a condition holds, as written in the file.
std::vector<std::string_view> conditionFormulas(std::string_view condition, bool validation) {
  std::vector<std::string_view> out;
  const auto add = [&](const std::vector<std::string_view>& args) { out.insert(out.end(), args.begin(), args.end()); };
  if (!validation) {
    for (const std::string_view call : {"formula-is", "between", "not-between", "begins-with", "ends-with",
                                        "contains-text", "not-contains-text"}) {
      if (auto args = callArguments(condition, call)) {
        add(*args);
        return out;
      }
    }
    if (auto value = comparedValue(condition)) out.push_back(*value);
    return out;
  }
  for (std::string_view part : splitAnd(condition)) {
    part = trim(part);
    bool found = false;
    for (const std::string_view call :
         {"cell-content-is-between", "cell-content-is-not-between", "cell-content-text-length-is-between",
          "cell-content-text-length-is-not-between", "is-true-formula", "cell-content-is-in-list"}) {
      if (auto args = callArguments(part, call)) {
        add(*args);
        found = true;
        break;
      }
    }
    if (found) continue;
    for (const std::string_view call : {"cell-content-text-length()", "cell-content()"}) {
      if (part.starts_with(call)) {
        if (auto value = comparedValue(part.substr(call.size()))) out.push_back(*value);
        break;
      }
    }
  }
  return out;
}

// A list of text constants, "a";"b", is one text in the Excel syntax: "a,b".
std::optional<std::string> textList(std::string_view formula) {
  const auto items = splitAt(formula, ';');
  if (items.size() < 2) return std::nullopt;
  std::string out = "\"";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string_view item = trim(items[i]);
    if (item.size() < 2 || item.front() != '"' || item.back() != '"') return std::nullopt;
    if (i > 0) out += ',';
    out += item.substr(1, item.size() - 2);
  }
  return out + "\"";
}

// The condition without its namespace prefix ("of:").
std::string_view withoutNamespace(std::string_view condition) {
  const auto colon = condition.find(':');
  if (colon == std::string_view::npos || colon == 0) return condition;
  const std::string_view prefix = condition.substr(0, colon);
  if (std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return condition.substr(colon + 1);
  }
  return condition;
}

}  // namespace

struct ContentHandler::Copies {
  struct Cell {
    std::shared_ptr<const FormulaTemplate> Template;  // none for a constant cell
    ValueType Type = ValueType::Number;               // a constant cell's
    std::int64_t MasterRow = 0, MasterColumn = 0;
    std::int64_t Column = 0, Count = 0;  // the columns it stands for
    std::int64_t SpanRows = 0, SpanColumns = 0;  // an array's extent; 0 when none
    double Value = std::numeric_limits<double>::quiet_NaN();  // a constant number's or boolean's
  };
  std::vector<Cell> Cells;
  std::int64_t Row = 0, LastRow = 0;  // the rows still to add, inclusive
  std::size_t Index = 0;               // the cell, then
  std::int64_t Copy = 0;               // the column within it
};

struct ContentHandler::Validation {
  struct Rect {
    std::int64_t Row, LastRow, Column, LastColumn;
  };
  std::string Condition, Base;
  std::vector<Rect> Rects;  // in the current sheet
};

ContentHandler::ContentHandler(std::string part, Events& out, const ReadOptions& options,
                               std::vector<SheetInfo>& sheets, std::vector<std::u16string> knownSheets,
                               std::vector<TableInfo>* tables)
    : FPart(std::move(part)), FOut(out), FOptions(options), FSheets(sheets), FKnownSheets(std::move(knownSheets)),
      FTables(tables) {}

// A database range: the document's table of that name over its range, the
// first row its header unless it says not. The ranges the spreadsheet makes
// for a sheet's filter alone (__Anonymous_Sheet_DB__) are no tables.
void ContentHandler::AddDatabaseRange(const XML_Char** attributes) {
  constexpr std::size_t kMaxTables = std::size_t{1} << 16;
  const std::string_view name = Attr(attributes, TableNs, "name");
  if (FTables == nullptr || name.empty() || name.starts_with("__Anonymous_Sheet_DB__") ||
      FTables->size() >= kMaxTables || name.size() > kMaxSheetNameBytes) {
    return;
  }
  const std::string_view address = Attr(attributes, TableNs, "target-range-address");
  const auto text = address.size() <= kMaxRangeListBytes ? ftok::FromUtf8(address) : std::nullopt;
  if (!text) return;
  const std::u16string withSheet = TranslateAddressList(*text, u' ', true);
  std::u16string range = TranslateAddressList(*text, u' ', false);
  const auto bang = withSheet.rfind(u'!');
  if (bang == std::u16string::npos || range.empty() || range.find(u' ') != std::u16string::npos) return;
  std::u16string sheet = withSheet.substr(0, bang);
  if (sheet.size() >= 2 && sheet.front() == u'\'' && sheet.back() == u'\'') {
    std::u16string plain;
    for (std::size_t i = 1; i + 1 < sheet.size(); ++i) {
      plain += sheet[i];
      if (sheet[i] == u'\'' && sheet[i + 1] == u'\'') ++i;
    }
    sheet = std::move(plain);
  }
  std::erase(range, u'$');
  TableInfo table;
  table.Name = table.DisplayName = std::string(name);
  table.Sheet = ftok::ToUtf8(sheet);
  table.Range = ftok::ToUtf8(range);
  table.HeaderRows = Attr(attributes, TableNs, "contains-header") == "false" ? 0 : 1;
  table.TotalsRows = Attr(attributes, TableNs, "contains-footer") == "true" ? 1 : 0;
  FTables->push_back(std::move(table));
}

ContentHandler::~ContentHandler() = default;

void ContentHandler::Added() {
  if (FOut.Full()) Pause = true;
}

void ContentHandler::CellError(const std::string& where, ErrorReason reason, const std::string& text) {
  FOut.AddError(FPart, reason, "at " + where + " " + text);
}

template <class Where>
bool ContentHandler::Translate(std::string_view text, Where where) {
  if (text.size() > FOptions.MaxFormulaBytes) {
    CellError(where(), ErrorReason::FormulaTooLong,
              "holds a formula longer than " + std::to_string(FOptions.MaxFormulaBytes) + " bytes, which is refused");
    return false;
  }
  const auto utf16 = ftok::FromUtf8(text);  // expat has checked it
  TranslateFormula(utf16 ? *utf16 : std::u16string(), FTranslation, FKnownSheets);
  if (FTranslation.Ok()) return true;
  std::string shown(Utf8Prefix(text, 200));
  if (shown.size() < text.size()) shown += "...";
  CellError(where(), ErrorReason::BadFormula,
            "holds a formula that does not translate (" + FTranslation.Error + "): " + shown);
  return false;
}

void ContentHandler::AddCopy(const Copies& copies, std::int64_t column) {
  const Copies::Cell& cell = copies.Cells[copies.Index];
  const std::int64_t row = copies.Row;
  FormulaRecord& record = FOut.AddRecord();
  record.Sheet = FSheet;
  record.Cell = cellName(row, column);
  const auto rows = static_cast<std::int32_t>(row - cell.MasterRow);
  const auto columns = static_cast<std::int32_t>(column - cell.MasterColumn);
  if (cell.SpanRows > 0) {
    // Each copy of an array formula is an array of its own.
    record.Kind = FormulaKind::Array;
    record.Range = rangeName(row, column, row + cell.SpanRows - 1, column + cell.SpanColumns - 1);
  } else {
    record.Kind = FormulaKind::Shared;
    record.Master = cellName(cell.MasterRow, cell.MasterColumn);
  }
  cell.Template->RenderInto(record.Stored, rows, columns, false);
  cell.Template->RenderInto(record.Formula, rows, columns, true);
}

bool ContentHandler::Drain() {
  while (!FWaiting.empty()) {
    Copies& c = *FWaiting.front();
    while (c.Row <= c.LastRow && c.Index < c.Cells.size()) {
      if (FOut.Full()) return false;
      const Copies::Cell& cell = c.Cells[c.Index];
      const std::int64_t column = cell.Column + c.Copy;
      if (cell.Template) {
        AddCopy(c, column);
      } else {
        FOut.AddConstant(FSheet, static_cast<std::int32_t>(c.Row), static_cast<std::int32_t>(column), cell.Type,
                         cell.Value);
      }
      if (++c.Copy == cell.Count) {
        c.Copy = 0;
        if (++c.Index == c.Cells.size()) {
          c.Index = 0;
          ++c.Row;
        }
      }
    }
    FWaiting.pop_front();
  }
  return DrainStyleConditions();
}

std::string_view ContentHandler::In(std::string_view name, Namespace ns) const {
  if (!FBound[ns]) return {};
  const std::string& prefix = FPrefix[ns];
  if (prefix.empty()) return name.find(':') == std::string_view::npos ? name : std::string_view();
  return name.starts_with(prefix) ? name.substr(prefix.size()) : std::string_view();
}

std::string_view ContentHandler::Attr(const XML_Char** attributes, Namespace ns, std::string_view local) const {
  // Attributes without a prefix are in no namespace, whatever the default.
  const std::string& prefix = FPrefix[ns];
  if (!FBound[ns] || prefix.empty()) return {};
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    const std::string_view name(a[0]);
    if (name.size() == prefix.size() + local.size() && name.starts_with(prefix) && name.ends_with(local)) return a[1];
  }
  return {};
}

void ContentHandler::Bind(const XML_Char** attributes) {
  bool changed = false;
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    const std::string_view name(a[0]);
    if (!name.starts_with("xmlns") || (name.size() > 5 && name[5] != ':')) continue;
    FBindings.push_back({std::string(name.substr(std::min<std::size_t>(name.size(), 6))), a[1], FDepth});
    changed = Matters(FBindings.back()) || changed;
  }
  if (changed) Resolve();
}

// Whether a binding, made or dropped, can change what the prefixes of the
// namespaces read resolve to: one of those namespaces, or a prefix that has
// been bound to one of them. Others (however many a file declares) cost no
// resolving.
bool ContentHandler::Matters(const Binding& binding) {
  for (int ns = 0; ns < Namespaces; ++ns) {
    if (binding.Uri == kUris[ns]) {
      FOurPrefixes.insert(binding.Prefix);
      return true;
    }
  }
  return FOurPrefixes.contains(binding.Prefix);
}

void ContentHandler::Resolve() {
  // The innermost binding of each prefix counts: from the last binding back,
  // a prefix met before is shadowed.
  for (int ns = 0; ns < Namespaces; ++ns) FBound[ns] = false;
  FSeenPrefixes.clear();
  for (std::size_t i = FBindings.size(); i-- > 0;) {
    const Binding& b = FBindings[i];
    if (!FSeenPrefixes.insert(b.Prefix).second) continue;
    for (int ns = 0; ns < Namespaces; ++ns) {
      if (FBound[ns] || b.Uri != kUris[ns]) continue;
      FPrefix[ns] = b.Prefix.empty() ? std::string() : b.Prefix + ':';
      FBound[ns] = true;
    }
  }
}

void ContentHandler::Start(std::string_view, std::string_view name, const XML_Char** attributes) {
  ++FDepth;
  Bind(attributes);
  if (FInCell > 0) {
    ++FInCell;
    return;
  }
  const std::string_view office = In(name, Office);
  if (FStack.empty() && office != "document" && office != "document-content") {
    Failure = "is not an OpenDocument document: its root element is " + std::string(name);
    FailureReason = ErrorReason::MalformedXml;
    return;
  }
  // A pause that came too late leaves copies waiting: they go first.
  if (!FWaiting.empty() && !Drain()) Pause = true;
  const Tag parent = FStack.empty() ? Tag::Other : FStack.back();
  Tag tag = Tag::Other;
  if (const std::string_view local = In(name, TableNs); !local.empty()) {
    if (local == "table" && FSheet.empty()) {
      tag = Tag::Table;
      StartTable(attributes);
    } else if (local == "table-row" && !FSheet.empty()) {
      tag = Tag::Row;
      StartRow(attributes);
    } else if ((local == "table-cell" || local == "covered-table-cell") && parent == Tag::Row) {
      StartCell(attributes);
      FInCell = 1;
      return;
    } else if (local == "content-validations") {
      tag = Tag::Validations;
    } else if (local == "content-validation" && parent == Tag::Validations) {
      const std::string validation(Attr(attributes, TableNs, "name"));
      const std::string condition(Attr(attributes, TableNs, "condition"));
      FValidationBytes += validation.size() + condition.size();
      if (FValidationBytes > FOptions.MaxKeptBytes) {
        Failure = "declares validations whose conditions pass " + std::to_string(FOptions.MaxKeptBytes) +
                  " bytes, which is refused";
        return;
      }
      if (FValidationIndex.emplace(validation, FValidations.size()).second) {
        FValidations.push_back({condition, std::string(Attr(attributes, TableNs, "base-cell-address")), {}});
      }
    } else if (local == "named-expressions") {
      tag = Tag::NamedExpressions;
    } else if ((local == "named-range" || local == "named-expression") && parent == Tag::NamedExpressions) {
      AddName(attributes, local == "named-expression");
    } else if (local == "database-range") {
      AddDatabaseRange(attributes);
    }
  } else if (const std::string_view local = In(name, CalcExt); !local.empty()) {
    if (local == "conditional-format") {
      tag = Tag::CondFormat;
      const std::string_view address = Attr(attributes, CalcExt, "target-range-address");
      const auto target = address.size() <= kMaxRangeListBytes ? ftok::FromUtf8(address) : std::nullopt;
      std::u16string cells = target ? TranslateAddressList(*target, u' ', false) : std::u16string();
      // The rule's cells, as the other formats give them: no sheet, and no
      // absolute marks, which mean nothing in a list of cells.
      std::erase(cells, u'$');
      FRange = cellRanges(ftok::ToUtf8(cells));
      FRangeRefused = FRange.size() > kMaxRangeListBytes || address.size() > kMaxRangeListBytes;
      // A flat document has no part to name.
      const std::string has = FPart.empty() ? "the document has" : "has";
      if (FRangeRefused) {
        FOut.AddError(FPart, ErrorReason::DamagedRecord,
                      has + " a conditional format on " + FSheet + " whose range list is longer than " +
                          std::to_string(kMaxRangeListBytes) + " bytes, which is refused; its conditions are not read");
      } else if (FRange.empty() && !address.empty()) {
        FRangeRefused = true;
        FOut.AddError(FPart, ErrorReason::BadReference,
                      has + " a conditional format on " + FSheet + " whose range list does not read or is past the "
                      "sheet's edge: " + std::string(address) + "; its conditions are not read");
      }
    } else if (local == "condition" && parent == Tag::CondFormat && !FRangeRefused) {
      // Every condition's record carries its format's range list: bounded
      // in all, as the file is.
      FRepeatedRanges += FRange.size();
      if (FRepeatedRanges > kMaxRepeatedRangeBytes) {
        Failure = "repeats more than " + std::to_string(kMaxRepeatedRangeBytes) +
                  " bytes of range lists across its conditional formats' conditions, which is refused";
        FailureReason = ErrorReason::TooLarge;
        return;
      }
      FNewerConditions = true;
      AddCondition(Attr(attributes, CalcExt, "value"), FormulaKind::ConditionalFormat, FRange, false);
    }
  } else if (In(name, Style) == "map" && !FNewerConditions) {
    StyleCondition condition{std::string(Attr(attributes, Style, "condition")),
                             std::string(Attr(attributes, Style, "base-cell-address"))};
    // Each cell style that uses a condition repeats it.
    if (FStyleConditionKeys.insert(condition.Condition + '\0' + condition.Base).second) {
      FValidationBytes += condition.Condition.size() + condition.Base.size();
      if (FValidationBytes > FOptions.MaxKeptBytes || FStyleConditions.size() >= kMaxValidationRanges) {
        Failure = "holds style conditions past " + std::to_string(FOptions.MaxKeptBytes) + " bytes, which is refused";
        return;
      }
      FStyleConditions.push_back(std::move(condition));
    }
  }
  FStack.push_back(tag);
}

void ContentHandler::End(std::string_view, std::string_view) {
  --FDepth;
  if (!FBindings.empty() && FBindings.back().Depth > FDepth) {
    bool changed = false;
    while (!FBindings.empty() && FBindings.back().Depth > FDepth) {
      changed = Matters(FBindings.back()) || changed;
      FBindings.pop_back();
    }
    if (changed) Resolve();
  }
  if (FInCell > 0) {
    --FInCell;
    return;
  }
  if (FStack.empty()) return;
  const Tag tag = FStack.back();
  FStack.pop_back();
  if (tag == Tag::Row) EndRow();
  if (tag == Tag::Table) EndTable();
  if (FStack.empty()) AddStyleConditions();
}

void ContentHandler::AddStyleConditions() {
  if (FNewerConditions) FStyleConditions.clear();
  FStyleConditionKeys.clear();
  FStyleConditionsReady = true;
  if (!Drain()) Pause = true;
}

// The style conditions from FStyleNext on, until the events are full.
bool ContentHandler::DrainStyleConditions() {
  if (!FStyleConditionsReady) return true;
  for (; FStyleNext < FStyleConditions.size(); ++FStyleNext) {
    if (FOut.Full()) return false;
    const StyleCondition& c = FStyleConditions[FStyleNext];
    // The sheet of "Sheet1.A1" or "'My sheet'.A1".
    std::string sheet = c.Base.substr(0, c.Base.rfind('.'));
    if (sheet.starts_with('$')) sheet.erase(0, 1);
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
      sheet = sheet.substr(1, sheet.size() - 2);
      for (std::size_t at = 0; (at = sheet.find("''", at)) != std::string::npos; ++at) sheet.erase(at, 1);
    }
    FSheet = c.Base.find('.') == std::string::npos ? std::string() : sheet;
    AddCondition(c.Condition, FormulaKind::ConditionalFormat, {}, true);
  }
  FSheet.clear();
  FStyleConditions.clear();
  FStyleNext = 0;
  FStyleConditionsReady = false;
  return true;
}

void ContentHandler::StartTable(const XML_Char** attributes) {
  const std::string_view name = Attr(attributes, TableNs, "name");
  if (name.size() > kMaxSheetNameBytes || FSheets.size() >= kMaxSheets) {
    Failure = name.size() > kMaxSheetNameBytes
                  ? "names a sheet longer than " + std::to_string(kMaxSheetNameBytes) + " bytes, which is refused"
                  : "has more than " + std::to_string(kMaxSheets) + " sheets, which is refused";
    FailureReason = ErrorReason::TooLarge;
    return;
  }
  FSheet = name;
  if (FSheet.empty()) FSheet = "Sheet" + std::to_string(FSheets.size() + 1);
  FSheets.push_back({FSheet, FPart, "worksheet"});
  if (auto name = ftok::FromUtf8(FSheet); name && std::find(FKnownSheets.begin(), FKnownSheets.end(), *name) == FKnownSheets.end()) {
    FKnownSheets.push_back(std::move(*name));
  }
  FRow = 0;
  FRowRepeat = 1;
}

void ContentHandler::EndTable() {
  // The validations this sheet's cells use, with where they use them.
  for (Validation& v : FValidations) {
    if (v.Rects.empty()) continue;
    std::string range;
    for (const auto& r : v.Rects) {
      if (!range.empty()) range += ' ';
      range += rangeName(r.Row, r.Column, r.LastRow, r.LastColumn);
    }
    v.Rects.clear();
    AddCondition(v.Condition, FormulaKind::DataValidation, range, true);
  }
  FValidationsUsed.clear();
  FSheet.clear();
  FCovered.Clear();
}

void ContentHandler::StartRow(const XML_Char** attributes) {
  FRow += FRowRepeat;
  FRowRepeat = repeat(Attr(attributes, TableNs, "number-rows-repeated"));
  FColumn = 1;
  FKept = 0;
  FRowCells.reset();
}

void ContentHandler::EndRow() {
  if (FRowRepeat > 1 && FRowCells && FRow < kMaxRow) {
    FRowCells->Row = FRow + 1;
    FRowCells->LastRow = std::min<std::int64_t>(FRow + FRowRepeat - 1, kMaxRow);
    FWaiting.push_back(std::move(FRowCells));
    if (!Drain()) Pause = true;
  }
  FRowCells.reset();
}

void ContentHandler::StartCell(const XML_Char** attributes) {
  // One pass over the attributes: a sheet has a great many cells.
  std::string_view repeated, validation, formula, spanRowsText, spanColumnsText, valueType, value, boolean;
  const std::string& table = FPrefix[TableNs];
  const std::string& office = FPrefix[Office];
  for (const XML_Char** a = attributes; a[0] != nullptr && !table.empty(); a += 2) {
    const std::string_view name(a[0]);
    if (FOptions.Constants && !office.empty() && name.starts_with(office)) {
      const std::string_view local = name.substr(office.size());
      if (local == "value-type") valueType = a[1];
      else if (local == "value") value = a[1];
      else if (local == "boolean-value") boolean = a[1];
    }
    if (!name.starts_with(table)) continue;
    const std::string_view local = name.substr(table.size());
    if (local == "formula") formula = a[1];
    else if (local == "number-columns-repeated") repeated = a[1];
    else if (local == "content-validation-name") validation = a[1];
    else if (local == "number-matrix-rows-spanned") spanRowsText = a[1];
    else if (local == "number-matrix-columns-spanned") spanColumnsText = a[1];
  }
  const std::int64_t columns = repeat(repeated);
  const std::int64_t column = FColumn;
  FColumn += columns;
  if (!validation.empty()) AddValidationUse(validation, FRowRepeat, columns);
  if (formula.empty()) {
    if (!valueType.empty()) {
      // A number's value (float, percentage, currency; a date or time has none), a boolean's.
      double number = std::numeric_limits<double>::quiet_NaN();
      if (valueType == "boolean") {
        if (boolean == "true" || boolean == "false") number = boolean == "true" ? 1 : 0;
      } else if (!value.empty() && std::from_chars(value.data(), value.data() + value.size(), number).ptr !=
                                       value.data() + value.size()) {
        number = std::numeric_limits<double>::quiet_NaN();
      }
      AddConstant(valueType, number, column, columns);
    }
    return;
  }
  const auto where = [&] {
    if (FRow > kMaxRow || column > kMaxColumn) {
      return FSheet + "!row " + std::to_string(FRow) + ", column " + std::to_string(column);
    }
    return FSheet + "!" + cellName(FRow, column);
  };
  // A formula cell, or its repeats, past the sheet's edge: no such cell can
  // exist, and 2^31 repeats of a row would be billions of records.
  if (FRow + FRowRepeat - 1 > kMaxRow || column + columns - 1 > kMaxColumn) {
    CellError(where(), ErrorReason::BadReference,
              FRowRepeat > 1 || columns > 1
                  ? "has a formula cell repeated past the sheet's last row or column; it is left out"
                  : "has a formula cell past the sheet's last row or column; it is left out");
    return;
  }
  const bool array = !spanRowsText.empty() || !spanColumnsText.empty();
  const std::int64_t spanRows = repeat(spanRowsText), spanColumns = repeat(spanColumnsText);
  if (array && FOptions.Constants) FCovered.Add(FRow, column, FRow + spanRows - 1, column + spanColumns - 1);
  if (!Translate(formula, where)) return;
  const std::int64_t count = columns;
  if (count == 1 && FRowRepeat == 1) {
    FormulaRecord& record = FOut.AddRecord();
    record.Sheet = FSheet;
    record.Cell = cellName(FRow, column);
    if (array) {
      record.Kind = FormulaKind::Array;
      record.Range = rangeName(FRow, column, FRow + spanRows - 1, column + spanColumns - 1);
    }
    record.Stored.assign(FTranslation.Stored);
    record.Formula.assign(FTranslation.Display);
    Added();
    return;
  }
  // A repeated formula cell: a shared group from here, its master this cell.
  auto kept = std::make_shared<const FormulaTemplate>(FTranslation.Stored);
  FKept += kept->KeptBytes();
  if (FKept > FOptions.MaxKeptBytes) {
    Failure = "keeps more than " + std::to_string(FOptions.MaxKeptBytes) +
              " bytes of repeated formulas for the rows that repeat them, which is refused";
    FailureReason = ErrorReason::TooLarge;
    return;
  }
  QueueRepeated(std::move(kept), ValueType::Number, column, count, array ? spanRows : 0, array ? spanColumns : 0);
}

void ContentHandler::QueueRepeated(std::shared_ptr<const FormulaTemplate> formula, ValueType type, std::int64_t column,
                                   std::int64_t count, std::int64_t spanRows, std::int64_t spanColumns, double value) {
  const Copies::Cell cell{std::move(formula), type, FRow, column, column, count, spanRows, spanColumns, value};
  auto first = std::make_unique<Copies>();
  first->Cells.push_back(cell);
  first->Row = first->LastRow = FRow;
  FWaiting.push_back(std::move(first));
  if (FRowRepeat > 1) {
    if (!FRowCells) FRowCells = std::make_unique<Copies>();
    FRowCells->Cells.push_back(cell);
  }
  if (!Drain()) Pause = true;
}

void ContentHandler::AddConstant(std::string_view valueType, double value, std::int64_t column, std::int64_t columns) {
  // "float", "percentage", "currency", "date" and "time" are numbers.
  const ValueType type = valueType == "string"    ? ValueType::Text
                         : valueType == "boolean" ? ValueType::Boolean
                                                  : ValueType::Number;
  if (valueType == "void" || FRow > kMaxRow || column > kMaxColumn || FCovered.Covers(FRow, column)) return;
  const std::int64_t count = std::min<std::int64_t>(columns, kMaxColumn - column + 1);
  if (count == 1 && FRowRepeat == 1) {
    FOut.AddConstant(FSheet, static_cast<std::int32_t>(FRow), static_cast<std::int32_t>(column), type, value);
    Added();
    return;
  }
  // Repeated: made as the events make room, as repeated formula cells are.
  QueueRepeated(nullptr, type, column, count, 0, 0, value);
}

void ContentHandler::AddValidationUse(std::string_view name, std::int64_t rows, std::int64_t columns) {
  const auto found = FValidationIndex.find(std::string(name));
  if (found == FValidationIndex.end() || FRow > kMaxRow || FColumn - columns > kMaxColumn) return;
  auto& rects = FValidations[found->second].Rects;
  const Validation::Rect cell{FRow, std::min<std::int64_t>(FRow + rows - 1, kMaxRow), FColumn - columns,
                              std::min<std::int64_t>(FColumn - 1, kMaxColumn)};
  // Runs in a row join the last range; a run below a range of the same
  // columns extends it.
  if (!rects.empty()) {
    auto& last = rects.back();
    if (last.Row == cell.Row && last.LastRow == cell.LastRow && last.LastColumn + 1 == cell.Column) {
      last.LastColumn = cell.LastColumn;
      return;
    }
    const std::size_t look = std::min<std::size_t>(rects.size(), 16);
    for (std::size_t k = rects.size() - look; k < rects.size(); ++k) {
      auto& r = rects[k];
      if (r.Column == cell.Column && r.LastColumn == cell.LastColumn && r.LastRow + 1 == cell.Row) {
        r.LastRow = cell.LastRow;
        return;
      }
    }
  }
  std::size_t total = 0;
  for (const std::size_t index : FValidationsUsed) total += FValidations[index].Rects.size();
  if (rects.empty()) FValidationsUsed.push_back(found->second);
  if (total >= kMaxValidationRanges) {
    Failure = "uses validations on more than " + std::to_string(kMaxValidationRanges) +
              " separate cell ranges in one sheet, which is refused";
    FailureReason = ErrorReason::TooLarge;
    return;
  }
  rects.push_back(cell);
}

void ContentHandler::AddName(const XML_Char** attributes, bool expression) {
  const std::string name(Attr(attributes, TableNs, "name"));
  const auto where = [&] { return "the name \"" + name + "\""; };
  std::u16string stored, display;
  if (expression) {
    if (!Translate(Attr(attributes, TableNs, "expression"), where)) return;
    stored = FTranslation.Stored;
    display = FTranslation.Display;
  } else {
    const std::string_view address = Attr(attributes, TableNs, "cell-range-address");
    const auto utf16 = ftok::FromUtf8(address);
    const std::u16string excel = utf16 ? TranslateAddressList(*utf16, u',', true) : std::u16string();
    if (excel.empty()) {
      CellError(where(), ErrorReason::BadFormula, "has a cell range address that does not read: " + std::string(address));
      return;
    }
    stored = u"=" + excel;
    display = stored;
  }
  FormulaRecord& record = FOut.AddRecord();
  record.Kind = FormulaKind::Name;
  record.Name = name;
  record.Sheet = FSheet;
  record.Stored = std::move(stored);
  record.Formula = std::move(display);
  Added();
}

void ContentHandler::AddCondition(std::string_view condition, FormulaKind kind, const std::string& range,
                                  bool validation) {
  const auto where = [&] {
    return std::string(kind == FormulaKind::DataValidation ? "the validation" : "the conditional format") + " on " +
           FSheet + "!" + range;
  };
  for (const std::string_view formula : conditionFormulas(withoutNamespace(condition), validation)) {
    const std::string_view text = trim(formula);
    if (text.empty()) continue;
    std::u16string stored, display;
    if (const auto list = validation ? textList(text) : std::nullopt) {
      stored = u"=" + ftok::FromUtf8(*list).value_or(u"");
      display = stored;
    } else if (Translate(text, where)) {
      stored = FTranslation.Stored;
      display = FTranslation.Display;
    } else {
      continue;
    }
    FormulaRecord& record = FOut.AddRecord();
    record.Kind = kind;
    record.Sheet = FSheet;
    record.Range = range;
    record.Stored = std::move(stored);
    record.Formula = std::move(display);
    Added();
  }
}

}  // namespace ftok::workbook::detail
