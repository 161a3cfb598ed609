// Fuzz target: any formulas in, a graph out whose queries end and stay inside it.
//
// Input: records of bytes. Each formula takes a kind byte (cell, name or
// rule), a sheet byte (four sheets the workbook has, two it does not), row
// and column bytes, and a count of targets; each target takes a kind byte
// (area, name, #REF!, INDIRECT, a table; dynamic and position-only as flags), sheet
// and last-sheet bytes, and four corner bytes, scaled so that small cells,
// whole columns and the sheet's far edge all occur; a cell whose kind byte
// has its top bit set is an array formula, two more bytes giving its block.
// Names come from a small set, so they meet, refer to each other and form
// cycles.
//
// An input starting with "=" is formula texts instead, one per line, each a
// cell record of its own (the fourth a defined name, the fifth an array
// formula, the seventh a rule), read through GraphFormulaOf as a workbook's
// records are, every other one with the .xls sheet size: any text gives
// targets the graph takes.
//
// Every chain the graph reports is a path of its edges: each formula on it
// is a direct precedent of the next.

#include <ftok/Graph.h>
#include <ftok/GraphReader.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace ftok::analysis;

constexpr const char* kSheets[] = {"", "S1", "S2", "S 3", "S4", "Gone", "s1"};
constexpr const char* kNames[] = {"A", "b", "Rate", "a", "X1"};

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  bool Empty() const { return FPos >= FSize; }
  std::uint8_t Next() { return FPos < FSize ? FData[FPos++] : 0; }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

// Small numbers mostly; 0 and the sheet's limits sometimes.
std::uint32_t coordinate(std::uint8_t byte, std::uint32_t limit) {
  if (byte == 255) return limit;
  if (byte == 254) return limit + 7;  // past the edge: clamped
  return byte % 40;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Formula texts, one per line, as records of a workbook.
void addTexts(GraphBuilder& builder, std::string_view text) {
  std::size_t line = 0;
  while (!text.empty() && line < 512) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    ftok::workbook::FormulaRecord record;
    record.Kind = line % 7 == 6   ? ftok::workbook::FormulaKind::ConditionalFormat
                  : line % 4 == 3 ? ftok::workbook::FormulaKind::Name
                  : line % 5 == 4 ? ftok::workbook::FormulaKind::Array
                                  : ftok::workbook::FormulaKind::Cell;
    record.Sheet = kSheets[line % std::size(kSheets)];
    record.Cell = "A" + std::to_string(line + 1);
    record.Name = kNames[line % std::size(kNames)];
    record.Range = record.Kind == ftok::workbook::FormulaKind::Array ? "A" + std::to_string(line + 1) + ":C" + std::to_string(line + 3)
                   : line % 2 == 0                                   ? "B1:B9"
                                                                     : "C3:D9 A1 XFD1048576";
    ftok::AppendUtf16Replacing(record.Formula, text.substr(0, end));
    builder.Add(GraphFormulaOf(record, line % 2 == 0 ? Limits::Excel() : Limits::Biff8()));
    text.remove_prefix(std::min(end + 1, text.size()));
    ++line;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  GraphBuilder builder;
  builder.SetSheets({"S1", "S2", "S 3", "S4"});
  std::size_t formulas = 0;
  if (size > 0 && data[0] == '=') {
    addTexts(builder, std::string_view(reinterpret_cast<const char*>(data), size));
    in = Bytes(data, 0);
  }
  while (!in.Empty() && formulas < 4096) {
    GraphFormula f;
    const std::uint8_t kind = in.Next();
    f.SourceKind = kind % 3 == 0 ? GraphFormula::Kind::Cell : kind % 3 == 1 ? GraphFormula::Kind::Name : GraphFormula::Kind::Rule;
    f.Sheet = kSheets[in.Next() % std::size(kSheets)];
    f.Row = coordinate(in.Next(), kMaxRows);
    f.Column = coordinate(in.Next(), kMaxColumns);
    f.Name = kNames[kind / 3 % std::size(kNames)];
    f.Range = "A1:B2";
    if (kind & 0x80) {
      f.LastRow = f.Row + in.Next() % 8;
      f.LastColumn = f.Column + in.Next() % 8;
    }
    for (std::uint8_t count = in.Next() % 6; count > 0 && !in.Empty(); --count) {
      GraphTarget t;
      const std::uint8_t flags = in.Next();
      t.TargetKind = static_cast<GraphTarget::Kind>(flags % 5);
      t.Dynamic = (flags & 0x10) != 0;
      t.PositionOnly = (flags & 0x20) != 0;
      t.Sheet = kSheets[in.Next() % std::size(kSheets)];
      if (flags & 0x40) t.LastSheet = kSheets[in.Next() % std::size(kSheets)];
      if (flags & 0x80) t.Book = "Other.xlsx";
      t.Top = coordinate(in.Next(), kMaxRows);
      t.Left = coordinate(in.Next(), kMaxColumns);
      t.Bottom = coordinate(in.Next(), kMaxRows);
      t.Right = coordinate(in.Next(), kMaxColumns);
      t.Name = kNames[flags / 4 % std::size(kNames)];
      f.Targets.push_back(t);
    }
    builder.Add(f);
    ++formulas;
  }
  const Graph graph = builder.Build();
  const auto n = static_cast<std::uint32_t>(graph.NodeCount());
  for (std::uint32_t node = 0; node < n; ++node) check(!graph.Label(node).empty());
  for (const auto& cycle : graph.Cycles()) {
    check(!cycle.empty());
    for (const std::uint32_t node : cycle) check(node < n && graph.Node(node).Has(kFormula));
  }
  for (const auto& chain : graph.LongestChains(3)) {
    for (const std::uint32_t node : chain) check(node < n && graph.Node(node).Has(kFormula));
    QueryLimits direct;
    direct.MaxDepth = 1;
    for (std::size_t i = 1; i < chain.size(); ++i) {
      const std::uint32_t reader = chain[i];
      bool linked = false;
      for (const Reached& r : graph.Precedents({&reader, 1}, direct).Nodes) linked |= r.Node == chain[i - 1];
      check(linked);
    }
  }
  for (const std::uint32_t node : graph.Outputs()) check(node < n);
  for (const std::uint32_t node : graph.Constants()) check(node < n);
  // Queries from every sheet's corner, a whole column and each name: each
  // ends, reports nodes of the graph once each, breadth first.
  QueryLimits limits;
  limits.MaxNodes = 5000;
  for (const char* sheet : kSheets) {
    for (const bool dependents : {false, true}) {
      GraphTarget start;
      start.Sheet = sheet;
      start.Bottom = dependents ? kMaxRows : 3;
      const auto nodes = graph.Locate(start, dependents);
      const QueryResult result = dependents ? graph.Dependents(nodes, limits) : graph.Precedents(nodes, limits);
      std::uint32_t depth = 1;
      for (const Reached& r : result.Nodes) {
        check(r.Node < n && r.Depth >= depth);
        depth = r.Depth;
      }
      check(result.Nodes.size() <= limits.MaxNodes);
    }
  }
  for (const char* name : kNames) {
    GraphTarget start;
    start.TargetKind = GraphTarget::Kind::Name;
    start.Name = name;
    QueryLimits shallow;
    shallow.MaxDepth = 2;
    for (const Reached& r : graph.Dependents(graph.Locate(start, true), shallow).Nodes) check(r.Depth <= 2);
  }
  return 0;
}
