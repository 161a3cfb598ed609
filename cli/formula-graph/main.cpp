// formula-graph: a workbook's dependency graph, whole or around one cell,
// range or name, as JSON Lines, Graphviz DOT or GraphML.

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <new>

#include <ftok/Graph.h>
#include <ftok/GraphReader.h>
#include <ftok/JsonRecord.h>
#include <ftok/Workbook.h>

#include "PasswordFile.h"
#include "ProgramInfo.h"
#include "WorkbookInput.h"
#include "Text.h"

using namespace ftok::analysis;
using ftok::cli::ReadPasswordFile;
using ftok::output::AppendJsonBytes;
using ftok::output::AppendJsonString;

namespace {

// Reads a workbook into a Graph and writes it, or the part a query reaches, in one of three
// formats. parseOptions checks the command line and run does the rest: it loads the graph, picks
// the nodes by query, by cycle or as a whole, and passes them on. JSON is written straight from
// the graph, while DOT and GraphML first go through drawing(), which settles the nodes and arrows
// to show. All output collects in one Writer that must be flushed by force at the end, and
// whatever was not read turns the exit status to 1 without stopping the output of the rest.
constexpr std::string_view kHelp = R"help(Usage: formula-graph [OPTIONS] FILE
Builds the dependency graph of a workbook (.xlsx, .xlsm, .xlsb, .xls, .ods
and kin): which cells, ranges and names each formula, defined name and
conditional-format or validation rule refers to.

Options:
  --format json|dot|graphml  json: JSON Lines (default); dot: Graphviz;
                             graphml: GraphML (Gephi, yEd, networkx)
  --precedents REF           what REF reads, directly and through others
  --dependents REF           what reads REF, directly and through others
  --depth N                  follow at most N steps (1: direct ones only)
  --limit N                  stop a query after N nodes (default 1000000)
  --cycles                   the circular references, each with its cells
  --password-file FILE       the password of an encrypted workbook: the first
                             line of FILE (default: the environment variable
                             FORMULA_TOKENIZE_PASSWORD; never on the command
                             line, where other users see it)
  -h, --help                 show this help and exit
  --version                  show the version and exit

REF is a cell, range or name as a formula writes it: A5, 'My Sheet'!B2:C9,
D:D, 3:5, Sheet1:Sheet3!A1, [Book.xlsx]Sheet1!A1, Rate, Sheet1!Rate. Without
a sheet, the workbook's first sheet is meant. FILE "-" reads the workbook
from standard input.

A range is one node: SUM(A1:A100000) is one edge, and the cells inside it
are found when asked about. References only calculation can tell (INDIRECT,
OFFSET's base, INDEX used as a reference, names built from them) are edges
marked "dynamic". Sheets, names and books the workbook does not have are
nodes of their own, marked "missing".

json, whole graph: one line per node, {"node", "kind" (cell, range, name,
  rule, dynamic, table, error), "formula" (true when it holds one), "missing"
  ("sheet" or "name"), "external", "precedents" (what its formula refers
  to), "dynamic" (those of them that are dynamic)}; then one {"warning"}
  line per thing that could not be followed and a {"summary"} line with the
  counts, cycles and the longest calculation chain.
json, query: one line per node reached, {"node", "kind", "depth",
  "dynamic"}, breadth first. --cycles: one {"cycle": [cells]} line each.
dot and graphml: arrows go from what is read to the formula that reads it
  (dashed or dynamic="true" when dynamic; "contains" from a cell to a range
  it lies in; in dot, cycles in red); for a query, the subgraph of what it
  reached, the start drawn bold.

Exit status: 0 when the workbook was read, 1 when it or a part of it could
not be read (reported as {"file", "part", "error", "reason"} in json, on
standard error otherwise; what was read is still shown) or a query names a
sheet the workbook does not have, 2 for a usage error or when memory ran out.
)help";

enum class Format { Json, Dot, GraphMl };

// Filled by parseOptions and only read afterwards. Once it has passed, at most one of precedents
// and dependents is set, and cycles is not combined with either; run relies on that when it picks
// its branch.
struct Options {
  ftok::workbook::ReadOptions read;
  Format format = Format::Json;
  std::string file;
  // Kept as text, not as a parsed reference, because the final reading depends on the sheet limits
  // of a workbook that is not open yet.
  std::optional<std::string> precedents, dependents;
  QueryLimits limits;
  bool cycles = false;
};

// Texts from outside (file names, arguments, sheet names) go to the terminal
// escaped, as formula-tokenize's table shows them.
std::string visible(std::string_view text) {
  std::string out;
  ftok::cli::AppendVisibleBytes(out, text);
  return out;
}

// The message is passed as an argument to %s, so a percent sign in a file or sheet name is printed
// and not taken for a format.
void say(const std::string& message) { std::fprintf(stderr, "formula-graph: %s\n", message.c_str()); }

int usageError(const std::string& message) { return ftok::cli::UsageError("formula-graph", message); }

// An empty result means go on; a value is the status to exit with, 0 after --help or --version.
// options may be partly filled when a value comes back, so it is to be used only after an empty
// result.
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  bool optionsEnd = false;
  bool passwordGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Arguments shorter than two characters are files, which lets "-" through as standard input.
    // An empty argument leaves options.file empty, so on its own it ends at "no workbook given".
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      if (!options.file.empty()) return usageError("one workbook at a time: '" + std::string(arg) + "'");
      options.file = arg;
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("formula-graph %s\n", FTOK_VERSION);
      return 0;
    } else if (arg == "--cycles") {
      options.cycles = true;
    } else {
      // Values come as "--depth=2" or "--depth 2". Only the first "=" splits, so a value may
      // contain more of them; without one, find gives npos and substr returns the whole argument
      // as the name.
      const std::size_t eq = arg.find('=');
      const std::string_view name = arg.substr(0, eq);
      if (name == "--password") {
        return usageError("a password is never given on the command line, where other users of the machine can "
                          "read it: use --password-file FILE or the environment variable FORMULA_TOKENIZE_PASSWORD");
      }
      // The name is checked before a value is fetched, so a mistyped option at the end of the line
      // is called unknown rather than short of a value.
      if (name != "--format" && name != "--precedents" && name != "--dependents" && name != "--depth" &&
          name != "--limit" && name != "--password-file") {
        return usageError("unknown option '" + std::string(arg) + "'");
      }
      std::string_view value;
      if (eq != std::string_view::npos) value = arg.substr(eq + 1);
      else if (i + 1 < argc) value = argv[++i];
      else return usageError("option '" + std::string(name) + "' needs a value");
      const auto badValue = [&] {
        return usageError("invalid value '" + std::string(value) + "' for '" + std::string(name) + "'");
      };
      if (name == "--format") {
        if (value == "json") options.format = Format::Json;
        else if (value == "dot") options.format = Format::Dot;
        else if (value == "graphml") options.format = Format::GraphMl;
        else return badValue();
      } else if (name == "--password-file") {
        if (!ReadPasswordFile(value, options.read.Password)) {
          return usageError("cannot read the password file '" + std::string(value) + "': " + std::strerror(errno));
        }
        passwordGiven = true;
      } else if (name == "--precedents" || name == "--dependents") {
        // Parsed here only to turn away bad text before the workbook is opened. run counts on this
        // check: it dereferences a second parse of the same text without testing it.
        if (!ParseReference(value)) {
          return usageError("'" + std::string(value) + "' is neither a cell, a range nor a name");
        }
        (name == "--precedents" ? options.precedents : options.dependents) = std::string(value);
      } else {
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The whole value must be a positive number: "12x" leaves characters over, "-1" and a
        // blank in front are no digits for an unsigned number, and one too large for 64 bits sets
        // the error.
        if (value.empty() || error != std::errc() || end != value.data() + value.size() || number == 0) return badValue();
        // Depths beyond 32 bits are cut to the largest value instead of wrapping: 5000000000
        // becomes 4294967295, where a plain cast would leave 705032704.
        if (name == "--depth") options.limits.MaxDepth = static_cast<std::uint32_t>(std::min<std::uint64_t>(number, 0xFFFFFFFFu));
        else options.limits.MaxNodes = number;
      }
    }
  }
  if (options.file.empty()) return usageError("no workbook given");
  // The environment variable is looked at only when no password file was given, so the file wins
  // wherever it stands on the command line.
  if (!passwordGiven) {
    if (const char* password = std::getenv("FORMULA_TOKENIZE_PASSWORD")) options.read.Password = password;
  }
  if (options.precedents && options.dependents) return usageError("'--precedents' and '--dependents' go one at a time");
  if (options.cycles && (options.precedents || options.dependents)) {
    return usageError("'--cycles' takes no '--precedents' or '--dependents'");
  }
  // 0xFFFFFFFF in MaxDepth is taken to mean that no --depth was given.
  if (options.limits.MaxDepth != 0xFFFFFFFFu && !options.precedents && !options.dependents) {
    return usageError("'--depth' applies to '--precedents' and '--dependents' only");
  }
  return std::nullopt;
}

