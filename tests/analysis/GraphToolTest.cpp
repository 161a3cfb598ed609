// formula-graph run as a process: its answers, its errors and its exit status.

#include <gtest/gtest.h>

#include "MemoryZip.h"
#include "ScratchFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

namespace {

struct ToolRun {
  int Status = -1;
  std::string Out, Err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of this process's own: ctest runs the cases of this file at once.
const ftok::support::ScratchFolder& scratch() {
  static const ftok::support::ScratchFolder folder("graph-tool");
  return folder;
}

// The arguments are the test's own (fixture paths, files it made, fixed
// options): quoted for the shell, never taken from outside. Shell: a command
// run first, in the same shell (a limit on memory).
ToolRun runTool(const std::vector<std::string>& args, const std::string& shell = {}) {
  std::string command = shell + "'" FORMULA_GRAPH "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  const std::string out = scratch().File("out"), err = scratch().File("err");
  command += " >'" + out + "' 2>'" + err + "'";
  ToolRun run;
  const int status = std::system(command.c_str());
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = slurp(out);
  run.Err = slurp(err);
  return run;
}

std::string fixture(const std::string& name) { return std::string(GRAPH_FIXTURES) + "/" + name; }

// JSON with the spaces between its tokens taken out, so that a test finds
// "a":1 however the writer lays it out.
std::string compact(const std::string& json) {
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString && c == '\\' && i + 1 < json.size()) {
      out += c;
      out += json[++i];
      continue;
    }
    if (c == '"') inString = !inString;
    if (inString || (c != ' ' && c != '\t')) out += c;
  }
  return out;
}

// A workbook written at test time: each sheet its name (as workbook.xml
// holds it) and the XML of its cells' rows; after them, what the sheet part
// holds past its cells (conditional formats ...). names: <definedName>s.
struct SheetPart {
  std::string Name, Rows, After;
};

std::string xlsx(const std::vector<SheetPart>& sheets, const std::string& names = {}) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rels = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<std::string> parts;
  parts.push_back("<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                  "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
  parts.push_back("<?xml version=\"1.0\"?><Relationships xmlns=\"" + rels + "\"><Relationship Id=\"rId1\" Type=\"" +
                  office + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  std::string workbook = "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" + office + "\"><sheets>";
  std::string links = "<?xml version=\"1.0\"?><Relationships xmlns=\"" + rels + "\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].Name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    links += "<Relationship Id=\"rId" + n + "\" Type=\"" + office + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  workbook += "</sheets>" + (names.empty() ? "" : "<definedNames>" + names + "</definedNames>") + "</workbook>";
  links += "</Relationships>";
  parts.push_back(workbook);
  parts.push_back(links);
  const std::vector<std::string> fixedNames = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"};
  std::vector<std::string> names_ = fixedNames;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    names_.push_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
    parts.push_back("<?xml version=\"1.0\"?><worksheet xmlns=\"" + main + "\"><sheetData>" + sheets[i].Rows +
                    "</sheetData>" + sheets[i].After + "</worksheet>");
  }
  std::vector<ftok::support::ZipMember> members;
  for (std::size_t i = 0; i < parts.size(); ++i) members.push_back({names_[i], parts[i]});
  return ftok::support::MakeZip(members);
}

// A row of formula cells: {"A1", "SUM(B1:B3)"}, ...
std::string row(std::uint32_t number, const std::vector<std::pair<std::string, std::string>>& cells) {
  std::string xml = "<row r=\"" + std::to_string(number) + "\">";
  for (const auto& [ref, formula] : cells) xml += "<c r=\"" + ref + "\"><f>" + formula + "</f><v>0</v></c>";
  return xml + "</row>";
}

