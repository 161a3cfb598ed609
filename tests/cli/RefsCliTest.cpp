// formula-tokenize --refs, --r1c1 and --cell run as a process: what each
// output format adds, the anchors of workbook records, and the usage errors.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScratchFolder.h"

extern char** environ;

namespace {

struct ToolResult {
  std::string out;
  std::string err;
  int status = -1;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tool with Args and Input on standard input, in the C locale.
ToolResult tool(std::vector<std::string> args, const std::string& input = {}) {
  static const ftok::support::ScratchFolder folder("refs-cli");
  std::string paths[3];
  for (auto& path : paths) {
    path = folder.File("XXXXXX");
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    if (&path == &paths[0]) {
      EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    close(fd);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, paths[0].c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, paths[1].c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, paths[2].c_str(), O_WRONLY, 0);
  args.insert(args.begin(), FORMULA_TOKENIZE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=C";
  std::vector<char*> envp{locale.data(), nullptr};
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int wstatus = 0;
  EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
  ToolResult run;
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  run.out = readAll(paths[1]);
  run.err = readAll(paths[2]);
  for (const auto& path : paths) std::remove(path.c_str());
  return run;
}

const std::string kFixtures = FTOK_WORKBOOK_FIXTURES;

// The value of a JSON string key in Line, escapes left as they are; "" when
// the key is absent.
std::string stringKey(const std::string& line, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  std::size_t at = line.find(start);
  if (at == std::string::npos) return {};
  at += start.size();
  std::size_t end = at;
  while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
  return line.substr(at, end - at);
}

TEST(CliRefs, EveryKindOfReferenceWithItsKeys) {
  const ToolResult run = tool({"--format", "json", "--refs", "--r1c1", "--cell", "C5",
                        "=SUM('It''s'!$A$1:B2,Sheet1:Sheet3!B:D)+[1]Sheet1!A1#*@Tbl[[#This Row],[a]:[b]]"
                        "+Rate+#REF!+$3:5"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::size_t refs = run.out.find(",\"refs\":");
  ASSERT_NE(refs, std::string::npos) << run.out;
  EXPECT_EQ(
      run.out.substr(refs),
      R"j(,"refs":[)j"
      R"j({"start":5,"end":20,"kind":"area","sheet":"It's",)j"
      R"j("top":1,"left":1,"bottom":2,"right":2,)j"
      R"j("absTop":true,"absLeft":true,"absBottom":false,"absRight":false},)j"
      R"j({"start":21,"end":38,"kind":"columns","sheet":"Sheet1","lastSheet":"Sheet3",)j"
      R"j("top":null,"left":2,"bottom":null,"right":4,)j"
      R"j("absTop":false,"absLeft":false,"absBottom":false,"absRight":false},)j"
      R"j({"start":40,"end":53,"kind":"cell","book":"[1]","sheet":"Sheet1",)j"
      R"j("top":1,"left":1,"bottom":1,"right":1,)j"
      R"j("absTop":false,"absLeft":false,"absBottom":false,"absRight":false,"spill":true},)j"
      R"j({"start":54,"end":79,"kind":"table",)j"
      R"j("table":"Tbl","items":["#This Row"],"columns":["a","b"],"implicitIntersection":true},)j"
      R"j({"start":80,"end":84,"kind":"name","name":"Rate"},)j"
      R"j({"start":85,"end":90,"kind":"error"},)j"
      R"j({"start":91,"end":95,"kind":"rows",)j"
      R"j("top":3,"left":null,"bottom":5,"right":null,)j"
      R"j("absTop":true,"absLeft":false,"absBottom":false,"absRight":false}],)j"
      R"j("r1c1":"=SUM('It''s'!R1C1:R[-3]C[-1],Sheet1:Sheet3!C[-1]:C[1])+[1]Sheet1!R[-4]C[-2]#)j"
      R"j(*@Tbl[[#This Row],[a]:[b]]+Rate+#REF!+R3:R"})j"
      "\n");
}

struct FormatCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

const FormatCase kFormatCases[] = {
    {"JsonLinesFromStandardInputAtTheCell",
     {"--format", "json", "--r1c1", "--cell", "b2"},
     "=A1\n=\"A1\"&$B$2&LOG10(B3)\n",
     "{\"formula\":\"=A1\",\"tokens\":[{\"type\":\"Operand\",\"subtype\":\"Range\",\"value\":\"A1\","
     "\"tree\":\"|A1\",\"depth\":0,\"start\":1,\"end\":3}],\"r1c1\":\"=R[-1]C[-1]\"}\n"
     "{\"formula\":\"=\\\"A1\\\"&$B$2&LOG10(B3)\",\"tokens\":[{\"type\":\"Operand\",\"subtype\":\"Text\","
     "\"value\":\"A1\",\"tree\":\"|A1\",\"depth\":0,\"start\":1,\"end\":5},{\"type\":\"OperatorInfix\","
     "\"subtype\":\"Concatenation\",\"value\":\"&\",\"tree\":\"|&\",\"depth\":0,\"start\":5,\"end\":6},"
     "{\"type\":\"Operand\",\"subtype\":\"Range\",\"value\":\"$B$2\",\"tree\":\"|$B$2\",\"depth\":0,"
     "\"start\":6,\"end\":10},{\"type\":\"OperatorInfix\",\"subtype\":\"Concatenation\",\"value\":\"&\","
     "\"tree\":\"|&\",\"depth\":0,\"start\":10,\"end\":11},{\"type\":\"Function\",\"subtype\":\"Start\","
     "\"value\":\"LOG10\",\"tree\":\"|LOG10\",\"depth\":0,\"start\":11,\"end\":17},{\"type\":\"Operand\","
     "\"subtype\":\"Range\",\"value\":\"B3\",\"tree\":\"| |B3\",\"depth\":1,\"start\":17,\"end\":19},"
     "{\"type\":\"Function\",\"subtype\":\"Stop\",\"value\":\"\",\"tree\":\"|\",\"depth\":0,\"start\":19,"
     "\"end\":20}],\"r1c1\":\"=\\\"A1\\\"&R2C2&LOG10(R[1]C)\"}\n"},
    {"JsonR1C1IsNullWhenANameReadsAsOne",
     {"--format", "json", "--r1c1", "--refs", "=RC+1"},
     "",
     "{\"formula\":\"=RC+1\",\"tokens\":[{\"type\":\"Operand\",\"subtype\":\"Range\",\"value\":\"RC\","
     "\"tree\":\"|RC\",\"depth\":0,\"start\":1,\"end\":3},{\"type\":\"OperatorInfix\",\"subtype\":"
     "\"Math\",\"value\":\"+\",\"tree\":\"|+\",\"depth\":0,\"start\":3,\"end\":4},{\"type\":\"Operand\","
     "\"subtype\":\"Number\",\"value\":\"1\",\"tree\":\"|1\",\"depth\":0,\"start\":4,\"end\":5}],"
     "\"refs\":[{\"start\":1,\"end\":3,\"kind\":\"name\","
     "\"name\":\"RC\"}],\"r1c1\":null}\n"},
    {"TsvR1C1IsALastColumnOnEveryRow",
     {"--format", "tsv", "--r1c1", "--cell", "C3", "=A1:B2", "=RC"},
     "",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\tr1c1\n"
     "1\t1\tOperand\tRange\tA1:B2\t0\t1\t6\t=R[-2]C[-2]:R[-1]C[-1]\n"
     "2\t1\tOperand\tRange\tRC\t0\t1\t3\t\n"},
    {"TableR1C1IsALineUnderTheFormula",
     {"--r1c1", "=$A1"},
     "",
     "Argument 1: =$A1\n"
     "R1C1: =RC1\n"
     "Index  Type     Subtype  Token  Token Tree\n"
     "1      Operand  Range    $A1    |$A1\n"},
};

class CliR1C1Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(CliR1C1Formats, WritesTheR1C1Form) {
  const FormatCase& c = GetParam();
  const ToolResult run = tool(c.args, c.input);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliR1C1Formats, testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A shared formula's cells hold one formula, copied: each text differs, the
// R1C1 form is the master's (but where a move fell off the sheet: #REF!).
TEST(CliRefsWorkbook, CopiesOfASharedFormulaReadAlike) {
  const ToolResult run = tool({"--workbook", kFixtures + "/shared.xlsx", "--format", "json", "--list", "--r1c1",
                        "--refs", "--kind", "shared"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::set<std::string>> forms;
  std::istringstream lines(run.out);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_EQ(line.find("\"tokens\""), std::string::npos) << "a list has no tokens: " << line;
    EXPECT_NE(line.find("\"refs\":["), std::string::npos) << line;
    const std::string r1c1 = stringKey(line, "r1c1");
    ASSERT_FALSE(r1c1.empty()) << line;
    if (r1c1.find("#REF!") != std::string::npos) continue;
    forms[stringKey(line, "master")].insert(r1c1);
  }
  EXPECT_GT(count, 10u);
  for (const auto& [master, form] : forms) EXPECT_EQ(form.size(), 1u) << "master " << master;
  // =SUM(A:A), =SUM(B:B), =SUM(C:C) and =A1*2+$A$1, =A2*2+$A$1, =A3*2+$A$1.
  EXPECT_EQ(forms["C6"], std::set<std::string>{"=SUM(C[-2])"});
  EXPECT_EQ(forms["B2"], std::set<std::string>{"=R[-1]C[-1]*2+R1C1"});
}

// A rule reads from the first cell of its range, a name from A1.
TEST(CliRefsWorkbook, RulesAndNamesHaveTheirAnchors) {
  const ToolResult run = tool({"--workbook", kFixtures + "/formulas.xlsx", "--format", "tsv", "--list", "--r1c1",
                        "--kind", "dataValidation", "--kind", "conditionalFormat", "--sheet", "Sheet1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string prefix = kFixtures + "/formulas.xlsx\tSheet1\t\t";
  EXPECT_NE(run.out.find("file\tsheet\tcell\trange\tkind\ttext\tr1c1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(prefix + "A1:A5\tconditionalFormat\t=$A1>2\t=RC1>2\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(prefix + "B1:B5\tdataValidation\t=A1\t=RC[-1]\n"), std::string::npos) << run.out;
}

TEST(CliRefs, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--refs", "=A1"}, "'--refs' needs '--format json'"},
      {{"--format", "tsv", "--refs", "=A1"}, "'--refs' needs '--format json'"},
      {{"--r1c1", "--cell", "A0", "=A1"}, "invalid value 'A0' for '--cell'"},
      {{"--r1c1", "--cell", "XFE1", "=A1"}, "invalid value 'XFE1' for '--cell'"},
      {{"--r1c1", "--cell=$A$1", "=A1"}, "invalid value '$A$1' for '--cell'"},
      {{"--workbook", "a.xlsx", "--r1c1", "--cell", "B2"}, "'--cell' is for formulas given as arguments or lines"},
  };
  for (const auto& c : cases) {
    const ToolResult run = tool(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("formula-tokenize: " + c.message, 0), 0u) << run.err;
  }
}

TEST(CliRefs, HelpDescribesTheOptions) {
  const ToolResult run = tool({"--help"});
  for (const char* option : {"--refs", "--r1c1", "--cell", "\"refs\"", "\"r1c1\"", "externalName"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