// These words are part of the output, as "kind" in JSON and in GraphML, and the help text lists
// them; changing one changes what programs reading the output see. A value outside the enumeration
// gives an empty word.
std::string_view kindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::Cell: return "cell";
    case NodeKind::Range: return "range";
    case NodeKind::Name: return "name";
    case NodeKind::Rule: return "rule";
    case NodeKind::Dynamic: return "dynamic";
    case NodeKind::Error: return "error";
    case NodeKind::Table: return "table";
  }
  return "";
}

// Writes lines as they are made, in blocks.
class Writer {
 public:
  // Holds many finished lines at a time, not one. The writers append to it directly and call Flush
  // after a node or an arrow.
  std::string Line;
  // Does nothing until 65,536 bytes have gathered, unless forced. The last block is usually
  // smaller, so leaving without Flush(true) would lose it.
  void Flush(bool force = false) {
    if (!force && Line.size() < (1 << 16)) return;
    // A short write is remembered and the block dropped all the same, so the buffer does not grow
    // while output goes on failing; run asks Failed at the end.
    if (!Line.empty() && std::fwrite(Line.data(), 1, Line.size(), stdout) != Line.size()) FFailed = true;
    Line.clear();
  }
  bool Failed() const { return FFailed || std::ferror(stdout); }

