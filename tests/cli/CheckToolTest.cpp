// formula-check run as a process: its exit status, its three formats and
// its options, on the check fixtures.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScratchFolder.h"

extern char** environ;

namespace {

struct ToolRun {
  std::string Out, Err;
  int Status = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ToolRun check(std::vector<std::string> args) {
  static const ftok::support::ScratchFolder folder("check-tool");
  const std::string out = folder.File("out"), err = folder.File("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), FORMULA_CHECK);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ToolRun run;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  run.Out = readFile(out);
  run.Err = readFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

std::string fixture(const std::string& name) { return std::string(CHECK_FIXTURES) + "/" + name; }

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(CheckTool, ExitStatusSaysWhetherAnythingWasFound) {
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string ErrHas;
  };
  const Case cases[] = {
      {{fixture("clean.xlsx")}, 0, ""},
      {{fixture("planted.xlsx")}, 1, ""},
      {{fixture("clean.xlsx"), fixture("planted.xls")}, 1, ""},
      {{"--kind", "omitsAdjacent", fixture("clean.ods")}, 0, ""},
      {{"--min-score", "1", fixture("planted.xlsx")}, 1, ""},  // Edited!D7 scores 1
      {{fixture("no-such.xlsx"), fixture("planted.xlsx")}, 2, "cannot open"},
      {{fixture("make_fixtures.py")}, 2, "not a workbook"},
      {{}, 2, "no workbook"},
      {{"--format", "xml", fixture("clean.xlsx")}, 2, "--format"},
      {{"--min-score", "2", fixture("clean.xlsx")}, 2, "--min-score"},
      {{"--min-score", "x", fixture("clean.xlsx")}, 2, "--min-score"},
      {{"--kind", "typo", fixture("clean.xlsx")}, 2, "--kind"},
      {{"--regions", "--format", "sarif", fixture("clean.xlsx")}, 2, "--regions"},
      {{"--bogus"}, 2, "unknown option"},
  };
  for (const Case& c : cases) {
    const ToolRun run = check(c.Args);
    SCOPED_TRACE(c.Args.empty() ? "(none)" : c.Args.front());
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    if (!c.ErrHas.empty()) {
      EXPECT_NE(run.Err.find(c.ErrHas), std::string::npos) << run.Err;
    }
  }
}

TEST(CheckTool, JsonLinesOnePerFindingWithTheKeys) {
  const ToolRun run = check({"--format", "json", "--kind", "outlier", "--kind", "constantInRegion", fixture("planted.xlsx")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(count(run.Out, "\n"), 4u) << run.Out;  // three outliers, one constant
  EXPECT_NE(run.Out.find("{\"file\":\"" + fixture("planted.xlsx") +
                         "\",\"sheet\":\"LastRow\",\"cell\":\"D11\",\"kind\":\"outlier\",\"score\":0.90,"
                         "\"formula\":\"=B11+C10\",\"expected\":\"=B11+C11\",\"reason\":\""),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("\"sheet\":\"Pair\",\"range\":\"D6:D7\",\"kind\":\"outlier\""), std::string::npos);
  EXPECT_NE(run.Out.find("\"cell\":\"D6\",\"kind\":\"constantInRegion\",\"score\":0.80,\"formula\":null,"),
            std::string::npos);
}

TEST(CheckTool, SarifHasARulePerKindAndAResultPerFinding) {
  const ToolRun run = check({"--format", "sarif", fixture("planted.xlsx"), fixture("clean.xlsx")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(count(run.Out, "\n"), 1u);  // one document
  EXPECT_NE(run.Out.find("\"version\":\"2.1.0\""), std::string::npos);
  EXPECT_EQ(count(run.Out, "\"ruleId\":"), 7u);
  EXPECT_EQ(count(run.Out, "{\"id\":\""), 4u);
  EXPECT_NE(run.Out.find("\"fullyQualifiedName\":\"Short!B10\""), std::string::npos);
  EXPECT_NE(run.Out.find("\"executionSuccessful\":true"), std::string::npos);
}

TEST(CheckTool, TableAndRegions) {
  const ToolRun table = check({"--kind", "omitsAdjacent", fixture("planted.ods")});
  EXPECT_EQ(table.Status, 1);
  EXPECT_EQ(table.Out, fixture("planted.ods") +
                           ": Short!B10  omitsAdjacent  0.85\n  its range B2:B8 stops just short of B9, next to it and "
                           "of the same kind\n  formula:  =SUM(B2:B8)\n  expected: =SUM(B2:B9)\n");
  const ToolRun regions = check({"--regions", "--format", "json", fixture("clean.xlsx")});
  EXPECT_EQ(regions.Status, 0);
  EXPECT_NE(regions.Out.find("\"sheet\":\"Table\",\"range\":\"B2:I9\",\"formula\":\"=$A2*B$1\",\"r1c1\":\"=RC1*R1C\"}"),
            std::string::npos)
      << regions.Out;
}

TEST(CheckTool, HelpNamesEveryOptionAndKind) {
  const ToolRun run = check({"--help"});
  EXPECT_EQ(run.Status, 0);
  for (const char* word : {"--format", "--min-score", "--kind", "--regions", "inconsistent", "outlier", "omitsAdjacent",
                           "constantInRegion", "sarif", "Exit status"}) {
    EXPECT_NE(run.Out.find(word), std::string::npos) << word;
  }
}

}  // namespace
