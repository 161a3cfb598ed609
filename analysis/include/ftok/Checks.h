#pragma once
// Formulas that disagree with their neighbours: a copied formula edited by
// hand in one cell, a total whose range stops short, a number typed over a
// formula. The checks read a workbook's cell formulas and constant cells
// (the reader's records), group the formulas of each sheet into regions of
// one copied formula, and give findings, each with a score between 0 and 1.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/Export.h>
#include <ftok/References.h>
#include <ftok/Workbook.h>

namespace ftok::analysis {

/// What a finding says.
enum class FindingKind : std::uint8_t {
  /// A near copy of the formula copied along its row or column (a reference
  /// moved, a term added or dropped) with copies of that formula on both
  /// sides of it.
  Inconsistent,
  /// A near copy of the formula copied along its row or column at the end
  /// of the copies (the last one or two cells of a run or of a totals row).
  Outlier,
  /// An aggregate (SUM, AVERAGE, ...) whose range stops one cell short of
  /// the formula's own cell, where that cell holds data of the range's kind.
  OmitsAdjacent,
  /// A number typed where the neighbours on both sides compute the value
  /// with one formula, or at the end of a totals row of one aggregate.
  ConstantInRegion,
  /// A SUM whose range takes in a subtotal of part of the same range: the
  /// subtotal's cells are counted twice.
  DoubleCounting,
  /// A line of copies split half and half between two forms, where this
  /// half leaves out data cells the other half takes in.
  SplitLine,
  /// For review, not given unless asked for: a column total whose range
  /// reaches past the data into rows that carry a label and no value.
  TakesInLabels,
  /// A cell of a table's calculated column whose formula is not the
  /// column's (<ftok/TableChecks.h>).
  InconsistentColumn,
};

/// "inconsistent", "outlier", "omitsAdjacent", "constantInRegion",
/// "doubleCounting", "splitLine", "takesInLabels", "inconsistentColumn".
FTOK_EXPORT std::string_view FindingKindName(FindingKind kind) noexcept;
/// The kind of a name FindingKindName gives; nullopt for another text.
FTOK_EXPORT std::optional<FindingKind> ParseFindingKind(std::string_view name) noexcept;
/// Every kind, in the order of the enum.
inline constexpr FindingKind kFindingKinds[] = {
    FindingKind::Inconsistent,   FindingKind::Outlier,   FindingKind::OmitsAdjacent, FindingKind::ConstantInRegion,
    FindingKind::DoubleCounting, FindingKind::SplitLine, FindingKind::TakesInLabels, FindingKind::InconsistentColumn};
/// What a kind means, why it is likely an error and how to fix it: one
/// sentence each, for SARIF rules and help texts.
struct FindingKindHelp {
  std::string_view Short, Full, Fix;
};
FTOK_EXPORT FindingKindHelp HelpOf(FindingKind kind) noexcept;
/// Kinds given only when asked for (a review, not an error).
constexpr bool IsReviewKind(FindingKind kind) noexcept { return kind == FindingKind::TakesInLabels; }

/// Findings below this score are not given unless asked for: the score at
/// which a finding is more likely an error than a layout the checks do not
/// know.
inline constexpr double kDefaultMinScore = 0.5;

struct Finding {
  FindingKind Kind = FindingKind::Inconsistent;
  std::string Sheet;
  /// The cell; Last differs from First for a rectangle.
  Cell First, Last;
  /// How surprising, 0 to 1: the higher, the likelier an error.
  double Score = 0;
  /// The cell's formula ("=" first), empty for a constant cell.
  std::u16string Formula;
  /// The formula the neighbours suggest for First, in A1 form; empty when
  /// there is none to suggest.
  std::u16string Expected;
  /// One line for people.
  std::string Reason;

  /// "B7", or "B7:C9" for a rectangle.
  std::string Place() const { return First == Last ? First.ToString() : First.ToString() + ":" + Last.ToString(); }
};

/// A rectangle of one sheet whose cells all hold one formula, copied (the
/// same R1C1 key).
struct Region {
  std::string Sheet;
  Cell First, Last;
  /// The formula of its first cell, in A1 form, and its R1C1 key.
  std::u16string Formula;
  std::u16string Key;
};

/// Gathers a workbook's records, then checks them. Feed it every record and
/// constant block of one workbook in the reader's order (read with
/// ReadOptions::Constants, or without: then constantInRegion finds nothing
/// and omitsAdjacent sees formulas only); records other than cell, shared
/// and array formulas are passed over. A sheet is checked and forgotten once
/// another sheet's records begin, so memory holds one sheet at a time.
class FTOK_EXPORT Checker {
 public:
  /// bounds: the sheet size of the workbook's format (LimitsOf). regions:
  /// keep each sheet's regions for Regions(). review: also give the review
  /// kinds (takesInLabels).
  explicit Checker(Limits bounds = {}, bool regions = true, bool review = false);
  ~Checker();
  Checker(Checker&&) noexcept;
  Checker& operator=(Checker&&) noexcept;

  void Add(const workbook::FormulaRecord& record);
  void Add(const workbook::ConstantBlock& block);
  /// Checks the sheet read last (Findings and Regions do it too).
  void Finish();

  /// Findings scoring at least minScore, most surprising first (then by
  /// sheet, row and column); at most one per cell.
  std::vector<Finding> Findings(double minScore = kDefaultMinScore) const;
  /// The regions of one formula, by sheet, then top row, then left column
  /// (none unless the checker was made to keep them).
  /// A lone formula is a region of one cell.
  std::vector<Region> Regions() const;

 private:
  struct State;
  std::unique_ptr<State> FState;
};

/// What checking a workbook file gives.
struct CheckResult {
  std::vector<Finding> Findings;
  std::vector<Region> Regions;              ///< only when asked for
  std::vector<workbook::PartError> Errors;  ///< parts that could not be read; the rest was checked
};

/// Reads what reader has left to give and checks it. Only a reader opened
/// with ReadOptions::Constants gives the numbers that constantInRegion and
/// omitsAdjacent look for.
/// The sheet size is the reader's format's (LimitsOf).
FTOK_EXPORT CheckResult Check(workbook::WorkbookReader& reader, double minScore = kDefaultMinScore,
                              bool regions = false, bool review = false);

/// Reads the workbook at path (constants included) and checks it. Regions
/// are given when regions is set; password (UTF-8) opens an encrypted
/// workbook. @throws workbook::WorkbookError when the file cannot be read as
/// a workbook at all.
FTOK_EXPORT CheckResult CheckWorkbook(const std::string& path, double minScore = kDefaultMinScore,
                                      bool regions = false, const std::string& password = {},
                                      bool review = false);

}  // namespace ftok::analysis