 private:
  bool FFailed = false;
};

// Leaves the JSON object open: the caller adds its own fields and the closing brace. Flags that do
// not hold are left out rather than written as false, and a missing sheet is reported in
// preference to a missing name.
void appendNodeFields(std::string& out, const Graph& graph, std::uint32_t id) {
  const GraphNode& node = graph.Node(id);
  out += "{\"node\":";
  AppendJsonString(out, graph.Label(id));
  out += ",\"kind\":\"";
  out += kindName(node.Kind);
  out += '"';
  if (node.Has(kFormula)) out += ",\"formula\":true";
  if (node.Has(kMissingSheet)) out += ",\"missing\":\"sheet\"";
  else if (node.Has(kMissingName)) out += ",\"missing\":\"name\"";
  if (node.Has(kExternal)) out += ",\"external\":true";
}

// The nodes to draw and the arrows between them: from what is read to what reads it.
struct Drawing {
  // Node ids of the graph in ascending order, each once.
  std::vector<std::uint32_t> Nodes;
  struct Arrow {
    std::uint32_t From, To;
    // Contains marks an arrow from a cell to a range it lies in. Such an arrow stands for no
    // reference, so Dynamic is false on it.
    bool Dynamic, Contains;
  };
  std::vector<Arrow> Arrows;
};

