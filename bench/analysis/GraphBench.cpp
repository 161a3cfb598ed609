// The dependency graph of a large workbook: reading it, reading it into a
// graph, building the graph alone from formulas already read, and asking
// it. The workbook is bench/workbook/make_workbook.py's (1,000,000 formulas
// by default):
//
//   bench/workbook/make_workbook.py /tmp/graph-bench-1m.xlsx
//   FTOK_GRAPH_WORKBOOK=/tmp/graph-bench-1m.xlsx build-bench/bin/graph_bench
//
// ReadAndBuild minus Read is what the graph costs beyond reading; Build is
// the graph alone (references already taken from the formulas).

#include <ftok/Graph.h>
#include <ftok/GraphReader.h>
#include <ftok/Workbook.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ftok::analysis;

std::string workbookPath() {
  const char* path = std::getenv("FTOK_GRAPH_WORKBOOK");
  return path ? path : "/tmp/graph-bench-1m.xlsx";
}

bool haveWorkbook(benchmark::State& state) {
  try {
    ftok::workbook::WorkbookReader reader(workbookPath());
    return true;
  } catch (const std::exception& e) {
    state.SkipWithError(("no workbook at " + workbookPath() + " (bench/workbook/make_workbook.py makes one)").c_str());
    return false;
  }
}

// The formulas, read once and kept for the benchmarks that start from them.
const std::vector<GraphFormula>& formulas(std::vector<std::string>& sheets) {
  static std::vector<GraphFormula> kept;
  static std::vector<std::string> keptSheets;
  if (kept.empty()) {
    ftok::workbook::WorkbookReader reader(workbookPath());
    ftok::workbook::FormulaRecord record;
    while (reader.Next(record)) kept.push_back(GraphFormulaOf(record));
    for (const auto& sheet : reader.Sheets()) keptSheets.push_back(sheet.Name);
  }
  sheets = keptSheets;
  return kept;
}

const Graph& builtGraph() {
  static std::unique_ptr<Graph> graph;
  if (!graph) {
    ftok::workbook::WorkbookReader reader(workbookPath());
    std::vector<ftok::workbook::PartError> errors;
    graph = std::make_unique<Graph>(ReadGraph(reader, errors));
  }
  return *graph;
}

void Read(benchmark::State& state) {
  if (!haveWorkbook(state)) return;
  std::size_t count = 0;
  for (auto _ : state) {
    ftok::workbook::WorkbookReader reader(workbookPath());
    ftok::workbook::FormulaRecord record;
    count = 0;
    while (reader.Next(record)) ++count;
  }
  state.counters["formulas"] = static_cast<double>(count);
}

void ReadAndBuild(benchmark::State& state) {
  if (!haveWorkbook(state)) return;
  std::size_t nodes = 0;
  for (auto _ : state) {
    ftok::workbook::WorkbookReader reader(workbookPath());
    std::vector<ftok::workbook::PartError> errors;
    nodes = ReadGraph(reader, errors).NodeCount();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}

void Build(benchmark::State& state) {
  if (!haveWorkbook(state)) return;
  std::vector<std::string> sheets;
  const auto& all = formulas(sheets);
  std::size_t edges = 0;
  for (auto _ : state) {
    GraphBuilder builder;
    builder.SetSheets(sheets);
    for (const GraphFormula& f : all) builder.Add(f);
    edges = builder.Build().EdgeCount();
  }
  state.counters["formulas"] = static_cast<double>(all.size());
  state.counters["edges"] = static_cast<double>(edges);
}

// Transitive dependents: of one input cell (a handful of formulas), and of
// the rate in P1 that every row reads (a few hundred thousand).
void Dependents(benchmark::State& state, const char* ref) {
  if (!haveWorkbook(state)) return;
  const Graph& graph = builtGraph();
  std::size_t reached = 0;
  for (auto _ : state) {
    const auto start = graph.Locate(*ParseReference(ref), true);
    reached = graph.Dependents(start).Nodes.size();
  }
  state.counters["reached"] = static_cast<double>(reached);
}

void Cycles(benchmark::State& state) {
  if (!haveWorkbook(state)) return;
  const Graph& graph = builtGraph();
  for (auto _ : state) benchmark::DoNotOptimize(graph.Cycles());
}

void LongestChain(benchmark::State& state) {
  if (!haveWorkbook(state)) return;
  const Graph& graph = builtGraph();
  std::size_t length = 0;
  for (auto _ : state) length = graph.LongestChains(1).at(0).size();
  state.counters["length"] = static_cast<double>(length);
}

}  // namespace

// Hostile shapes, made here: 20,000 formulas =SUM(S1:S1000!B1) over 1,000
// sheets (one span node), and a row of 16,384 formula cells under 2,000
// ranges as wide as the sheet and a million whole rows (row trees: a few
// edges a range, and nothing to walk for the rows that hold no cell).
GraphFormula at(const std::string& sheet, std::uint32_t row, std::uint32_t column, std::vector<GraphTarget> targets) {
  GraphFormula f;
  f.Sheet = sheet;
  f.Row = row;
  f.Column = column;
  f.Targets = std::move(targets);
  return f;
}

GraphTarget rect(const std::string& sheet, std::uint32_t top, std::uint32_t left, std::uint32_t bottom,
                 std::uint32_t right) {
  GraphTarget t;
  t.Sheet = sheet;
  t.Top = top;
  t.Left = left;
  t.Bottom = bottom;
  t.Right = right;
  return t;
}

void SpanOfSheets(benchmark::State& state) {
  for (auto _ : state) {
    GraphBuilder builder;
    std::vector<std::string> sheets{"F"};
    for (int i = 1; i <= 1000; ++i) sheets.push_back("S" + std::to_string(i));
    builder.SetSheets(sheets);
    GraphTarget span = rect("S1", 1, 2, 1, 2);
    span.LastSheet = "S1000";
    for (std::uint32_t row = 1; row <= 20000; ++row) builder.Add(at("F", row, 1, {span}));
    benchmark::DoNotOptimize(builder.Build().NodeCount());
  }
}

void WideRangesOverARow(benchmark::State& state) {
  for (auto _ : state) {
    GraphBuilder builder;
    builder.SetSheets({"S", "T"});
    for (std::uint32_t column = 1; column <= kMaxColumns; ++column) builder.Add(at("S", 1, column, {}));
    for (std::uint32_t row = 1; row <= 2000; ++row) builder.Add(at("T", row, 1, {rect("S", 1, 1, row, kMaxColumns)}));
    for (std::uint32_t row = 2; row <= 1000001; ++row) builder.Add(at("T", row, 2, {rect("S", row, 1, row, kMaxColumns)}));
    benchmark::DoNotOptimize(builder.Build().NodeCount());
  }
}

BENCHMARK(SpanOfSheets)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(WideRangesOverARow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Read)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ReadAndBuild)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Build)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Dependents, input_cell, "Sheet1!B5000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Dependents, rate_every_row_reads, "Sheet1!P1")->Unit(benchmark::kMillisecond);
BENCHMARK(Cycles)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LongestChain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
