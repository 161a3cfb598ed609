// formula-macros: the Excel 4.0 macros of workbooks, read statically (nothing
// runs): every macro-sheet formula, the entry points, the flow from them, the
// text constant parts fold to and the indicators in it, as a table or JSON
// Lines. Exit status: 0 no macro sheet, 1 macro sheets found, 2 an error.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/JsonRecord.h>
#include <ftok/Macros.h>
#include <ftok/Workbook.h>

#include "PasswordFile.h"
#include "ProgramInfo.h"
#include "WorkbookInput.h"
#include "Text.h"

namespace {

using namespace ftok::analysis;

// The exit statuses and option names promised in this text are produced by parse and main, so a
// change in either place has to be made in both.
constexpr std::string_view kHelp = R"(Usage: formula-macros [OPTION]... FILE...
Lists the Excel 4.0 macros of workbooks (.xls, .xlt, .xlsm, .xltm, .xlsx,
.xlsb): each line is one of

  macro      a formula of a macro sheet, as stored
  entry      an entry point: Auto_Open and its kin (run on their own), or a
             name that points into a macro sheet
  flow       a step of the flow from an entry, followed statically: GOTO,
             RUN, the end (HALT, RETURN, an empty cell), a loop, a jump whose
             target is known only by running
  folded     text that constant parts fold to (CHAR, &, CONCATENATE, MID,
             LEFT, RIGHT, LOWER, UPPER), or a formula FORMULA writes into a
             cell, given at the cell it lands in
  indicator  a URL, path, command line, CALL/REGISTER target or EXEC argument
  hidden     a hidden or very hidden sheet

Nothing runs: every cell is followed once, and steps and text are bounded, so
a loop or an obfuscation bomb is a line of its own, not a hang.

Options:
  --format F            table (default) or json (JSON Lines: "file", "sheet",
                        "cell", "kind", "text", "from", "detail")
  --password-file FILE  the password of encrypted workbooks: the first line of
                        FILE (the spreadsheet's default password is always
                        tried)
  -h, --help            show this and exit
  --version             show the version and exit

Exit status: 0 no macro sheet, 1 macro sheets found, 2 an error (usage, or a
file or a part of one that could not be read; what could be read is given).
)";

enum class Format { Table, Json };

struct Options {
  Format Output = Format::Table;
  std::string Password;
  std::vector<std::string> Files;
};

// Prints through the shared helper and hands back the status to exit with, which parse stores in
// its caller's variable.
int usage(const std::string& message) { return ftok::cli::UsageError("formula-macros", message); }

// An empty result means the program ends now with the value left in status: 0 after the help or
// the version, the usage helper's value after a mistake. Arguments are taken in order, so --help
// answers before a bad option that follows it is looked at.
std::optional<Options> parse(int argc, char** argv, int& status) {
  Options o;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  bool files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // A lone "-" and an empty argument count as file names, as does everything after "--", so a
    // file called -x.xls can be given as "-- -x.xls".
    if (files || a.empty() || a[0] != '-' || a == "-") {
      o.Files.emplace_back(a);
    } else if (a == "--") {
      files = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      status = 0;
      return std::nullopt;
    } else if (a == "--version") {
      std::cout << "formula-macros " << FTOK_VERSION << "\n";
      status = 0;
      return std::nullopt;
    } else if (a == "--format") {
      // A missing value becomes an empty view, which matches neither name below, so one message
      // serves both a missing and a wrong format.
      const std::string_view v = i + 1 < args.size() ? args[++i] : std::string_view();
      if (v == "table") o.Output = Format::Table;
      else if (v == "json") o.Output = Format::Json;
      else return status = usage("--format takes table or json"), std::nullopt;
    } else if (a == "--password-file") {
      // The comma expression stores the status first and then returns the empty optional; the same
      // form is used for the other usage errors.
      if (i + 1 >= args.size()) return status = usage("--password-file takes a file"), std::nullopt;
      if (!ftok::cli::ReadPasswordFile(args[++i], o.Password)) {
        // The index was already moved on by the call above, so args[i] here is the file name and
        // not the option.
        return status = usage("cannot read the password file " + std::string(args[i])), std::nullopt;
      }
    } else {
      return status = usage("unknown option " + std::string(a)), std::nullopt;
    }
  }
  if (o.Files.empty()) return status = usage("no workbook given"), std::nullopt;
  return o;
}

