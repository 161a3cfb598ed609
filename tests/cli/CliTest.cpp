// formula-tokenize run as a process: every format, option, error and exit
// status, as a user or a script sees them.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JsonString.h"

extern char** environ;

namespace {

struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string tempFile(const std::string& contents = {}) {
  std::string path = testing::TempDir() + "cli_test_XXXXXX";
  const int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
  close(fd);
  return path;
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  args.insert(args.begin(), FORMULA_TOKENIZE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs the tool with Input on standard input. Env entries ("NAME=value")
// override the inherited environment; StdoutPath replaces the captured output.
ToolRun runTool(std::vector<std::string> args, const std::string& input, std::vector<std::string> env = {},
            const char* stdoutPath = nullptr) {
  const std::string in = tempFile(input), out = tempFile(), err = tempFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath ? stdoutPath : out.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY, 0);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto argv = argvOf(args);
  ToolRun run;
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int wstatus = 0;
  EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  run.out = readFile(out);
  run.err = readFile(err);
  for (const auto& path : {in, out, err}) std::remove(path.c_str());
  return run;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    // Formats
    {"JsonIsTheRoadOfOneRequest",
     {"--format", "json"},
     "=SUM(A1:B2, -3)\n",
     R"j({"formula": "=SUM(A1:B2, -3)", "tokens": [)j"
     R"j({"type": "Function", "subtype": "Start", "value": "SUM", "tree": "|SUM", "depth": 0}, )j"
     R"j({"type": "Operand", "subtype": "Range", "value": "A1:B2", "tree": "| |A1:B2", "depth": 1}, )j"
     R"j({"type": "Argument", "subtype": "", "value": ",", "tree": "| |,", "depth": 1}, )j"
     R"j({"type": "OperatorPrefix", "subtype": "", "value": "-", "tree": "| |-", "depth": 1}, )j"
     R"j({"type": "Operand", "subtype": "Number", "value": "3", "tree": "| |3", "depth": 1}, )j"
     R"j({"type": "Function", "subtype": "Stop", "value": "", "tree": "|", "depth": 0}]})j"
     "\n",
     "", 0},
    {"TableIsTheDefaultAndLooksLikeTheWindow",
     {},
     "=SUM(MAX(1,2),3)\n=(1+2)*3\n",
     "Line 1: =SUM(MAX(1,2),3)\n"
     "Index  Type      Subtype  Token  Token Tree\n"
     "1      Function  Start    SUM    |SUM\n"
     "2      Function  Start    MAX    | |MAX\n"
     "3      Operand   Number   1      | | |1\n"
     "4      Argument           ,      | | |,\n"
     "5      Operand   Number   2      | | |2\n"
     "6      Function  Stop            | |\n"
     "7      Argument           ,      | |,\n"
     "8      Operand   Number   3      | |3\n"
     "9      Function  Stop            |\n"
     "\n"
     "Line 2: =(1+2)*3\n"
     "Index  Type           Subtype  Token  Token Tree\n"
     "1      Subexpression  Start           |\n"
     "2      Operand        Number   1      | |1\n"
     "3      OperatorInfix  Math     +      | |+\n"
     "4      Operand        Number   2      | |2\n"
     "5      Subexpression  Stop            |\n"
     "6      OperatorInfix  Math     *      |*\n"
     "7      Operand        Number   3      |3\n",
     "", 0},
    {"TableOfNoTokensIsTheHeaderAlone",
     {"--format", "table"},
     "=1\n",
     "Line 1: =1\nIndex  Type  Subtype  Token  Token Tree\n", "", 0},
    {"TableShowsControlCharactersButKeepsBackslashes",
     {"--input", "json"},
     R"("=\"C:\\x\ty\n\u0001\"")"
     "\n",
     "Line 1: =\"C:\\x\\ty\\n\\x01\"\n"
     "Index  Type     Subtype  Token          Token Tree\n"
     "1      Operand  Text     C:\\x\\ty\\n\\x01  |C:\\x\\ty\\n\\x01\n",
     "", 0},
    {"TsvHasOneRowPerTokenAndTheDepth",
     {"--format", "tsv"},
     "=SUM(1\n=1)\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\n"
     "1\t1\tFunction\tStart\tSUM\t0\n"
     "1\t2\tOperand\tNumber\t1\t1\n"
     "2\t1\tOperand\tNumber\t1\t0\n",
     "", 0},
    {"TsvEscapesTabsLineBreaksAndBackslashes",
     {"--format", "tsv", "--input", "json"},
     R"("=\"a\tb\\c\r\nd\"")"
     "\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\n"
     "1\t1\tOperand\tText\ta\\tb\\\\c\\r\\nd\t0\n",
     "", 0},
    {"JsonOfNoTokens", {"--format", "json"}, "  \n", "{\"formula\": \"  \", \"tokens\": []}\n", "", 0},

