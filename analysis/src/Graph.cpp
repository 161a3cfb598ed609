// The dependency graph: nodes, edges and the segment trees that let a range
// stand for its cells without expanding it.
//
// Node ids: cells first (sorted by sheet, column, row, so each column's cells
// are a contiguous run), then ranges (spans of sheets among them), names,
// rules, dynamic and error nodes; past them, the internal nodes of one segment
// tree per column's run of cells and one per row's. A range points at the
// O(log n) tree nodes that cover its cells in each column the graph knows
// cells of, or in each row, whichever it crosses fewer of (a range as wide as
// the sheet over one row of cells costs a few edges, not one per column); a
// span of sheets does so on each of its sheets. A tree node points at its two
// children, a leaf is the cell itself. One graph (forward: what a node reads; reverse: who reads it)
// then serves precedents, dependents, cycles and chains alike, each range and
// tree node visited once, so a column of SUM($D$2:D2), SUM($D$2:D3), ...
// costs n log n edges, not n squared.

#include <ftok/Graph.h>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace ftok::analysis {

namespace {

constexpr std::uint32_t kDynamicBit = 0x80000000u;
constexpr std::uint32_t kPositionBit = 0x40000000u;  // reads where, not what: no link of a cycle
constexpr std::uint32_t kNodeMask = 0x3FFFFFFFu;
// Range-to-tree edges past this are not made: a workbook of a million
// different ranges each over a block of a thousand columns of cells would
// otherwise take gigabytes. Each edge costs about 16 bytes while the graph is
// built, so the cap keeps the build well inside a few hundred megabytes.
constexpr std::size_t kMaxRangeEdges = std::size_t{6} << 20;
// The runs of cells looked at while linking ranges, edges made or not.
constexpr std::size_t kMaxRangeWork = std::size_t{64} << 20;
// The cells array formulas stand at beyond their first, each counted with the
// formula's edges, which it takes again.
constexpr std::size_t kMaxBlockCells = std::size_t{2} << 20;

std::string foldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::uint64_t cellKey(std::uint32_t sheet, std::uint32_t row, std::uint32_t column) {
  return (std::uint64_t{sheet} << 36) | (std::uint64_t{column} << 21) | row;
}
std::uint32_t keySheet(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 36); }
std::uint32_t keyColumn(std::uint64_t key) { return static_cast<std::uint32_t>((key >> 21) & 0x7FFF); }
std::uint32_t keyRow(std::uint64_t key) { return static_cast<std::uint32_t>(key & 0x1FFFFF); }
// The same cell in row order: sheet, row, column.
std::uint64_t rowKey(std::uint32_t sheet, std::uint32_t row, std::uint32_t column) {
  return (std::uint64_t{sheet} << 36) | (std::uint64_t{row} << 15) | column;
}
std::uint64_t rowKeyOf(std::uint64_t key) { return rowKey(keySheet(key), keyRow(key), keyColumn(key)); }
// The key of the workbook-level "no sheet" in the sheets' table: every real
// sheet's key holds a \x01, so not even a sheet named '' can meet it.
const std::string kNoSheetKey;

struct RangeKey {
  std::uint32_t Sheet, LastSheet, Left, Top, Right, Bottom;
  friend auto operator<=>(const RangeKey&, const RangeKey&) = default;
};

std::uint32_t clampRow(std::uint32_t row) { return std::clamp<std::uint32_t>(row, 1, kMaxRows); }
std::uint32_t clampColumn(std::uint32_t column) { return std::clamp<std::uint32_t>(column, 1, kMaxColumns); }

void appendColumn(std::string& out, std::uint32_t column) {
  char letters[4];
  int n = 0;
  while (column > 0 && n < 4) {
    --column;
    letters[n++] = static_cast<char>('A' + column % 26);
    column /= 26;
  }
  while (n > 0) out += letters[--n];
}

bool looksLikeCell(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && ((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= 'a' && name[i] <= 'z'))) ++i;
  if (i == 0 || i > 3 || i == name.size()) return false;
  for (std::size_t j = i; j < name.size(); ++j) {
    if (name[j] < '0' || name[j] > '9') return false;
  }
  return true;
}

bool needsQuotes(std::string_view sheet) {
  if (sheet.empty()) return false;
  if (sheet[0] >= '0' && sheet[0] <= '9') return true;
  for (const char c : sheet) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) continue;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) {
      return true;
    }
  }
  const std::string folded = foldCase(sheet);
  return looksLikeCell(sheet) || folded == "r" || folded == "c" || (folded[0] == 'r' && folded.find('c') != std::string::npos &&
                                                                    folded.find_first_not_of("rc0123456789") == std::string::npos);
}

// lastSheet: the end of a span of sheets (Sheet1:Sheet3!), quoted as one.
void appendSheetPrefix(std::string& out, std::string_view book, std::string_view sheet, std::string_view lastSheet = {}) {
  std::string inner;
  if (!book.empty()) inner.append("[").append(book).append("]");
  inner.append(sheet);
  if (!lastSheet.empty()) inner.append(":").append(lastSheet);
  if (inner.empty()) return;
  if (needsQuotes(sheet) || needsQuotes(lastSheet) ||
      (!book.empty() && inner.find_first_of(" '!") != std::string::npos)) {
    out += '\'';
    for (const char c : inner) {
      out += c;
      if (c == '\'') out += '\'';
    }
    out += '\'';
  } else {
    out += inner;
  }
  out += '!';
}

// The iterative segment tree over m leaves (positions [0, m)): nodes 1..2m-1,
// node k's children 2k and 2k+1, leaves m..2m-1. [first, last) decomposes
// into O(log m) nodes whose subtrees hold exactly those leaves.
template <typename F>
void decompose(std::uint32_t m, std::uint32_t first, std::uint32_t last, F&& visit) {
  for (std::uint32_t l = first + m, r = last + m; l < r; l >>= 1, r >>= 1) {
    if (l & 1) visit(l++);
    if (r & 1) visit(--r);
  }
}

// Ranges of a sheet sorted by left column, with each implicit subtree's
// largest right column: the ranges overlapping a rectangle in O(log n + k).
struct StabIndex {
  std::vector<std::uint32_t> Nodes;
  std::vector<std::uint32_t> MaxRight;
};

}  // namespace

struct Graph::Data {
  std::vector<GraphNode> Nodes;
  std::vector<GraphSheet> Sheets;
  std::vector<std::string> Texts;
  std::vector<std::string> Warnings;
  std::unordered_map<std::string, std::uint32_t> SheetIds;  // folded "book\x01sheet"
  std::vector<std::uint32_t> SheetOrder;                    // the workbook's sheets in order
  std::vector<std::int64_t> SheetPosition;                  // per sheet: its place in SheetOrder, or -1
  std::vector<std::uint64_t> CellKeys;                      // node i < CellKeys.size() is CellKeys[i]
  std::vector<std::uint32_t> RowOrder;                      // the cell nodes by sheet, row, column
  std::vector<std::uint32_t> Spans;                         // the range nodes on spans of sheets
  std::uint32_t NoSheet = kNoSheet;                         // the sheet of cells named without one, if any
  Limits Bounds;
  std::uint32_t RangeBegin = 0, RangeEnd = 0;
  std::uint32_t RealCount = 0;  // nodes past it are segment-tree nodes
  std::uint32_t TotalCount = 0;
  // Forward (what a node reads) and reverse (who reads it); targets carry kDynamicBit.
  std::vector<std::uint32_t> ForwardStart, ReverseStart;
  std::vector<std::uint32_t> Forward, Reverse;
  std::size_t FormulaEdges = 0, DynamicEdges = 0;
  std::vector<StabIndex> Stab;  // per sheet
  std::vector<std::uint32_t> SourceNodes;  // per formula given, in order
  std::unordered_map<std::string, std::vector<std::uint32_t>> NamesByText;  // folded name -> name nodes

