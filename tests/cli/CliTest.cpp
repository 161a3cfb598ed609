// formula-tokenize run as a process: every format, option, error and exit
// status, as a user or a script sees them.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "EncryptedXls.h"
#include "FixtureErrors.h"
#include "JsonString.h"
#include "ScratchFolder.h"
#include <ftok/JsonRecord.h>
#include <ftok/Workbook.h>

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
  static const ftok::support::ScratchFolder folder("cli-test");
  std::string path = folder.File("XXXXXX");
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

// Where the tool's standard streams go besides the captured files.
struct Streams {
  const char* stdinPath = nullptr;   // replaces Input on standard input
  const char* stdoutPath = nullptr;  // replaces the captured output
  bool errToOut = false;             // standard error shares standard output, as with 2>&1
};

// Runs the tool with Input on standard input. Env entries ("NAME=value")
// override the inherited environment.
ToolRun runTool(std::vector<std::string> args, const std::string& input, std::vector<std::string> env = {},
                Streams streams = {}) {
  const std::string in = tempFile(input), out = tempFile(), err = tempFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, streams.stdinPath ? streams.stdinPath : in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, streams.stdoutPath ? streams.stdoutPath : out.c_str(), O_WRONLY,
                                   0);
  if (streams.errToOut) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY, 0);
  // An inherited variable that Env sets again is left out: with both, the
  // first one would win.
  const auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name); });
  };
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    if (!overridden(*e)) envp.push_back(*e);
  }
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
  Streams streams = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    // Formats
    {"JsonIsTheRoadOfOneRequest",
     {"--format", "json"},
     "=SUM(A1:B2, -3)\n",
     R"j({"formula":"=SUM(A1:B2, -3)","tokens":[)j"
     R"j({"type":"Function","subtype":"Start","value":"SUM","tree":"|SUM","depth":0,)j"
     R"j("start":1,"end":5},)j"
     R"j({"type":"Operand","subtype":"Range","value":"A1:B2","tree":"| |A1:B2","depth":1,)j"
     R"j("start":5,"end":10},)j"
     R"j({"type":"Argument","subtype":"","value":",","tree":"| |,","depth":1,"start":10,"end":11},)j"
     R"j({"type":"OperatorPrefix","subtype":"","value":"-","tree":"| |-","depth":1,)j"
     R"j("start":12,"end":13},)j"
     R"j({"type":"Operand","subtype":"Number","value":"3","tree":"| |3","depth":1,)j"
     R"j("start":13,"end":14},)j"
     R"j({"type":"Function","subtype":"Stop","value":"","tree":"|","depth":0,"start":14,"end":15}]})j"
     "\n",
     "", 0},
    {"JsonSpansCutTheFormulaAsGivenInUtf16Units",
     {"--format", "json", "  =\"\xC3\xA9\xF0\x9F\x98\x80\"\"\"&'A 1'!B2"},
     "",
     R"j({"formula":"  =\"é😀\"\"\"&'A 1'!B2","tokens":[)j"
     R"j({"type":"Operand","subtype":"Text","value":"é😀\"","tree":"|é😀\"","depth":0,)j"
     R"j("start":3,"end":10},)j"
     R"j({"type":"OperatorInfix","subtype":"Concatenation","value":"&","tree":"|&","depth":0,)j"
     R"j("start":10,"end":11},)j"
     R"j({"type":"Operand","subtype":"Range","value":"A 1!B2","tree":"|A 1!B2","depth":0,)j"
     R"j("start":11,"end":19}]})j"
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
    {"TableShowsDelLikeTheOtherControlCharacters",
     {},
     "=\"a\x7F\"\n",
     "Line 1: =\"a\\x7F\"\n"
     "Index  Type     Subtype  Token  Token Tree\n"
     "1      Operand  Text     a\\x7F  |a\\x7F\n",
     "", 0},
    {"TableColumnsAreAsWideAsTheirCharacters",
     {},
     "=\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"\n",
     "Line 1: =\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"\n"
     "Index  Type     Subtype  Token   Token Tree\n"
     "1      Operand  Text     \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9  "
     "|\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n",
     "", 0},
    {"TsvHasOneRowPerTokenAndTheDepth",
     {"--format", "tsv"},
     "=SUM(1\n=1)\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n"
     "1\t1\tFunction\tStart\tSUM\t0\t1\t5\n"
     "1\t2\tOperand\tNumber\t1\t1\t5\t6\n"
     "2\t1\tOperand\tNumber\t1\t0\t1\t2\n",
     "", 0},
    {"TsvEscapesTabsLineBreaksAndBackslashes",
     {"--format", "tsv", "--input", "json"},
     R"("=\"a\tb\\c\r\nd\"")"
     "\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n"
     "1\t1\tOperand\tText\ta\\tb\\\\c\\r\\nd\t0\t1\t11\n",
     "", 0},
    {"TsvEscapesABackslashOnItsOwn",
     {"--format", "tsv"},
     "=\"C:\\x\"\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n"
     "1\t1\tOperand\tText\tC:\\\\x\t0\t1\t7\n",
     "", 0},
    {"JsonOfNoTokens", {"--format", "json"}, "  \n", "{\"formula\":\"  \",\"tokens\":[]}\n", "", 0},

    // Input
    {"LineEndsAreRemovedAndTheLastLineNeedsNone",
     {"--format", "json"},
     "=A1\r\n=B2\n=C3",
     "{\"formula\":\"=A1\",\"tokens\":[{\"type\":\"Operand\",\"subtype\":\"Range\",\"value\":\"A1\","
     "\"tree\":\"|A1\",\"depth\":0,\"start\":1,\"end\":3}]}\n"
     "{\"formula\":\"=B2\",\"tokens\":[{\"type\":\"Operand\",\"subtype\":\"Range\",\"value\":\"B2\","
     "\"tree\":\"|B2\",\"depth\":0,\"start\":1,\"end\":3}]}\n"
     "{\"formula\":\"=C3\",\"tokens\":[{\"type\":\"Operand\",\"subtype\":\"Range\",\"value\":\"C3\","
     "\"tree\":\"|C3\",\"depth\":0,\"start\":1,\"end\":3}]}\n",
     "", 0},
    {"ByteOrderMarkIsNotPartOfTheFirstFormula",
     {"--format", "tsv"},
     "\xEF\xBB\xBF=A1\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n1\t1\tOperand\tRange\tA1\t0\t1\t3\n", "", 0},
    {"NoInputNoOutput", {"--format", "json"}, "", "", "", 0},
    {"ArgumentsAreFormulasAndStdinIsIgnored",
     {"--format", "tsv", "=A1", "=12"},
     "=B2\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n"
     "1\t1\tOperand\tRange\tA1\t0\t1\t3\n"
     "2\t1\tOperand\tNumber\t12\t0\t1\t3\n",
     "", 0},
    {"DoubleDashEndsTheOptions",
     {"--format=json", "--", "--format"},
     "",
     "{\"formula\":\"--format\",\"tokens\":[]}\n", "", 0},
    {"ArgumentsCanBeJson",
     {"--input=json", "--format=tsv", R"("=\u0041\u0031")"},
     "",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n1\t1\tOperand\tRange\tA1\t0\t1\t3\n", "", 0},
    {"DecimalSeparatorComma",
     {"--decimal-separator", ",", "--format", "tsv", "='1,5'"},
     "",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n1\t1\tOperand\tRange\t1,5\t0\t1\t6\n", "", 0},
    {"DecimalSeparatorPoint",
     {"--decimal-separator=.", "--format", "tsv", "='1,5'"},
     "",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n1\t1\tOperand\tNumber\t1,5\t0\t1\t6\n", "", 0},

    // Errors: reported with the line or argument number, the stream goes on.
    {"JsonErrors",
     {"--format", "json"},
     "\n\xFF=A1\n=1\n",
     "{\"formula\":\"\",\"error\":\"formula\"}\n"
     "{\"line\":2,\"error\":\"not valid UTF-8\"}\n"
     "{\"formula\":\"=1\",\"tokens\":[]}\n",
     "", 1},
    {"JsonInputErrors",
     {"--format", "json", "--input", "json"},
     "\"\"\n=A1\n\"=1\n\"=1\"\n",
     "{\"formula\":\"\",\"error\":\"formula\"}\n"
     "{\"line\":2,\"error\":\"invalid JSON string: expected '\\\"' at byte 1\"}\n"
     "{\"line\":3,\"error\":\"invalid JSON string: missing closing '\\\"' at byte 4\"}\n"
     "{\"formula\":\"=1\",\"tokens\":[]}\n",
     "", 1},
    {"ArgumentErrorsNameTheArgument",
     {"--format", "json", "=1", "\xC0\xAF"},
     "",
     "{\"formula\":\"=1\",\"tokens\":[]}\n{\"argument\":2,\"error\":\"not valid UTF-8\"}\n", "", 1},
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
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n4\t1\tOperand\tRange\tA1\t0\t1\t3\n",
     "formula-tokenize: line 2: the formula is empty\nformula-tokenize: line 3: not valid UTF-8\n", 1},
    {"TsvErrorComesAfterTheOutputOfTheLinesBefore",
     {"--format", "tsv"},
     "=A1\n\n",
     "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n1\t1\tOperand\tRange\tA1\t0\t1\t3\n"
     "formula-tokenize: line 2: the formula is empty\n",
     "", 1, {.errToOut = true}},
    {"UnreadableStandardInput",
     {"--format", "json"},
     "",
     "",
     "formula-tokenize: cannot read standard input: Is a directory\n",
     1,
     {.stdinPath = "/"}},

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
     "formula-tokenize: '--list', '--stored', '--sheet', '--kind', '--part-limit' and '--password-file' apply to "
     "'--workbook' only\n"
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
  // The C locale, so that the system's messages (a read error) read the same
  // whatever the developer's language.
  const ToolRun run = runTool(c.args, c.input, {"LC_ALL=C"}, c.streams);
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
    // The workbook heading names every extension the reader reads.
    const std::string heading = run.out.substr(run.out.find("Workbooks ("), run.out.find("):\n") - run.out.find("Workbooks ("));
    for (const std::string_view extension : ftok::workbook::WorkbookExtensions()) {
      EXPECT_NE(heading.find("." + std::string(extension)), std::string::npos) << extension;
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
            "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n1\t1\tOperand\tRange\t1,5\t0\t1\t6\n");
  EXPECT_EQ(runTool({"--format=tsv", "--decimal-separator=.", "='1,5'"}, "", german).out,
            "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n1\t1\tOperand\tNumber\t1,5\t0\t1\t6\n");
}

// The formula field of a JSON output line, which comes first.
std::string formulaField(const std::string& line) {
  const std::string prefix = "{\"formula\":";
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
  EXPECT_EQ(last, "3\t1\tOperand\tRange\tC3\t0\t1\t3");
}

TEST(CliOutput, DeepNestingIsElidedInTheTokenTree) {
  // 20,000 nested parentheses: each token's tree text once drew every
  // level, 800 MB for a formula of 40 KB. Each line now stays short.
  constexpr int kDepth = 20000;
  const std::string formula = "=" + std::string(kDepth, '(') + "1" + std::string(kDepth, ')');
  const ToolRun run = runTool({formula}, "");
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Argument 1: " + formula);
  std::size_t count = 0, longest = 0;
  std::string deepest;
  while (std::getline(lines, line)) {
    ++count;
    longest = std::max(longest, line.size());
    if (line.starts_with("20001 ")) deepest = line;
  }
  EXPECT_EQ(count, 1u + 2 * kDepth + 1);  // the header, then every token
  EXPECT_LT(longest, 256u);
  EXPECT_TRUE(deepest.ends_with(" | +19936 |1")) << deepest;
}

TEST(CliOutput, WriteFailureIsReported) {
  const ToolRun run = runTool({"--format", "json"}, "=A1\n", {}, {.stdoutPath = "/dev/full"});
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

  EXPECT_EQ(readLine(fromTool[0]), "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n");
  for (const std::string cell : {"A1", "B2", "C3"}) {
    const std::string line = "=" + cell + "\n";
    ASSERT_EQ(write(toTool[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(readLine(fromTool[0]).substr(4), "Operand\tRange\t" + cell + "\t0\t1\t3\n");
  }
  close(toTool[1]);
  EXPECT_EQ(readLine(fromTool[0]), "");
  close(fromTool[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

// Workbooks: the fixture workbooks through the tool. "@/" in arguments and
// expected output stands for the fixture folder.
namespace {

std::string withFixtures(std::string text) {
  const std::string dir = FTOK_WORKBOOK_FIXTURES "/";
  for (std::size_t at = 0; (at = text.find("@/", at)) != std::string::npos; at += dir.size()) text.replace(at, 2, dir);
  return text;
}

// UTF-8 text as it stands inside a JSON string, without the quotes.
std::string jsonText(std::string_view utf8) {
  std::string quoted;
  ftok::output::AppendJsonString(quoted, utf8);
  return quoted.substr(1, quoted.size() - 2);
}

const Case kWorkbookCases[] = {
    {"JsonRecordsCarryTheirPlaceAndTokens",
     {"--workbook", "@/formulas.xlsx", "--format", "json", "--sheet", "Sheet 2 \xC3\xBC", "--kind", "cell"},
     "",
     R"j({"file":"@/formulas.xlsx","sheet":"Sheet 2 ü","cell":"A2","kind":"cell",)j"
     R"j("formula":"=Sheet1!A1+1","stored":"=Sheet1!A1+1","tokens":[)j"
     R"j({"type":"Operand","subtype":"Range","value":"Sheet1!A1","tree":"|Sheet1!A1","depth":0,"start":1,"end":10},)j"
     R"j({"type":"OperatorInfix","subtype":"Math","value":"+","tree":"|+","depth":0,"start":10,"end":11},)j"
     R"j({"type":"Operand","subtype":"Number","value":"1","tree":"|1","depth":0,"start":11,"end":12}]})j"
     "\n"
     R"j({"file":"@/formulas.xlsx","sheet":"Sheet 2 ü","cell":"A3","kind":"cell",)j"
     R"j("formula":"=\"héllo ✓ \"&A1","stored":"=\"héllo ✓ \"&A1","tokens":[)j"
     R"j({"type":"Operand","subtype":"Text","value":"héllo ✓ ","tree":"|héllo ✓ ","depth":0,"start":1,"end":11},)j"
     R"j({"type":"OperatorInfix","subtype":"Concatenation","value":"&","tree":"|&","depth":0,"start":11,"end":12},)j"
     R"j({"type":"Operand","subtype":"Range","value":"A1","tree":"|A1","depth":0,"start":12,"end":14}]})j"
     "\n",
     "", 0},
    {"JsonListShowsTheDisplayedTextAndKeepsTheStored",
     {"--workbook=@/formulas.xlsx", "--format=json", "--list", "--kind=array"},
     "",
     R"j({"file":"@/formulas.xlsx","sheet":"Sheet1","cell":"C1","range":"C1:C3","array":"legacy",)j"
     R"j("kind":"array","formula":"=A1:A3*2","stored":"=A1:A3*2"})j"
     "\n"
     R"j({"file":"@/formulas.xlsx","sheet":"Sheet1","cell":"D1","range":"D1:D5","dynamic":true,)j"
     R"j("array":"dynamic","kind":"array","formula":"=SORT(A1:A5)","stored":"=_xlfn._xlws.SORT(A1:A5)"})j"
     "\n"
     R"j({"file":"@/formulas.xlsx","sheet":"Sheet1","cell":"E1","range":"E1","dynamic":true,)j"
     R"j("array":"dynamic","kind":"array","formula":"=LET(x,A1,x*2)","stored":"=_xlfn.LET(_xlpm.x,A1,_xlpm.x*2)"})j"
     "\n",
     "", 0},
    {"StoredTextIsShownAndTokenizedOnRequest",
     {"--workbook", "@/formulas.xlsx", "--format", "tsv", "--stored", "--kind", "array", "--sheet", "Sheet1"},
     "",
     "file\tsheet\tcell\trange\tkind\tformula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n"
     "@/formulas.xlsx\tSheet1\tC1\tC1:C3\tarray\t6\t1\tOperand\tRange\tA1:A3\t0\t1\t6\n"
     "@/formulas.xlsx\tSheet1\tC1\tC1:C3\tarray\t6\t2\tOperatorInfix\tMath\t*\t0\t6\t7\n"
     "@/formulas.xlsx\tSheet1\tC1\tC1:C3\tarray\t6\t3\tOperand\tNumber\t2\t0\t7\t8\n"
     "@/formulas.xlsx\tSheet1\tD1\tD1:D5\tarray\t7\t1\tFunction\tStart\t_xlfn._xlws.SORT\t0\t1\t18\n"
     "@/formulas.xlsx\tSheet1\tD1\tD1:D5\tarray\t7\t2\tOperand\tRange\tA1:A5\t1\t18\t23\n"
     "@/formulas.xlsx\tSheet1\tD1\tD1:D5\tarray\t7\t3\tFunction\tStop\t\t0\t23\t24\n"
     "@/formulas.xlsx\tSheet1\tE1\tE1\tarray\t8\t1\tFunction\tStart\t_xlfn.LET\t0\t1\t11\n"
     "@/formulas.xlsx\tSheet1\tE1\tE1\tarray\t8\t2\tOperand\tRange\t_xlpm.x\t1\t11\t18\n"
     "@/formulas.xlsx\tSheet1\tE1\tE1\tarray\t8\t3\tArgument\t\t,\t1\t18\t19\n"
     "@/formulas.xlsx\tSheet1\tE1\tE1\tarray\t8\t4\tOperand\tRange\tA1\t1\t19\t21\n"
     "@/formulas.xlsx\tSheet1\tE1\tE1\tarray\t8\t5\tArgument\t\t,\t1\t21\t22\n"
     "@/formulas.xlsx\tSheet1\tE1\tE1\tarray\t8\t6\tOperand\tRange\t_xlpm.x\t1\t22\t29\n"
     "@/formulas.xlsx\tSheet1\tE1\tE1\tarray\t8\t7\tOperatorInfix\tMath\t*\t1\t29\t30\n"
     "@/formulas.xlsx\tSheet1\tE1\tE1\tarray\t8\t8\tOperand\tNumber\t2\t1\t30\t31\n"
     "@/formulas.xlsx\tSheet1\tE1\tE1\tarray\t8\t9\tFunction\tStop\t\t0\t31\t32\n",
     "", 0},
    {"TableBlocksAreHeadedByTheQuotedPlace",
     {"--workbook", "@/formulas.xlsx", "--sheet", "Sheet 2 \xC3\xBC"},
     "",
     "Workbook: @/formulas.xlsx\n"
     "\n"
     "'Sheet 2 \xC3\xBC'!Local (name): ='Sheet 2 \xC3\xBC'!$A$1*Rate\n"
     "Index  Type           Subtype  Token           Token Tree\n"
     "1      Operand        Range    Sheet 2 \xC3\xBC!$A$1  |Sheet 2 \xC3\xBC!$A$1\n"
     "2      OperatorInfix  Math     *               |*\n"
     "3      Operand        Range    Rate            |Rate\n"
     "\n"
     "'Sheet 2 \xC3\xBC'!A2: =Sheet1!A1+1\n"
     "Index  Type           Subtype  Token      Token Tree\n"
     "1      Operand        Range    Sheet1!A1  |Sheet1!A1\n"
     "2      OperatorInfix  Math     +          |+\n"
     "3      Operand        Number   1          |1\n"
     "\n"
     "'Sheet 2 \xC3\xBC'!A3: =\"h\xC3\xA9llo \xE2\x9C\x93 \"&A1\n"
     "Index  Type           Subtype        Token     Token Tree\n"
     "1      Operand        Text           h\xC3\xA9llo \xE2\x9C\x93   |h\xC3\xA9llo \xE2\x9C\x93 \n"
     "2      OperatorInfix  Concatenation  &         |&\n"
     "3      Operand        Range          A1        |A1\n",
     "", 0},
    {"TableListIsOneLinePerFormula",
     {"--workbook", "@/formulas.xlsx", "--list", "--kind", "name", "--kind", "dataValidation"},
     "",
     "Workbook: @/formulas.xlsx\n"
     "Sheet1!_xlnm._FilterDatabase (name, hidden): =Sheet1!$A$1:$A$5\n"
     "'Sheet 2 \xC3\xBC'!Local (name): ='Sheet 2 \xC3\xBC'!$A$1*Rate\n"
     "Sheet1!_xlnm.Print_Area (name): =Sheet1!$A$1:$E$5\n"
     "Rate (name): =0.05\n"
     "Sheet1!B1:B5 (dataValidation): =A1\n"
     "Sheet1!B1:B5 (dataValidation): =10\n"
     "Sheet1!F1 (dataValidation): =$A$1:$A$5\n",
     "", 0},
    {"TsvListHasTheRangeOfRules",
     {"--workbook", "@/formulas.xlsx", "--format", "tsv", "--list", "--kind", "conditionalFormat"},
     "",
     "file\tsheet\tcell\trange\tkind\ttext\n"
     "@/formulas.xlsx\tSheet1\t\tA1:A5\tconditionalFormat\t=$A1>2\n"
     "@/formulas.xlsx\tSheet1\t\tB1:B5\tconditionalFormat\t=$A$1\n"
     "@/formulas.xlsx\tSheet1\t\tB1:B5\tconditionalFormat\t=$A$2*2\n",
     "", 0},

    // A file that cannot be read at all: in each format, and the next file is still read.
    {"UnreadableFileInJson",
     {"--workbook", "@/not-a-zip.xlsx", "--workbook", "@/formulas.xlsx", "--format", "json", "--list", "--kind", "name",
      "--sheet", "Sheet 2 \xC3\xBC"},
     "",
     R"j({"file":"@/not-a-zip.xlsx","error":"@/not-a-zip.xlsx: not a workbook: it seems to be a text file )j"
     R"j((comma- or tab-separated values, say); the formats read are .xlsx, .xlsm, .xltx, .xltm, .xlsb, .ods, )j"
     R"j(.ots (zip archives), .xls, .xlt, .xlw (OLE compound files or bare BIFF record streams) and .fods (OpenDocument XML)","reason":"notWorkbook"})j"
     "\n"
     R"j({"file":"@/formulas.xlsx","sheet":"Sheet 2 ü","name":"Local","kind":"name",)j"
     R"j("formula":"='Sheet 2 ü'!$A$1*Rate","stored":"='Sheet 2 ü'!$A$1*Rate"})j"
     "\n",
     "", 1},
    {"FileNameThatIsNotUtf8StaysValidJson",
     {"--workbook", "no\xFF.xlsx", "--format", "json"},
     "",
     "{\"file\":\"no\xEF\xBF\xBD.xlsx\",\"error\":\"no\xEF\xBF\xBD.xlsx: cannot open the file: No such file or "
     "directory\",\"reason\":\"cannotOpen\"}\n",
     "", 1},
    {"UnreadableFileInTable",
     {"--workbook", "@/missing-workbook.xlsx"},
     "",
     "Workbook: @/missing-workbook.xlsx\n",
     "formula-tokenize: @/missing-workbook.xlsx: the workbook part xl/workbook.xml is missing\n", 1},
    {"UnreadableFileInTsvGoesToStandardError",
     {"--workbook", "@/encrypted.xlsx", "--format", "tsv"},
     "",
     "file\tsheet\tcell\trange\tkind\tformula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n",
     "formula-tokenize: @/encrypted.xlsx: encrypted workbook: give its password to read its formulas (or save a copy "
     "without one); give it with --password-file FILE (its first line) or the environment variable "
     "FORMULA_TOKENIZE_PASSWORD\n",
     1},
};

class CliWorkbook : public testing::TestWithParam<Case> {};

TEST_P(CliWorkbook, WritesAndExits) {
  const Case& c = GetParam();
  std::vector<std::string> args;
  for (const auto& arg : c.args) args.push_back(withFixtures(arg));
  const ToolRun run = runTool(args, c.input);
  EXPECT_EQ(run.out, withFixtures(c.out));
  EXPECT_EQ(run.err, withFixtures(c.err));
  EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliWorkbook, testing::ValuesIn(kWorkbookCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliWorkbookTsv, LineBreaksAndTabsStayInsideTheirField) {
  const ToolRun run = runTool(
      {"--workbook", withFixtures("@/formulas.xlsx"), "--format", "tsv", "--list", "--sheet", "Shared"}, "");
  EXPECT_EQ(run.status, 0);
  std::istringstream rows(run.out);
  std::string row;
  int count = 0;
  while (std::getline(rows, row)) {
    ++count;
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 5) << row;
  }
  EXPECT_GT(count, 10);
  EXPECT_NE(run.out.find("\t=SUM( A1 ,\\n A2 )\n"), std::string::npos);
}

// Every file that cannot be read as a workbook: one error line that names the
// file and says why, exit status 1.
TEST(CliWorkbookErrors, UnreadableFiles) {
  for (const auto& [file, why, reason] : ftok::support::kUnreadableFixtures) {
    const std::string path = withFixtures("@/") + std::string(file);
    const ToolRun run = runTool({"--workbook", path, "--format", "json"}, "");
    const std::string start = "{\"file\":\"" + path + "\",\"error\":\"" + path + ": " + jsonText(why);
    EXPECT_EQ(run.out.rfind(start, 0), 0u) << run.out;
    EXPECT_TRUE(run.out.ends_with("\",\"reason\":\"" + std::string(reason) + "\"}\n")) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1) << file;
  }
}

// A part that cannot be read is reported where it happens; the formulas read
// before it and every later sheet are still written.
TEST(CliWorkbookErrors, BrokenPartsAreReportedAndTheRestIsRead) {
  const std::string good = runTool({"--workbook", withFixtures("@/formulas.xlsx"), "--format", "tsv", "--list"}, "").out;
  const std::string lastRecord = good.substr(good.rfind('\t', good.size() - 2));
  for (const auto& fixture : ftok::support::kBrokenPartFixtures) {
    const std::string file(fixture.File), why(fixture.Message), reason(fixture.Reason);
    const std::string path = withFixtures("@/") + file;
    const ToolRun json = runTool({"--workbook", path, "--format", "json", "--list"}, "");
    EXPECT_EQ(json.status, 1) << file;
    const std::string partError = "{\"file\":\"" + path + "\",\"part\":";
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '{') - std::count(json.out.begin(), json.out.end(), '\n'),
              0) << "one object per line";
    const std::size_t at = json.out.find(partError);
    ASSERT_NE(at, std::string::npos) << json.out;
    EXPECT_NE(json.out.find(jsonText(why), at), std::string::npos) << file;
    const std::size_t lineEnd = json.out.find('\n', at);
    EXPECT_EQ(json.out.substr(0, lineEnd).substr(json.out.rfind(",\"reason\":", lineEnd)),
              ",\"reason\":\"" + reason + "\"}")
        << file;
    EXPECT_GT(at, 0u) << "formulas come before the broken part";
    EXPECT_NE(json.out.find("\"cell\":\"J1048576\""), std::string::npos) << "the last sheet is read";

    const ToolRun tsv = runTool({"--workbook", path, "--format", "tsv", "--list"}, "");
    EXPECT_EQ(tsv.status, 1);
    EXPECT_NE(tsv.err.find(std::string("formula-tokenize: ") + path + ": " + why), std::string::npos) << tsv.err;
    EXPECT_TRUE(tsv.out.ends_with(lastRecord)) << file;
  }
}

// A copy of a fixture whose Part is replaced by Bytes; libzip compresses it.
std::string withPart(const std::string& fixture, const char* part, const std::string& bytes) {
  const std::string path = tempFile(readFile(fixture));
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), 0, &error);
  EXPECT_NE(zip, nullptr);
  zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
  EXPECT_GE(zip_file_add(zip, part, source, ZIP_FL_OVERWRITE), 0);
  EXPECT_EQ(zip_close(zip), 0);  // writes the archive while bytes are alive
  return path;
}

