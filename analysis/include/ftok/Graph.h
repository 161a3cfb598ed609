#pragma once
// The dependency graph of one workbook: which cells, ranges and names each
// formula reads, and the answers an auditor asks of them: what feeds a cell,
// what a change to it reaches, where the cycles are and how long the longest
// calculation chain is.
//
// A range is one node, however many cells it covers: SUM(A1:A100000) is one
// edge. Cells inside ranges are found through per-column segment trees over
// the cells the graph knows, so "who depends on A5?" never expands a range and
// the graph's memory grows with formulas and ranges, not with the area they
// cover. A span of sheets (SUM(S1:S9!B1)) is one range node too, linked to
// the cells it covers on each of its sheets.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/Export.h>
#include <ftok/References.h>

namespace ftok::analysis {

/// The sheet limits a whole column or row stretches to.
inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxColumns = 16384;

/// What a formula refers to, as the graph takes it in.
struct GraphTarget {
  enum class Kind : std::uint8_t {
    Area,     ///< a cell or a rectangle of cells (whole rows and columns given their full extent)
    Name,     ///< a defined name (Sheet qualifies it, Book makes it an external name)
    Error,    ///< a reference that no longer points anywhere (#REF!)
    Dynamic,  ///< a reference only calculation can tell (INDIRECT): Name holds the function
    Table,    ///< a structured reference (Table1[Col]): Name holds its text
  };
  Kind TargetKind = Kind::Area;
  std::string Book;       ///< the external workbook as written or resolved; empty for this workbook
  std::string Sheet;      ///< empty: the formula's own sheet
  std::string LastSheet;  ///< the end of a 3D span (Sheet1:Sheet3); empty for one sheet
  std::uint32_t Top = 1, Left = 1, Bottom = 1, Right = 1;  ///< 1-based, inclusive
  std::string Name;
  /// What the formula could reach as written, but which cells it reads only
  /// calculation tells: OFFSET's base, INDEX used as a reference.
  bool Dynamic = false;
  /// Only where the reference lies is read, not its cells' values (ROW,
  /// COLUMNS, ...): a precedent, but no link of a cycle or chain.
  bool PositionOnly = false;
  /// A name of the workbook's own scope ([0]!Name), which a sheet's name of
  /// the same spelling does not hide.
  bool WorkbookScope = false;
};

/// One formula: where it stands and what it refers to.
struct GraphFormula {
  enum class Kind : std::uint8_t { Cell, Name, Rule };
  Kind SourceKind = Kind::Cell;
  std::string Sheet;            ///< the cell's or rule's sheet; a name's scope (empty: the workbook)
  std::uint32_t Row = 1, Column = 1;  ///< Cell: 1-based
  /// Cell: the far corner of the block an array formula covers (E1:E3): the
  /// formula stands at each of its cells. 0: the one cell alone.
  std::uint32_t LastRow = 0, LastColumn = 0;
  std::string Name;             ///< Name: the defined name; Rule: what it is ("conditionalFormat", ...)
  std::string Range;            ///< Rule: where it applies, as stored ("A1:B3 C5")
  std::vector<GraphTarget> Targets;
};

enum class NodeKind : std::uint8_t {
  Cell,     ///< a cell: a formula cell, or a cell a formula names
  Range,    ///< a rectangle of more than one cell, or a cell or rectangle on a span of sheets
  Name,     ///< a defined name
  Rule,     ///< a conditional-format or data-validation rule
  Dynamic,  ///< what a function such as INDIRECT reaches: unknown until calculated
  Error,    ///< #REF!: a reference to what was deleted
  Table,    ///< a structured reference: which cells it means takes the table's definition
};

/// What cannot be followed, marked on the node.
enum NodeFlag : std::uint8_t {
  kFormula = 1,        ///< the node holds a formula (cells, names and rules that have one)
  kMissingSheet = 2,   ///< on a sheet the workbook does not have
  kExternal = 4,       ///< in another workbook
  kMissingName = 8,    ///< a name the workbook does not define
  kDynamicName = 16,   ///< a name whose formula reaches a dynamic reference
};

struct GraphNode {
  NodeKind Kind = NodeKind::Cell;
  std::uint8_t Flags = 0;
  std::uint32_t Sheet = 0;  ///< index into Graph::Sheets(); for names, their scope (kNoSheet: the workbook)
  std::uint32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
  std::uint32_t Text = 0;  ///< names: the name; rules: their kind and range (index into the graph's texts)
  /// A range on a span of sheets (Sheet1:Sheet3!A1) ends on this sheet; Sheet is its first.
  /// 0xFFFFFFFF (kNoSheet) for everything on one sheet.
  std::uint32_t LastSheet = 0xFFFFFFFFu;
  bool Has(NodeFlag flag) const noexcept { return (Flags & flag) != 0; }
};

inline constexpr std::uint32_t kNoSheet = 0xFFFFFFFFu;

struct GraphSheet {
  std::string Name;
  std::string Book;      ///< the external workbook, empty for this one
  bool Missing = false;  ///< named by a formula, not in the workbook (never set for external sheets)
};

/// A node reached by a query.
struct Reached {
  std::uint32_t Node = 0;
  std::uint32_t Depth = 0;  ///< 1 for direct precedents or dependents
  bool Dynamic = false;     ///< the path to it crosses a dynamic reference
};

struct QueryLimits {
  std::uint32_t MaxDepth = 0xFFFFFFFFu;  ///< 1: direct ones only
  std::size_t MaxNodes = 1000000;        ///< stop after this many results
};

struct QueryResult {
  std::vector<Reached> Nodes;  ///< breadth first: by depth
  bool Truncated = false;      ///< MaxNodes was reached before the search ended
};

/// Where a query starts: a target read from a reference text (its sheet
/// must be given, or the workbook's first sheet is taken).
using QueryStart = GraphTarget;

class Graph;

/// Takes formulas in any order (a name may be used before it is defined) and
/// builds the graph once all are in.
class FTOK_EXPORT GraphBuilder {
 public:
  GraphBuilder();
  ~GraphBuilder();
  GraphBuilder(GraphBuilder&&) noexcept;
  GraphBuilder& operator=(GraphBuilder&&) noexcept;