  std::uint32_t FindSheet(std::string_view book, std::string_view sheet) const {
    const auto it = SheetIds.find(foldCase(std::string(book) + '\x01' + std::string(sheet)));
    return it == SheetIds.end() ? kNoSheet : it->second;
  }
  // Formula edges (weight 1) leave formula nodes; range and tree edges weigh nothing.
  // Edge targets carry kDynamicBit and kPositionBit above the node id.
  bool Weighs(std::uint32_t from) const { return from < RealCount && Nodes[from].Has(kFormula); }
  std::span<const std::uint32_t> Out(std::uint32_t node) const {
    return {Forward.data() + ForwardStart[node], Forward.data() + ForwardStart[node + 1]};
  }
  std::span<const std::uint32_t> In(std::uint32_t node) const {
    return {Reverse.data() + ReverseStart[node], Reverse.data() + ReverseStart[node + 1]};
  }
  std::vector<std::uint32_t>::const_iterator RowLowerBound(std::uint64_t key) const {
    return std::lower_bound(RowOrder.begin(), RowOrder.end(), key,
                            [&](std::uint32_t cell, std::uint64_t k) { return rowKeyOf(CellKeys[cell]) < k; });
  }
  // Cells inside a rectangle: per column, a binary search for the rows; or,
  // when the rows hold fewer cells than the columns, those cells one by one.
  void CellsIn(std::uint32_t sheet, std::uint32_t top, std::uint32_t left, std::uint32_t bottom, std::uint32_t right,
               std::vector<std::uint32_t>& found) const {
    const auto rowsBegin = RowLowerBound(rowKey(sheet, top, 0)), rowsEnd = RowLowerBound(rowKey(sheet, bottom + 1, 0));
    const auto columnsBegin = std::lower_bound(CellKeys.begin(), CellKeys.end(), cellKey(sheet, 0, left));
    const auto columnsEnd = std::lower_bound(columnsBegin, CellKeys.end(), cellKey(sheet, 0, right + 1));
    if (rowsEnd - rowsBegin < columnsEnd - columnsBegin) {
      const std::size_t before = found.size();
      for (auto cell = rowsBegin; cell != rowsEnd; ++cell) {
        const std::uint32_t column = keyColumn(CellKeys[*cell]);
        if (column >= left && column <= right) found.push_back(*cell);
      }
      std::sort(found.begin() + static_cast<std::ptrdiff_t>(before), found.end());
      return;
    }
    auto it = std::lower_bound(CellKeys.begin(), CellKeys.end(), cellKey(sheet, top, left));
    while (it != CellKeys.end() && keySheet(*it) == sheet && keyColumn(*it) <= right) {
      const std::uint32_t column = keyColumn(*it);
      if (keyRow(*it) < top) {
        it = std::lower_bound(it, CellKeys.end(), cellKey(sheet, top, column));
      } else if (keyRow(*it) > bottom) {
        it = std::lower_bound(it, CellKeys.end(), cellKey(sheet, top, column + 1));
      } else {
        found.push_back(static_cast<std::uint32_t>(it - CellKeys.begin()));
        ++it;
      }
    }
  }
  QueryResult Search(std::span<const std::uint32_t> start, QueryLimits limits, bool forward) const;
  // Strongly connected components, each emitted after those it reads from.
  template <typename Emit>
  void Components(Emit&& emit) const;
};

// ----------------------------------------------------------------- builder

struct GraphBuilder::State {
  struct Source {
    GraphFormula::Kind Kind;
    std::uint32_t Sheet, Row, Column, Text;
    std::uint32_t FirstTarget;
    std::uint32_t LastRow = 0, LastColumn = 0;  // an array formula's block, when it has more than one cell
  };
  struct Target {
    GraphTarget::Kind Kind;
    bool Dynamic, PositionOnly, WorkbookScope;
    std::uint32_t Sheet, LastSheet;
    std::uint32_t Top, Left, Bottom, Right;
    std::uint32_t Text;  // names: folded name's text; dynamic: the function
  };
  std::vector<GraphSheet> Sheets;
  std::unordered_map<std::string, std::uint32_t> SheetIds;
  std::vector<std::string> WorkbookSheets;
  Limits Bounds;
  std::vector<std::string> Texts;
  std::unordered_map<std::string, std::uint32_t> TextIds;
  std::vector<Source> Sources;
  std::vector<Target> Targets;

  // The last sheet asked for: formulas mostly name one sheet again and again.
  std::string LastBook, LastSheet;
  std::uint32_t LastId = kNoSheet;

  std::uint32_t InternSheet(std::string_view book, std::string_view sheet) {
    if (LastId != kNoSheet && sheet == LastSheet && book == LastBook) return LastId;
    std::string key = foldCase(std::string(book) + '\x01' + std::string(sheet));
    const auto [it, added] = SheetIds.try_emplace(std::move(key), static_cast<std::uint32_t>(Sheets.size()));
    if (added) Sheets.push_back({std::string(sheet), std::string(book), false});
    LastBook = book;
    LastSheet = sheet;
    LastId = it->second;
    return it->second;
  }
  std::uint32_t InternText(std::string_view text) {
    const auto [it, added] = TextIds.try_emplace(std::string(text), static_cast<std::uint32_t>(Texts.size()));
    if (added) Texts.emplace_back(text);
    return it->second;
  }
};

GraphBuilder::GraphBuilder() : FState(std::make_unique<State>()) {}
GraphBuilder::~GraphBuilder() = default;
GraphBuilder::GraphBuilder(GraphBuilder&&) noexcept = default;
GraphBuilder& GraphBuilder::operator=(GraphBuilder&&) noexcept = default;

void GraphBuilder::SetSheets(std::vector<std::string> names) {
  for (const auto& name : names) FState->InternSheet("", name);
  FState->WorkbookSheets = std::move(names);
}

void GraphBuilder::SetLimits(Limits bounds) { FState->Bounds = bounds; }

void GraphBuilder::Add(const GraphFormula& formula) {
  State& s = *FState;
  State::Source source{formula.SourceKind, kNoSheet, 0, 0, 0, static_cast<std::uint32_t>(s.Targets.size())};
  if (formula.SourceKind != GraphFormula::Kind::Name || !formula.Sheet.empty()) {
    source.Sheet = s.InternSheet("", formula.Sheet);
  }
  switch (formula.SourceKind) {
    case GraphFormula::Kind::Cell:
      source.Row = clampRow(formula.Row);
      source.Column = clampColumn(formula.Column);
      if (formula.LastRow != 0 && formula.LastColumn != 0) {
        source.LastRow = std::max(source.Row, clampRow(formula.LastRow));
        source.LastColumn = std::max(source.Column, clampColumn(formula.LastColumn));
        if (source.LastRow == source.Row && source.LastColumn == source.Column) source.LastRow = source.LastColumn = 0;
      }
      break;
    case GraphFormula::Kind::Name:
      source.Text = s.InternText(formula.Name);
      break;
    case GraphFormula::Kind::Rule:
      source.Text = s.InternText(formula.Range + " (" + formula.Name + ")");
      break;
  }
  for (const GraphTarget& target : formula.Targets) {
    State::Target t{target.TargetKind, target.Dynamic, target.PositionOnly, target.WorkbookScope, kNoSheet, kNoSheet,
                    0, 0, 0, 0, 0};
    switch (target.TargetKind) {
      case GraphTarget::Kind::Area:
        t.Sheet = target.Sheet.empty() && target.Book.empty() ? source.Sheet : s.InternSheet(target.Book, target.Sheet);
        if (!target.LastSheet.empty()) t.LastSheet = s.InternSheet(target.Book, target.LastSheet);
        t.Top = clampRow(std::min(target.Top, target.Bottom));
        t.Bottom = clampRow(std::max(target.Top, target.Bottom));
        t.Left = clampColumn(std::min(target.Left, target.Right));
        t.Right = clampColumn(std::max(target.Left, target.Right));
        break;
      case GraphTarget::Kind::Name:
        if (!target.Book.empty()) t.Sheet = s.InternSheet(target.Book, "");
        else if (!target.Sheet.empty()) t.Sheet = s.InternSheet("", target.Sheet);
        t.Text = s.InternText(target.Name);
        break;
      case GraphTarget::Kind::Dynamic:
        t.Text = s.InternText(target.Name);
        t.Dynamic = true;
        break;
      case GraphTarget::Kind::Table:
        t.Text = s.InternText(target.Name);
        break;
      case GraphTarget::Kind::Error:
        break;
    }
    s.Targets.push_back(t);
  }
  s.Sources.push_back(source);
}