// No writer at hand writes shared formulas: a sheet of one group, made here,
// stands in for the fixture's third sheet. Each dependent carries its own
// shifted text and its master.
TEST(CliWorkbookShared, DependentsCarryTheirOwnText) {
  const std::string sheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*2+$A$1</f><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
      "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/></c></row>"
      "</sheetData></worksheet>";
  const std::string path = withPart(withFixtures("@/formulas.xlsx"), "xl/worksheets/sheet3.xml", sheet);
  const ToolRun json = runTool({"--workbook", path, "--format", "json", "--list", "--sheet", "Shared"}, "");
  const ToolRun table = runTool({"--workbook", path, "--list", "--kind", "shared"}, "");
  std::remove(path.c_str());
  std::string expected;
  for (const char* row : {"1", "2", "3"}) {
    const std::string text = std::string("=A") + row + "*2+$A$1";
    expected += "{\"file\":\"" + path + "\",\"sheet\":\"Shared\",\"cell\":\"B" + row +
                "\",\"master\":\"B1\",\"kind\":\"shared\",\"formula\":\"" + text + "\",\"stored\":\"" +
                text + "\"}\n";
  }
  EXPECT_EQ(json.out, expected);
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(table.out, "Workbook: " + path +
                           "\n"
                           "Shared!B1 (shared, master B1): =A1*2+$A$1\n"
                           "Shared!B2 (shared, master B1): =A2*2+$A$1\n"
                           "Shared!B3 (shared, master B1): =A3*2+$A$1\n");
}

