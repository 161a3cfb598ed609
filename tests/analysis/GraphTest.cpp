// The dependency graph: small workbooks with known precedents, dependents
// and cycles; the graph's dependents against a brute-force walk over every
// formula's references; and inputs that must not blow up.

#include <ftok/Graph.h>
#include <ftok/GraphReader.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace ftok::analysis;
using ftok::workbook::FormulaRecord;
using ftok::workbook::WorkbookReader;

using Labels = std::vector<std::string>;

Graph readGraph(const std::string& path) {
  WorkbookReader reader(path);
  std::vector<ftok::workbook::PartError> errors;
  return ReadGraph(reader, errors);
}

Graph fixture(const std::string& name) { return readGraph(std::string(GRAPH_FIXTURES) + "/" + name); }

Labels sorted(const Graph& graph, const std::vector<std::uint32_t>& nodes) {
  Labels out;
  for (const std::uint32_t node : nodes) out.push_back(graph.Label(node));
  std::sort(out.begin(), out.end());
  return out;
}

Labels ask(const Graph& graph, bool dependents, const std::string& ref, std::uint32_t depth = 0xFFFFFFFFu) {
  const auto start = ParseReference(ref);
  EXPECT_TRUE(start) << ref;
  if (!start) return {};
  const auto nodes = graph.Locate(*start, dependents);
  QueryLimits limits;
  limits.MaxDepth = depth;
  const QueryResult result = dependents ? graph.Dependents(nodes, limits) : graph.Precedents(nodes, limits);
  std::vector<std::uint32_t> reached;
  for (const Reached& r : result.Nodes) reached.push_back(r.Node);
  return sorted(graph, reached);
}

struct QueryCase {
  const char* File;
  bool Dependents;
  const char* Ref;
  std::uint32_t Depth;
  Labels Expected;
};

constexpr bool P = false, D = true;
constexpr std::uint32_t all = 0xFFFFFFFFu;