Graph GraphBuilder::BuildReaching(std::span<const QueryStart> starts) {
  State& s = *FState;
  struct Area {
    std::uint32_t Sheet, Top, Left, Bottom, Right;
  };
  // The starts, on sheets the formulas know: the small ones cell by cell
  // among the cells kept, the rest (few) looked at one by one.
  std::vector<Area> areas;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> reached;  // per sheet and column, rows; unsorted
  const auto mark = [&](const Area& at) {
    for (std::uint32_t c = at.Left; c <= at.Right; ++c)
      for (std::uint32_t r = at.Top; r <= at.Bottom; ++r) reached[std::uint64_t(at.Sheet) << 32 | c].push_back(r);
  };
  for (const QueryStart& q : starts) {
    const auto it = s.SheetIds.find(foldCase(std::string(q.Book) + '\x01' + q.Sheet));
    if (q.TargetKind != GraphTarget::Kind::Area || !q.LastSheet.empty() || it == s.SheetIds.end()) return Build();
    const Area a{it->second, std::min(q.Top, q.Bottom), std::min(q.Left, q.Right), std::max(q.Top, q.Bottom),
                 std::max(q.Left, q.Right)};
    if (std::uint64_t(a.Bottom - a.Top + 1) * (a.Right - a.Left + 1) <= 64) mark(a);
    else areas.push_back(a);
  }
  // Each pass costs the references times the starts and the columns kept:
  // past a budget, the whole graph is cheaper.
  if (areas.size() > 64) return Build();
  std::size_t work = 0;
  const std::size_t n = s.Sources.size();
  const auto targetsOf = [&](std::size_t i) {
    const std::size_t end = i + 1 < n ? s.Sources[i + 1].FirstTarget : s.Targets.size();
    return std::span<const State::Target>(s.Targets.data() + s.Sources[i].FirstTarget, end - s.Sources[i].FirstTarget);
  };
  const auto meets = [](const Area& a, std::uint32_t sheet, std::uint32_t top, std::uint32_t left,
                        std::uint32_t bottom, std::uint32_t right) {
    return a.Sheet == sheet && a.Top <= bottom && top <= a.Bottom && a.Left <= right && left <= a.Right;
  };
  std::vector<std::string> names;  // folded: the names that may depend on the starts
  std::vector<bool> keep(n, false);
  const auto sourceArea = [&](const State::Source& src) {
    return Area{src.Sheet, src.Row, src.Column, src.LastRow ? src.LastRow : src.Row,
                src.LastColumn ? src.LastColumn : src.Column};
  };
  // Passes over the formulas until none is added: a formula joins when it
  // reads a start, a formula kept, or a name kept. Each pass takes what
  // the pass before found, so a chain running against the formulas' order
  // costs a pass a link: past a few, the whole graph is cheaper.
  std::map<std::uint64_t, std::vector<std::uint32_t>> rows;  // sorted copy of reached, per pass
  for (int pass = 0;; ++pass) {
    if (pass == 8) return Build();
    rows.clear();
    for (auto& [key, list] : reached) {
      std::sort(list.begin(), list.end());
      rows.emplace(key, list);
    }
    std::vector<std::string> sortedNames = names;
    std::sort(sortedNames.begin(), sortedNames.end());
    // Whether the area holds a start or a formula kept.
    const auto touches = [&](std::uint32_t sheet, std::uint32_t top, std::uint32_t left, std::uint32_t bottom,
                             std::uint32_t right) {
      work += areas.size();
      for (const Area& a : areas)
        if (meets(a, sheet, top, left, bottom, right)) return true;
      const std::uint64_t first = std::uint64_t(sheet) << 32 | left, last = std::uint64_t(sheet) << 32 | right;
      for (auto it = rows.lower_bound(first); it != rows.end() && it->first <= last; ++it) {
        ++work;
        const auto r = std::lower_bound(it->second.begin(), it->second.end(), top);
        if (r != it->second.end() && *r <= bottom) return true;
      }
      return false;
    };
    const auto readsKept = [&](const State::Target& t) {
      switch (t.Kind) {
        case GraphTarget::Kind::Area:
          if (t.LastSheet != kNoSheet || t.Sheet == kNoSheet) return true;  // spans, sheet-less cells: not told apart
          return touches(t.Sheet, t.Top, t.Left, t.Bottom, t.Right);
        case GraphTarget::Kind::Name:
          return std::binary_search(sortedNames.begin(), sortedNames.end(), foldCase(s.Texts[t.Text]));
        case GraphTarget::Kind::Error: return false;
        default: return true;  // dynamic and structured references: what they reach is not known here
      }
    };
    bool grew = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (keep[i]) continue;
      const State::Source& src = s.Sources[i];
      bool join = false;
      if (src.Kind == GraphFormula::Kind::Cell) {  // standing in a start
        const Area at = sourceArea(src);
        join = touches(at.Sheet, at.Top, at.Left, at.Bottom, at.Right);
      }
      for (const State::Target& t : targetsOf(i)) {
        if (join) break;
        join = readsKept(t);
      }
      if (!join) continue;
      keep[i] = grew = true;
      if (src.Kind == GraphFormula::Kind::Cell) {
        const Area at = sourceArea(src);
        if (std::uint64_t(at.Bottom - at.Top + 1) * (at.Right - at.Left + 1) > 4096) return Build();
        mark(at);
      } else if (src.Kind == GraphFormula::Kind::Name) {
        names.push_back(foldCase(s.Texts[src.Text]));
      }
    }
    if (!grew) break;
    if (work > 400'000'000) return Build();
    if (std::count(keep.begin(), keep.end(), true) * 2 > std::ptrdiff_t(n)) return Build();
  }
  // The kept formulas and every name and rule, their targets moved up.
  std::size_t out = 0, outTargets = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto targets = targetsOf(i);
    if (!keep[i] && s.Sources[i].Kind == GraphFormula::Kind::Cell) continue;
    State::Source src = s.Sources[i];
    src.FirstTarget = std::uint32_t(outTargets);
    std::copy(targets.begin(), targets.end(), s.Targets.begin() + std::ptrdiff_t(outTargets));
    outTargets += targets.size();
    s.Sources[out++] = src;
  }
  s.Sources.resize(out);
  s.Targets.resize(outTargets);
  return Build();
}