// Names and texts from a workbook may hold control characters: a sheet and
// a defined name with TAB, LF and CR (character references in the workbook
// part), a token with NUL and ESC (the "_xHHHH_" escapes of a formula), in a
// file whose name has a TAB and an LF. Each format escapes them all, in every
// column and heading, as it escapes a formula's text: no heading is split, no
// TSV field either, and no raw ESC reaches a terminal. "@@" stands for the
// file's path, escaped as the format escapes it.
TEST(CliWorkbookEscapes, ControlCharactersInEveryColumn) {
  const std::string workbook =
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
      "<sheet name=\"T&#9;L&#10;C&#13;\" sheetId=\"3\" r:id=\"rId3\"/></sheets><definedNames>"
      "<definedName name=\"N&#9;x\" localSheetId=\"0\">1+2</definedName></definedNames></workbook>";
  const std::string sheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"B1\"><f>\"a_x0000_b_x001B_[31m\"</f></c></row></sheetData></worksheet>";
  const std::string first = withPart(withFixtures("@/formulas.xlsx"), "xl/workbook.xml", workbook);
  const std::string second = withPart(first, "xl/worksheets/sheet3.xml", sheet);
  std::remove(first.c_str());
  const std::string path = second + "\t\n.xlsx";
  ASSERT_EQ(std::rename(second.c_str(), path.c_str()), 0);
  const std::string escapedPath = second + "\\t\\n.xlsx";

  struct Escaped {
    const char* format;
    bool list;
    std::string out;
  };
  const Escaped kCases[] = {
      {"table", false,
       "Workbook: @@\n"
       "\n"
       "'T\\tL\\nC\\r'!N\\tx (name): =1+2\n"
       "Index  Type           Subtype  Token  Token Tree\n"
       "1      Operand        Number   1      |1\n"
       "2      OperatorInfix  Math     +      |+\n"
       "3      Operand        Number   2      |2\n"
       "\n"
       "'T\\tL\\nC\\r'!B1: =\"a\\x00b\\x1B[31m\"\n"
       "Index  Type     Subtype  Token           Token Tree\n"
       "1      Operand  Text     a\\x00b\\x1B[31m  |a\\x00b\\x1B[31m\n"},
      {"table", true,
       "Workbook: @@\n"
       "'T\\tL\\nC\\r'!N\\tx (name): =1+2\n"
       "'T\\tL\\nC\\r'!B1: =\"a\\x00b\\x1B[31m\"\n"},
      {"tsv", false,
       "file\tsheet\tcell\trange\tkind\tformula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n"
       "@@\tT\\tL\\nC\\r\tN\\tx\t\tname\t1\t1\tOperand\tNumber\t1\t0\t1\t2\n"
       "@@\tT\\tL\\nC\\r\tN\\tx\t\tname\t1\t2\tOperatorInfix\tMath\t+\t0\t2\t3\n"
       "@@\tT\\tL\\nC\\r\tN\\tx\t\tname\t1\t3\tOperand\tNumber\t2\t0\t3\t4\n"
       "@@\tT\\tL\\nC\\r\tB1\t\tcell\t2\t1\tOperand\tText\ta\\x00b\\x1B[31m\t0\t1\t11\n"},
      {"tsv", true,
       "file\tsheet\tcell\trange\tkind\ttext\n"
       "@@\tT\\tL\\nC\\r\tN\\tx\t\tname\t=1+2\n"
       "@@\tT\\tL\\nC\\r\tB1\t\tcell\t=\"a\\x00b\\x1B[31m\"\n"},
      {"json", true,
       R"j({"file":"@@","sheet":"T\tL\nC\r","name":"N\tx","kind":"name","formula":"=1+2","stored":"=1+2"})j"
       "\n"
       R"j({"file":"@@","sheet":"T\tL\nC\r","cell":"B1","kind":"cell",)j"
       R"j("formula":"=\"a\u0000b\u001b[31m\"","stored":"=\"a\u0000b\u001b[31m\""})j"
       "\n"},
  };
  for (const auto& [format, list, out] : kCases) {
    std::vector<std::string> args{"--workbook", path, "--format", format};
    if (list) args.push_back("--list");
    const ToolRun run = runTool(args, "");
    std::string expected = out;
    for (std::size_t at = 0; (at = expected.find("@@", at)) != std::string::npos; at += escapedPath.size()) {
      expected.replace(at, 2, escapedPath);
    }
    EXPECT_EQ(run.out, expected) << format << (list ? " --list" : "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  std::remove(path.c_str());
}

// A zip bomb: a sheet part of 8 MB of blanks, a few kilobytes compressed. Past
// the limit (lowered so the test stays small) reading the part stops, and the
// other sheets are still read.
// A file name that is not UTF-8, with an escape sequence in it: shown
// escaped in the table and in messages, never raw on a terminal.
TEST(CliWorkbookEscapes, NamesThatAreNotUtf8) {
  const std::string copy = tempFile(readFile(withFixtures("@/formulas.xlsx")));
  const std::string path = copy + "\xFF\x1B[2J.xlsx";
  ASSERT_EQ(std::rename(copy.c_str(), path.c_str()), 0);
  const ToolRun table = runTool({"--workbook", path, "--list"}, "");
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("Workbook: " + copy + "\\xFF\\x1B[2J.xlsx\n"), std::string::npos) << table.out.substr(0, 200);
  std::remove(path.c_str());
  for (const char* format : {"table", "tsv", "json"}) {
    const ToolRun missing = runTool({"--workbook", path, "--format", format}, "");
    EXPECT_EQ(missing.status, 1) << format;
    for (const std::string* text : {&missing.out, &missing.err}) {
      EXPECT_EQ(text->find('\x1B'), std::string::npos) << format << ": " << *text;
      EXPECT_EQ(text->find('\xFF'), std::string::npos) << format << ": " << *text;
    }
  }
}

