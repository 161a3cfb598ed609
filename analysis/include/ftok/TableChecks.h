#pragma once
// A table's calculated column is a region of copies by definition: every
// data row holds the column's formula. A cell of it whose formula differs is
// the spreadsheet's own "inconsistent calculated column formula" finding,
// and a value typed in it a constant among formulas.

#include <vector>

#include <ftok/Checks.h>
#include <ftok/Export.h>
#include <ftok/Workbook.h>

namespace ftok::analysis {

/// Checks the calculated columns of a workbook's tables. Feed it the
/// workbook's records and constant blocks, as a Checker.
class FTOK_EXPORT TableColumnChecker {
 public:
  explicit TableColumnChecker(const std::vector<workbook::TableInfo>& tables, Limits bounds = {});

  void Add(const workbook::FormulaRecord& record);
  void Add(const workbook::ConstantBlock& block);

  /// inconsistentColumn for a formula that is not the column's,
  /// constantInRegion for a value typed in the column, in sheet order.
  std::vector<Finding> Findings(double minScore = kDefaultMinScore) const;

 private:
  struct Column {
    std::string Table, Name, Sheet;
    std::int32_t Top = 0, Bottom = 0, At = 0;  // its data rows and its column, 1-based
    std::u16string Formula;                     // as stored
  };
  const Column* ColumnAt(std::string_view sheet, Cell cell) const;
  std::vector<Column> FColumns;
  std::vector<Finding> FFindings;
  Limits FBounds;
};

/// The findings of both checks for one workbook: the table's, which know
/// what the column should hold, in place of the checker's for the same cell.
FTOK_EXPORT void MergeTableFindings(std::vector<Finding>& findings, std::vector<Finding> tableFindings);

}  // namespace ftok::analysis