Graph GraphBuilder::Build() {
  State s = std::move(*FState);
  FState = std::make_unique<State>();
  // What the formulas gave, without the room their vectors grew into.
  s.Sources.shrink_to_fit();
  s.Targets.shrink_to_fit();
  Graph graph;
  Graph::Data& d = *graph.FData;
  const auto warn = [&](std::string text) {
    if (d.Warnings.size() < 1000 && std::find(d.Warnings.begin(), d.Warnings.end(), text) == d.Warnings.end()) {
      d.Warnings.push_back(std::move(text));
    }
  };

  // Sheets: the workbook's in order; any other local sheet is missing.
  // Names are matched as the spreadsheet matches them, case aside: two
  // sheets whose names differ only in case are taken as one, and said so.
  std::vector<std::int64_t> position(s.Sheets.size(), -1);
  for (std::size_t i = 0; i < s.WorkbookSheets.size(); ++i) {
    const std::uint32_t id = s.InternSheet("", s.WorkbookSheets[i]);
    position.resize(s.Sheets.size(), -1);
    if (position[id] < 0) {
      position[id] = static_cast<std::int64_t>(d.SheetOrder.size());
      d.SheetOrder.push_back(id);
    } else {
      warn("the sheets " + s.Sheets[id].Name + " and " + s.WorkbookSheets[i] +
           " have names that differ only in case: formulas cannot tell them apart, the graph takes them as one");
    }
  }
  position.resize(s.Sheets.size(), -1);
  for (std::uint32_t id = 0; id < s.Sheets.size(); ++id) {
    if (s.Sheets[id].Book.empty() && position[id] < 0) s.Sheets[id].Missing = true;
  }
  // A sheet for what names a cell without a sheet of its own (a workbook
  // name's A1), and one per 3D span that cannot be followed.
  std::uint32_t noSheet = kNoSheet;
  const auto sheetOf = [&](std::uint32_t sheet) {
    if (sheet != kNoSheet) return sheet;
    if (noSheet == kNoSheet) {
      noSheet = static_cast<std::uint32_t>(s.Sheets.size());
      s.SheetIds.emplace(kNoSheetKey, noSheet);
      s.Sheets.push_back({"", "", true});
      position.resize(s.Sheets.size(), -1);
      warn("a workbook-level name refers to cells without naming their sheet");
    }
    return noSheet;
  };
  // Where a target's area lies: its sheet, and the last sheet of a span of
  // the workbook's sheets (in workbook order), else kNoSheet.
  const auto areaSheets = [&](const State::Target& t, std::uint32_t ownSheet) -> std::pair<std::uint32_t, std::uint32_t> {
    const std::uint32_t first = sheetOf(t.Sheet == kNoSheet ? ownSheet : t.Sheet);
    if (t.LastSheet == kNoSheet || t.LastSheet == first) return {first, kNoSheet};
    // Copies: interning below may move the sheets.
    const std::string book = s.Sheets[first].Book;
    const std::string spanName = s.Sheets[first].Name + ":" + s.Sheets[t.LastSheet].Name;
    if (book.empty() && position[first] >= 0 && position[t.LastSheet] >= 0) {
      auto p1 = position[first], p2 = position[t.LastSheet];
      if (p1 > p2) std::swap(p1, p2);
      return {d.SheetOrder[static_cast<std::size_t>(p1)], d.SheetOrder[static_cast<std::size_t>(p2)]};
    }
    // External spans cannot be told apart, missing ones cannot be walked: one node on the span.
    const std::uint32_t span = s.InternSheet(book, spanName);
    position.resize(s.Sheets.size(), -1);
    if (book.empty()) {
      s.Sheets[span].Missing = true;
      warn("the sheet span " + spanName + " names a sheet the workbook does not have");
    }
    return {span, kNoSheet};
  };

  // Cell and range keys.
  std::vector<std::uint64_t> cells;
  std::vector<RangeKey> ranges;
  // The array formulas that stand at every cell of their block; past the
  // budget, a block stands at its first cell alone.
  std::vector<bool> wholeBlock(s.Sources.size(), false);
  std::size_t blockCells = 0, cutBlocks = 0;
  const auto forBlock = [](const State::Source& source, auto&& visit) {
    for (std::uint32_t row = source.Row; row <= source.LastRow; ++row) {
      for (std::uint32_t column = source.Column; column <= source.LastColumn; ++column) {
        if (row != source.Row || column != source.Column) visit(row, column);
      }
    }
  };
  for (std::size_t i = 0; i < s.Sources.size(); ++i) {
    const auto& source = s.Sources[i];
    if (source.Kind == GraphFormula::Kind::Cell) cells.push_back(cellKey(source.Sheet, source.Row, source.Column));
    const std::uint32_t end = i + 1 < s.Sources.size() ? s.Sources[i + 1].FirstTarget : static_cast<std::uint32_t>(s.Targets.size());
    if (source.LastRow != 0) {
      // Each cell costs the formula's edges.
      const std::size_t size = (std::size_t{source.LastRow - source.Row + 1} * (source.LastColumn - source.Column + 1) - 1) *
                               std::max<std::size_t>(1, end - source.FirstTarget);
      if (blockCells + size <= kMaxBlockCells) {
        blockCells += size;
        wholeBlock[i] = true;
        forBlock(source, [&](std::uint32_t row, std::uint32_t column) { cells.push_back(cellKey(source.Sheet, row, column)); });
      } else {
        ++cutBlocks;
      }
    }
    for (std::uint32_t j = source.FirstTarget; j < end; ++j) {
      const auto& t = s.Targets[j];
      if (t.Kind != GraphTarget::Kind::Area) continue;
      const auto [sheet, last] = areaSheets(t, source.Sheet);
      if (t.Top == t.Bottom && t.Left == t.Right && last == kNoSheet) cells.push_back(cellKey(sheet, t.Top, t.Left));
      else ranges.push_back({sheet, last, t.Left, t.Top, t.Right, t.Bottom});
    }
  }
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  if (cells.size() + ranges.size() + s.Sources.size() + s.Texts.size() + 2 > (std::size_t{1} << 30)) {
    throw std::length_error("the workbook has too many formulas and references for one graph");
  }

  const auto notCells = std::count_if(s.Sources.begin(), s.Sources.end(),
                                      [](const State::Source& source) { return source.Kind != GraphFormula::Kind::Cell; });
  d.Nodes.reserve(cells.size() + ranges.size() + static_cast<std::size_t>(notCells) + 16);
  for (const std::uint64_t key : cells) {
    d.Nodes.push_back({NodeKind::Cell, 0, keySheet(key), keyRow(key), keyColumn(key), keyRow(key), keyColumn(key), 0});
  }
  d.RangeBegin = static_cast<std::uint32_t>(d.Nodes.size());
  for (const RangeKey& r : ranges) {
    if (r.LastSheet != kNoSheet) d.Spans.push_back(static_cast<std::uint32_t>(d.Nodes.size()));
    d.Nodes.push_back({NodeKind::Range, 0, r.Sheet, r.Top, r.Left, r.Bottom, r.Right, 0, r.LastSheet});
  }
  d.RangeEnd = static_cast<std::uint32_t>(d.Nodes.size());
  const auto cellNode = [&](std::uint32_t sheet, std::uint32_t row, std::uint32_t column) {
    return static_cast<std::uint32_t>(std::lower_bound(cells.begin(), cells.end(), cellKey(sheet, row, column)) - cells.begin());
  };
  const auto rangeNode = [&](const RangeKey& key) {
    return d.RangeBegin + static_cast<std::uint32_t>(std::lower_bound(ranges.begin(), ranges.end(), key) - ranges.begin());
  };

  // Defined names, then a node for each source that is not a cell.
  std::unordered_map<std::string, std::uint32_t> nameNodes;  // folded "scope\x01name"
  const auto nameKey = [&](std::uint32_t scope, std::uint32_t text) {
    return std::to_string(scope) + '\x01' + foldCase(s.Texts[text]);
  };
  std::vector<std::uint32_t> sourceNode(s.Sources.size());
  for (std::size_t i = 0; i < s.Sources.size(); ++i) {
    const auto& source = s.Sources[i];
    if (source.Kind == GraphFormula::Kind::Cell) {
      sourceNode[i] = cellNode(source.Sheet, source.Row, source.Column);
      d.Nodes[sourceNode[i]].Flags |= kFormula;
      if (wholeBlock[i]) {
        forBlock(source, [&](std::uint32_t row, std::uint32_t column) { d.Nodes[cellNode(source.Sheet, row, column)].Flags |= kFormula; });
      }
    } else if (source.Kind == GraphFormula::Kind::Name) {
      const auto [it, added] = nameNodes.try_emplace(nameKey(source.Sheet, source.Text), static_cast<std::uint32_t>(d.Nodes.size()));
      if (added) d.Nodes.push_back({NodeKind::Name, kFormula, source.Sheet, 0, 0, 0, 0, source.Text});
      sourceNode[i] = it->second;
    } else {
      sourceNode[i] = static_cast<std::uint32_t>(d.Nodes.size());
      d.Nodes.push_back({NodeKind::Rule, kFormula, source.Sheet, 0, 0, 0, 0, source.Text});
    }
  }
  std::unordered_map<std::uint32_t, std::uint32_t> dynamicNodes;  // function text -> node
  std::unordered_map<std::string, std::uint32_t> tableNodes;      // folded text -> node
  std::uint32_t errorNode = kNoSheet;
  // A name as the spreadsheet finds it: the qualifying sheet's (or the
  // formula's sheet's) own name first, then the workbook's.
  const auto resolveName = [&](const State::Target& t, std::uint32_t ownSheet) {
    const bool external = t.Sheet != kNoSheet && !s.Sheets[t.Sheet].Book.empty();
    const std::uint32_t scope = t.Sheet != kNoSheet ? t.Sheet : ownSheet;
    if (!external) {
      if (scope != kNoSheet && !t.WorkbookScope) {
        if (const auto it = nameNodes.find(nameKey(scope, t.Text)); it != nameNodes.end()) return it->second;
      }
      if (const auto it = nameNodes.find(nameKey(kNoSheet, t.Text)); it != nameNodes.end()) return it->second;
    }
    const std::uint32_t key = external ? t.Sheet : kNoSheet;
    const auto [it, added] = nameNodes.try_emplace("?" + nameKey(key, t.Text), static_cast<std::uint32_t>(d.Nodes.size()));
    if (added) {
      d.Nodes.push_back({NodeKind::Name, static_cast<std::uint8_t>(external ? kExternal : kMissingName), key, 0, 0, 0, 0, t.Text});
      if (!external) warn("the name " + s.Texts[t.Text] + " is not defined in the workbook");
    }
    return it->second;
  };

  // Formula edges.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // from, to | kDynamicBit
  // Formula edges, then two per tree node and a few per range.
  // Formula edges, then at most two per tree node (a tree per column's and
  // per row's cells): one allocation, not a vector doubling over them.
  edges.reserve(s.Targets.size() + 4 * cells.size() + 16);
  for (std::size_t i = 0; i < s.Sources.size(); ++i) {
    const auto& source = s.Sources[i];
    const std::uint32_t from = sourceNode[i];
    const std::size_t sourceEdges = edges.size();
    const std::uint32_t end = i + 1 < s.Sources.size() ? s.Sources[i + 1].FirstTarget : static_cast<std::uint32_t>(s.Targets.size());
    for (std::uint32_t j = source.FirstTarget; j < end; ++j) {
      const auto& t = s.Targets[j];
      const std::uint32_t bit = (t.Dynamic ? kDynamicBit : 0) | (t.PositionOnly ? kPositionBit : 0);
      switch (t.Kind) {
        case GraphTarget::Kind::Area: {
          const auto [sheet, last] = areaSheets(t, source.Sheet);
          const std::uint32_t to = t.Top == t.Bottom && t.Left == t.Right && last == kNoSheet
                                       ? cellNode(sheet, t.Top, t.Left)
                                       : rangeNode({sheet, last, t.Left, t.Top, t.Right, t.Bottom});
          edges.emplace_back(from, to | bit);
          break;
        }
        case GraphTarget::Kind::Name:
          edges.emplace_back(from, resolveName(t, source.Sheet) | bit);
          break;
        case GraphTarget::Kind::Dynamic: {
          const auto [it, added] = dynamicNodes.try_emplace(t.Text, static_cast<std::uint32_t>(d.Nodes.size()));
          if (added) d.Nodes.push_back({NodeKind::Dynamic, 0, kNoSheet, 0, 0, 0, 0, t.Text});
          edges.emplace_back(from, it->second | kDynamicBit);
          break;
        }
        case GraphTarget::Kind::Table: {
          const auto [it, added] = tableNodes.try_emplace(foldCase(s.Texts[t.Text]), static_cast<std::uint32_t>(d.Nodes.size()));
          if (added) {
            d.Nodes.push_back({NodeKind::Table, 0, source.Sheet, 0, 0, 0, 0, t.Text});
            warn("a structured reference (" + s.Texts[t.Text] +
                 ") names a table or column the workbook does not define: it is a node of its own");
          }
          edges.emplace_back(from, it->second | bit);
          break;
        }
        case GraphTarget::Kind::Error:
          if (errorNode == kNoSheet) {
            errorNode = static_cast<std::uint32_t>(d.Nodes.size());
            d.Nodes.push_back({NodeKind::Error, 0, kNoSheet, 0, 0, 0, 0, 0});
          }
          edges.emplace_back(from, errorNode | bit);
          break;
      }
    }
    // One edge per target, however often the formula names it.
    const auto first = edges.begin() + static_cast<std::ptrdiff_t>(sourceEdges);
    std::sort(first, edges.end());
    edges.erase(std::unique(first, edges.end()), edges.end());
    // The same edges from every other cell of an array formula's block.
    if (wholeBlock[i]) {
      const std::size_t sourceEnd = edges.size();
      forBlock(source, [&](std::uint32_t row, std::uint32_t column) {
        const std::uint32_t cell = cellNode(source.Sheet, row, column);
        for (std::size_t e = sourceEdges; e < sourceEnd; ++e) edges.emplace_back(cell, edges[e].second);
      });
    }
  }
  if (cutBlocks > 0) {
    warn(std::to_string(cutBlocks) + " array formulas cover more cells than the graph takes: each stands at its "
         "first cell alone");
  }
  // A name whose formula reaches a dynamic reference is itself one, and so
  // are the references to it: spread backwards over the name edges.
  {
    std::vector<std::uint32_t> work;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> nameReaders;  // name -> names that read it
    for (const auto& [from, to] : edges) {
      const std::uint32_t target = to & kNodeMask;
      if (d.Nodes[from].Kind != NodeKind::Name) continue;
      if ((to & kDynamicBit) && !d.Nodes[from].Has(kDynamicName)) {
        d.Nodes[from].Flags |= kDynamicName;
        work.push_back(from);
      }
      if (d.Nodes[target].Kind == NodeKind::Name) nameReaders[target].push_back(from);
    }
    while (!work.empty()) {
      const std::uint32_t name = work.back();
      work.pop_back();
      for (const std::uint32_t reader : nameReaders[name]) {
        if (!d.Nodes[reader].Has(kDynamicName)) {
          d.Nodes[reader].Flags |= kDynamicName;
          work.push_back(reader);
        }
      }
    }
    for (auto& [from, to] : edges) {
      if (d.Nodes[to & kNodeMask].Has(kDynamicName)) to |= kDynamicBit;
    }
  }
  // The formulas as given, and the range keys, are all in the edges now.
  s.Sources = std::vector<State::Source>();
  s.Targets = std::vector<State::Target>();
  ranges = std::vector<RangeKey>();
  d.FormulaEdges = edges.size();
  d.DynamicEdges = static_cast<std::size_t>(std::count_if(edges.begin(), edges.end(), [](const auto& e) { return (e.second & kDynamicBit) != 0; }));
  d.RealCount = static_cast<std::uint32_t>(d.Nodes.size());

  // Segment trees: one per run of cells in a column, and one per run in a
  // row (the cells in row order); range edges into them.
  struct Run {
    std::uint32_t First, Count, Base;  // cells [First, First+Count) of their order; tree node k is Base + k
  };
  std::vector<std::uint32_t> rowOrder(cells.size());
  for (std::uint32_t i = 0; i < rowOrder.size(); ++i) rowOrder[i] = i;
  std::sort(rowOrder.begin(), rowOrder.end(),
            [&](std::uint32_t a, std::uint32_t b) { return rowKeyOf(cells[a]) < rowKeyOf(cells[b]); });
  std::vector<Run> columnRuns, rowRuns;
  std::uint32_t next = d.RealCount;
  const auto makeRuns = [&](std::vector<Run>& runs, auto&& lineOf) {
    for (std::uint32_t i = 0; i < cells.size();) {
      std::uint32_t j = i + 1;
      while (j < cells.size() && lineOf(j) == lineOf(i)) ++j;
      if (next > kNodeMask) throw std::length_error("the workbook has too many formulas and references for one graph");
      runs.push_back({i, j - i, next - 1});  // internal nodes 1..m-1
      next += j - i - 1;
      i = j;
    }
  };
  makeRuns(columnRuns, [&](std::uint32_t i) { return cells[i] >> 21; });
  makeRuns(rowRuns, [&](std::uint32_t i) { return rowKeyOf(cells[rowOrder[i]]) >> 15; });
  d.TotalCount = next;
  if (next > kNodeMask) throw std::length_error("the workbook has too many formulas and references for one graph");
  const auto treeNode = [&](const Run& run, std::uint32_t k, bool inRow) {
    if (k < run.Count) return run.Base + k;
    const std::uint32_t cell = run.First + (k - run.Count);
    return inRow ? rowOrder[cell] : cell;
  };
  for (const bool inRow : {false, true}) {
    for (const Run& run : inRow ? rowRuns : columnRuns) {
      for (std::uint32_t k = 1; k < run.Count; ++k) {
        edges.emplace_back(run.Base + k, treeNode(run, 2 * k, inRow));
        edges.emplace_back(run.Base + k, treeNode(run, 2 * k + 1, inRow));
      }
    }
  }
  // The sheets that hold cells, by their place in the workbook: a span walks
  // only those.
  std::vector<std::int64_t> placesWithCells;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0 && keySheet(cells[i]) == keySheet(cells[i - 1])) continue;
    if (const auto place = position[keySheet(cells[i])]; place >= 0) placesWithCells.push_back(place);
  }
  std::sort(placesWithCells.begin(), placesWithCells.end());
  std::size_t work = 0;
  std::size_t skippedRanges = 0;
  const std::size_t edgesBeforeRanges = edges.size();
  // Links range r to the cells of a rectangle of one sheet, through the column
  // or the row trees, whichever it crosses fewer runs of.
  const auto linkArea = [&](std::uint32_t r, std::uint32_t sheet, const GraphNode& area) {
    const auto columnsBegin = std::lower_bound(columnRuns.begin(), columnRuns.end(), cellKey(sheet, 0, area.Left),
                                               [&](const Run& a, std::uint64_t key) { return cells[a.First] < key; });
    const auto columnsEnd = std::lower_bound(columnsBegin, columnRuns.end(), cellKey(sheet, 0, area.Right + 1),
                                             [&](const Run& a, std::uint64_t key) { return cells[a.First] < key; });
    const auto rowsBegin = std::lower_bound(rowRuns.begin(), rowRuns.end(), rowKey(sheet, area.Top, 0),
                                            [&](const Run& a, std::uint64_t key) { return rowKeyOf(cells[rowOrder[a.First]]) < key; });
    const auto rowsEnd = std::lower_bound(rowsBegin, rowRuns.end(), rowKey(sheet, area.Bottom + 1, 0),
                                          [&](const Run& a, std::uint64_t key) { return rowKeyOf(cells[rowOrder[a.First]]) < key; });
    const bool inRow = rowsEnd - rowsBegin < columnsEnd - columnsBegin;
    for (auto run = inRow ? rowsBegin : columnsBegin; run != (inRow ? rowsEnd : columnsEnd); ++run) {
      if (++work > kMaxRangeWork) return false;
      std::uint32_t first = 0, last = 0;
      if (inRow) {
        const auto begin = rowOrder.begin() + run->First, end = begin + run->Count;
        const auto row = keyRow(cells[*begin]);
        const auto less = [&](std::uint32_t cell, std::uint64_t key) { return rowKeyOf(cells[cell]) < key; };
        first = static_cast<std::uint32_t>(std::lower_bound(begin, end, rowKey(sheet, row, area.Left), less) - begin);
        last = static_cast<std::uint32_t>(std::lower_bound(begin, end, rowKey(sheet, row, area.Right + 1), less) - begin);
      } else {
        const auto begin = cells.begin() + run->First, end = begin + run->Count;
        const auto column = keyColumn(*begin);
        first = static_cast<std::uint32_t>(std::lower_bound(begin, end, cellKey(sheet, area.Top, column)) - begin);
        last = static_cast<std::uint32_t>(std::upper_bound(begin, end, cellKey(sheet, area.Bottom, column)) - begin);
      }
      decompose(run->Count, first, last, [&](std::uint32_t k) { edges.emplace_back(r, treeNode(*run, k, inRow)); });
      if (edges.size() - edgesBeforeRanges > kMaxRangeEdges) return false;
    }
    return true;
  };
  for (std::uint32_t r = d.RangeBegin; r < d.RangeEnd; ++r) {
    const GraphNode range = d.Nodes[r];
    const std::size_t before = edges.size();
    bool linked = true;
    if (range.LastSheet == kNoSheet) {
      linked = linkArea(r, range.Sheet, range);
    } else {
      const auto from = std::lower_bound(placesWithCells.begin(), placesWithCells.end(), position[range.Sheet]);
      const auto to = std::upper_bound(from, placesWithCells.end(), position[range.LastSheet]);
      for (auto place = from; place != to && linked; ++place) {
        linked = ++work <= kMaxRangeWork && linkArea(r, d.SheetOrder[static_cast<std::size_t>(*place)], range);
      }
    }
    if (!linked) {
      edges.resize(before);
      ++skippedRanges;
    }
  }
  if (skippedRanges > 0) {
    warn(std::to_string(skippedRanges) + " ranges are too many and too wide to follow to their cells: their own "
         "references are kept, the cells inside them are not linked");
  }
  // Compressed rows, forward and reverse.
  if (edges.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("the workbook has too many formulas and references for one graph");
  }
  const auto compress = [&](bool reverse, std::vector<std::uint32_t>& start, std::vector<std::uint32_t>& list) {
    start.assign(std::size_t{d.TotalCount} + 1, 0);
    for (const auto& [from, to] : edges) ++start[(reverse ? to & kNodeMask : from) + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    list.resize(edges.size());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (const auto& [from, to] : edges) {
      if (reverse) list[fill[to & kNodeMask]++] = from | (to & ~kNodeMask);
      else list[fill[from]++] = to;
    }
  };
  compress(false, d.ForwardStart, d.Forward);
  compress(true, d.ReverseStart, d.Reverse);
  edges.clear();
  edges.shrink_to_fit();

  // Sheets and texts move over; the ranges of each sheet get their index.
  for (std::uint32_t id = 0; id < s.Sheets.size(); ++id) {
    if (s.Sheets[id].Missing && s.Sheets[id].Book.empty() && !s.Sheets[id].Name.empty() &&
        s.Sheets[id].Name.find(':') == std::string::npos) {
      warn("the sheet " + s.Sheets[id].Name + " is not in the workbook");
    }
  }
  for (GraphNode& node : d.Nodes) {
    if (node.Sheet == kNoSheet || node.Kind == NodeKind::Name) {
      if (node.Kind == NodeKind::Name && node.Sheet != kNoSheet && s.Sheets[node.Sheet].Missing) node.Flags |= kMissingSheet;
      continue;
    }
    if (s.Sheets[node.Sheet].Missing) node.Flags |= kMissingSheet;
    if (!s.Sheets[node.Sheet].Book.empty()) node.Flags |= kExternal;
  }
  d.SourceNodes = std::move(sourceNode);
  d.NoSheet = noSheet;
  d.Bounds = s.Bounds;
  d.Sheets = std::move(s.Sheets);
  d.SheetIds = std::move(s.SheetIds);
  d.Texts = std::move(s.Texts);
  d.CellKeys = std::move(cells);
  d.RowOrder = std::move(rowOrder);
  position.resize(d.Sheets.size(), -1);
  d.SheetPosition = std::move(position);
  d.Stab.resize(d.Sheets.size());
  for (std::uint32_t r = d.RangeBegin; r < d.RangeEnd; ++r) {
    if (d.Nodes[r].LastSheet == kNoSheet) d.Stab[d.Nodes[r].Sheet].Nodes.push_back(r);
  }
  for (StabIndex& index : d.Stab) {
    std::sort(index.Nodes.begin(), index.Nodes.end(), [&](std::uint32_t a, std::uint32_t b) { return d.Nodes[a].Left < d.Nodes[b].Left; });
    index.MaxRight.resize(index.Nodes.size());
    // Each implicit subtree [lo, hi) is rooted at its middle; fill bottom up.
    struct Frame {
      std::size_t Lo, Hi;
      bool Children;
    };
    std::vector<Frame> stack;
    if (!index.Nodes.empty()) stack.push_back({0, index.Nodes.size(), false});
    while (!stack.empty()) {
      const Frame f = stack.back();
      stack.pop_back();
      const std::size_t mid = f.Lo + (f.Hi - f.Lo) / 2;
      if (!f.Children) {
        stack.push_back({f.Lo, f.Hi, true});
        if (f.Lo < mid) stack.push_back({f.Lo, mid, false});
        if (mid + 1 < f.Hi) stack.push_back({mid + 1, f.Hi, false});
        continue;
      }
      std::uint32_t best = d.Nodes[index.Nodes[mid]].Right;
      if (f.Lo < mid) best = std::max(best, index.MaxRight[f.Lo + (mid - f.Lo) / 2]);
      if (mid + 1 < f.Hi) best = std::max(best, index.MaxRight[mid + 1 + (f.Hi - mid - 1) / 2]);
      index.MaxRight[mid] = best;
    }
  }
  for (std::uint32_t node = 0; node < d.RealCount; ++node) {
    if (d.Nodes[node].Kind == NodeKind::Name) d.NamesByText[foldCase(d.Texts[d.Nodes[node].Text])].push_back(node);
  }
  return graph;
}

