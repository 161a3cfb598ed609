#pragma once
// The formulas of an OpenDocument spreadsheet's content (content.xml, or the
// body of a single-file .fods), collected as expat delivers its elements.

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <ftok/Workbook.h>

#include "../Format.h"
#include "../FormulaText.h"
#include "../Package.h"
#include "OpenFormula.h"

namespace ftok::workbook::detail {

/// Turns the content's elements into records, in document order, and pauses
/// the parse whenever the events are full.
///
/// Cells have no addresses in the file: rows and cells are counted, repeats
/// ("number-rows-repeated", "number-columns-repeated") and covered cells
/// included, and header rows and row groups hold rows like any other. A
/// formula cell that is repeated stands for that many formula cells: they go
/// out as one shared group, the first as master and each with the master's
/// references moved by its offset, generated as the events make room
/// (Drain), so a row repeated a million times costs no memory.
///
/// Named ranges and expressions go out where the file has them (a sheet's
/// own inside it, the workbook's usually after the last sheet);
/// conditional-format conditions as they are read; validation conditions,
/// declared before the sheets, once a sheet has ended, with the ranges of
/// that sheet's cells that use them. Conditions of cell styles (style:map)
/// go out at the end, when the document has no calcext:condition, with the
/// sheet of their base cell and no range (the cells that use the style).
///
/// The handler resolves namespace prefixes itself (the part is parsed with
/// PartStream's namespaces off): expat's own resolving costs a third of the
/// parse of a cell-heavy content. Start and End get names as written.
class ContentHandler : public XmlHandler {
 public:
  /// sheets: the reader's list, which grows as sheets are met. part: the
  /// part's name in messages.
  /// knownSheets: the document's sheet names known before its content (from
  /// its settings), for names of one sheet used on another.
  /// tables: where the document's database ranges go, as tables (none
  /// when null).
  ContentHandler(std::string part, Events& out, const ReadOptions& options, std::vector<SheetInfo>& sheets,
                 std::vector<std::u16string> knownSheets = {}, std::vector<TableInfo>* tables = nullptr);
  ~ContentHandler() override;

  void Start(std::string_view uri, std::string_view local, const XML_Char** attributes) override;
  void End(std::string_view uri, std::string_view local) override;
  void Text(std::string_view) override {}

  /// Adds the copies of repeated formula cells that wait, and at the end the
  /// style conditions, until the events are full: true once none wait.
  bool Drain() override;

 private:
  struct Copies;      // a repeated formula cell, or a row of them
  struct Validation;  // a declared validation and the cells that use it

  enum class Tag : std::uint8_t { Other, Table, Row, Cell, Validations, Validation, NamedExpressions, CondFormat };
  enum Namespace : std::uint8_t { Office, TableNs, CalcExt, Style, Namespaces };

  // The local name of a name as written when it is in the namespace, else empty.
  std::string_view In(std::string_view name, Namespace ns) const;
  // An attribute in the namespace, by its local name; empty when it has none.
  std::string_view Attr(const XML_Char** attributes, Namespace ns, std::string_view local) const;
  void Bind(const XML_Char** attributes);  // the namespace declarations of an element
  void Resolve();
  struct Binding;
  bool Matters(const Binding& binding);

  void StartTable(const XML_Char** attributes);
  void EndTable();
  void StartRow(const XML_Char** attributes);
  void EndRow();
  void StartCell(const XML_Char** attributes);
  void AddName(const XML_Char** attributes, bool expression);
  void AddDatabaseRange(const XML_Char** attributes);
  void AddCondition(std::string_view condition, FormulaKind kind, const std::string& range, bool validation);
  /// A constant cell (with ReadOptions::Constants), repeated or not.
  /// Value: a number's or a boolean's (NaN when none).
  void AddConstant(std::string_view valueType, double value, std::int64_t column, std::int64_t columns);
  void AddCopy(const Copies& copies, std::int64_t column);  // the copy at copies' current cell and row
  /// A repeated cell of the current row (a formula, or a constant without
  /// one), queued to be added as the events make room, and kept for the
  /// row's repeats.
  void QueueRepeated(std::shared_ptr<const FormulaTemplate> formula, ValueType type, std::int64_t column,
                     std::int64_t count, std::int64_t spanRows, std::int64_t spanColumns,
                     double value = std::numeric_limits<double>::quiet_NaN());
  void AddValidationUse(std::string_view name, std::int64_t rows, std::int64_t columns);

  /// Translates text into FTranslation; false, and a part error that names
  /// where() (made only then), when it does not translate.
  template <class Where>
  bool Translate(std::string_view text, Where where);
  void Added();  // pauses the parse once the events are full
  void CellError(const std::string& where, ErrorReason reason, const std::string& text);

  struct Binding {
    std::string Prefix, Uri;
    int Depth;
  };
  std::vector<Binding> FBindings;
  std::unordered_set<std::string> FSeenPrefixes;  // Resolve's, kept for its storage
  std::unordered_set<std::string> FOurPrefixes;   // every prefix bound to a namespace read
  int FDepth = 0;
  std::string FPrefix[Namespaces];  // "table:", or "" when it is the default namespace
  bool FBound[Namespaces] = {};

  std::string FPart;
  Events& FOut;
  Translation FTranslation;  // the last formula translated; its storage serves again
  ReadOptions FOptions;
  std::vector<SheetInfo>& FSheets;
  std::vector<std::u16string> FKnownSheets;  // from the settings, then as the tables come
  std::vector<TableInfo>* FTables;            // the reader's, lent
  std::vector<Tag> FStack;
  int FInCell = 0;  // depth inside a cell: sub-tables there hold no cells of the sheet

  std::string FSheet;
  std::int64_t FRow = 0;         // the current row, 1-based
  std::int64_t FRowRepeat = 1;   // how many rows the current row element stands for
  std::int64_t FColumn = 1;      // the next cell's column
  std::uint64_t FKept = 0;       // bytes of the templates the current row keeps
  std::unique_ptr<Copies> FRowCells;           // the current row's repeated formula cells, for its repeats
  std::deque<std::unique_ptr<Copies>> FWaiting;  // copies to add, in order
  CoveredCells FCovered;                         // by array formulas: their values are no constants

  std::vector<Validation> FValidations;
  std::unordered_map<std::string, std::size_t> FValidationIndex;
  std::vector<std::size_t> FValidationsUsed;  // in the current sheet, in order of first use
  std::uint64_t FValidationBytes = 0;
  std::string FRange;  // where the conditional format being read applies
  bool FRangeRefused = false;  // its range list is too long: its conditions are left out
  std::uint64_t FRepeatedRanges = 0;  // range-list bytes the conditions so far carried

  // Conditions of cell styles (style:map), the older form of conditional
  // formats: read only when the document has none of the newer form, which
  // LibreOffice writes beside them.
  struct StyleCondition {
    std::string Condition, Base;
  };
  std::vector<StyleCondition> FStyleConditions;
  std::unordered_set<std::string> FStyleConditionKeys;  // condition and base, to read each once
  std::size_t FStyleNext = 0;          // the next to add, once the document has ended
  bool FStyleConditionsReady = false;  // the document has ended: they go out as Drain makes room
  bool FNewerConditions = false;
  void AddStyleConditions();
  bool DrainStyleConditions();
};

}  // namespace ftok::workbook::detail