TEST(GraphTest, PrecedentsAndDependentsOfTheFixtures) {
  const std::vector<QueryCase> cases = {
      // Through a range, a name, other sheets and a 3D span; names by scope.
      {"chain.xlsx", D, "Sheet1!A1", 1, {"Rate", "Sheet1!A2", "Sheet1!A4", "Sheet3!B1"}},
      {"chain.xlsx", D, "Sheet1!A1", all,
       {"Local", "Rate", "Sheet1!A2", "Sheet1!A3", "Sheet1!A4", "Sheet1!B1", "Sheet1!C1", "Sheet1!C2", "Sheet1!Local",
        "Sheet2!A1", "Sheet2!B2", "Sheet3!B1"}},
      {"chain.xlsx", D, "Sheet1!A2:A3", all,
       {"Local", "Sheet1!A4", "Sheet1!B1", "Sheet1!C2", "Sheet1!Local", "Sheet2!A1", "Sheet2!B2", "Sheet3!B1"}},
      // SUM(Sheet1:Sheet2!A1): the span is one node, its cells reached with it.
      {"chain.xlsx", P, "Sheet3!B1", 1, {"Sheet1!A1", "Sheet1:Sheet2!A1", "Sheet2!A1"}},
      {"chain.xlsx", P, "Sheet3!B1", all,
       {"Sheet1!A1", "Sheet1!A1:A3", "Sheet1!A2", "Sheet1!A3", "Sheet1!A4", "Sheet1:Sheet2!A1", "Sheet2!A1"}},
      {"chain.xlsx", P, "Sheet1!C2", all, {"Sheet1!A1", "Sheet1!A2", "Sheet1!Local"}},
      {"chain.xlsx", P, "Sheet2!B2", 1, {"Local"}},
      {"chain.xlsx", P, "Rate", all, {"Sheet1!A1"}},
      {"chain.xlsx", P, "Sheet1!D1", all, {}},
      // Cycles end.
      {"cycles.xlsx", D, "A1", all, {"Sheet1!B1", "Sheet1!G1"}},
      {"cycles.xlsx", D, "LoopA", all, {"LoopB", "Sheet1!E1"}},
      {"cycles.xlsx", P, "D5", all, {"Sheet1!D1:D10"}},  // D1, a constant only the range names, is no node
      // Dynamic references are edges too.
      {"dynamic.xlsx", P, "A1", all, {"INDIRECT(...)"}},
      {"dynamic.xlsx", P, "A2", all, {"Sheet1!B1"}},
      {"dynamic.xlsx", P, "A3", all, {"Sheet1!B1", "Sheet1!B1:B10", "Sheet1!B2"}},
      {"dynamic.xlsx", P, "A4", all, {"Dyn", "Sheet1!B1"}},
      {"dynamic.xlsx", D, "B1", all, {"Dyn", "Sheet1!A2", "Sheet1!A3", "Sheet1!A4"}},
      {"dynamic.xlsx", P, "A6", all, {"Sheet1!B2"}},  // LET's x is no defined name
      // A structured reference is the range of its table's column (the
      // data rows, below the header).
      {"tables.xlsx", P, "D1", all, {"Sheet1!B2:B4"}},
      {"tables.xlsx", D, "B3", all, {"Sheet1!D1"}},
      {"tables.xlsx", D, "B1", all, {}},  // the header is no data
      // What the workbook does not have stays a node.
      {"missing.xlsx", P, "A1", all, {"Nowhere!A1"}},
      {"missing.xlsx", P, "A2", all, {"'Sheet8:Sheet9'!A1"}},
      {"missing.xlsx", P, "A3", all, {"NotDefined"}},
      {"missing.xlsx", P, "A4", all, {"#REF!"}},
      {"missing.xlsx", P, "A6", all, {"Sheet1!A5", "[Other.xlsx]Data!B2"}},
      {"missing.xlsx", D, "[Other.xlsx]Data!B2", all, {"Sheet1!A5", "Sheet1!A6"}},
      // Whole columns, rows and sheets, found without expanding them.
      {"wide.xlsx", D, "B5", all, {"Sheet1!A1", "Sheet1!A2", "Sheet1!A3", "Sheet1!A4", "Sheet1!C7"}},
      {"wide.xlsx", D, "Z99999", all, {"Sheet1!A3"}},
      {"wide.xlsx", D, "A1", 1, {"Sheet1!A2"}},
      {"wide.xlsx", P, "A3", all, {"Sheet1!B5", "Sheet1!B:XFD", "Sheet1!C7"}},
      // Rules read cells.
      {"rules.xlsx", D, "B1", all,
       {"Sheet1!A1:A5 (conditionalFormat)", "Sheet1!C2", "Sheet1!D1:D3 (dataValidation)", "Sheet1!E1"}},
  };
  for (const QueryCase& c : cases) {
    const Graph graph = fixture(c.File);
    EXPECT_EQ(ask(graph, c.Dependents, c.Ref, c.Depth), c.Expected)
        << c.File << (c.Dependents ? " dependents of " : " precedents of ") << c.Ref << " depth " << c.Depth;
  }
}

TEST(GraphTest, CyclesChainsOutputsAndConstants) {
  const Graph cycles = fixture("cycles.xlsx");
  std::vector<Labels> found;
  for (const auto& cycle : cycles.Cycles()) found.push_back(sorted(cycles, cycle));
  std::sort(found.begin(), found.end());
  // ROW(F1) in F1 reads where F1 is, not its value: no cycle.
  EXPECT_EQ(found, (std::vector<Labels>{{"LoopA", "LoopB"}, {"Sheet1!A1", "Sheet1!B1"}, {"Sheet1!C1"}, {"Sheet1!D5"}}));

  const Graph chain = fixture("chain.xlsx");
  EXPECT_TRUE(chain.Cycles().empty());
  const auto chains = chain.LongestChains(1);
  ASSERT_EQ(chains.size(), 1u);
  Labels longest;
  for (const std::uint32_t node : chains[0]) longest.push_back(chain.Label(node));
  EXPECT_EQ(longest, (Labels{"Sheet1!A2", "Sheet1!A3", "Sheet1!A4", "Sheet2!A1", "Local", "Sheet2!B2"}));
  EXPECT_EQ(sorted(chain, chain.Outputs()),
            (Labels{"Sheet1!B1", "Sheet1!C1", "Sheet1!C2", "Sheet1!D1", "Sheet1!D2", "Sheet2!B2", "Sheet3!B1"}));
  EXPECT_EQ(sorted(chain, chain.Constants()), (Labels{"Sheet1!D1", "Sheet1!D2"}));
}