// A null subset means the whole graph, while an empty one means nothing is drawn; the cycles query
// depends on that difference when there are no cycles. The subset may repeat nodes and come in any
// order, because it is turned into one flag per node first.
Drawing drawing(const Graph& graph, const std::vector<std::uint32_t>* subset) {
  Drawing out;
  std::vector<bool> in(graph.NodeCount(), subset == nullptr);
  if (subset) {
    for (const std::uint32_t node : *subset) in[node] = true;
  }
  for (std::uint32_t node = 0; node < graph.NodeCount(); ++node) {
    if (in[node]) out.Nodes.push_back(node);
  }
  std::vector<std::uint32_t> targets;
  std::vector<bool> dynamic;
  // Containment arrows are for looking at: a few per node drawn, so that the
  // drawing stays in proportion to the graph (2,000 ranges as wide as a row
  // of 16,384 cells would otherwise draw 32 million).
  std::size_t containBudget = std::min(std::size_t{1} << 22, 4 * out.Nodes.size() + 4096);
  for (const std::uint32_t node : out.Nodes) {
    // Fills two parallel lists: dynamic[i] tells about targets[i]. They are declared outside the
    // loop so that their memory can be used again for the next node.
    graph.DirectPrecedents(node, targets, dynamic);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // An arrow is kept only if both ends are drawn; otherwise it would name a node the output
      // does not declare, which Graphviz would then create without a label of its own.
      if (in[targets[i]]) out.Arrows.push_back({targets[i], node, dynamic[i], false});
    }
    // One budget serves all ranges, in order of node id, so early wide ranges can use up what
    // later ones would get. For 1,000 drawn nodes it is 4 * 1,000 + 4,096 = 8,096 arrows; the
    // ceiling of 4,194,304 is reached at 1,047,552 nodes.
    if (graph.Node(node).Kind == NodeKind::Range && containBudget > 0) {
      for (const std::uint32_t cell : graph.CellsInside(node)) {
        if (containBudget == 0) break;
        // Cells that are not drawn cost nothing from the budget.
        if (in[cell]) {
          out.Arrows.push_back({cell, node, false, true});
          --containBudget;
        }
      }
    }
  }
  return out;
}

// Text every reader of the file takes: each byte that is no part of valid
// UTF-8, and each character XML 1.0 has no place for (most control
// characters, the surrogates, U+FFFE and U+FFFF, which the reader decodes from
// _xFFFF_ escapes), made U+FFFD.
std::string wellFormed(std::string_view text) {
  std::string out;
  // A first guess only: a replaced byte grows from one to three.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 allows.
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') out += "\xEF\xBF\xBD";
      else out += text[i];
      ++i;
      continue;
    }
    // The first byte gives the length. 0 marks bytes that cannot start a character: continuation
    // bytes, C0 and C1, which could only begin overlong forms, and F5 upwards, which lie beyond
    // U+10FFFF.
    const std::size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // The length is checked against the end of the text before any following byte is read, so a
    // character cut off at the end is invalid rather than read past.
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && length > 2) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      // For four first bytes the second has a narrower range: E0 and F0 would otherwise allow
      // overlong forms, ED the surrogates, and F4 values above U+10FFFF.
      valid = !(b == 0xE0 && second < 0xA0) && !(b == 0xED && second >= 0xA0) && !(b == 0xF0 && second < 0x90) &&
              !(b == 0xF4 && second >= 0x90);
      // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
      if (valid && b == 0xEF && second == 0xBF && static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
        out += "\xEF\xBF\xBD";
        // Properly encoded, so its three bytes become one replacement, unlike a surrogate such as
        // ED A0 80, which fails the test above and becomes three.
        i += 3;
        continue;
      }
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so that a good character after a broken start survives: E2 41 42
      // becomes U+FFFD, then "AB".
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string dotQuoted(std::string_view label) {
  const std::string text = wellFormed(label);
  std::string out = "\"";
  for (const char c : text) {
    // The backslash has to be doubled because Graphviz reads escapes in labels, such as \N for the
    // node's name. A line feed becomes the escape \n on the next line, and a carriage return is
    // dropped, so a CR LF pair gives one line break.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') out += "\\n";
    else if (c != '\r') out += c;
  }
  return out + '"';
}

