#pragma once
// What a workbook says about its formulas' references beyond their text:
// its tables (structured references: Sales[Amount], [@Qty],
// Table1[[#Totals],[Price]]), the ranges its dynamic arrays spill over
// (A1#) and its external links ([1] is Prices.xlsx, or a DDE server).
// Resolve gives each reference of a formula what it means there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ftok/Export.h>
#include <ftok/References.h>

namespace ftok::workbook {
struct TableInfo;
struct LinkInfo;
struct FormulaRecord;
class WorkbookReader;
}  // namespace ftok::workbook

namespace ftok::analysis {

/// A rectangle of one sheet, 1-based and inclusive.
struct SheetRange {
  std::u16string Sheet;
  std::int32_t Top = 1, Left = 1, Bottom = 1, Right = 1;
  friend bool operator==(const SheetRange&, const SheetRange&) = default;
};

/// A table: its whole range (header and totals rows included) and its
/// columns, left to right.
struct TableDef {
  std::u16string Name;
  SheetRange Range;
  std::int32_t HeaderRows = 1;  ///< 0 or 1
  std::int32_t TotalsRows = 0;  ///< 0 or 1
  std::vector<std::u16string> Columns;
};

/// A table as the reader gives it; nullopt for one whose range does not
/// read ("A1:C", past the sheet). Columns past those it names are unnamed.
FTOK_EXPORT std::optional<TableDef> TableOf(const workbook::TableInfo& table, Limits bounds = {});

/// The tables, spilled arrays and links of one workbook.
class FTOK_EXPORT Layout {
 public:
  Layout() = default;
  /// Everything the reader knows once open: its tables and links. Arrays
  /// are added as their records are read (AddArray).
  explicit Layout(const workbook::WorkbookReader& reader);

  void AddTable(TableDef table);
  void AddLink(const workbook::LinkInfo& link);
  /// A dynamic array's record (FormulaKind::Array with Dynamic): A1# of its
  /// cell is its range. Other records are passed over.
  void AddArray(const workbook::FormulaRecord& record, Limits bounds = {});
  /// The spill range of the array at cell on sheet.
  void AddSpill(std::u16string_view sheet, Cell cell, SheetRange range);

  /// The table named name (case-insensitively), or nullptr.
  const TableDef* FindTable(std::u16string_view name) const noexcept;
  /// The table that holds cell on sheet, or nullptr.
  const TableDef* TableAt(std::u16string_view sheet, Cell cell) const noexcept;
  /// The spill range of the array at cell on sheet, or nullptr.
  const SheetRange* SpillAt(std::u16string_view sheet, Cell cell) const noexcept;
  /// The link numbered index ([1] is 1), or nullptr.
  const workbook::LinkInfo* FindLink(std::uint32_t index) const noexcept;

  bool Empty() const noexcept { return FTables.empty() && FSpills.empty() && FLinks.empty(); }
  const std::vector<TableDef>& Tables() const noexcept { return FTables; }

 private:
  struct Spill {
    std::u16string Sheet;
    Cell At;
    SheetRange Range;
  };
  // Looked up once per reference, so by hash: a workbook may hold tens of
  // thousands of tables and arrays. Keys are names and sheets in upper case.
  std::vector<TableDef> FTables;
  std::unordered_map<std::u16string, std::size_t> FTableByName;
  std::unordered_map<std::u16string, std::vector<std::size_t>> FTablesBySheet;
  std::vector<Spill> FSpills;
  std::unordered_map<std::u16string, std::size_t> FSpillByCell;  // sheet, row and column
  std::vector<workbook::LinkInfo> FLinks;
};

/// The range a structured reference stands for in a formula at cell on
/// sheet, as the spreadsheet reads it: its columns (all without any), its
/// rows from the item specifiers (#Data without any; #All; #Headers,
/// #Totals, and their combinations with #Data; #This Row and @ the
/// formula's own row); an unqualified [@Col] in the table that holds the
/// cell. nullopt for a table or column the workbook lacks, #Headers of a
/// table without a header row, #Totals without a totals row, and #This Row
/// on a row outside the table's data.
FTOK_EXPORT std::optional<SheetRange> ResolveTable(const Reference& ref, const Layout& layout,
                                                   std::u16string_view sheet, Cell cell);

/// Gives the references of a formula at cell on sheet what they mean in
/// the workbook: a table's name alone becomes a structured reference to
/// its data; a structured reference gets its range (Sheet and corners, the
/// table fields kept), A1# the range its array spills over (an Area, the
/// Spill flag kept), an external book its link's file (Book, with
/// BookIndex), a name through a DDE link and the written form
/// app|topic!item one Dde reference. What cannot be resolved is marked
/// Unresolved, never dropped. text is the formula's text, as for
/// References.
FTOK_EXPORT void Resolve(std::u16string_view text, std::vector<Reference>& refs, const Layout& layout,
                         std::u16string_view sheet, Cell cell);

/// The formula with each external book written by its file, as the
/// spreadsheet shows a closed book: [1]Sheet1!A1 becomes
/// '[Prices.xlsx]Sheet1'!A1, or 'C:\dir\[Prices.xlsx]Sheet1'!A1 for an
/// absolute target (a "file:" URL's scheme dropped), [1]!Rate Prices.xlsx!Rate.
/// refs are the formula's references, resolved (Resolve); a book whose link
/// the workbook lacks, or whose link has no file, stays as written.
FTOK_EXPORT std::u16string ShowLinks(std::u16string_view text, const std::vector<Reference>& refs,
                                     const Layout& layout);

/// References and Resolve in one call: the references of a formula at cell
/// on sheet, as the workbook's layout gives them.
FTOK_EXPORT std::vector<Reference> References(std::u16string_view text, const TExcelFormula& formula, Limits bounds,
                                              const Layout& layout, std::u16string_view sheet, Cell cell);

}  // namespace ftok::analysis