TEST(GraphTest, MarksWhatCannotBeFollowed) {
  const Graph missing = fixture("missing.xlsx");
  std::set<std::string> flagged;
  for (std::uint32_t node = 0; node < missing.NodeCount(); ++node) {
    const GraphNode& n = missing.Node(node);
    if (n.Has(kMissingSheet)) flagged.insert("sheet " + missing.Label(node));
    if (n.Has(kMissingName)) flagged.insert("name " + missing.Label(node));
    if (n.Has(kExternal)) flagged.insert("external " + missing.Label(node));
  }
  EXPECT_EQ(flagged, (std::set<std::string>{"sheet Nowhere!A1", "sheet 'Sheet8:Sheet9'!A1", "name NotDefined",
                                            "external [Other.xlsx]Data!B2"}));
  std::string warnings;
  for (const auto& w : missing.Warnings()) warnings += w + "\n";
  EXPECT_NE(warnings.find("Nowhere"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("NotDefined"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("Sheet8:Sheet9"), std::string::npos) << warnings;

  const Graph dynamic = fixture("dynamic.xlsx");
  const auto start = dynamic.Locate(*ParseReference("A5"), false);
  for (const Reached& r : dynamic.Precedents(start).Nodes) EXPECT_FALSE(r.Dynamic) << dynamic.Label(r.Node);
  for (const char* ref : {"A1", "A2", "A3", "A4"}) {
    const auto nodes = dynamic.Locate(*ParseReference(ref), false);
    for (const Reached& r : dynamic.Precedents(nodes).Nodes) EXPECT_TRUE(r.Dynamic) << ref << " " << dynamic.Label(r.Node);
  }
  EXPECT_GE(dynamic.DynamicEdgeCount(), 5u);
}

// ------------------------------------------------- brute force comparison

struct Point {
  std::string Sheet;
  std::uint32_t Row, Column;
};

std::string folded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string sheetPrefix(const std::string& sheet) {
  const std::string cell = AreaText("", sheet, 1, 1, 1, 1);
  return cell.substr(0, cell.size() - 2);
}

// Every formula's dependents found the slow way: repeat, over every formula
// and every reference, "does it read something already reached?".
class BruteForce {
 public:
  explicit BruteForce(const std::string& path) {
    WorkbookReader reader(path);
    FormulaRecord record;
    while (reader.Next(record)) FFormulas.push_back(GraphFormulaOf(record));
    for (const auto& sheet : reader.Sheets()) FSheets.push_back(sheet.Name);
    for (const auto& f : FFormulas) {
      if (f.SourceKind == GraphFormula::Kind::Name) FNames.insert(folded(f.Sheet) + "!" + folded(f.Name));
    }
  }

  Labels Dependents(const Point& start) const {
    std::vector<Point> points{start};
    std::set<std::string> names;  // "scope!name", folded
    std::vector<bool> reached(FFormulas.size(), false);
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t i = 0; i < FFormulas.size(); ++i) {
        if (reached[i] || !Reads(FFormulas[i], points, names)) continue;
        reached[i] = grew = true;
        const GraphFormula& f = FFormulas[i];
        if (f.SourceKind == GraphFormula::Kind::Cell) {
          // An array formula stands at every cell of its block.
          for (std::uint32_t row = f.Row; row <= std::max(f.Row, f.LastRow); ++row) {
            for (std::uint32_t column = f.Column; column <= std::max(f.Column, f.LastColumn); ++column) {
              points.push_back({f.Sheet, row, column});
            }
          }
        }
        if (f.SourceKind == GraphFormula::Kind::Name) names.insert(folded(f.Sheet) + "!" + folded(f.Name));
      }
    }
    Labels out;
    const std::string self = AreaText("", start.Sheet, start.Row, start.Column, start.Row, start.Column);
    for (std::size_t i = 0; i < FFormulas.size(); ++i) {
      if (!reached[i]) continue;
      const GraphFormula& f = FFormulas[i];
      std::string label;
      if (f.SourceKind == GraphFormula::Kind::Cell) {
        for (std::uint32_t row = f.Row; row <= std::max(f.Row, f.LastRow); ++row) {
          for (std::uint32_t column = f.Column; column <= std::max(f.Column, f.LastColumn); ++column) {
            if (row != f.Row || column != f.Column) out.push_back(AreaText("", f.Sheet, row, column, row, column));
          }
        }
        label = AreaText("", f.Sheet, f.Row, f.Column, f.Row, f.Column);
      } else if (f.SourceKind == GraphFormula::Kind::Name) label = (f.Sheet.empty() ? "" : sheetPrefix(f.Sheet)) + f.Name;
      else label = sheetPrefix(f.Sheet) + f.Range + " (" + f.Name + ")";
      if (label != self) out.push_back(label);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    out.erase(std::remove(out.begin(), out.end(), self), out.end());
    return out;
  }

  const std::vector<GraphFormula>& Formulas() const { return FFormulas; }

 private:
  std::vector<std::string> SheetsOf(const GraphFormula& f, const GraphTarget& t) const {
    if (!t.Book.empty()) return {};
    const std::string first = t.Sheet.empty() ? f.Sheet : t.Sheet;
    if (t.LastSheet.empty()) return {first};
    const auto a = std::find_if(FSheets.begin(), FSheets.end(), [&](const auto& s) { return folded(s) == folded(first); });
    const auto b = std::find_if(FSheets.begin(), FSheets.end(), [&](const auto& s) { return folded(s) == folded(t.LastSheet); });
    if (a == FSheets.end() || b == FSheets.end()) return {};
    return {std::min(a, b), std::max(a, b) + 1};
  }

  bool Reads(const GraphFormula& f, const std::vector<Point>& points, const std::set<std::string>& names) const {
    for (const GraphTarget& t : f.Targets) {
      if (t.TargetKind == GraphTarget::Kind::Area) {
        for (const std::string& sheet : SheetsOf(f, t)) {
          for (const Point& p : points) {
            if (folded(p.Sheet) == folded(sheet) && p.Row >= t.Top && p.Row <= t.Bottom && p.Column >= t.Left &&
                p.Column <= t.Right) {
              return true;
            }
          }
        }
      } else if (t.TargetKind == GraphTarget::Kind::Name && t.Book.empty()) {
        // The sheet's own name first, then the workbook's.
        const std::string scope = folded(t.Sheet.empty() ? f.Sheet : t.Sheet);
        const std::string own = scope + "!" + folded(t.Name);
        const std::string key = FNames.count(own) ? own : "!" + folded(t.Name);
        if (names.count(key)) return true;
      }
    }
    return false;
  }

  std::vector<GraphFormula> FFormulas;
  std::vector<std::string> FSheets;
  std::set<std::string> FNames;
};

TEST(GraphTest, DependentsEqualABruteForceWalk) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(GRAPH_FIXTURES)) {
    if (entry.path().extension() == ".xlsx") files.push_back(entry.path().string());
  }
  for (const char* name : {"formulas.xlsx", "formulas.ods", "shared.xlsx", "libreoffice.xlsx", "legacy.xls"}) {
    files.push_back(std::string(WORKBOOK_FIXTURES) + "/" + name);
  }
  // The public real workbooks beside the project, when they are there.
  for (const char* name : {"formula_stress_test.xlsx", "formula_stress_test.xlsb", "formula_stress_test.ods",
                           "poi-62815.xlsb", "poi-MatrixFormulaEvalTestData.xlsx"}) {
    const std::string path = std::string(SHARED_WORKBOOKS) + "/" + name;
    if (std::filesystem::exists(path)) files.push_back(path);
    else std::printf("%s is not there: not compared\n", path.c_str());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    const Graph graph = readGraph(file);
    const BruteForce brute(file);
    // A sample of points: every fourth cell the graph knows and, beside
    // each, the cell below it (often one the graph does not know).
    std::vector<Point> sample;
    for (std::uint32_t node = 0; node < graph.NodeCount(); node += 4) {
      const GraphNode& n = graph.Node(node);
      if (n.Kind != NodeKind::Cell || n.Has(kExternal) || n.Has(kMissingSheet)) continue;
      const std::string& sheet = graph.Sheets()[n.Sheet].Name;
      sample.push_back({sheet, n.Top, n.Left});
      if (n.Top < kMaxRows) sample.push_back({sheet, n.Top + 1, n.Left});
    }
    ASSERT_FALSE(sample.empty()) << file;
    for (const Point& p : sample) {
      GraphTarget start;
      start.Sheet = p.Sheet;
      start.Top = start.Bottom = p.Row;
      start.Left = start.Right = p.Column;
      const QueryResult result = graph.Dependents(graph.Locate(start, true));
      std::vector<std::uint32_t> nodes;
      for (const Reached& r : result.Nodes) nodes.push_back(r.Node);
      EXPECT_EQ(sorted(graph, nodes), brute.Dependents(p))
          << file << " dependents of " << AreaText("", p.Sheet, p.Row, p.Column, p.Row, p.Column);
    }
  }
}