// marked holds the nodes a query started from, drawn with a thicker border; it is empty for the
// other drawings. The closing brace may still be in the buffer on return, so the caller has to
// flush.
void writeDot(Writer& w, const Graph& graph, const Drawing& d, const std::vector<std::uint32_t>& marked) {
  w.Line += "digraph workbook {\n  rankdir=LR;\n  node [fontname=\"Helvetica\", fontsize=10];\n"
            "  edge [fontname=\"Helvetica\", fontsize=9];\n";
  // Both maps serve as sets: only the presence of a key is asked. Cycles come from the whole
  // graph, so a node keeps its cycle colour even when the drawing shows only part of its cycle.
  std::unordered_map<std::uint32_t, bool> isMarked, inCycle;
  for (const std::uint32_t node : marked) isMarked[node] = true;
  for (const auto& cycle : graph.Cycles()) {
    for (const std::uint32_t node : cycle) inCycle[node] = true;
  }
  for (const std::uint32_t id : d.Nodes) {
    const GraphNode& node = graph.Node(id);
    std::string attributes;
    switch (node.Kind) {
      case NodeKind::Cell: attributes = node.Has(kFormula) ? "shape=box, style=filled, fillcolor=\"#dbe8f6\"" : "shape=box"; break;
      case NodeKind::Range: attributes = "shape=box3d"; break;
      case NodeKind::Name: attributes = "shape=ellipse, style=filled, fillcolor=\"#fff2cc\""; break;
      case NodeKind::Rule: attributes = "shape=hexagon"; break;
      case NodeKind::Dynamic: attributes = "shape=diamond, style=dashed"; break;
      case NodeKind::Error: attributes = "shape=octagon, color=red"; break;
      case NodeKind::Table: attributes = "shape=tab"; break;
    }
    // These come after the attributes of the kind on purpose: Graphviz uses the last value of a
    // repeated attribute, so an external formula cell changes from filled to dashed, and the
    // cycle's colour replaces the red of a missing name.
    if (node.Has(kMissingSheet) || node.Has(kMissingName)) attributes += ", color=red, fontcolor=red";
    if (node.Has(kExternal)) attributes += ", style=dashed";
    if (isMarked.count(id)) attributes += ", penwidth=2.5";
    if (inCycle.count(id)) attributes += ", color=\"#c0392b\", penwidth=2";
    // The name is "n" and the graph's node id, so the arrows below can refer to it without looking
    // anything up; labels need not be unique.
    w.Line += "  n" + std::to_string(id) + " [label=" + dotQuoted(graph.Label(id)) + ", " + attributes + "];\n";
    w.Flush();
  }
  for (const auto& arrow : d.Arrows) {
    w.Line += "  n" + std::to_string(arrow.From) + " -> n" + std::to_string(arrow.To);
    // The first case that fits decides, so a dynamic arrow inside a cycle is dashed and not red.
    // Red asks only that both ends lie in some cycle, which may be two different ones.
    if (arrow.Dynamic) w.Line += " [style=dashed, label=\"dynamic\"]";
    else if (arrow.Contains) w.Line += " [style=dotted, arrowhead=none]";
    else if (inCycle.count(arrow.From) && inCycle.count(arrow.To)) w.Line += " [color=\"#c0392b\"]";
    w.Line += ";\n";
    w.Flush();
  }
  w.Line += "}\n";
}