TEST(CliWorkbookErrors, PartPastTheLimitIsRefused) {
  const std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                            std::string(8 << 20, ' ') + "<sheetData/></worksheet>";
  const std::string bomb = withPart(withFixtures("@/formulas.xlsx"), "xl/worksheets/sheet2.xml", sheet);
  const ToolRun run = runTool({"--workbook", bomb, "--format", "json", "--list", "--part-limit", "1000000"}, "");
  std::remove(bomb.c_str());
  EXPECT_EQ(run.status, 1);
  const std::size_t at = run.out.find("\"part\":\"xl/worksheets/sheet2.xml\",\"error\":");
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("inflates to more than 1000000 bytes, the limit for one part; reading stopped", at),
            std::string::npos);
  EXPECT_NE(run.out.find("\"cell\":\"J1048576\"", at), std::string::npos) << "the next sheet is read";
  EXPECT_EQ(runTool({"--workbook", bomb, "--part-limit", "2k"}, "").status, 2);
}

}  // namespace

// The password of encrypted workbooks comes from a file or the environment,
// never from the command line; a wrong one is its own reason.
TEST(CliWorkbookPassword, ComesFromAFileOrTheEnvironment) {
  const std::string plain =
      runTool({"--workbook", withFixtures("@/formulas.xlsx"), "--list", "--format", "tsv"}, "").out;
  // The same rows as the plain workbook's, under the encrypted file's name.
  const auto opened = [&](const std::string& file, std::string out) {
    for (std::size_t at = 0; (at = out.find(file, at)) != std::string::npos;) {
      out.replace(at, file.size(), "formulas.xlsx");
    }
    return out == plain;
  };
  const std::string agile = withFixtures("@/encrypted-agile.xlsx");
  const std::string passwordFile = tempFile("tokenize\r\n");
  ToolRun run = runTool({"--workbook", agile, "--list", "--format", "tsv", "--password-file", passwordFile}, "",
                        {"FORMULA_TOKENIZE_PASSWORD=not this one"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(opened("encrypted-agile.xlsx", run.out)) << run.out;
  run = runTool({"--workbook", withFixtures("@/encrypted-standard.xlsx"), "--list", "--format", "tsv"}, "",
                {"FORMULA_TOKENIZE_PASSWORD=tokenize"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(opened("encrypted-standard.xlsx", run.out)) << run.out;
  run = runTool({"--workbook", agile, "--format", "json"}, "", {"FORMULA_TOKENIZE_PASSWORD=wrong"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.ends_with("\"reason\":\"wrongPassword\"}\n")) << run.out;
  // A password on an unencrypted workbook changes nothing.
  run = runTool({"--workbook", withFixtures("@/formulas.xlsx"), "--list", "--format", "tsv", "--password-file",
                 passwordFile}, "");
  EXPECT_EQ(run.out, plain);
  std::remove(passwordFile.c_str());

  run = runTool({"--workbook", agile, "--password", "tokenize"}, "");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("never given on the command line"), std::string::npos) << run.err;
  run = runTool({"--workbook", agile, "--password-file", withFixtures("@/no-such-file")}, "");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot read the password file"), std::string::npos) << run.err;
  run = runTool({"--password-file", passwordFile, "=1"}, "");
  EXPECT_EQ(run.status, 2);
}

// An .xls encrypted with the spreadsheet's built-in default password opens
// without one, as in the spreadsheet, and the tool says so.
TEST(CliWorkbookPassword, SaysWhenTheDefaultPasswordOpenedAFile) {
  const std::string plain = withFixtures("@/legacy.xls");
  const std::string path = tempFile(ftok::support::EncryptXls(plain, ftok::support::XlsEncryption::Rc4,
                                                              u"VelvetSweatshop"));
  const ToolRun run = runTool({"--workbook", path, "--list", "--format", "tsv"}, "");
  const ToolRun expected = runTool({"--workbook", plain, "--list", "--format", "tsv"}, "");
  std::remove(path.c_str());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "formula-tokenize: " + path +
                         ": encrypted with the spreadsheet's built-in default password; decrypted with it\n");
  std::string out = run.out;
  for (std::size_t at = 0; (at = out.find(path, at)) != std::string::npos;) out.replace(at, path.size(), plain);
  EXPECT_EQ(out, expected.out);
}
