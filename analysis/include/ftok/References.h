#pragma once
// What a formula refers to: every cell, area, whole row or column, defined
// name, table and external name it holds, read from its tokens, each as a
// typed value that says where it stands in the formula's text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ftok/Export.h>

class TExcelFormula;

namespace ftok::workbook {
struct FormulaRecord;
}

namespace ftok::analysis {

/// The size of a sheet, which decides what reads as a cell: "XFE1" and
/// "A1048577" are names in a workbook of the default size, "IW1" is a name
/// in a .xls file.
struct Limits {
  std::int32_t Rows = 1048576;
  std::int32_t Columns = 16384;  // XFD

  /// .xlsx, .xlsb, .ods and anything newer: 16,384 columns by 1,048,576 rows.
  static constexpr Limits Excel() noexcept { return {}; }
  /// BIFF8 and older (.xls): 256 columns (IV) by 65,536 rows.
  static constexpr Limits Biff8() noexcept { return {65536, 256}; }
  friend bool operator==(const Limits&, const Limits&) = default;
};

/// A cell by its 1-based row and column.
struct FTOK_EXPORT Cell {
  std::int32_t Row = 1;
  std::int32_t Column = 1;

  /// "B2" (case-insensitive, no "$") -> {2, 2}; nullopt for anything else or
  /// for a cell past Bounds.
  static std::optional<Cell> Parse(std::string_view text, Limits bounds = {}) noexcept;
  static std::optional<Cell> Parse(std::u16string_view text, Limits bounds = {}) noexcept;
  /// {2, 2} -> "B2".
  std::string ToString() const;
  friend bool operator==(const Cell&, const Cell&) = default;
};

/// Column letters of a 1-based column: 1 -> "A", 28 -> "AB".
FTOK_EXPORT std::string ColumnLetters(std::int32_t column);

enum class RefKind : std::uint8_t {
  Cell,          ///< A1; Top == Bottom, Left == Right
  Area,          ///< A1:B2, or open on one side as in $B$2:B (Bottom empty)
  Rows,          ///< 3:5; Left and Right empty
  Columns,       ///< B:D; Top and Bottom empty
  Name,          ///< a defined name, Sheet set when qualified (Sheet1!Name)
  Table,         ///< a structured reference: Table1[[#This Row],[Col]], [@Col]
  ExternalName,  ///< a name in another workbook: [1]!Name, [1]Sheet1!Name
  Error,         ///< #REF!, with the sheet or book it still names
  /// A DDE link (app|topic!item, or [1]!item through a DDE link): Book is
  /// the application, Sheet the topic, Name the item. What it reads is
  /// outside the workbook. Only Resolve (<ftok/Tables.h>) gives it.
  Dde,
};

/// "cell", "area", "rows", "columns", "name", "table", "externalName",
/// "error", "dde".
FTOK_EXPORT std::string_view KindName(RefKind kind) noexcept;

/// One reference of a formula.
struct Reference {
  /// Its text: the UTF-16 units [Start, End) of the formula text, the same
  /// units as the token spans, "@", sheet and book prefix and "#" included.
  std::size_t Start = 0, End = 0;
  /// The tokens it came from: [FirstToken, LastToken], indexes of the list.
  std::size_t FirstToken = 0, LastToken = 0;
  RefKind Kind = RefKind::Cell;
  /// The external workbook as written: "[1]", "[Book.xlsx]", "C:\dir\[B.xlsx]";
  /// empty for the formula's own workbook.
  std::u16string Book;
  /// The sheet, quoting undone ("'It''s'" is "It's"); empty for the
  /// formula's own sheet. LastSheet ends a span of sheets
  /// (Sheet1:Sheet3!A1), empty otherwise.
  std::u16string Sheet, LastSheet;
  /// 1-based corners; empty for an open side (whole rows have no Left and
  /// Right). Each has its own "$".
  std::optional<std::int32_t> Top, Left, Bottom, Right;
  bool AbsTop = false, AbsLeft = false, AbsBottom = false, AbsRight = false;
  /// A defined or external name, as written.
  std::u16string Name;
  /// A structured reference: the table (empty inside the table itself, as
  /// in [@Col]), its item specifiers ("#This Row", "#Headers", "#Data",
  /// "#Totals", "#All", "@") and its first and last column (LastColumn empty
  /// for one column; both empty for the whole table). Escapes ('[, '], '#,
  /// '') are undone.
  std::u16string Table;
  std::vector<std::u16string> Items;
  std::u16string FirstColumn, LastColumn;
  /// A1# (the spill of A1) and @A1 (implicit intersection).
  bool Spill = false;
  bool ImplicitIntersection = false;
  /// Set where the workbook's tables, arrays and links are known
  /// (<ftok/Tables.h>): the number of an external book as the formula
  /// writes it ("[1]" is 1), Book then holding the linked file's name; and
  /// whether a structured reference names a table or column the workbook
  /// lacks, or a spill (A1#) a cell that holds no array: such a reference
  /// keeps its fields and has no corners.
  std::uint32_t BookIndex = 0;
  bool Unresolved = false;

