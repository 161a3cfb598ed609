#pragma once
// A workbook as formula-diff compares it: each sheet's cells by position and
// content id, its rules, the defined names, and the dependency graph of the
// new workbook. Not part of the library's interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ftok/Graph.h>
#include <ftok/References.h>
#include <ftok/Workbook.h>

#include "DiffAlign.h"

namespace ftok::analysis::diff {

/// Content ids: the four types of constant first, then one id per formula
/// key (the R1C1 key, arrays marked), shared by both workbooks so that equal
/// ids mean equal contents.
inline constexpr std::uint32_t kNumber = 0, kText = 1, kBoolean = 2, kError = 3, kFirstFormula = 4;
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

inline bool IsFormula(std::uint32_t id) { return id != kNone && id >= kFirstFormula; }

class Contents {
 public:
  /// The id of a formula's key; text and anchor stand for it in reports,
  /// shape is the formula without its references.
  std::uint32_t Intern(std::u16string key, std::u16string_view text, Cell anchor, Limits bounds, bool array,
                       std::u16string_view shape);
  /// Takes in the contents of another table (a workbook read at the same
  /// time in another thread): what each of its ids is in this one.
  std::vector<std::uint32_t> Merge(const Contents& other);
  /// The id of a key already interned, kNone otherwise.
  std::uint32_t Find(const std::u16string& key) const {
    const auto it = FIds.find(key);
    return it == FIds.end() ? kNone : it->second;
  }
  /// The id of the formula's shape (ids of constants are their own shape).
  std::uint32_t Shape(std::uint32_t id) const { return IsFormula(id) ? FEntries[id - kFirstFormula].Shape : id; }
  const std::u16string& Key(std::uint32_t id) const { return FEntries[id - kFirstFormula].Key; }
  /// The id's text in A1 style as the cell at anchor holds it: a formula
  /// ("{=...}" for an array), a constant's type ("<number>").
  std::u16string Text(std::uint32_t id, Cell anchor) const;

 private:
  struct Entry {
    std::u16string Key, Text;
    Cell Anchor;
    Limits Bounds;
    bool Array = false;
    std::uint32_t Shape = 0;
  };
  std::unordered_map<std::u16string, std::uint32_t> FIds, FShapes;
  std::vector<Entry> FEntries;
};

struct RuleEntry {
  workbook::FormulaKind Kind = workbook::FormulaKind::ConditionalFormat;
  std::string Range;
  std::u16string Formula;
  Cell Anchor;
};

struct NameEntry {
  std::u16string Name, Scope, Formula;
};

struct SheetData {
  std::string Name, Type;
  std::vector<GridCell> Cells;  ///< by row, then column; one per position
  std::vector<RuleEntry> Rules;
};

struct Book {
  std::vector<SheetData> Sheets;  ///< in workbook order
  std::vector<NameEntry> Names;
  std::vector<workbook::PartError> Errors;
  Limits Bounds;
  /// When asked for: the formulas' edges, built into the dependency graph
  /// only once the cells are compared and freed, and only when a change
  /// needs its dependents counted.
  std::optional<GraphBuilder> Edges;
};

/// Reads the rest of reader; with graph, also gathers its dependency edges.
Book ReadBook(workbook::WorkbookReader& reader, Contents& contents, bool graph);

}  // namespace ftok::analysis::diff