// ------------------------------------------------------------- bad input

GraphFormula cell(std::uint32_t row, std::uint32_t column, std::vector<GraphTarget> targets) {
  GraphFormula f;
  f.Sheet = "S";
  f.Row = row;
  f.Column = column;
  f.Targets = std::move(targets);
  return f;
}

GraphTarget area(std::uint32_t top, std::uint32_t left, std::uint32_t bottom, std::uint32_t right) {
  GraphTarget t;
  t.Top = top;
  t.Left = left;
  t.Bottom = bottom;
  t.Right = right;
  return t;
}

// A graph of only what may depend on the starts answers their dependents
// as the whole graph does: chains that run up the sheet (one pass a link,
// and past a few the whole graph), ranges, names, dynamic references, and
// formulas that depend on nothing asked.
TEST(GraphTest, TheGraphReachingTheStartsGivesTheirDependents) {
  std::vector<GraphFormula> formulas;
  const auto link = [&](std::uint32_t row, std::uint32_t column, GraphTarget target) {
    formulas.push_back(cell(row, column, {target}));
  };
  link(5, 2, area(1, 1, 1, 1));
  for (std::uint32_t row = 4; row >= 1; --row) link(row, 2, area(row + 1, 2, row + 1, 2));  // B1 <- ... <- B5 <- A1
  link(1, 3, area(1, 1, 10, 1));
  GraphTarget rate;
  rate.TargetKind = GraphTarget::Kind::Name;
  rate.Name = "Rate";
  link(1, 4, rate);
  GraphFormula name;
  name.SourceKind = GraphFormula::Kind::Name;
  name.Name = "RATE";
  GraphTarget a2 = area(2, 1, 2, 1);
  a2.Sheet = "S";
  name.Targets = {a2};
  formulas.push_back(name);
  link(1, 5, area(2, 5, 2, 5));
  link(2, 5, area(9, 26, 9, 26));
  GraphTarget dynamic;
  dynamic.TargetKind = GraphTarget::Kind::Dynamic;
  dynamic.Name = "INDIRECT";
  link(1, 6, dynamic);
  link(20, 7, area(3, 1, 3, 1));
  for (std::uint32_t row = 19; row >= 1; --row) link(row, 7, area(row + 1, 7, row + 1, 7));  // too long to prune
  const auto build = [&](std::optional<GraphTarget> start) {
    GraphBuilder builder;
    builder.SetSheets({"S"});
    for (const GraphFormula& f : formulas) builder.Add(f);
    if (!start) return builder.Build();
    return builder.BuildReaching(std::span<const GraphTarget>(&*start, 1));
  };
  const Graph whole = build(std::nullopt);
  for (const auto& [row, column] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {1, 1}, {2, 1}, {3, 1}, {4, 1}, {2, 5}, {9, 26}, {5, 2}, {10, 7}, {30, 30}}) {
    GraphTarget start = area(row, column, row, column);
    start.Sheet = "S";
    const Graph part = build(start);
    const auto dependents = [&](const Graph& g) {
      std::vector<std::uint32_t> nodes;
      for (const Reached& r : g.Dependents(g.Locate(start, true)).Nodes) nodes.push_back(r.Node);
      return sorted(g, nodes);
    };
    EXPECT_EQ(dependents(part), dependents(whole)) << row << "," << column;
    EXPECT_EQ(part.Locate(start, true).size(), whole.Locate(start, true).size()) << row << "," << column;
  }
  GraphTarget a1 = area(1, 1, 1, 1);
  a1.Sheet = "S";
  EXPECT_LT(build(a1).NodeCount(), whole.NodeCount());  // the column of G and E left out
}