std::string writeFile(const std::string& name, const std::string& bytes) {
  const std::string path = scratch().File(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

struct Case {
  const char* Name;
  std::vector<std::string> Args;
  int Status;
  std::vector<std::string> OutHas, ErrHas;
};

TEST(GraphTool, AnswersAndExits) {
  const std::vector<Case> cases = {
      {"help", {"--help"}, 0, {"--precedents REF", "--cycles", "graphml"}, {}},
      {"no workbook", {}, 2, {}, {"no workbook given", "--help"}},
      {"two queries", {fixture("chain.xlsx"), "--precedents", "A1", "--dependents", "A1"}, 2, {}, {"one at a time"}},
      {"no reference", {fixture("chain.xlsx"), "--precedents", "1+2"}, 2, {}, {"neither a cell"}},
      {"bad depth", {fixture("chain.xlsx"), "--dependents", "A1", "--depth", "x"}, 2, {}, {"invalid value"}},
      {"depth alone", {fixture("chain.xlsx"), "--depth", "2"}, 2, {}, {"applies to"}},
      {"password on the command line", {fixture("chain.xlsx"), "--password", "x"}, 2, {}, {"never given on the command line"}},
      {"no password file", {fixture("chain.xlsx"), "--password-file", fixture("no-such-password")}, 2, {}, {"cannot read the password file"}},
      {"missing file", {fixture("nothing-here.xlsx")}, 1, {"\"reason\":\"cannotOpen\""}, {}},
      {"whole graph",
       {fixture("chain.xlsx")},
       0,
       {"{\"node\":\"Sheet1!A4\",\"kind\":\"cell\",\"formula\":true,\"precedents\":[\"Sheet1!A1:A3\"]}",
        "\"summary\":{", "\"cycles\":0"},
       {}},
      {"direct dependents",
       {fixture("chain.xlsx"), "--dependents", "Sheet1!A1", "--depth", "1"},
       0,
       {"{\"node\":\"Sheet1!A2\",\"kind\":\"cell\",\"formula\":true,\"depth\":1,\"dynamic\":false}", "\"node\":\"Rate\""},
       {}},
      {"dynamic precedent", {fixture("dynamic.xlsx"), "--precedents", "A2"}, 0, {"\"node\":\"Sheet1!B1\",\"kind\":\"cell\",\"depth\":1,\"dynamic\":true"}, {}},
      {"nothing there", {fixture("chain.xlsx"), "--dependents", "Sheet1!Z9"}, 0, {}, {"no formula refers to"}},
      {"cycles", {fixture("cycles.xlsx"), "--cycles"}, 0, {"{\"cycle\":[\"LoopA\",\"LoopB\"]}", "{\"cycle\":[\"Sheet1!C1\"]}"}, {}},
      {"missing marked", {fixture("missing.xlsx")}, 0, {"\"missing\":\"sheet\"", "\"missing\":\"name\"", "\"warning\":"}, {}},
      {"dot", {fixture("cycles.xlsx"), "--format", "dot"}, 0, {"digraph workbook {", "label=\"LoopA\""}, {}},
      {"graphml query",
       {fixture("chain.xlsx"), "--format", "graphml", "--precedents", "Sheet3!B1"},
       0,
       {"<graphml", "<data key=\"label\">Sheet1!A1:A3</data>", "</graphml>"},
       {}},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.Args);
    EXPECT_EQ(run.Status, c.Status) << c.Name << "\n" << run.Err;
    for (const std::string& text : c.OutHas) EXPECT_NE(run.Out.find(text), std::string::npos) << c.Name << ": " << text << "\n" << run.Out;
    for (const std::string& text : c.ErrHas) EXPECT_NE(run.Err.find(text), std::string::npos) << c.Name << ": " << text << "\n" << run.Err;
  }
}

// Hostile workbooks, made here: each a fault the graph once had, and the
// bounds it keeps now.
TEST(GraphTool, HostileWorkbooksKeepTheirBounds) {
  // 2,000 formulas =SUM(Part1:Part200!B1): the span is one node, not one per sheet.
  std::vector<SheetPart> spanSheets;
  for (int i = 1; i <= 200; ++i) spanSheets.push_back({"Part" + std::to_string(i), "", ""});
  std::string spanRows;
  for (std::uint32_t r = 1; r <= 2000; ++r) spanRows += row(r, {{"A" + std::to_string(r), "SUM(Part1:Part200!B1)"}});
  spanSheets.push_back({"F", spanRows, ""});
  const std::string span = writeFile("span.xlsx", xlsx(spanSheets));
  // A sheet named '' beside a workbook name that names a cell without a sheet.
  const std::string unnamed = writeFile("unnamed.xlsx", xlsx({{"", row(1, {{"A1", "1+1"}}), ""}, {"Data", "", ""}},
                                                             "<definedName name=\"Rate\">$A$1</definedName>"));
  const std::string clash = writeFile("clash.xlsx", xlsx({{"Data", row(1, {{"A1", "1+1"}}), ""}, {"DATA", "", ""}}));
  // A rule over A1:A5 relative to A1, and an array formula over E1:E3.
  const std::string rules = writeFile(
      "rules.xlsx",
      xlsx({{"Sheet1",
             "<row r=\"1\"><c r=\"E1\"><f t=\"array\" ref=\"E1:E3\">A1:A3*2</f><v>0</v></c></row>",
             "<conditionalFormatting sqref=\"A1:A5\"><cfRule type=\"expression\" priority=\"1\"><formula>A1&gt;0</formula>"
             "</cfRule></conditionalFormatting>"}}));
  // Formulas naming sheets whose names hold U+FFFE and U+FFFF, and an escape sequence.
  const std::string unicode = writeFile(
      "unicode.xlsx", xlsx({{"S", row(1, {{"A1", "B1+'X_x001B_[31m'!A1+'Y_xFFFE__xFFFF_'!A1"}}), ""}}));
  const std::string notUtf8 = scratch().File("bad\xFF\x1B[31m.xlsx");

  const std::vector<Case> cases = {
      {"3D span: one node", {span}, 0, {"\"precedents\":[\"Part1:Part200!B1\"]", "\"formulas\":2000"}, {}},
      {"3D span, dependents", {span, "--dependents", "Part7!B1", "--depth", "1"}, 0, {"\"node\":\"F!A2000\""}, {}},
      {"sheet named ''", {unnamed}, 0, {"{\"node\":\"''!A1\",\"kind\":\"cell\",\"formula\":true,\"precedents\"", "\"missing\":\"sheet\""}, {}},
      {"names that differ in case", {clash}, 0, {"differ only in case"}, {}},
      {"no such sheet", {fixture("chain.xlsx"), "--dependents", "Nope!A1"}, 1, {}, {"the sheet Nope is not in"}},
      {"no such last sheet", {fixture("chain.xlsx"), "--dependents", "Sheet1:Nope!B1"}, 1, {}, {"the sheet Nope is not in"}},
      {"no such sheet for a name", {fixture("chain.xlsx"), "--precedents", "Nope!Rate"}, 1, {}, {"the sheet Nope is not in"}},
      {"a rule over a range", {rules, "--dependents", "Sheet1!A3"}, 0, {"\"node\":\"Sheet1!A1:A5 (conditionalFormat)\""}, {}},
      {"an array formula's block", {rules, "--precedents", "Sheet1!E3"}, 0, {"\"node\":\"Sheet1!A1:A3\""}, {}},
      {"GraphML of any sheet name", {unicode, "--format", "graphml"}, 0, {"Y\xEF\xBF\xBD\xEF\xBF\xBD!A1"}, {"X\\x1B[31m"}},
      {"a name that is not UTF-8, json", {notUtf8}, 1, {"\"reason\":\"cannotOpen\""}, {}},
      {"a name that is not UTF-8, dot", {notUtf8, "--format", "dot"}, 1, {}, {"bad\\xFF\\x1B[31m.xlsx"}},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.Args);
    const std::string out = compact(run.Out);
    EXPECT_EQ(run.Status, c.Status) << c.Name << "\n" << run.Err;
    for (const std::string& text : c.OutHas) EXPECT_NE(out.find(text), std::string::npos) << c.Name << ": " << text << "\n" << out.substr(0, 4000);
    for (const std::string& text : c.ErrHas) EXPECT_NE(run.Err.find(text), std::string::npos) << c.Name << ": " << text << "\n" << run.Err;
    // Nothing from outside reaches the terminal raw, nothing XML forbids reaches a GraphML file.
    EXPECT_EQ(run.Err.find('\x1B'), std::string::npos) << c.Name;
    EXPECT_EQ(run.Out.find('\x1B'), std::string::npos) << c.Name;
    EXPECT_EQ(run.Out.find("\xEF\xBF\xBE"), std::string::npos) << c.Name;
    EXPECT_EQ(run.Out.find("\xEF\xBF\xBF"), std::string::npos) << c.Name;
    EXPECT_EQ(run.Out.find('\xFF'), std::string::npos) << c.Name;
    // Output in proportion to the formulas: about a line each.
    EXPECT_LT(run.Out.size(), 400000u) << c.Name;
  }
  // The cell of no sheet is missing, the cell of the sheet named '' is not.
  const std::string out = compact(runTool({unnamed}).Out);
  EXPECT_EQ(out.find("{\"node\":\"''!A1\",\"kind\":\"cell\",\"formula\":true,\"missing\""), std::string::npos) << out;
}