// Works in one pass, so the ampersand of an entity just written is not escaped again. The text is
// made well-formed first, since one forbidden character would make an XML reader refuse the whole
// file.
void appendXml(std::string& out, std::string_view text) {
  for (const char c : wellFormed(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// The keys at the top declare every data field used further down, so a new field needs its key
// there as well. The start of a query is not marked in this format.
void writeGraphMl(Writer& w, const Graph& graph, const Drawing& d) {
  w.Line +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
      "  <key id=\"label\" for=\"node\" attr.name=\"label\" attr.type=\"string\"/>\n"
      "  <key id=\"kind\" for=\"node\" attr.name=\"kind\" attr.type=\"string\"/>\n"
      "  <key id=\"formula\" for=\"node\" attr.name=\"formula\" attr.type=\"boolean\"/>\n"
      "  <key id=\"missing\" for=\"node\" attr.name=\"missing\" attr.type=\"string\"/>\n"
      "  <key id=\"external\" for=\"node\" attr.name=\"external\" attr.type=\"boolean\"/>\n"
      "  <key id=\"dynamic\" for=\"edge\" attr.name=\"dynamic\" attr.type=\"boolean\"/>\n"
      "  <key id=\"relation\" for=\"edge\" attr.name=\"relation\" attr.type=\"string\"/>\n"
      "  <graph id=\"workbook\" edgedefault=\"directed\">\n";
  for (const std::uint32_t id : d.Nodes) {
    const GraphNode& node = graph.Node(id);
    w.Line += "    <node id=\"n" + std::to_string(id) + "\"><data key=\"label\">";
    appendXml(w.Line, graph.Label(id));
    w.Line += "</data><data key=\"kind\">" + std::string(kindName(node.Kind)) + "</data>";
    // formula is written for each node, true or false, while missing and external appear only
    // where they apply.
    w.Line += std::string("<data key=\"formula\">") + (node.Has(kFormula) ? "true" : "false") + "</data>";
    if (node.Has(kMissingSheet)) w.Line += "<data key=\"missing\">sheet</data>";
    else if (node.Has(kMissingName)) w.Line += "<data key=\"missing\">name</data>";
    if (node.Has(kExternal)) w.Line += "<data key=\"external\">true</data>";
    w.Line += "</node>\n";
    w.Flush();
  }
  for (const auto& arrow : d.Arrows) {
    w.Line += "    <edge source=\"n" + std::to_string(arrow.From) + "\" target=\"n" + std::to_string(arrow.To) + "\">";
    // Both fields are written on each edge, so a reader can drop the "contains" edges and keep the
    // references alone.
    w.Line += std::string("<data key=\"dynamic\">") + (arrow.Dynamic ? "true" : "false") + "</data>";
    w.Line += std::string("<data key=\"relation\">") + (arrow.Contains ? "contains" : "reads") + "</data></edge>\n";
    w.Flush();
  }
  w.Line += "  </graph>\n</graphml>\n";
}

// Gives a JSON array in the order of nodes; an empty list gives [].
void appendLabels(std::string& out, const Graph& graph, const std::vector<std::uint32_t>& nodes) {
  out += '[';
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, graph.Label(nodes[i]));
  }
  out += ']';
}

// Writes the nodes in order of id, then the warnings, then one summary line, so a program can take
// the summary as the sign that the graph is complete.
void writeJsonGraph(Writer& w, const Graph& graph) {
  std::vector<std::uint32_t> targets, dynamicTargets;
  std::vector<bool> dynamic;
  for (std::uint32_t id = 0; id < graph.NodeCount(); ++id) {
    appendNodeFields(w.Line, graph, id);
    graph.DirectPrecedents(id, targets, dynamic);
    // A formula that refers to nothing still gets an empty "precedents", which tells it from a
    // node without a formula, where the field is left out.
    if (graph.Node(id).Has(kFormula)) {
      w.Line += ",\"precedents\":";
      appendLabels(w.Line, graph, targets);
      dynamicTargets.clear();
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (dynamic[i]) dynamicTargets.push_back(targets[i]);
      }
      // Here "dynamic" is a list of labels, a subset of "precedents", and absent when empty. In
      // the answer to a query the field of that name is true or false.
      if (!dynamicTargets.empty()) {
        w.Line += ",\"dynamic\":";
        appendLabels(w.Line, graph, dynamicTargets);
      }
    }
    w.Line += "}\n";
    w.Flush();
  }
  for (const std::string& warning : graph.Warnings()) {
    w.Line += "{\"warning\":";
    AppendJsonString(w.Line, warning);
    w.Line += "}\n";
  }
  std::size_t formulas = 0, external = 0;
  for (std::uint32_t id = 0; id < graph.NodeCount(); ++id) formulas += graph.Node(id).Has(kFormula) ? 1 : 0;
  std::vector<std::string_view> books;
  for (const GraphSheet& sheet : graph.Sheets()) {
    // Counts books, not sheets: two sheets of the same outside book add one to externalBooks.
    if (!sheet.Book.empty() && std::find(books.begin(), books.end(), sheet.Book) == books.end()) books.push_back(sheet.Book);
  }
  external = books.size();
  const auto cycles = graph.Cycles();
  const auto chains = graph.LongestChains(1);
  w.Line += "{\"summary\":{\"nodes\":" + std::to_string(graph.NodeCount()) + ",\"formulas\":" + std::to_string(formulas) +
            ",\"edges\":" + std::to_string(graph.EdgeCount()) + ",\"dynamicEdges\":" +
            std::to_string(graph.DynamicEdgeCount()) + ",\"externalBooks\":" + std::to_string(external) +
            ",\"cycles\":" + std::to_string(cycles.size()) + ",\"longestChain\":";
  // Without any chain the field is still there, as an empty array.
  appendLabels(w.Line, graph, chains.empty() ? std::vector<std::uint32_t>{} : chains.front());
  w.Line += ",\"outputs\":" + std::to_string(graph.Outputs().size()) +
            ",\"constants\":" + std::to_string(graph.Constants().size()) + "}}\n";
}