    // Input
    {"LineEndsAreRemovedAndTheLastLineNeedsNone",
     {"--format", "json"},
     "=A1\r\n=B2\n=C3",
     "{\"formula\": \"=A1\", \"tokens\": [{\"type\": \"Operand\", \"subtype\": \"Range\", \"value\": \"A1\", "
     "\"tree\": \"|A1\", \"depth\": 0}]}\n"
     "{\"formula\": \"=B2\", \"tokens\": [{\"type\": \"Operand\", \"subtype\": \"Range\", \"value\": \"B2\", "
     "\"tree\": \"|B2\", \"depth\": 0}]}\n"
     "{\"formula\": \"=C3\", \"tokens\": [{\"type\": \"Operand\", \"subtype\": \"Range\", \"value\": \"C3\", "
     "\"tree\": \"|C3\", \"depth\": 0}]}\n",
     "", 0},
    {"ByteOrderMarkIsNotPartOfTheFirstFormula",
     {"--format", "tsv"},
     "\xEF\xBB\xBF=A1\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\n1\t1\tOperand\tRange\tA1\t0\n", "", 0},
    {"NoInputNoOutput", {"--format", "json"}, "", "", "", 0},
    {"ArgumentsAreFormulasAndStdinIsIgnored",
     {"--format", "tsv", "=A1", "=12"},
     "=B2\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\n1\t1\tOperand\tRange\tA1\t0\n2\t1\tOperand\tNumber\t12\t0\n", "",
     0},
    {"DoubleDashEndsTheOptions",
     {"--format=json", "--", "--format"},
     "",
     "{\"formula\": \"--format\", \"tokens\": []}\n", "", 0},
    {"ArgumentsCanBeJson",
     {"--input=json", "--format=tsv", R"("=\u0041\u0031")"},
     "",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\n1\t1\tOperand\tRange\tA1\t0\n", "", 0},
    {"DecimalSeparatorComma",
     {"--decimal-separator", ",", "--format", "tsv", "='1,5'"},
     "",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\n1\t1\tOperand\tRange\t1,5\t0\n", "", 0},
    {"DecimalSeparatorPoint",
     {"--decimal-separator=.", "--format", "tsv", "='1,5'"},
     "",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\n1\t1\tOperand\tNumber\t1,5\t0\n", "", 0},

    // Errors: reported with the line or argument number, the stream goes on.
    {"JsonErrors",
     {"--format", "json"},
     "\n\xFF=A1\n=1\n",
     "{\"formula\": \"\", \"error\": \"formula\"}\n"
     "{\"line\": 2, \"error\": \"not valid UTF-8\"}\n"
     "{\"formula\": \"=1\", \"tokens\": []}\n",
     "", 1},
    {"JsonInputErrors",
     {"--format", "json", "--input", "json"},
     "\"\"\n=A1\n\"=1\n\"=1\"\n",
     "{\"formula\": \"\", \"error\": \"formula\"}\n"
     "{\"line\": 2, \"error\": \"invalid JSON string: expected '\\\"' at byte 1\"}\n"
     "{\"line\": 3, \"error\": \"invalid JSON string: missing closing '\\\"' at byte 4\"}\n"
     "{\"formula\": \"=1\", \"tokens\": []}\n",
     "", 1},
    {"ArgumentErrorsNameTheArgument",
     {"--format", "json", "=1", "\xC0\xAF"},
     "",
     "{\"formula\": \"=1\", \"tokens\": []}\n{\"argument\": 2, \"error\": \"not valid UTF-8\"}\n", "", 1},
    {"TableErrorsStandInTheirBlock",
     {},
     "\n\xFF\n=1\n",
     "Line 1:\nerror: the formula is empty\n"
     "\n"
     "Line 2:\nerror: not valid UTF-8\n"
     "\n"
     "Line 3: =1\nIndex  Type  Subtype  Token  Token Tree\n",
     "", 1},
    {"TsvErrorsGoToStandardError",
     {"--format", "tsv"},
     "=1\n\n\xFF\n=A1\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\n4\t1\tOperand\tRange\tA1\t0\n",
     "formula-tokenize: line 2: the formula is empty\nformula-tokenize: line 3: not valid UTF-8\n", 1},

    // Usage errors: nothing is tokenized.
    {"UnknownOption", {"--fromat", "json", "=1"}, "", "",
     "formula-tokenize: unknown option '--fromat'\nTry 'formula-tokenize --help' for more information.\n", 2},
    {"UnknownShortOption", {"-x"}, "", "",
     "formula-tokenize: unknown option '-x'\nTry 'formula-tokenize --help' for more information.\n", 2},
    {"MissingValue", {"--format"}, "", "",
     "formula-tokenize: option '--format' needs a value\nTry 'formula-tokenize --help' for more information.\n", 2},
    {"BadFormat", {"--format", "xml"}, "", "",
     "formula-tokenize: invalid value 'xml' for '--format'\nTry 'formula-tokenize --help' for more information.\n", 2},
    {"BadInput", {"--input=csv"}, "", "",
     "formula-tokenize: invalid value 'csv' for '--input'\nTry 'formula-tokenize --help' for more information.\n", 2},
    {"SeparatorOfTwoCharacters", {"--decimal-separator", ".,"}, "", "",
     "formula-tokenize: invalid value '.,' for '--decimal-separator'\n"
     "Try 'formula-tokenize --help' for more information.\n",
     2},
    {"EmptySeparator", {"--decimal-separator="}, "", "",
     "formula-tokenize: invalid value '' for '--decimal-separator'\n"
     "Try 'formula-tokenize --help' for more information.\n",
     2},

    {"WorkbookOptionsNeedAWorkbook", {"--list", "=1"}, "", "",
     "formula-tokenize: '--list', '--stored', '--sheet' and '--kind' apply to '--workbook' only\n"
     "Try 'formula-tokenize --help' for more information.\n",
     2},
    {"WorkbookTakesNoFormulas", {"--workbook", "a.xlsx", "=1"}, "", "",
     "formula-tokenize: '--workbook' takes no formulas and no '--input'\n"
     "Try 'formula-tokenize --help' for more information.\n",
     2},
    {"WorkbookTakesNoInputFormat", {"--input=json", "--workbook=a.xlsx"}, "", "",
     "formula-tokenize: '--workbook' takes no formulas and no '--input'\n"
     "Try 'formula-tokenize --help' for more information.\n",
     2},
    {"UnknownKind", {"--workbook", "a.xlsx", "--kind", "Cell"}, "", "",
     "formula-tokenize: invalid value 'Cell' for '--kind'\nTry 'formula-tokenize --help' for more information.\n", 2},
    {"EmptyWorkbookName", {"--workbook="}, "", "",
     "formula-tokenize: invalid value '' for '--workbook'\nTry 'formula-tokenize --help' for more information.\n", 2},

    {"Version", {"--version"}, "", "formula-tokenize " FTOK_VERSION "\n", "", 0},
};

class Cli : public testing::TestWithParam<Case> {};

TEST_P(Cli, WritesAndExits) {
  const Case& c = GetParam();
  const ToolRun run = runTool(c.args, c.input);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, Cli, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliHelp, DescribesEveryOptionAndExitsZero) {
  for (const char* flag : {"--help", "-h"}) {
    const ToolRun run = runTool({flag, "--format", "xml"}, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: formula-tokenize [OPTIONS] [FORMULA ...]\n", 0), 0u);
    for (const char* option : {"--format", "--input", "--decimal-separator", "--version", "Exit status"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run.err, "");
  }
}

TEST(CliLocale, RegionalDecimalSeparatorApplies) {
  // The separator comes from the environment's locale; skip where the German
  // one is not installed.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const bool available = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  std::setlocale(LC_ALL, saved.c_str());
  if (!available) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  const std::vector<std::string> german = {"LC_ALL=de_DE.UTF-8"};
  EXPECT_EQ(runTool({"--format=tsv", "='1,5'"}, "", german).out,
            "formula\tindex\ttype\tsubtype\ttoken\tdepth\n1\t1\tOperand\tRange\t1,5\t0\n");
  EXPECT_EQ(runTool({"--format=tsv", "--decimal-separator=.", "='1,5'"}, "", german).out,
            "formula\tindex\ttype\tsubtype\ttoken\tdepth\n1\t1\tOperand\tNumber\t1,5\t0\n");
}

// The formula field of a JSON output line, which comes first.
std::string formulaField(const std::string& line) {
  const std::string prefix = "{\"formula\": ";
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  std::size_t i = prefix.size() + 1;
  while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
  return line.substr(prefix.size(), i + 1 - prefix.size());
}

TEST(CliJsonRoundTrip, EveryUtf16UnitComesBack) {
  // Input literal, then the form the output writes it in.
  const std::pair<std::string, std::string> kTricky[] = {
      {R"("=A1\nB2")", R"("=A1\nB2")"},
      {R"("=\r\n\t\b\f")", R"("=\r\n\t\b\f")"},
      {R"("=\u0000\u001F\u007f")", "\"=\\u0000\\u001f\x7F\""},
      {R"("=\"\\\/")", R"("=\"\\/")"},
      {R"("=\uD800")", R"("=\ud800")"},
      {R"("=\uDC00x\uDBFF")", R"("=\udc00x\udbff")"},
      {R"("=\uDE00\uD83D")", R"("=\ude00\ud83d")"},
      {R"("=\uD83D\uDE00")", "\"=\xF0\x9F\x98\x80\""},
      {"\"=\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF\"", "\"=\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF\""},
      {R"("=\u00e9\u20AC")", "\"=\xC3\xA9\xE2\x82\xAC\""},
      {R"("  =SUM(\"a\u2028b\")  ")", "\"  =SUM(\\\"a\xE2\x80\xA8" "b\\\")  \""},
  };
  std::string input, written;
  for (const auto& [literal, canonical] : kTricky) {
    input += literal + "\n";
    written += canonical + "\n";
  }
  // Once from the input's spelling, once more from what was written: both
  // must give back the written form exactly.
  for (const std::string& source : {input, written}) {
    const ToolRun run = runTool({"--input", "json", "--format", "json"}, source);
    EXPECT_EQ(run.status, 0);
    std::istringstream lines(run.out);
    std::string line;
    for (const auto& [literal, canonical] : kTricky) {
      ASSERT_TRUE(std::getline(lines, line)) << literal;
      EXPECT_EQ(formulaField(line), canonical) << literal;
    }
    EXPECT_FALSE(std::getline(lines, line));
  }
}

TEST(CliInput, LineLongerThanOneRead) {
  std::string formula = "=";
  for (int i = 0; i < 40000; ++i) formula += "A1+";
  formula += "1";
  const ToolRun run = runTool({"--format", "tsv"}, "=B2\n" + formula + "\n=C3\n");
  EXPECT_EQ(run.status, 0);
  std::istringstream rows(run.out);
  std::string row;
  int count = 0;
  std::string last;
  while (std::getline(rows, row)) ++count, last = row;
  EXPECT_EQ(count, 1 + 1 + 80001 + 1);
  EXPECT_EQ(last, "3\t1\tOperand\tRange\tC3\t0");
}

TEST(CliOutput, WriteFailureIsReported) {
  const ToolRun run = runTool({"--format", "json"}, "=A1\n", {}, "/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "formula-tokenize: cannot write standard output\n");
}

// Reads from Fd until the output holds a complete line; empty on end of file
// or when nothing arrives for a long time (the tool would be waiting for more
// input than the line it was given).
std::string readLine(int fd) {
  std::string line;
  char c;
  while (line.empty() || line.back() != '\n') {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1 || read(fd, &c, 1) != 1) return {};
    line += c;
  }
  return line;
}

TEST(CliStreaming, AnswersEachLineBeforeTheNextArrives) {
  int toTool[2], fromTool[2];
  ASSERT_EQ(pipe(toTool), 0);
  ASSERT_EQ(pipe(fromTool), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toTool[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromTool[1], 1);
  for (int fd : {toTool[0], toTool[1], fromTool[0], fromTool[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> args = {"--format", "tsv"};
  auto argv = argvOf(args);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(toTool[0]);
  close(fromTool[1]);

  EXPECT_EQ(readLine(fromTool[0]), "formula\tindex\ttype\tsubtype\ttoken\tdepth\n");
  for (const std::string cell : {"A1", "B2", "C3"}) {
    const std::string line = "=" + cell + "\n";
    ASSERT_EQ(write(toTool[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(readLine(fromTool[0]).substr(4), "Operand\tRange\t" + cell + "\t0\n");
  }
  close(toTool[1]);
  EXPECT_EQ(readLine(fromTool[0]), "");
  close(fromTool[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