// Appends one finding as one line. The same keys come out in the same order each time, with null
// for an empty value, so a finding without a cell gives "cell":null and not a line that lacks the
// key.
void writeJson(std::string& out, std::string_view file, const MacroFinding& f) {
  using ftok::output::AppendJsonString;
  // Each field brings its own leading comma, so it can only follow "file", which opens the object.
  const auto field = [&](std::string_view key, const std::string& value) {
    out += ",\"";
    out += key;
    out += "\":";
    if (value.empty()) out += "null";
    else ftok::output::AppendJsonBytes(out, value);
  };
  out += "{\"file\":";
  ftok::output::AppendJsonBytes(out, file);
  field("sheet", f.Sheet);
  field("cell", f.Cell);
  out += ",\"kind\":";
  AppendJsonString(out, MacroKindName(f.Kind));
  field("text", f.Text);
  field("from", f.From);
  field("detail", f.Detail);
  out += "}\n";
}

void writeTable(std::string& out, std::string_view file, const MacroFinding& f) {
  ftok::cli::AppendVisible(out, file);
  out += "  ";
  // Sheet Macro1 with cell A3 gives Macro1!A3, the sheet alone gives Macro1, and a finding without
  // a sheet gives "-" whatever its cell holds.
  std::string where = f.Sheet.empty() ? std::string("-") : f.Sheet + (f.Cell.empty() ? "" : "!" + f.Cell);
  ftok::cli::AppendVisible(out, where);
  out += "  ";
  out += MacroKindName(f.Kind);
  if (!f.Detail.empty()) {
    out += "/";
    ftok::cli::AppendVisible(out, f.Detail);
  }
  out += "  ";
  ftok::cli::AppendVisible(out, f.Text);
  if (!f.From.empty()) {
    out += "  (from ";
    ftok::cli::AppendVisible(out, f.From);
    out += ")";
  }
  out += "\n";
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const auto options = parse(argc, argv, status);
  if (!options) return status;
  bool found = false, failed = false;
  for (const std::string& file : options->Files) {
    // Declared outside the try block so that lines composed before an exception are still written
    // after the handlers.
    std::string out;
    try {
      ftok::workbook::ReadOptions read;
      read.Password = options->Password;
      // The returned object holds the reader, so it has to stay alive while the analysis runs.
      const auto input = ftok::cli::OpenWorkbook(file, read);
      const MacroReport report = AnalyseMacros(*input->Reader);
      // Errors in parts of a workbook set the exit status but don't stop the listing: the findings
      // that were made follow below.
      for (const auto& e : report.Errors) {
        failed = true;
        std::string line = "formula-macros: ";
        ftok::cli::AppendVisible(line, e.Message);
        std::cerr << line << "\n";
      }
      // Counted from the macro sheets and not from the findings, so a macro sheet that yields no
      // line still gives status 1.
      found = found || report.MacroSheets > 0;
      for (const MacroFinding& f : report.Findings) {
        if (options->Output == Format::Json) writeJson(out, file, f);
        else writeTable(out, file, f);
        // Passing 64 KiB (65,536 bytes) empties the buffer, which keeps memory bounded however
        // many findings a workbook has.
        if (out.size() > (1u << 16)) {
          std::cout << out;
          out.clear();
        }
      }
      if (report.FindingsLeftOut > 0) {
        std::cerr << "formula-macros: " << report.FindingsLeftOut << " more findings in ";
        std::string name;
        ftok::cli::AppendVisible(name, file);
        std::cerr << name << " are not listed\n";
      }
    } catch (const ftok::workbook::WorkbookError& e) {
      failed = true;
      std::string line = "formula-macros: ";
      ftok::cli::AppendVisible(line, e.what());
      std::cerr << line << "\n";
    } catch (const std::bad_alloc&) {
      failed = true;
      std::string line = "formula-macros: ";
      ftok::cli::AppendVisible(line, file);
      std::cerr << line << ": memory ran out\n";
    }
    std::cout << out;
  }
  // Flushed before the stream is tested, because a failed write of buffered text may show only
  // now.
  std::cout.flush();
  // An error outranks a find: with macro sheets in one file and another file unreadable, the
  // status is 2.
  if (failed || !std::cout) return 2;
  return found ? 1 : 0;
}