// What main does once the options are read; main itself answers an
// exhausted memory.
int run(const Options& options) {
  Writer w;
  // Turned false by anything that could not be read or found, it changes only the exit status at
  // the end; the output goes on.
  bool complete = true;
  // Reports a failure where the format allows it: as a line among the JSON, or on standard error,
  // since a foreign line would break DOT or GraphML. It does not end the run; the caller decides
  // that. Part and reason are left out when there is none.
  const auto reportError = [&](const std::string& part, const std::string& message,
                               std::optional<ftok::workbook::ErrorReason> reason) {
    complete = false;
    if (options.format != Format::Json) {
      say(visible(options.file) + (part.empty() ? "" : " (" + visible(part) + ")") + ": " + visible(message));
      return;
    }
    // The name and a message that may quote it are bytes from outside.
    w.Line += "{\"file\":";
    AppendJsonBytes(w.Line, options.file);
    if (!part.empty()) {
      w.Line += ",\"part\":";
      AppendJsonBytes(w.Line, part);
    }
    w.Line += ",\"error\":";
    AppendJsonBytes(w.Line, message);
    if (reason) w.Line += ",\"reason\":\"" + std::string(ftok::workbook::ReasonName(*reason)) + "\"";
    w.Line += "}\n";
  };

  // Declared outside the block because it is used after the reader has been closed.
  Graph graph;
  try {
    const auto input = ftok::cli::OpenWorkbook(options.file, options.read);
    ftok::workbook::WorkbookReader& reader = *input->Reader;
    // Only a remark on standard error; the exit status stays as it is.
    if (reader.Decrypted() == ftok::workbook::Decryption::DefaultPassword) {
      say(visible(options.file) + " was decrypted with the spreadsheet's built-in default password");
    }
    std::vector<ftok::workbook::PartError> errors;
    // Errors in parts are collected rather than thrown, so the graph of what was read is still
    // written after them.
    graph = ReadGraph(reader, errors);
    for (const auto& error : errors) reportError(error.Part, error.Message, error.Reason);
    // An empty graph is said to be one, so that it is not taken for a failure.
    bool anyFormula = false;
    for (std::uint32_t id = 0; id < graph.NodeCount() && !anyFormula; ++id) anyFormula = graph.Node(id).Has(kFormula);
    // Left unsaid when there were errors, because the formulas may then be in a part that was not
    // read.
    if (!anyFormula && errors.empty()) {
      std::fprintf(stderr, "formula-graph: %s: holds no formula\n", options.file.c_str());
    }
  } catch (const ftok::workbook::WorkbookError& e) {
    // People are told how to give a password; JSON keeps the reader's words.
    const std::string message = options.format == Format::Json
                                    ? std::string(e.what())
                                    : ftok::cli::WithPasswordHint(e.what(), e.Reason(), "FORMULA_TOKENIZE_PASSWORD");
    reportError({}, message, e.Reason());
    // This return bypasses the flush at the end of run, so the error line has to be written out
    // here.
    w.Flush(true);
    return 1;
  } catch (const std::bad_alloc&) {
    // Passed on by name because std::bad_alloc is a std::exception too: the next handler would
    // turn it into status 1, while main answers it with 2.
    throw;
  } catch (const std::exception& e) {
    reportError({}, e.what(), std::nullopt);
    w.Flush(true);
    return 1;
  }

  std::vector<std::uint32_t> marked;
  if (options.precedents || options.dependents) {
    const bool forDependents = options.dependents.has_value();
    const std::string& text = forDependents ? *options.dependents : *options.precedents;
    // As the workbook's format reads it ("IW1" is a name in a .xls file).
    const GraphTarget start = ParseReference(text, graph.SheetLimits()).value_or(*ParseReference(text));
    // A sheet the workbook lacks is no cell nothing reads: the query is
    // answered as asked, and said to be about nothing there.
    for (const std::string* sheet : {&start.Sheet, &start.LastSheet}) {
      // Both ends of a span such as Sheet1:Sheet3!A1 are checked; an empty name means none was
      // given. A reference into another book is let through, since its sheets are not expected in
      // this workbook.
      if (start.Book.empty() && !sheet->empty() && !graph.HasSheet(*sheet)) {
        say("the sheet " + visible(*sheet) + " is not in " + visible(options.file));
        complete = false;
      }
    }
    marked = graph.Locate(start, forDependents);
    const QueryResult result = forDependents ? graph.Dependents(marked, options.limits) : graph.Precedents(marked, options.limits);
    // complete is asked so that a missing sheet, already reported above, does not bring a second
    // message about the same query.
    if (marked.empty() && complete) say("no formula refers to or stands at " + visible(text));
    // Reaching the limit is announced on standard error but leaves the exit status alone.
    if (result.Truncated) {
      std::fprintf(stderr, "formula-graph: stopped after %zu nodes (--limit)\n", result.Nodes.size());
    }    if (options.format == Format::Json) {
      for (const Reached& reached : result.Nodes) {
        appendNodeFields(w.Line, graph, reached.Node);
        w.Line += ",\"depth\":" + std::to_string(reached.Depth);
        w.Line += std::string(",\"dynamic\":") + (reached.Dynamic ? "true" : "false") + "}\n";
        w.Flush();
      }
    } else {
      // The starting nodes go in as well, otherwise the arrows that touch them would be missing.
      // Nodes that occur twice do no harm, since drawing() keeps each once.
      std::vector<std::uint32_t> subset = marked;
      for (const Reached& reached : result.Nodes) subset.push_back(reached.Node);
      const Drawing d = drawing(graph, &subset);
      if (options.format == Format::Dot) writeDot(w, graph, d, marked);
      else writeGraphMl(w, graph, d);
    }
  } else if (options.cycles) {
    const auto cycles = graph.Cycles();
    if (options.format == Format::Json) {
      for (const auto& cycle : cycles) {
        w.Line += "{\"cycle\":";
        appendLabels(w.Line, graph, cycle);
        w.Line += "}\n";
        w.Flush();
      }
    } else {
      std::vector<std::uint32_t> subset;
      // All cycles share one drawing, which also shows references from one cycle to another. With
      // no cycles the subset is empty and so is the drawing.
      for (const auto& cycle : cycles) subset.insert(subset.end(), cycle.begin(), cycle.end());
      const Drawing d = drawing(graph, &subset);
      if (options.format == Format::Dot) writeDot(w, graph, d, {});
      else writeGraphMl(w, graph, d);
    }
  } else if (options.format == Format::Json) {
    writeJsonGraph(w, graph);
  } else {
    const Drawing d = drawing(graph, nullptr);
    if (options.format == Format::Dot) writeDot(w, graph, d, {});
    else writeGraphMl(w, graph, d);
  }
  for (const std::string& warning : graph.Warnings()) {
    // These formats have no line for warnings, so they go to standard error after the drawing; the
    // whole graph in JSON carries them itself.
    if (options.format != Format::Json) say(visible(warning));
  }
  // Writes out the last block, which the writers leave in the buffer, and has to come before
  // Failed is asked.
  w.Flush(true);
  if (w.Failed()) {
    say("cannot write standard output");
    return 1;
  }
  return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Takes over the user's locale, which system messages such as those of strerror follow. Numbers
  // in options are not affected, since from_chars ignores the locale.
  std::setlocale(LC_ALL, "");
  Options options;
  // Tests whether there is a status, not whether it is nonzero, so the 0 of --help ends the
  // program too.
  if (const auto status = parseOptions(argc, argv, options)) return *status;
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    // Blocks already handed to stdout are pushed out before the message. What was still in the
    // Writer is gone by then, so the output may stop in the middle.
    std::fflush(stdout);
    say(visible(options.file) + ": memory ran out building or writing its graph");
    return 2;
  }
}