// ------------------------------------------------------------------ graph

Graph::Graph() : FData(std::make_unique<Data>()) {}
Graph::~Graph() = default;
Graph::Graph(Graph&&) noexcept = default;
Graph& Graph::operator=(Graph&&) noexcept = default;

std::size_t Graph::NodeCount() const noexcept { return FData->RealCount; }
std::uint32_t Graph::SourceNode(std::size_t formula) const { return FData->SourceNodes.at(formula); }
const GraphNode& Graph::Node(std::uint32_t node) const { return FData->Nodes.at(node); }
const std::vector<GraphSheet>& Graph::Sheets() const noexcept { return FData->Sheets; }
Limits Graph::SheetLimits() const noexcept { return FData->Bounds; }
std::string_view Graph::Text(std::uint32_t text) const { return FData->Texts.at(text); }
std::size_t Graph::EdgeCount() const noexcept { return FData->FormulaEdges; }
std::size_t Graph::DynamicEdgeCount() const noexcept { return FData->DynamicEdges; }
const std::vector<std::string>& Graph::Warnings() const noexcept { return FData->Warnings; }

std::string AreaText(std::string_view book, std::string_view sheet, std::uint32_t top, std::uint32_t left,
                     std::uint32_t bottom, std::uint32_t right) {
  std::string out;
  appendSheetPrefix(out, book, sheet);
  if (top == 1 && bottom == kMaxRows && !(left == 1 && right == kMaxColumns)) {
    appendColumn(out, left);
    out += ':';
    appendColumn(out, right);
  } else if (left == 1 && right == kMaxColumns) {
    out += std::to_string(top) + ':' + std::to_string(bottom);
  } else {
    appendColumn(out, left);
    out += std::to_string(top);
    if (top != bottom || left != right) {
      out += ':';
      appendColumn(out, right);
      out += std::to_string(bottom);
    }
  }
  return out;
}

