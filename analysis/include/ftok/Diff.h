#pragma once
// What changed between two workbooks, formula by formula and region by
// region: sheets matched by name (or by content when renamed), rows and
// columns aligned by content so that an inserted row is one change and not
// a thousand, copies of one formula that changed alike reported as one
// rectangle, and each change's reach in the new workbook's dependency graph.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/Export.h>
#include <ftok/Workbook.h>

namespace ftok::analysis {

enum class DiffKind : std::uint8_t { Formula, Constant, Name, Rule, Sheet, Rows, Columns, Link };
enum class DiffChange : std::uint8_t { Added, Removed, Changed, Renamed, Moved, Inserted, Deleted };

/// "formula", "constant", "name", "rule", "sheet", "rows", "columns", "link".
FTOK_EXPORT std::string_view DiffKindName(DiffKind kind) noexcept;
/// "added", "removed", "changed", "renamed", "moved", "inserted", "deleted".
FTOK_EXPORT std::string_view DiffChangeName(DiffChange change) noexcept;

/// One change. Places are in A1 style, in the new workbook's coordinates
/// (Range) and the old one's (OldRange); whichever side lacks the place
/// leaves it empty.
struct DiffRecord {
  DiffKind Kind = DiffKind::Formula;
  DiffChange Change = DiffChange::Changed;
  /// The sheet in the new workbook (for a removed sheet, or rows of one, the
  /// old name); for a name, its scope (empty: the workbook).
  std::string Sheet;
  /// The sheet's name in the old workbook when it differs (renamed sheet; a
  /// name whose scope changed).
  std::string OldSheet;
  /// A cell ("D5"), a rectangle ("D2:D1001"), rows ("5:7"), columns ("C:D")
  /// or a rule's ranges as stored ("A1:B3 C5"); a link's number ("2", as
  /// formulas write "[2]").
  std::string Range, OldRange;
  /// A defined name's name; a rule's kind ("conditionalFormat",
  /// "dataValidation"); a sheet's type when not a worksheet; a link's kind
  /// ("workbook", "dde", "ole").
  std::string Name;
  /// The texts before and after, in A1 style at the record's first cell: a
  /// formula with its "=", a changed number or boolean as its value ("42",
  /// "TRUE"), any other constant as its type in angle brackets ("<number>",
  /// "<text>": the reader gives no text's value); a sheet's position
  /// (1-based) for a moved sheet; a link's target file, or a DDE link's
  /// "application|topic".
  std::u16string Old, New;
  /// How many cells the record covers (content cells of inserted or deleted
  /// rows and columns; of an added or removed sheet).
  std::size_t Cells = 0;
  /// A change to part of a run of copies: how many copies the run held in
  /// the old workbook, and where it stands (new coordinates where it still
  /// is, old ones where it was deleted). Zero when the record covers its run.
  std::size_t Copies = 0;
  std::string CopiesRange;
  /// What a name or rule change is about when not its formula: "scope",
  /// "range"; what of a link changed: "target", "sheets", "names", "items"
  /// (a DDE link's), space-separated.
  std::string Detail;
  /// How many formulas of the new workbook depend on the changed cells
  /// (directly or not); unknown for what the new workbook no longer has, or
  /// past the query budget.
  std::optional<std::size_t> Dependents;
};

struct DiffOptions {
  workbook::ReadOptions OldRead, NewRead;  ///< passwords, limits
  /// Count each formula or constant change's dependents in the new workbook.
  bool Impact = true;
  /// Most consequential first (by Dependents, the unknown last); otherwise
  /// workbook order: names, external links, then each sheet in the new order, its rows and
  /// columns before its cells (top to bottom, left to right), its rules last.
  bool SortByImpact = false;
};

struct DiffResult {
  std::vector<DiffRecord> Records;
  /// The parts of either workbook that could not be read (what could be
  /// read was compared); each message names the file and part.
  std::vector<workbook::PartError> OldErrors, NewErrors;
  /// Said once each: a sheet whose rows or columns past the alignment budget
  /// were paired by position, what the formats cannot hold, ...
  std::vector<std::string> Notes;
};

/// Compares the workbooks two readers read (both read to their end).
/// @throws workbook::WorkbookError as WorkbookReader::Next does.
FTOK_EXPORT DiffResult DiffWorkbooks(workbook::WorkbookReader& oldBook, workbook::WorkbookReader& newBook,
                                     const DiffOptions& options = {});
/// The same from two files.
/// @throws workbook::WorkbookError when either cannot be read as a workbook.
FTOK_EXPORT DiffResult DiffFiles(const std::string& oldPath, const std::string& newPath,
                                 const DiffOptions& options = {});

/// A listing of one workbook for a version-control diff (git's textconv):
/// its names, and each sheet's regions of copied formulas by their R1C1 form
/// with the columns they stand in and how many cells they cover, its
/// constants counted by column and type, and its rules. No line holds a row
/// number, so a row inserted changes only the lines of what it holds.
/// Part errors go to errors.
FTOK_EXPORT std::string DiffListing(workbook::WorkbookReader& book, std::vector<workbook::PartError>& errors);

}  // namespace ftok::analysis
