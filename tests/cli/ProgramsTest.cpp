// What every program answers alike, run as processes: --help and --version,
// "-" for a workbook on standard input, and the words for an empty answer.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "MemoryZip.h"

extern char** environ;

namespace {

struct ProgramRun {
  std::string Out, Err;
  int Status = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of this test's own (a unique name per process and call).
std::string tempFile(const std::string& contents = {}) {
  std::string path = testing::TempDir() + "programs_XXXXXX";
  const int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  if (!contents.empty()) {
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
  }
  close(fd);
  return path;
}

// Runs Args with Input on standard input and without a desktop session in
// the environment (no program here needs one for what is asked of it).
ProgramRun run(std::vector<std::string> args, const std::string& input = {}) {
  const std::string in = tempFile(input), out = tempFile(), err = tempFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY, 0);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
        !entry.starts_with("QT_QPA_PLATFORM=")) {
      envp.push_back(*e);
    }
  }
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun result;
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << args[0];
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  result.Out = readFile(out);
  result.Err = readFile(err);
  for (const auto& path : {in, out, err}) std::remove(path.c_str());
  return result;
}

std::string fixture(const char* name) { return std::string(FTOK_WORKBOOK_FIXTURES) + "/" + name; }

// Every occurrence of From in Text replaced by To.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const char* const kPrograms[][2] = {
    {FORMULA_TOKENIZE, "formula-tokenize"}, {FORMULA_GRAPH, "formula-graph"}, {FORMULA_CHECK, "formula-check"},
    {FORMULA_SCAN, "formula-scan"},         {FORMULA_VIEWER, "formula-viewer"}, {FORMULA_DIFF, "formula-diff"},
    {FORMULA_MACROS, "formula-macros"},
};

TEST(Programs, AnswerHelpAndVersion) {
  for (const auto& [path, name] : kPrograms) {
    SCOPED_TRACE(name);
    if (*path == '\0') continue;  // not in this build
    const ProgramRun version = run({path, "--version"});
    EXPECT_EQ(version.Out, std::string(name) + " " FTOK_VERSION "\n");
    EXPECT_EQ(version.Err, "");
    EXPECT_EQ(version.Status, 0);
    const ProgramRun help = run({path, "--help"});
    EXPECT_NE(help.Out.find(name), std::string::npos) << help.Out;
    EXPECT_NE(help.Out.find("--version"), std::string::npos) << help.Out;
    EXPECT_EQ(help.Status, 0) << help.Err;
  }
}

// "-" reads the workbook's bytes from standard input: the same answer as
// for the file, the file named "-"; bytes that are no workbook are said to
// come from standard input.
TEST(Programs, ReadAWorkbookFromStandardInput) {
  const std::string path = fixture("formulas.xlsx");
  const std::string bytes = readFile(path);
  ASSERT_FALSE(bytes.empty());
  struct Case {
    std::vector<std::string> Before, After;  // the arguments around the workbook
    int Status;                              // for the fixture
  };
  const Case cases[] = {
      {{FORMULA_TOKENIZE, "--format", "json", "--workbook"}, {}, 0},
      {{FORMULA_TOKENIZE, "--workbook"}, {}, 0},
      {{FORMULA_GRAPH}, {}, 0},
      {{FORMULA_GRAPH, "--format", "dot"}, {}, 0},
      {{FORMULA_CHECK, "--format", "json"}, {}, -1},  // 0 or 1: whatever it finds, it finds on both
      {{FORMULA_MACROS, "--format", "json"}, {}, 0},  // no macro sheet
      {{FORMULA_DIFF, "--format", "json"}, {fixture("formulas.xlsx")}, 0},  // the old book from standard input
      {{FORMULA_DIFF, "--textconv"}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Before[0] + " " + c.Before.back());
    auto args = c.Before;
    args.push_back(path);
    args.insert(args.end(), c.After.begin(), c.After.end());
    const ProgramRun file = run(args);
    args[c.Before.size()] = "-";
    const ProgramRun piped = run(args, bytes);
    if (c.Status >= 0) {
      EXPECT_EQ(file.Status, c.Status) << file.Err;
    }
    EXPECT_EQ(piped.Status, file.Status) << piped.Err;
    EXPECT_EQ(piped.Out, replaced(file.Out, path, "-"));
    EXPECT_EQ(piped.Err, replaced(file.Err, path, "standard input"));

    const ProgramRun text = run(args, "a,b\n1,2\n");
    EXPECT_NE((text.Out + text.Err).find("standard input: not a workbook"), std::string::npos) << text.Out << text.Err;
    EXPECT_NE(text.Status, 0);
  }
}