TEST(GraphTest, AMillionCellChainNeedsNoDeepStack) {
  constexpr std::uint32_t n = 1000000;
  GraphBuilder builder;
  builder.SetSheets({"S"});
  for (std::uint32_t row = 2; row <= n; ++row) builder.Add(cell(row, 1, {area(row - 1, 1, row - 1, 1)}));
  Graph graph = builder.Build();
  EXPECT_TRUE(graph.Cycles().empty());
  const auto chains = graph.LongestChains(1);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].size(), n - 1);
  EXPECT_EQ(graph.Label(chains[0].front()), "S!A2");
  EXPECT_EQ(graph.Label(chains[0].back()), "S!A1000000");
  const auto start = graph.Locate(*ParseReference("S!A1"), true);
  QueryLimits limits;
  limits.MaxNodes = 10;
  const QueryResult some = graph.Dependents(start, limits);
  EXPECT_EQ(some.Nodes.size(), 10u);
  EXPECT_TRUE(some.Truncated);
  EXPECT_EQ(graph.Dependents(start).Nodes.back().Depth, n - 1);

  // Closed into a ring, it is one cycle of a million cells.
  builder.SetSheets({"S"});
  for (std::uint32_t row = 2; row <= n; ++row) builder.Add(cell(row, 1, {area(row - 1, 1, row - 1, 1)}));
  builder.Add(cell(1, 1, {area(n, 1, n, 1)}));
  graph = builder.Build();
  const auto cycles = graph.Cycles();
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].size(), n);
}

