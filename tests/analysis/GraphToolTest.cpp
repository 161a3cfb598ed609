// formula-graph run as a process: its answers, its errors and its exit status.

#include <gtest/gtest.h>

#include "ScratchFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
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

// The arguments are the test's own (fixture paths and fixed options): quoted
// for the shell, never taken from outside.
ToolRun runTool(const std::vector<std::string>& args) {
  std::string command = "'" FORMULA_GRAPH "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  // A folder of this process's own: ctest runs the cases of this file at once.
  static const ftok::support::ScratchFolder folder("graph-tool");
  const std::string out = folder.File("out"), err = folder.File("err");
  command += " >'" + out + "' 2>'" + err + "'";
  ToolRun run;
  const int status = std::system(command.c_str());
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = slurp(out);
  run.Err = slurp(err);
  return run;
}

std::string fixture(const std::string& name) { return std::string(GRAPH_FIXTURES) + "/" + name; }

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

TEST(GraphTool, APartThatCannotBeReadLeavesTheRest) {
  const ToolRun run = runTool({std::string(WORKBOOK_FIXTURES) + "/bad-sheet.xlsx"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("\"part\":"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"summary\":"), std::string::npos) << run.Out;
}

}  // namespace