std::string Graph::Label(std::uint32_t id) const {
  const Data& d = *FData;
  const GraphNode& node = d.Nodes.at(id);
  const GraphSheet* sheet = node.Sheet == kNoSheet ? nullptr : &d.Sheets[node.Sheet];
  // A sheet named '' is written so, unlike the cells of no sheet at all.
  const std::string_view unnamed = sheet && node.Sheet != d.NoSheet && sheet->Name.empty() && sheet->Book.empty() ? "''!" : "";
  switch (node.Kind) {
    case NodeKind::Cell:
    case NodeKind::Range:
      if (!unnamed.empty() && node.LastSheet == kNoSheet) {
        return std::string(unnamed) + AreaText("", "", node.Top, node.Left, node.Bottom, node.Right);
      }
      if (node.LastSheet != kNoSheet) {
        std::string out;
        appendSheetPrefix(out, "", sheet->Name, d.Sheets[node.LastSheet].Name);
        return out + AreaText("", "", node.Top, node.Left, node.Bottom, node.Right);
      }
      return AreaText(sheet->Book, sheet->Name, node.Top, node.Left, node.Bottom, node.Right);
    case NodeKind::Name: {
      std::string out(unnamed);
      if (sheet) appendSheetPrefix(out, sheet->Book, sheet->Name);
      return out + d.Texts[node.Text];
    }
    case NodeKind::Rule: {
      std::string out(unnamed);
      appendSheetPrefix(out, "", sheet->Name);
      return out + d.Texts[node.Text];
    }
    case NodeKind::Dynamic:
      return d.Texts[node.Text] + "(...)";
    case NodeKind::Error:
      return "#REF!";
    case NodeKind::Table:
      return d.Texts[node.Text];
  }
  return {};
}