TEST(GraphTest, GrowingRangesCostNoSquare) {
  // G2 = SUM(D$2:D2), G3 = SUM(D$2:D3), ... each reading the D cells above
  // and the G before it: the running-total shape of real models.
  constexpr std::uint32_t n = 20000;
  GraphBuilder builder;
  builder.SetSheets({"S"});
  for (std::uint32_t row = 2; row <= n; ++row) {
    builder.Add(cell(row, 4, {area(row, 2, row, 2)}));                    // D = B
    builder.Add(cell(row, 7, {area(2, 4, row, 4), area(row - 1, 7, row - 1, 7)}));  // G = SUM(D$2:D) + G above
  }
  const Graph graph = builder.Build();
  const auto dependents = graph.Dependents(graph.Locate(*ParseReference("S!B2"), true));
  EXPECT_EQ(dependents.Nodes.size(), 1 + (n - 1));  // D2 and every G
  EXPECT_TRUE(graph.Cycles().empty());
  EXPECT_EQ(graph.LongestChains(1).at(0).size(), n);  // D2, then G2 .. Gn
}

TEST(GraphTest, BadReferencesGiveAGraph) {
  GraphBuilder builder;
  builder.SetSheets({"S", "T"});
  GraphTarget reversed = area(50, 9, 3, 2);  // corners given the wrong way round
  GraphTarget outside = area(0, 0, 5000000, 99999);
  GraphTarget span = area(1, 1, 1, 1);
  span.Sheet = "T";
  span.LastSheet = "Gone";
  GraphTarget self = area(1, 1, 1, 1);
  GraphTarget name;
  name.TargetKind = GraphTarget::Kind::Name;
  name.Name = "Me";
  builder.Add(cell(1, 1, {reversed, outside, span, self, name}));
  GraphFormula me;
  me.SourceKind = GraphFormula::Kind::Name;
  me.Name = "me";
  me.Targets = {name};  // a name that is itself
  builder.Add(me);
  const Graph graph = builder.Build();
  EXPECT_EQ(ask(graph, false, "S!A1", 1), (Labels{"'T:Gone'!A1", "S!1:1048576", "S!B3:I50", "me"}));
  // The start is no precedent of itself, even when it reads itself.
  EXPECT_EQ(ask(graph, true, "S!A1", all), Labels{});
  EXPECT_EQ(ask(graph, true, "Me", all), (Labels{"S!A1"}));
  EXPECT_EQ(graph.Cycles().size(), 2u);  // A1 and itself, the name and itself
}

// ------------------------------------------------- hostile shapes, bounded

Labels dependentsOf(const Graph& graph, const std::string& ref, std::uint32_t depth = 0xFFFFFFFFu) {
  QueryLimits limits;
  limits.MaxDepth = depth;
  std::vector<std::uint32_t> nodes;
  for (const Reached& r : graph.Dependents(graph.Locate(*ParseReference(ref), true), limits).Nodes) nodes.push_back(r.Node);
  return sorted(graph, nodes);
}

