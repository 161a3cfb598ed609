/*
 * Finds cells that break a calculated table column and merges those findings into another list.
 * The constructor turns table columns that have a formula into spans of data rows. Both Add
 * overloads look a cell up among these spans and record a finding for a differing formula or a
 * typed constant, and Findings then filters the record by score. Columns are gathered at
 * construction alone, so a checker built without calculated columns ignores what it is given.
 */
#include <ftok/TableChecks.h>

#include <algorithm>

#include <ftok/R1C1.h>
#include <ftok/Tables.h>
#include <ftok/Utf.h>

namespace ftok::analysis {

namespace {

constexpr double kColumnScore = 0.9;    // the spreadsheet flags it itself
constexpr double kConstantScore = 0.8;  // a value over a calculated column

}  // namespace

TableColumnChecker::TableColumnChecker(const std::vector<workbook::TableInfo>& tables, Limits bounds)
    : FBounds(bounds) {
  for (const auto& info : tables) {
    const auto table = TableOf(info, bounds);
    if (!table) continue;
    // Header and totals rows stay out of the span: a table on rows 2 to 7 with one of each is
    // checked on rows 3 to 6.
    const std::int32_t top = table->Range.Top + table->HeaderRows, bottom = table->Range.Bottom - table->TotalsRows;
    for (std::size_t i = 0; i < info.Columns.size(); ++i) {
      const std::int32_t at = table->Range.Left + static_cast<std::int32_t>(i);
      // The column list may be longer than the range is wide, and a table of a header alone has
      // top past bottom; neither leaves a cell to check.
      if (info.Columns[i].Formula.empty() || at > table->Range.Right || top > bottom) continue;
      FColumns.push_back({info.Name, info.Columns[i].Name, info.Sheet, top, bottom, at, info.Columns[i].Formula});
    }
  }
}

const TableColumnChecker::Column* TableColumnChecker::ColumnAt(std::string_view sheet, Cell cell) const {
  for (const Column& c : FColumns) {
    if (c.At == cell.Column && cell.Row >= c.Top && cell.Row <= c.Bottom && c.Sheet == sheet) return &c;
  }
  return nullptr;
}

void TableColumnChecker::Add(const workbook::FormulaRecord& record) {
  using workbook::FormulaKind;
  if (FColumns.empty() || (record.Kind != FormulaKind::Cell && record.Kind != FormulaKind::Shared)) return;
  const auto cell = Cell::Parse(record.Cell, FBounds);
  if (!cell) return;
  const Column* column = ColumnAt(record.Sheet, *cell);
  // Both keys are taken at the record's own cell, so the two formulas are measured from one
  // anchor.
  if (column == nullptr || R1C1Key(record.Stored, *cell, FBounds) == R1C1Key(column->Formula, *cell, FBounds)) return;
  Finding f;
  f.Kind = FindingKind::InconsistentColumn;
  f.Sheet = record.Sheet;
  f.First = f.Last = *cell;
  f.Score = kColumnScore;
  f.Formula = record.Formula;
  f.Expected = column->Formula;
  f.Reason = "differs from the calculated column " + column->Name + " of the table " + column->Table +
             ", whose every row holds one formula";
  FFindings.push_back(std::move(f));
}

void TableColumnChecker::Add(const workbook::ConstantBlock& block) {
  if (FColumns.empty()) return;
  for (const auto& constant : block.Cells) {
    const Cell cell{static_cast<std::int32_t>(constant.Row), static_cast<std::int32_t>(constant.Column)};
    const Column* column = ColumnAt(block.Sheet, cell);
    if (column == nullptr) continue;
    Finding f;
    f.Kind = FindingKind::ConstantInRegion;
    f.Sheet = block.Sheet;
    f.First = f.Last = cell;
    f.Score = kConstantScore;
    f.Expected = column->Formula;
    f.Reason = "a value typed in the calculated column " + column->Name + " of the table " + column->Table;
    FFindings.push_back(std::move(f));
  }
}

std::vector<Finding> TableColumnChecker::Findings(double minScore) const {
  std::vector<Finding> out;
  for (const Finding& f : FFindings) {
    // The bound is inclusive: a minScore of 0.85 keeps differing formulas at 0.9 and drops
    // constants at 0.8.
    if (f.Score >= minScore) out.push_back(f);
  }
  return out;
}

void MergeTableFindings(std::vector<Finding>& findings, std::vector<Finding> tableFindings) {
  if (tableFindings.empty()) return;
  const auto flagged = [&tableFindings](const Finding& f) {
    return std::any_of(tableFindings.begin(), tableFindings.end(),
                       [&f](const Finding& t) { return t.Sheet == f.Sheet && t.First == f.First; });
  };
  // Must come before the insert: the lambda reads tableFindings, whose elements are moved from
  // below, and it would match the inserted findings too.
  std::erase_if(findings, flagged);
  findings.insert(findings.end(), std::make_move_iterator(tableFindings.begin()),
                  std::make_move_iterator(tableFindings.end()));
  // Most surprising first, then by sheet, row and column, as the checker gives them.
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    if (a.Sheet != b.Sheet) return a.Sheet < b.Sheet;
    if (a.First.Row != b.First.Row) return a.First.Row < b.First.Row;
    return a.First.Column < b.First.Column;
  });
}

}  // namespace ftok::analysis