void Graph::DirectPrecedents(std::uint32_t node, std::vector<std::uint32_t>& nodes, std::vector<bool>& dynamic) const {
  nodes.clear();
  dynamic.clear();
  const Data& d = *FData;
  if (node >= d.RealCount || !d.Nodes[node].Has(kFormula)) return;
  for (const std::uint32_t to : d.Out(node)) {
    nodes.push_back(to & kNodeMask);
    dynamic.push_back((to & kDynamicBit) != 0);
  }
}

std::vector<std::uint32_t> Graph::CellsInside(std::uint32_t range) const {
  const Data& d = *FData;
  const GraphNode& node = d.Nodes.at(range);
  if (node.Kind != NodeKind::Range) return {};
  std::vector<std::uint32_t> found;
  if (node.LastSheet == kNoSheet) {
    d.CellsIn(node.Sheet, node.Top, node.Left, node.Bottom, node.Right, found);
    return found;
  }
  for (auto place = d.SheetPosition[node.Sheet]; place <= d.SheetPosition[node.LastSheet]; ++place) {
    d.CellsIn(d.SheetOrder[static_cast<std::size_t>(place)], node.Top, node.Left, node.Bottom, node.Right, found);
  }
  return found;
}

bool Graph::HasSheet(std::string_view sheet) const {
  const std::uint32_t id = FData->FindSheet("", sheet);
  return id != kNoSheet && FData->SheetPosition[id] >= 0;
}