  /// The workbook's sheets in workbook order: 3D spans run over them, and
  /// any other sheet a formula names is missing. May be called again as an
  /// OpenDocument reader learns its sheets; the last call counts.
  void SetSheets(std::vector<std::string> names);
  /// The sheet size of the workbook (LimitsOf its format), kept with the
  /// graph for reading the references a user asks about.
  void SetLimits(Limits bounds);
  void Add(const GraphFormula& formula);
  /// Builds the graph; the builder is left empty.
  Graph Build();
  /// Builds the graph of the formulas that may depend on the start areas
  /// (directly or not), those standing in them, and every name and rule:
  /// Locate and Dependents from the starts give what they give in the whole
  /// graph, at the cost of the formulas that matter. The whole graph when
  /// the formulas chain back too far to tell cheaply. SourceNode numbers
  /// only the formulas kept. The builder is left empty.
  Graph BuildReaching(std::span<const QueryStart> starts);

 private:
  struct State;
  std::unique_ptr<State> FState;
};

class FTOK_EXPORT Graph {
 public:
  Graph();
  ~Graph();
  Graph(Graph&&) noexcept;
  Graph& operator=(Graph&&) noexcept;

  std::size_t NodeCount() const noexcept;
  /// The node of the i-th formula given to the builder (its cell, name or rule).
  std::uint32_t SourceNode(std::size_t formula) const;
  const GraphNode& Node(std::uint32_t node) const;
  const std::vector<GraphSheet>& Sheets() const noexcept;
  /// The sheet size given to the builder: ParseReference(text, graph.SheetLimits())
  /// reads a query as the workbook's formulas are read.
  Limits SheetLimits() const noexcept;
  /// Whether the workbook has the sheet (its case aside); external and
  /// missing sheets a formula names are not the workbook's.
  bool HasSheet(std::string_view sheet) const;
  /// "Sheet1!A1", "'My Sheet'!A1:B2", "[Book.xlsx]Sheet1!A1", "Sheet1!Rate",
  /// "Sheet1!A1:B3 (conditionalFormat)", "INDIRECT(...)", "#REF!".
  std::string Label(std::uint32_t node) const;
  std::string_view Text(std::uint32_t text) const;
  std::size_t EdgeCount() const noexcept;  ///< from formulas to what they refer to
  std::size_t DynamicEdgeCount() const noexcept;
  /// Things that could not be followed, in words: missing sheets, names not
  /// defined, ranges too wide to index, ... Each said once.
  const std::vector<std::string>& Warnings() const noexcept;

  /// What the node's formula refers to (empty for nodes without a formula).
  /// dynamic[i] says whether the i-th is a dynamic reference.
  void DirectPrecedents(std::uint32_t node, std::vector<std::uint32_t>& nodes, std::vector<bool>& dynamic) const;

  /// The cell nodes inside a range node, for drawing what a range stands
  /// for (the graph itself never lists them).
  std::vector<std::uint32_t> CellsInside(std::uint32_t range) const;

  /// The nodes a query starting at `start` begins from, its sheet read as
  /// the workbook's first sheet when empty: for a cell or range, the nodes
  /// inside it (and, for dependents, the ranges overlapping it); for a
  /// name, the name. Empty when nothing in the graph is there.
  std::vector<std::uint32_t> Locate(const QueryStart& start, bool forDependents) const;
  /// Transitive precedents (or dependents) of the start nodes, breadth first.
  /// A range's cells count as reached at the range's own depth; dependents
  /// never list ranges (a range holding a dependent is not one itself).
  QueryResult Precedents(std::span<const std::uint32_t> start, QueryLimits limits = {}) const;
  QueryResult Dependents(std::span<const std::uint32_t> start, QueryLimits limits = {}) const;

  /// Every cycle (a strongly connected component with more than one node, or
  /// a formula that refers to itself), each as its formula cells and names.
  std::vector<std::vector<std::uint32_t>> Cycles() const;
  /// Up to `count` longest calculation chains, longest first, each from its
  /// first formula (reading no other formula) to its last, each formula
  /// reading the one before it. A chain never runs inside a cycle: the reads
  /// between a cycle's formulas are left out (Cycles() lists those).
  std::vector<std::vector<std::uint32_t>> LongestChains(std::size_t count = 1) const;
  /// Formula nodes nothing depends on.
  std::vector<std::uint32_t> Outputs() const;
  /// Formula nodes that refer to nothing (constants written as formulas).
  std::vector<std::uint32_t> Constants() const;

 private:
  friend class GraphBuilder;
  struct Data;
  std::unique_ptr<Data> FData;
};

/// "Sheet1!A1" style text of a sheet and rectangle, quoting the sheet as the
/// spreadsheet does; a whole column or row range is written as such (A:C, 3:5).
FTOK_EXPORT std::string AreaText(std::string_view book, std::string_view sheet, std::uint32_t top, std::uint32_t left,
                                 std::uint32_t bottom, std::uint32_t right);

}  // namespace ftok::analysis