  friend bool operator==(const Reference&, const Reference&) = default;
};

/// Every reference of a formula, in order. Text is the formula's text as
/// given to Formula, which must have been made with TExcelFormulaSpans::Keep
/// (without spans there is nothing to find). Intersections and unions give
/// one reference per operand. Function names, numbers, strings, logical
/// values, and names that only look like cells (R2C3, A1B, cells past
/// Bounds) are not references, or are names. Never throws for any text.
FTOK_EXPORT std::vector<Reference> References(std::u16string_view text, const TExcelFormula& formula,
                                              Limits bounds = {});
/// As above, tokenizing Text first ("." as decimal separator); empty for an
/// empty text.
FTOK_EXPORT std::vector<Reference> References(std::u16string_view text, Limits bounds = {});

/// Which of Refs, the references of Formula in order (References(text,
/// formula)), are names the formula binds itself rather than defined names:
/// LET's names (its arguments 0, 2, ... but the last) and a LAMBDA's
/// parameters (all its arguments but the last), where they are declared and
/// where they are used in their scope: LET's later arguments, the LAMBDA's
/// last. Names compare case-insensitively; "_xlfn." and like prefixes of the
/// stored text are read past. Every other name, and every name with a sheet
/// or book, is a defined name: false.
FTOK_EXPORT std::vector<bool> LocalNames(const TExcelFormula& formula, const std::vector<Reference>& refs);

/// A defined name of a workbook, as the reader gives it (FormulaKind::Name).
struct DefinedName {
  std::u16string Name;
  /// The sheet it is local to; empty for a workbook-wide name.
  std::u16string Sheet;
  /// "=" and its formula.
  std::u16string Formula;
};

/// The defined name a reader's record holds (FormulaKind::Name); nullopt for
/// any other record.
FTOK_EXPORT std::optional<DefinedName> NameOf(const workbook::FormulaRecord& record);

/// The cell a record's formula is read from, its relative references
/// counted from it: the record's cell; for a conditional-format or
/// data-validation rule the first cell of its range; for a defined name,
/// which has no cell of its own, A1. Bounds as for Cell::Parse.
FTOK_EXPORT Cell AnchorOf(const workbook::FormulaRecord& record, Limits bounds = {});

/// A reference reached through defined names.
struct ResolvedReference {
  Reference Ref;
  /// The names followed to reach it, outermost first; empty for a reference
  /// the formula holds itself.
  std::vector<std::u16string> Via;
  /// Ref is a name that is not defined (or external): left as it is.
  bool Unresolved = false;
  /// Ref is a name that refers back to itself through Via: not followed.
  bool Cycle = false;
  /// Ref is a name of the formula itself that was not followed, or not to
  /// its end, because the budget of one call ran out (NameTable::kMaxOut
  /// and the like): what it leads to is left out, or in part.
  bool Cut = false;
};

/// The defined names of a workbook, looked up as the spreadsheet does: a
/// name local to the sheet before a workbook-wide one, case-insensitively.
class FTOK_EXPORT NameTable {
 public:
  NameTable() = default;
  explicit NameTable(std::vector<DefinedName> names, Limits bounds = {});
  void Add(DefinedName name);
  /// The name Name as seen from Sheet (empty: workbook scope only), lent;
  /// nullptr when it is not defined.
  const DefinedName* Find(std::u16string_view name, std::u16string_view sheet) const noexcept;

  /// The references of Refs (a formula on Sheet) with every defined name
  /// replaced by the references of its formula, followed through names
  /// that refer to names. A cycle ends at the name that closes it, marked
  /// Cycle; a name not defined stays, marked Unresolved. One call follows
  /// at most kMaxVisits names and gives about kMaxOut references, their
  /// Via lists holding about kMaxVia names in all: past that, the name of
  /// the formula being followed, and every later one, is given as it is,
  /// marked Cut. Names that each use the next twice, or a chain of any
  /// length, cost no more than that, and no deep stack.
  std::vector<ResolvedReference> Resolve(const std::vector<Reference>& refs, std::u16string_view sheet) const;

  static constexpr std::size_t kMaxVisits = std::size_t{1} << 20;
  static constexpr std::size_t kMaxOut = std::size_t{1} << 16;
  static constexpr std::size_t kMaxVia = std::size_t{1} << 20;

 private:
  std::vector<DefinedName> FNames;
  Limits FBounds;
  /// The indexes of FNames by name, its letters folded to upper case.
  std::unordered_map<std::u16string, std::vector<std::size_t>> FIndex;
};

}  // namespace ftok::analysis