std::vector<std::uint32_t> Graph::Locate(const QueryStart& start, bool forDependents) const {
  const Data& d = *FData;
  std::vector<std::uint32_t> found;
  if (start.TargetKind == GraphTarget::Kind::Name) {
    std::uint32_t scope = kNoSheet;
    if (!start.Sheet.empty() || !start.Book.empty()) {
      scope = d.FindSheet(start.Book, start.Sheet);
      if (scope == kNoSheet) return found;
    }
    const auto it = d.NamesByText.find(foldCase(start.Name));
    if (it == d.NamesByText.end()) return found;
    // The scope asked for, else the workbook's, else any sheet's of that name.
    for (const std::uint32_t want : {scope, kNoSheet}) {
      for (const std::uint32_t node : it->second) {
        if (d.Nodes[node].Sheet == want) return {node};
      }
    }
    if (scope == kNoSheet) found = it->second;
    return found;
  }
  if (start.TargetKind != GraphTarget::Kind::Area) {
    // #REF!, INDIRECT(...) or a table: the node of that kind (and text).
    const NodeKind want = start.TargetKind == GraphTarget::Kind::Error     ? NodeKind::Error
                          : start.TargetKind == GraphTarget::Kind::Dynamic ? NodeKind::Dynamic
                                                                           : NodeKind::Table;
    for (std::uint32_t node = 0; node < d.RealCount; ++node) {
      const GraphNode& n = d.Nodes[node];
      if (n.Kind == want && (want == NodeKind::Error || foldCase(d.Texts[n.Text]) == foldCase(start.Name))) {
        found.push_back(node);
      }
    }
    return found;
  }
  std::vector<std::uint32_t> sheets;
  std::uint32_t first = kNoSheet;
  if (start.Sheet.empty() && start.Book.empty()) {
    if (!d.SheetOrder.empty()) first = d.SheetOrder.front();
  } else {
    first = d.FindSheet(start.Book, start.Sheet);
  }
  if (first == kNoSheet) return found;
  const std::uint32_t last = start.LastSheet.empty() ? first : d.FindSheet(start.Book, start.LastSheet);
  const auto p1 = std::find(d.SheetOrder.begin(), d.SheetOrder.end(), first);
  const auto p2 = std::find(d.SheetOrder.begin(), d.SheetOrder.end(), last);
  if (last != first && p1 != d.SheetOrder.end() && p2 != d.SheetOrder.end()) {
    sheets.assign(std::min(p1, p2), std::max(p1, p2) + 1);
  } else {
    sheets.push_back(first);
  }
  const std::uint32_t top = clampRow(std::min(start.Top, start.Bottom)), bottom = clampRow(std::max(start.Top, start.Bottom));
  const std::uint32_t left = clampColumn(std::min(start.Left, start.Right)), right = clampColumn(std::max(start.Left, start.Right));
  for (const std::uint32_t sheet : sheets) {
    d.CellsIn(sheet, top, left, bottom, right, found);
    if (!forDependents) continue;
    // Ranges overlapping it, through the sheet's interval index.
    const StabIndex& index = d.Stab[sheet];
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    if (!index.Nodes.empty()) stack.emplace_back(0, index.Nodes.size());
    while (!stack.empty()) {
      const auto [lo, hi] = stack.back();
      stack.pop_back();
      const std::size_t mid = lo + (hi - lo) / 2;
      if (index.MaxRight[mid] < left) continue;  // nothing in this subtree reaches the columns
      const GraphNode& range = d.Nodes[index.Nodes[mid]];
      if (lo < mid) stack.emplace_back(lo, mid);
      if (range.Left > right) continue;  // neither it nor anything to its right starts in time
      if (mid + 1 < hi) stack.emplace_back(mid + 1, hi);
      if (range.Right >= left && range.Top <= bottom && range.Bottom >= top) found.push_back(index.Nodes[mid]);
    }
    // Spans of sheets over it.
    for (const std::uint32_t span : d.Spans) {
      const GraphNode& range = d.Nodes[span];
      const auto place = d.SheetPosition[sheet];
      if (place >= d.SheetPosition[range.Sheet] && place <= d.SheetPosition[range.LastSheet] && range.Left <= right &&
          range.Right >= left && range.Top <= bottom && range.Bottom >= top) {
        found.push_back(span);
      }
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

QueryResult Graph::Data::Search(std::span<const std::uint32_t> start, QueryLimits limits, bool forward) const {
  QueryResult result;
  // Visited nodes in a hash map, so a small query on a large graph costs
  // what it reaches, not the graph's size.
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, bool>> seen;  // node -> depth, dynamic
  std::deque<std::uint32_t> queue;
  for (const std::uint32_t node : start) {
    if (node >= TotalCount) continue;
    if (seen.try_emplace(node, 0u, false).second) queue.push_back(node);
  }
  std::unordered_map<std::uint32_t, bool> done;
  while (!queue.empty()) {
    const std::uint32_t node = queue.front();
    queue.pop_front();
    if (!done.try_emplace(node, true).second) continue;
    const auto [depth, dynamic] = seen[node];
    // A range that holds a dependent is no dependent itself: it is where the
    // search passes on to the formulas that read the range.
    if (depth > 0 && node < RealCount && (forward || Nodes[node].Kind != NodeKind::Range)) {
      if (result.Nodes.size() >= limits.MaxNodes) {
        result.Truncated = true;
        break;
      }
      result.Nodes.push_back({node, depth, dynamic});
    }
    for (const std::uint32_t link : forward ? Out(node) : In(node)) {
      const std::uint32_t next = link & kNodeMask;
      const std::uint32_t weight = Weighs(forward ? node : next) ? 1 : 0;
      if (weight == 1 && depth >= limits.MaxDepth) continue;
      const std::uint32_t nextDepth = depth + weight;
      const bool nextDynamic = dynamic || (link & kDynamicBit) != 0;
      auto [it, added] = seen.try_emplace(next, nextDepth, nextDynamic);
      if (!added) {
        if (it->second.first <= nextDepth) continue;
        it->second = {nextDepth, nextDynamic};
      }
      if (weight == 0) queue.push_front(next);
      else queue.push_back(next);
    }
  }
  // Depth by depth; within one, in node order (sheet, column, row for cells).
  std::sort(result.Nodes.begin(), result.Nodes.end(),
            [](const Reached& a, const Reached& b) { return std::tie(a.Depth, a.Node) < std::tie(b.Depth, b.Node); });
  return result;
}

QueryResult Graph::Precedents(std::span<const std::uint32_t> start, QueryLimits limits) const {
  return FData->Search(start, limits, true);
}
QueryResult Graph::Dependents(std::span<const std::uint32_t> start, QueryLimits limits) const {
  return FData->Search(start, limits, false);
}

template <typename Emit>
void Graph::Data::Components(Emit&& emit) const {
  // Tarjan's algorithm with an explicit stack of (node, next edge), so a
  // chain of a million cells needs no deep recursion.
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> index(TotalCount, none), low(TotalCount, 0);
  std::vector<bool> onStack(TotalCount, false);
  std::vector<std::uint32_t> stack, members;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> calls;
  std::uint32_t counter = 0;
  for (std::uint32_t root = 0; root < TotalCount; ++root) {
    if (index[root] != none) continue;
    calls.emplace_back(root, ForwardStart[root]);
    index[root] = low[root] = counter++;
    stack.push_back(root);
    onStack[root] = true;
    while (!calls.empty()) {
      auto& [node, edge] = calls.back();
      if (edge < ForwardStart[node + 1]) {
        const std::uint32_t link = Forward[edge++];
        if (link & kPositionBit) continue;
        const std::uint32_t next = link & kNodeMask;
        if (index[next] == none) {
          index[next] = low[next] = counter++;
          stack.push_back(next);
          onStack[next] = true;
          calls.emplace_back(next, ForwardStart[next]);
        } else if (onStack[next]) {
          low[node] = std::min(low[node], index[next]);
        }
        continue;
      }
      const std::uint32_t done = node;
      calls.pop_back();
      if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
      if (low[done] != index[done]) continue;
      members.clear();
      std::uint32_t member;
      do {
        member = stack.back();
        stack.pop_back();
        onStack[member] = false;
        members.push_back(member);
      } while (member != done);
      emit(std::span<const std::uint32_t>(members));
    }
  }
}

std::vector<std::vector<std::uint32_t>> Graph::Cycles() const {
  const Data& d = *FData;
  std::vector<std::vector<std::uint32_t>> cycles;
  d.Components([&](std::span<const std::uint32_t> members) {
    bool cyclic = members.size() > 1;
    if (!cyclic) {
      for (const std::uint32_t to : d.Out(members[0])) cyclic |= (to & (kNodeMask | kPositionBit)) == members[0];
    }
    if (!cyclic) return;
    std::vector<std::uint32_t> cells;
    for (const std::uint32_t node : members) {
      if (node < d.RealCount && d.Nodes[node].Has(kFormula)) cells.push_back(node);
    }
    std::sort(cells.begin(), cells.end());
    cycles.push_back(std::move(cells));
  });
  return cycles;
}

std::vector<std::vector<std::uint32_t>> Graph::LongestChains(std::size_t count) const {
  const Data& d = *FData;
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  // The longest path down from each node over the edges between components
  // (a read inside a cycle is no link of a chain: the cycle has no first
  // formula), found as the components come, each after those it reads.
  std::vector<std::uint32_t> component(d.TotalCount, none);
  std::vector<std::uint32_t> length(d.TotalCount, 0), next(d.TotalCount, none);
  std::uint32_t id = 0;
  d.Components([&](std::span<const std::uint32_t> members) {
    for (const std::uint32_t node : members) component[node] = id;
    for (const std::uint32_t node : members) {
      std::uint32_t best = 0, bestNext = none;
      for (const std::uint32_t link : d.Out(node)) {
        const std::uint32_t to = link & kNodeMask;
        if (component[to] == id || (link & kPositionBit)) continue;
        if (bestNext == none || length[to] > best) {
          best = length[to];
          bestNext = to;
        }
      }
      length[node] = (d.Weighs(node) ? 1 : 0) + best;
      next[node] = bestNext;
    }
    ++id;
  });
  // A chain ends at a formula no formula of another component reads, directly
  // or through a range: tree nodes pass a read on when something reads them
  // (they come after every real node, each after its parent, as in Outputs()).
  std::vector<bool> passes(d.TotalCount, false), read(d.TotalCount, false);
  for (std::uint32_t node = 0; node < d.TotalCount; ++node) {
    if (!(node >= d.RealCount ? passes[node] : (d.Weighs(node) || d.Nodes[node].Kind == NodeKind::Range))) continue;
    for (const std::uint32_t link : d.Out(node)) {
      if (link & kPositionBit) continue;
      passes[link & kNodeMask] = true;
      if (component[link & kNodeMask] != component[node]) read[link & kNodeMask] = true;
    }
  }
  std::vector<std::uint32_t> ends;
  for (std::uint32_t node = 0; node < d.RealCount; ++node) {
    if (!read[node] && d.Weighs(node)) ends.push_back(node);
  }
  count = std::min(count, ends.size());
  std::partial_sort(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(count), ends.end(),
                    [&](std::uint32_t a, std::uint32_t b) { return length[a] != length[b] ? length[a] > length[b] : a < b; });
  std::vector<std::vector<std::uint32_t>> chains;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t node = ends[i]; node != none; node = next[node]) {
      if (d.Weighs(node)) chain.push_back(node);
    }
    std::reverse(chain.begin(), chain.end());
    chains.push_back(std::move(chain));
  }
  return chains;
}

std::vector<std::uint32_t> Graph::Outputs() const {
  const Data& d = *FData;
  // A node is read when a formula refers to it, or a range (through the
  // trees) covers it. Tree nodes come after every real node and each after
  // its parent, so one pass in id order sees a tree node's readers first.
  std::vector<bool> read(d.TotalCount, false);
  for (std::uint32_t node = 0; node < d.TotalCount; ++node) {
    const bool passes = node >= d.RealCount ? read[node] : (d.Nodes[node].Has(kFormula) || d.Nodes[node].Kind == NodeKind::Range);
    if (!passes) continue;
    for (const std::uint32_t to : d.Out(node)) read[to & kNodeMask] = true;
  }
  std::vector<std::uint32_t> outputs;
  for (std::uint32_t node = 0; node < d.RealCount; ++node) {
    if (d.Nodes[node].Has(kFormula) && !read[node]) outputs.push_back(node);
  }
  return outputs;
}

std::vector<std::uint32_t> Graph::Constants() const {
  const Data& d = *FData;
  std::vector<std::uint32_t> constants;
  for (std::uint32_t node = 0; node < d.RealCount; ++node) {
    if (d.Nodes[node].Has(kFormula) && d.Out(node).empty()) constants.push_back(node);
  }
  return constants;
}

}  // namespace ftok::analysis