// The summary's longest chain is a path of the graph's edges, and a cycle on
// the way is no part of it: Rate -> B3 -> B5, B4 and B5 reading each other.
TEST(GraphTool, TheLongestChainFollowsEdges) {
  const std::string path = writeFile(
      "chain-cycle.xlsx",
      xlsx({{"Sheet1", row(3, {{"B3", "Rate*2"}}) + row(4, {{"B4", "B5+1"}}) + row(5, {{"B5", "B4+B3"}}), ""}},
           "<definedName name=\"Rate\">Sheet1!$B$2</definedName>"));
  const std::string out = compact(runTool({path}).Out);
  const auto labels = [](std::string_view list) {  // ["a","b"] of plain labels
    std::vector<std::string> found;
    for (std::size_t at = list.find('"'); at != std::string_view::npos; at = list.find('"', list.find('"', at + 1) + 1)) {
      const std::size_t end = list.find('"', at + 1);
      found.emplace_back(list.substr(at + 1, end - at - 1));
    }
    return found;
  };
  const std::size_t chainAt = out.find("\"longestChain\":[");
  ASSERT_NE(chainAt, std::string::npos) << out;
  const std::size_t chainEnd = out.find(']', chainAt);
  const auto chain = labels(std::string_view(out).substr(chainAt + 16, chainEnd - chainAt - 16));
  EXPECT_EQ(chain, (std::vector<std::string>{"Rate", "Sheet1!B3", "Sheet1!B5"})) << out;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const std::size_t line = out.find("{\"node\":\"" + chain[i] + "\"");
    ASSERT_NE(line, std::string::npos) << chain[i];
    const std::size_t precedents = out.find("\"precedents\":[", line);
    const auto read = labels(std::string_view(out).substr(precedents + 14, out.find(']', precedents) - precedents - 14));
    EXPECT_NE(std::find(read.begin(), read.end(), chain[i - 1]), read.end()) << chain[i] << " does not read " << chain[i - 1];
  }
  EXPECT_NE(out.find("\"cycles\":1"), std::string::npos) << out;
}

// Memory that runs out is a message naming the file, status 2. The limit is
// put on the address space, which the sanitizers reserve by terabytes.
TEST(GraphTool, MemoryRunningOutIsSaid) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized build cannot run under a limit on its address space";
#else
  // 400,000 cells of one shared formula: 2 MB of file, some 100 MB of graph.
  constexpr int rows = 400000;
  std::string xml = "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A" + std::to_string(rows) +
                    "\" si=\"0\">A2+1</f><v>0</v></c></row>";
  for (int r = 2; r <= rows; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>";
  }
  const std::string path = writeFile("large.xlsx", xlsx({{"S", xml, ""}}));
  const ToolRun run = runTool({path}, "ulimit -v 120000; ");
  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_NE(run.Err.find("large.xlsx: memory ran out"), std::string::npos) << run.Err;
#endif
}

TEST(GraphTool, APartThatCannotBeReadLeavesTheRest) {
  const ToolRun run = runTool({std::string(WORKBOOK_FIXTURES) + "/bad-sheet.xlsx"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("\"part\":"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"summary\":"), std::string::npos) << run.Out;
}

}  // namespace