TEST(GraphTest, ASpanOfSheetsIsOneNode) {
  // 20,000 formulas =SUM(S1:S1000!B1): as many nodes and edges as formulas,
  // not formulas times sheets; S5!B1 reads one of them back, a cycle.
  std::vector<std::string> sheets;
  for (int i = 1; i <= 1000; ++i) sheets.push_back("S" + std::to_string(i));
  sheets.push_back("F");
  GraphBuilder builder;
  builder.SetSheets(sheets);
  GraphTarget span = area(1, 2, 1, 2);
  span.Sheet = "S1";
  span.LastSheet = "S1000";
  for (std::uint32_t row = 1; row <= 20000; ++row) {
    GraphFormula f = cell(row, 1, {span});
    f.Sheet = "F";
    builder.Add(f);
  }
  GraphFormula back = cell(1, 2, {area(1, 1, 1, 1)});
  back.Sheet = "S5";
  back.Targets[0].Sheet = "F";
  builder.Add(back);
  const Graph graph = builder.Build();
  EXPECT_LE(graph.NodeCount(), 20000u + 3);
  EXPECT_EQ(graph.EdgeCount(), 20000u + 1);
  const Labels some = dependentsOf(graph, "S7!B1", 1);
  EXPECT_EQ(some.size(), 20000u);
  EXPECT_EQ(dependentsOf(graph, "S7!B2", 1), Labels{});
  const auto cycles = graph.Cycles();
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(sorted(graph, cycles[0]), (Labels{"'S5'!B1", "F!A1"}));
  std::vector<std::uint32_t> targets;
  std::vector<bool> dynamic;
  graph.DirectPrecedents(graph.SourceNode(0), targets, dynamic);
  EXPECT_EQ(sorted(graph, targets), Labels{"'S1:S1000'!B1"});
  EXPECT_EQ(sorted(graph, graph.CellsInside(targets[0])), Labels{"'S5'!B1"});
}

TEST(GraphTest, WideRangesLinkThroughTheirRows) {
  // A row of 16,384 formula cells under 2,000 ranges as wide as the sheet:
  // every range reaches the row's cells, through the row's own tree.
  GraphBuilder builder;
  builder.SetSheets({"S", "T"});
  for (std::uint32_t column = 1; column <= kMaxColumns; ++column) builder.Add(cell(1, column, {}));
  for (std::uint32_t row = 1; row <= 2000; ++row) {
    GraphFormula f = cell(row, 1, {area(1, 1, row, kMaxColumns)});
    f.Sheet = "T";
    f.Targets[0].Sheet = "S";
    builder.Add(f);
  }
  // A million whole rows under it that hold no cell: nothing to walk.
  for (std::uint32_t row = 2; row <= 1000001; ++row) {
    GraphFormula f = cell(row, 2, {area(row, 1, row, kMaxColumns)});
    f.Sheet = "T";
    f.Targets[0].Sheet = "S";
    builder.Add(f);
  }
  const Graph graph = builder.Build();
  for (const std::string& warning : graph.Warnings()) EXPECT_EQ(warning.find("too wide"), std::string::npos) << warning;
  EXPECT_EQ(dependentsOf(graph, "S!XFD1", 1).size(), 2000u);
  EXPECT_EQ(dependentsOf(graph, "S!C5000"), Labels{"T!B5000"});  // its row's formula alone
}

// The sheet size decides what is a cell: IW1 is a name in a .xls workbook.
TEST(GraphTest, ReferencesReadWithTheWorkbooksSheetSize) {
  FormulaRecord record;
  record.Sheet = "S";
  record.Cell = "A1";
  record.Formula = u"=IW1+IV65536+A65537";
  const auto read = [&](Limits bounds) {
    std::vector<std::string> out;
    for (const GraphTarget& t : GraphFormulaOf(record, bounds).Targets) {
      out.push_back(t.TargetKind == GraphTarget::Kind::Name ? "name " + t.Name
                                                              : AreaText("", "", t.Top, t.Left, t.Bottom, t.Right));
    }
    return out;
  };
  EXPECT_EQ(read(Limits::Biff8()), (std::vector<std::string>{"name IW1", "IV65536", "name A65537"}));
  EXPECT_EQ(read(Limits::Excel()), (std::vector<std::string>{"IW1", "IV65536", "A65537"}));
  EXPECT_EQ(ParseReference("IW1", Limits::Biff8())->TargetKind, GraphTarget::Kind::Name);
  EXPECT_EQ(ParseReference("IW1")->TargetKind, GraphTarget::Kind::Area);
}

