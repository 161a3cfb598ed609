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

// Runs formula-check with args, and env added to the environment.
ToolRun check(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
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
  std::vector<std::string> variables(env);
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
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

// The text without blanks and line breaks: for finding keys and values that
// hold none, whatever the JSON's spacing.
std::string compact(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
  return text;
}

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
      {{"--min-score", "1", fixture("planted.xlsx")}, 1, ""},  // LastRow!D11 scores 1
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
  EXPECT_EQ(count(run.Out, "\n"), 3u) << run.Out;  // two outliers, one constant
  EXPECT_NE(run.Out.find("{\"file\":\"" + fixture("planted.xlsx") +
                         "\",\"sheet\":\"LastRow\",\"cell\":\"D11\",\"kind\":\"outlier\",\"score\":1.00,"
                         "\"formula\":\"=B11+C10\",\"expected\":\"=B11+C11\",\"reason\":\""),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("\"sheet\":\"Totals\",\"cell\":\"G12\",\"kind\":\"outlier\""), std::string::npos);
  EXPECT_NE(run.Out.find("\"cell\":\"D6\",\"kind\":\"constantInRegion\",\"score\":0.85,\"formula\":null,"),
            std::string::npos);
}

TEST(CheckTool, SarifHasARulePerKindAndAResultPerFinding) {
  const ToolRun run = check({"--format", "sarif", fixture("planted.xlsx"), fixture("clean.xlsx")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(count(run.Out, "\n"), 1u);  // one document
  EXPECT_NE(run.Out.find("\"version\":\"2.1.0\""), std::string::npos);
  EXPECT_EQ(count(run.Out, "\"ruleId\":"), 7u);
  EXPECT_EQ(count(run.Out, "{\"id\":\""), 8u);
  // Each rule says what it means, why it is likely an error, how to fix it.
  EXPECT_EQ(count(compact(run.Out), "\"shortDescription\":{\"text\":\""), 8u);
  EXPECT_EQ(count(compact(run.Out), "\"fullDescription\":{\"text\":\""), 8u);
  EXPECT_EQ(count(compact(run.Out), "\"help\":{\"text\":\""), 8u);
  EXPECT_NE(run.Out.find("\"fullyQualifiedName\":\"Short!B10\""), std::string::npos);
  EXPECT_NE(run.Out.find("\"executionSuccessful\":true"), std::string::npos);
}

TEST(CheckTool, TableAndRegions) {
  const ToolRun table = check({"--kind", "omitsAdjacent", fixture("planted.ods")});
  EXPECT_EQ(table.Status, 1);
  EXPECT_EQ(table.Out, fixture("planted.ods") +
                           ": Short!B10  omitsAdjacent  0.85\n  its range B2:B8 stops one cell short of B9, which holds "
                           "data of the range's kind\n  formula:  =SUM(B2:B8)\n  expected: =SUM(B2:B9)\n");
  const ToolRun regions = check({"--regions", "--format", "json", fixture("clean.xlsx")});
  EXPECT_EQ(regions.Status, 0);
  EXPECT_NE(regions.Out.find("\"sheet\":\"Table\",\"range\":\"B2:I9\",\"formula\":\"=$A2*B$1\",\"r1c1\":\"=RC1*R1C\"}"),
            std::string::npos)
      << regions.Out;
}

TEST(CheckTool, HelpNamesEveryOptionAndKind) {
  const ToolRun run = check({"--help"});
  EXPECT_EQ(run.Status, 0);
  for (const char* word : {"--format", "--min-score", "--kind", "--regions", "--review", "--password-file",
                           "FORMULA_TOKENIZE_PASSWORD", "inconsistent", "outlier", "omitsAdjacent", "constantInRegion",
                           "doubleCounting", "splitLine", "takesInLabels", "sarif", "Exit status"}) {
    EXPECT_NE(run.Out.find(word), std::string::npos) << word;
  }
}

// A file name as SARIF's artifact URI: percent-encoded from its bytes,
// file: for an absolute path; a name that is no UTF-8 keeps the document
// UTF-8, in a result's URI and in an error's message.
TEST(CheckTool, SarifUrisArePercentEncodedFromTheBytes) {
  char folder[] = "/tmp/check_uri_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string odd = std::string(folder) + "/odd name #1 %.xlsx";
  const std::string latin = std::string(folder) + "/caf\xe9.xlsx";
  for (const auto& name : {odd, latin}) {
    std::ofstream(name, std::ios::binary) << readFile(fixture("planted.xlsx"));
  }
  const std::string broken = std::string(folder) + "/bad\xff.xlsx";
  std::ofstream(broken, std::ios::binary) << "not a workbook";
  const ToolRun run = check({"--format", "sarif", "--kind", "omitsAdjacent", odd, latin, broken});
  EXPECT_EQ(run.Status, 2);
  const std::string out = compact(run.Out);
  EXPECT_NE(out.find("\"uri\":\"file://" + std::string(folder) + "/odd%20name%20%231%20%25.xlsx\""),
            std::string::npos)
      << run.Out;
  EXPECT_NE(out.find("\"uri\":\"file://" + std::string(folder) + "/caf%E9.xlsx\""), std::string::npos);
  EXPECT_NE(out.find("\"executionSuccessful\":false"), std::string::npos);
  EXPECT_EQ(run.Out.find("\xff"), std::string::npos);
  EXPECT_EQ(run.Out.find("\xe9"), std::string::npos);
  for (const auto& name : {odd, latin, broken}) std::remove(name.c_str());
  rmdir(folder);
}

// The password of an encrypted workbook comes from a file or the
// environment, never from the command line.
TEST(CheckTool, PasswordsComeFromAFileOrTheEnvironment) {
  const std::string encrypted = std::string(FTOK_WORKBOOK_FIXTURES) + "/encrypted-agile.xlsx";
  char folder[] = "/tmp/check_password_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/password";
  std::ofstream(file) << "tokenize\r\n";
  EXPECT_EQ(check({encrypted}).Status, 2);
  EXPECT_EQ(check({"--password-file", file, encrypted}, {"FORMULA_TOKENIZE_PASSWORD=wrong"}).Status, 0);
  EXPECT_EQ(check({encrypted}, {"FORMULA_TOKENIZE_PASSWORD=tokenize"}).Status, 0);
  const ToolRun wrong = check({encrypted}, {"FORMULA_TOKENIZE_PASSWORD=wrong"});
  EXPECT_EQ(wrong.Status, 2);
  EXPECT_NE(wrong.Err.find("encrypted-agile.xlsx"), std::string::npos) << wrong.Err;
  const ToolRun given = check({"--password", "tokenize", encrypted});
  EXPECT_EQ(given.Status, 2);
  EXPECT_NE(given.Err.find("never given on the command line"), std::string::npos) << given.Err;
  EXPECT_EQ(check({"--password-file", std::string(folder) + "/none", encrypted}).Status, 2);
  std::remove(file.c_str());
  rmdir(folder);
}

}  // namespace