// An empty answer is said to be one, on standard error: a --sheet that
// names no sheet (a typo, most likely: exit 1), a workbook without formulas
// or without the ones asked for (exit 0).
TEST(Programs, SayWhyTheAnswerIsEmpty) {
  using ftok::support::ZipMember;
  constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
      "PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet."
      "main+xml\"/></Types>";
  const std::string root = "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rels +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  const std::string book = "<workbook xmlns=\"" + std::string(kMain) + "\" xmlns:r=\"" + rels +
                           "\"><sheets><sheet name=\"Values\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string bookRels = "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rels +
                               "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  const std::string sheet = "<worksheet xmlns=\"" + std::string(kMain) +
                            "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
  const ZipMember members[] = {{"[Content_Types].xml", types},
                               {"_rels/.rels", root},
                               {"xl/workbook.xml", book},
                               {"xl/_rels/workbook.xml.rels", bookRels},
                               {"xl/worksheets/sheet1.xml", sheet}};
  const std::string values = tempFile(ftok::support::MakeZip(members));
  const std::string formulas = fixture("formulas.xlsx");
  struct Case {
    std::vector<std::string> Args;
    std::string Err;
    int Status;
  };
  const Case cases[] = {
      {{"--workbook", formulas, "--sheet", "Nope", "--list"},
       "formula-tokenize: " + formulas + ": has no sheet named 'Nope'\n", 1},
      {{"--workbook", formulas, "--sheet", "Sheet1", "--sheet", "Nope", "--list", "--format", "tsv"},
       "formula-tokenize: " + formulas + ": has no sheet named 'Nope'\n", 1},
      {{"--workbook", values}, "formula-tokenize: " + values + ": holds no formula\n", 0},
      {{"--workbook", values, "--format", "json"}, "formula-tokenize: " + values + ": holds no formula\n", 0},
      {{"--workbook", formulas, "--sheet", "Sheet1", "--kind", "dataTable"},
       "formula-tokenize: " + formulas + ": holds no formula of the sheets and kinds asked for\n", 0},
  };
  for (const Case& c : cases) {
    auto args = c.Args;
    args.insert(args.begin(), FORMULA_TOKENIZE);
    const ProgramRun r = run(args);
    EXPECT_EQ(r.Err, c.Err) << c.Args[1];
    EXPECT_EQ(r.Status, c.Status) << c.Err;
  }
  const ProgramRun graph = run({FORMULA_GRAPH, values});
  EXPECT_EQ(graph.Err, "formula-graph: " + values + ": holds no formula\n");
  EXPECT_EQ(graph.Status, 0);
  std::remove(values.c_str());
}

}  // namespace

namespace {

// What a user can get wrong with formula-scan is a message naming it and
// exit status 2, never a Python traceback.
TEST(Programs, ScanUsageErrorsAreMessages) {
  if (*FORMULA_SCAN == '\0') GTEST_SKIP() << "no formula-scan in this build";
  const std::string file = tempFile("x");
  const std::string workbook = fixture("formulas.xlsx");
  struct Case {
    std::vector<std::string> Args;
    std::string ErrHas;
  };
  const Case cases[] = {
      {{"--out", file, workbook}, "is a file"},
      {{"--out", file + "/under", workbook}, "Not a directory"},
      {{"--workers", "0", workbook}, "--workers"},
      {{"--workers", "x", workbook}, "--workers"},
      {{"--password-file", file + "/none", workbook}, "cannot read the password file"},
      {{"--out", file + ".out", workbook + "/none"}, "no such file or folder"},
      {{"--scheduler", "no-port", "--out", file + ".out", workbook}, "--scheduler no-port: "},
  };
  for (const Case& c : cases) {
    auto args = c.Args;
    args.insert(args.begin(), FORMULA_SCAN);
    const ProgramRun r = run(args);
    SCOPED_TRACE(c.ErrHas);
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(c.ErrHas), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("Traceback"), std::string::npos) << r.Err;
  }
  std::filesystem::remove_all(file + ".out");  // what the scan that reached no scheduler began

  // A full disk, as /dev/full makes one for the summary.
  if (std::filesystem::exists("/dev/full")) {
    const std::string out = file + ".full";
    std::filesystem::create_directory(out);
    std::filesystem::create_symlink("/dev/full", out + "/summary.json");
    const ProgramRun r = run({FORMULA_SCAN, "--workers", "1", "--out", out, workbook});
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find("formula-scan: cannot write into " + out + ": No space left on device"), std::string::npos)
        << r.Err;
    EXPECT_EQ(r.Err.find("Traceback"), std::string::npos) << r.Err;
    std::filesystem::remove_all(out);
  }
  std::remove(file.c_str());
}

}  // namespace
