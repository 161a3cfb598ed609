#include "SheetHandler.h"

#include <charconv>
#include <limits>

#include <ftok/Utf.h>

namespace ftok::workbook::detail {

namespace {

constexpr std::string_view kX14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
constexpr std::string_view kXm = "http://schemas.microsoft.com/office/excel/2006/main";
// Cells held before their master, over all groups of a sheet.
constexpr std::size_t kMaxWaiting = std::size_t{1} << 22;

bool isTrue(std::string_view value) { return value == "1" || value == "true"; }

std::int32_t parseRow(std::string_view text) {
  std::int32_t row = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), row);
  if (error != std::errc() || end != text.data() + text.size() || row < 1 || row > kMaxRow) return 0;
  return row;
}

// The last row of a range such as "B2:B9"; the largest row when it has none
// that reads.
std::int32_t lastRow(std::string_view ref) {
  const auto colon = ref.rfind(':');
  const auto cell = ParseCellName(colon == std::string_view::npos ? ref : ref.substr(colon + 1));
  return cell ? cell->Row : kMaxRow;
}

std::u16string fromUtf8(std::string_view text) {
  auto wide = ftok::FromUtf8(text);
  return wide ? std::move(*wide) : std::u16string();
}

}  // namespace

bool IsMainNamespace(std::string_view uri) {
  return uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
         uri == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

bool IsRelationshipNamespace(std::string_view uri) {
  return uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
         uri == "http://purl.oclc.org/ooxml/officeDocument/relationships";
}

void SetFormula(FormulaRecord& record, std::string_view xmlText) {
  record.Stored = u"=" + DecodeEscapes(fromUtf8(xmlText));
  record.Formula = DisplayText(record.Stored);
}

SheetHandler::SheetHandler(std::string sheet, std::deque<FormulaRecord>& out, std::uint64_t maxText)
    : FSheet(std::move(sheet)), FOut(out), FMaxText(maxText) {}

void SheetHandler::StartCapture() {
  FCapturing = true;
  FText.clear();
}

void SheetHandler::Text(std::string_view text) {
  if (!FCapturing) return;
  if (FText.size() + text.size() > FMaxText) {
    Failure = "holds a formula longer than " + std::to_string(FMaxText) + " bytes, which is refused";
    FCapturing = false;
    return;
  }
  FText += text;
}

void SheetHandler::StartRow(std::int32_t row) {
  FRow = row;
  FColumn = 0;
  while (!FGroupEnds.empty() && FGroupEnds.top().first < row) {
    const auto group = FGroups.find(FGroupEnds.top().second);
    if (group != FGroups.end() && group->second.LastRow == FGroupEnds.top().first) FGroups.erase(group);
    FGroupEnds.pop();
  }
}

void SheetHandler::Start(std::string_view uri, std::string_view local, const XML_Char** attributes) {
  Tag tag = Tag::Other;
  const Tag parent = Parent();
  if (IsMainNamespace(uri)) {
    if (local == "row") {
      tag = Tag::Row;
      const std::int32_t row = parseRow(Attribute(attributes, "r"));
      StartRow(row > 0 ? row : FRow + 1);
    } else if (local == "c" && parent == Tag::Row) {
      tag = Tag::Cell;
      const auto cell = ParseCellName(Attribute(attributes, "r"));
      if (cell) {
        if (cell->Row != FRow) StartRow(cell->Row);
        FColumn = cell->Column;
      } else {
        FColumn = std::min(FColumn + 1, kMaxColumn);
      }
      FCell = {std::max(FRow, 1), std::max(FColumn, 1)};
      FDynamic = !Attribute(attributes, "cm").empty();
    } else if (local == "f" && parent == Tag::Cell) {
      tag = Tag::F;
      FFormula = {std::string(Attribute(attributes, "t")),   std::string(Attribute(attributes, "ref")),
                  std::string(Attribute(attributes, "si")),  std::string(Attribute(attributes, "r1")),
                  std::string(Attribute(attributes, "r2")),  isTrue(Attribute(attributes, "dt2D")),
                  isTrue(Attribute(attributes, "dtr"))};
      StartCapture();
    } else if (local == "conditionalFormatting") {
      tag = Tag::CondFormat;
      FRange = Attribute(attributes, "sqref");
    } else if (local == "cfRule" && parent == Tag::CondFormat) {
      tag = Tag::CfRule;
    } else if (local == "formula" && parent == Tag::CfRule) {
      tag = Tag::RuleFormula;
      StartCapture();
    } else if (local == "dataValidation") {
      tag = Tag::Validation;
      FRange = Attribute(attributes, "sqref");
    } else if ((local == "formula1" || local == "formula2") && parent == Tag::Validation) {
      tag = Tag::ValidationFormula;
      StartCapture();
    }
  } else if (uri == kX14) {
    if (local == "conditionalFormatting") {
      tag = Tag::X14CondFormat;
      FX14Rules.clear();
    } else if (local == "cfRule" && parent == Tag::X14CondFormat) {
      tag = Tag::X14CfRule;
    } else if (local == "dataValidation") {
      tag = Tag::X14Validation;
      FX14Rules.clear();
    } else if ((local == "formula1" || local == "formula2") && parent == Tag::X14Validation) {
      tag = Tag::X14ValidationFormula;
    }
  } else if (uri == kXm) {
    if (local == "f" && (parent == Tag::X14CfRule || parent == Tag::X14ValidationFormula)) {
      tag = Tag::XmF;
      StartCapture();
    } else if (local == "sqref" && (parent == Tag::X14CondFormat || parent == Tag::X14Validation)) {
      tag = Tag::XmSqref;
      StartCapture();
    }
  }
  FStack.push_back(tag);
}

void SheetHandler::End(std::string_view, std::string_view) {
  if (FStack.empty()) return;
  const Tag tag = FStack.back();
  FStack.pop_back();
  const bool captured = FCapturing;
  FCapturing = false;
  switch (tag) {
    case Tag::F:
      if (captured) CellFormulaEnded();
      break;
    case Tag::RuleFormula:
      if (captured) AddRule(FormulaKind::ConditionalFormat, FRange);
      break;
    case Tag::ValidationFormula:
      if (captured) AddRule(FormulaKind::DataValidation, FRange);
      break;
    case Tag::XmF:
      if (captured && !FText.empty()) {
        FormulaRecord record;
        record.Kind = Parent() == Tag::X14CfRule ? FormulaKind::ConditionalFormat : FormulaKind::DataValidation;
        record.Sheet = FSheet;
        SetFormula(record, FText);
        FX14Rules.push_back(std::move(record));
      }
      break;
    case Tag::XmSqref:
      if (captured) FRange = FText;
      break;
    case Tag::X14CondFormat:
    case Tag::X14Validation:
      // The range comes after the rules in these blocks.
      for (auto& rule : FX14Rules) {
        rule.Range = FRange;
        FRules.push_back(std::move(rule));
      }
      FX14Rules.clear();
      break;
    default:
      break;
  }
}

void SheetHandler::AddRule(FormulaKind kind, std::string_view range) {
  if (FText.empty()) return;
  FormulaRecord record;
  record.Kind = kind;
  record.Sheet = FSheet;
  record.Range = range;
  SetFormula(record, FText);
  FRules.push_back(std::move(record));
}

void SheetHandler::CellFormulaEnded() {
  FormulaRecord record;
  record.Sheet = FSheet;
  record.Cell = CellName(FCell);
  const CellFormula& f = FFormula;
  if (f.Type == "shared" && !f.Si.empty()) {
    if (FText.empty()) {
      const auto group = FGroups.find(f.Si);
      if (group != FGroups.end()) {
        EmitShared(group->second, FCell);
        return;
      }
      if (++FWaitingCount > kMaxWaiting) {
        Failure = "holds more than " + std::to_string(kMaxWaiting) +
                  " shared-formula cells before their master, which is refused";
        return;
      }
      FWaiting[f.Si].push_back(FCell);
      return;
    }
    Group group;
    group.Master = FCell;
    group.MasterName = record.Cell;
    group.LastRow = f.Ref.empty() ? kMaxRow : std::max(lastRow(f.Ref), FCell.Row);
    group.Template = std::make_unique<FormulaTemplate>(u"=" + DecodeEscapes(fromUtf8(FText)));
    EmitShared(group, FCell);
    if (const auto waiting = FWaiting.find(f.Si); waiting != FWaiting.end()) {
      for (const CellPos cell : waiting->second) EmitShared(group, cell);
      FWaitingCount -= waiting->second.size();
      FWaiting.erase(waiting);
    }
    FGroupEnds.emplace(group.LastRow, f.Si);
    FGroups.insert_or_assign(f.Si, std::move(group));
    return;
  }
  if (f.Type == "dataTable") {
    record.Kind = FormulaKind::DataTable;
    record.Range = f.Ref;
    record.Inputs = "r1=" + f.R1;
    if (!f.R2.empty()) record.Inputs += " r2=" + f.R2;
    const std::string table = f.TwoD ? "=TABLE(" + f.R1 + "," + f.R2 + ")"
                              : f.RowInput ? "=TABLE(" + f.R1 + ",)"
                                           : "=TABLE(," + f.R1 + ")";
    record.Stored = fromUtf8(table);
    record.Formula = record.Stored;
    FOut.push_back(std::move(record));
    return;
  }
  if (FText.empty()) return;
  if (f.Type == "array") {
    record.Kind = FormulaKind::Array;
    record.Range = f.Ref;
    record.Dynamic = FDynamic;
  }
  SetFormula(record, FText);
  FOut.push_back(std::move(record));
}

void SheetHandler::EmitShared(const Group& group, CellPos cell) {
  FormulaRecord record;
  record.Kind = FormulaKind::Shared;
  record.Sheet = FSheet;
  record.Cell = CellName(cell);
  record.Master = group.MasterName;
  const std::int32_t rows = cell.Row - group.Master.Row, columns = cell.Column - group.Master.Column;
  record.Stored = group.Template->Render(rows, columns, false);
  record.Formula = group.Template->HasPrefixes() ? group.Template->Render(rows, columns, true) : record.Stored;
  FOut.push_back(std::move(record));
}

std::string SheetHandler::Finish() {
  for (auto& rule : FRules) FOut.push_back(std::move(rule));
  FRules.clear();
  if (FWaitingCount == 0) return {};
  std::string cells;
  int shown = 0;
  for (const auto& [si, waiting] : FWaiting) {
    if (shown++ == 3) {
      cells += ", ...";
      break;
    }
    if (!cells.empty()) cells += ", ";
    cells += CellName(waiting.front()) + " (si " + si.substr(0, 20) + ")";
  }
  const std::size_t count = FWaitingCount;
  FWaiting.clear();
  FWaitingCount = 0;
  return "has " + std::to_string(count) + " shared-formula cells whose master formula is missing: " +
         cells;
}

}  // namespace ftok::workbook::detail