// A rule reads its relative references at every cell it applies to; an
// array formula stands at every cell of its block.
TEST(GraphTest, RulesAndArraysCoverTheirRanges) {
  struct Case {
    const char* Range;
    const char16_t* Formula;
    std::vector<std::string> Reads;
  };
  const std::vector<Case> cases = {
      {"A1:A5", u"=A1>0", {"A1:A5"}},
      {"A1:A5", u"=$A$1>0", {"A1"}},
      {"A1:A5", u"=B$1>0", {"B1"}},
      {"A1:A5", u"=$B1>0", {"B1:B5"}},
      {"B2:C3", u"=A1", {"A1:B2"}},
      {"A1:A5 C1:C2", u"=A1", {"A1:A5", "C1:C2"}},
      {"A2:A5", u"=SUM(A$1:A1)", {"A1:A4"}},
      {"A1:A5", u"=B:B", {"B:B"}},
      {"A3:A5", u"=A1", {"A1:A3"}},
  };
  for (const Case& c : cases) {
    FormulaRecord record;
    record.Kind = ftok::workbook::FormulaKind::ConditionalFormat;
    record.Sheet = "S";
    record.Range = c.Range;
    record.Formula = c.Formula;
    std::vector<std::string> reads;
    for (const GraphTarget& t : GraphFormulaOf(record).Targets) reads.push_back(AreaText("", "", t.Top, t.Left, t.Bottom, t.Right));
    EXPECT_EQ(reads, c.Reads) << c.Range << " " << ftok::ToUtf8(c.Formula);
  }
  // A long formula over many areas stays in proportion to its text.
  FormulaRecord wide;
  wide.Kind = ftok::workbook::FormulaKind::DataValidation;
  wide.Sheet = "S";
  wide.Range = "A1:A5 C1:C5 E1 G1 I1 K1";
  wide.Formula = u"=B1";
  for (int i = 0; i < 3000; ++i) wide.Formula += u"+B1";
  const std::size_t targets = GraphFormulaOf(wide).Targets.size();
  EXPECT_GE(targets, 3001u);
  EXPECT_LE(targets, 3001u + 4096u);
  FormulaRecord array;
  array.Kind = ftok::workbook::FormulaKind::Array;
  array.Sheet = "S";
  array.Cell = "E1";
  array.Range = "E1:E3";
  array.Formula = u"=A1:A3*2";
  GraphBuilder builder;
  builder.SetSheets({"S"});
  builder.Add(GraphFormulaOf(array));
  const Graph graph = builder.Build();
  EXPECT_EQ(dependentsOf(graph, "S!A2"), (Labels{"S!E1", "S!E2", "S!E3"}));
}

// LET's names and a LAMBDA's parameters are no defined names; every other
// name in their bodies is, and the same name past their scope again.
TEST(GraphTest, NamesInLetAndLambdaBodiesAreDefinedNames) {
  const auto names = [](const char* text) {
    ftok::workbook::FormulaRecord record;
    record.Sheet = "S";
    record.Cell = "A1";
    record.Formula = *ftok::FromUtf8(text);
    std::vector<std::string> out;
    for (const auto& t : GraphFormulaOf(record).Targets) {
      if (t.TargetKind == GraphTarget::Kind::Name) out.push_back(t.Name);
    }
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names("=LET(x,1,x+Rate)"), Names{"Rate"});
  EXPECT_EQ(names("=LET(x,1,y,2,x+y+Rate)"), Names{"Rate"});
  EXPECT_EQ(names("=LAMBDA(p,p+Rate)(1)"), Names{"Rate"});
  EXPECT_EQ(names("=LET(x,1,x)+x"), Names{"x"});
  EXPECT_EQ(names("=Q"), Names{"Q"});  // too short for tokens, still read
}

}  // namespace

// [0]!Name is the workbook's own name where the sheet has one of that
// spelling: the two are separate precedents, not one name read twice.
TEST(GraphTest, AShadowedWorkbookNameStaysItsOwn) {
  const auto record = [](ftok::workbook::FormulaKind kind, const char* sheet, const char* where, const char16_t* text) {
    FormulaRecord r;
    r.Kind = kind;
    r.Sheet = sheet;
    (kind == ftok::workbook::FormulaKind::Name ? r.Name : r.Cell) = where;
    r.Formula = text;
    return r;
  };
  GraphBuilder builder;
  builder.SetSheets({"S"});
  builder.Add(GraphFormulaOf(record(ftok::workbook::FormulaKind::Name, "", "SHEETjs", u"=5")));
  builder.Add(GraphFormulaOf(record(ftok::workbook::FormulaKind::Name, "S", "SHEETjs", u"=7")));
  builder.Add(GraphFormulaOf(record(ftok::workbook::FormulaKind::Cell, "S", "A1", u"=[0]!SHEETjs-SHEETjs")));
  const Graph graph = builder.Build();
  const Labels read = ask(graph, false, "S!A1", 1);
  ASSERT_EQ(read, (Labels{"S!SHEETjs", "SHEETjs"}));
  for (const std::string& warning : graph.Warnings()) EXPECT_EQ(warning.find("not defined"), std::string::npos) << warning;
}
