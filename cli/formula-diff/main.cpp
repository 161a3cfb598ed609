// formula-diff: what changed between two workbooks, formula by formula and
// region by region, as a report for people or JSON Lines. Exit status as
// diff gives it: 0 no differences, 1 differences, 2 trouble.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <ftok/Diff.h>
#include <ftok/JsonRecord.h>
#include <ftok/Workbook.h>

#include "PasswordFile.h"
#include "ProgramInfo.h"
#include "WorkbookInput.h"
#include "Text.h"

namespace {

using namespace ftok::analysis;

// Turns the command line into one Options value, opens the workbooks, hands them to the library
// and prints what comes back. parse() either fills Options or sets the exit status and gives
// nothing, so main goes on with settings already checked against each other. With --textconv one
// workbook is listed and main ends there; otherwise DiffWorkbooks fills a DiffResult, which
// writeText lays out for people or the JSON helpers write record by record. Read errors go to
// standard error and outrank the result of the comparison in the exit status.
constexpr std::string_view kHelp = R"(Usage: formula-diff [OPTION]... OLD NEW
       formula-diff --textconv FILE
Shows what changed between two workbooks (.xlsx, .xlsm, .xlsb, .xls, .ods,
...; of the same format or not), formula by formula:

  sheets            added, removed, renamed (same content, new name), moved
  rows, columns     inserted or deleted, found by content: the cells after
                    them are compared with their moved selves, and a formula
                    whose text changed only because rows moved is no change
  formulas          added, removed, changed; copies of one formula changed
                    alike are one change (D2:D1001), one copy edited says so
                    (1 of the 1000 copies in D2:D1001)
  constants         added, removed, typed over a formula, a number or boolean
                    changed, a text changed in type (a text's own value is
                    not read)
  names, rules      defined names, conditional formats and validations

Options:
  --format F              text (default) or json (JSON Lines: one record per
                          change, then a summary)
  --color WHEN            auto (default: on a terminal), always or never
  --sort S                workbook (default) or impact: the changes most
                          formulas depend on first
  --no-impact             do not count dependents (faster on large books)
  --password-file FILE    the password of an encrypted workbook, either one:
                          the first line of FILE; or the environment variable
                          FORMULA_TOKENIZE_PASSWORD
  --old-password-file FILE, --new-password-file FILE
                          the password of one of the two
  --textconv FILE         a listing of one workbook for git's textconv: its
                          names, each sheet's formulas by R1C1 form and column,
                          constants by type, rules; no row numbers, so a row
                          inserted changes only what it holds
  --help                  show this and exit
  --version               show the version and exit

Exit status: 0 no differences, 1 differences, 2 trouble (usage, or a file or a
part of one that cannot be read; what could be read is compared).
)";

struct Options {
  bool Json = false;
  bool Color = false;
  bool Textconv = false;
  DiffOptions Diff;
  std::vector<std::string> Files;
};

int usage(const std::string& message) { return ftok::cli::UsageError("formula-diff", message); }

// Gives Options only when the run is to go on. Otherwise status holds what main returns: 0 after
// --help or --version, the usage error's status after a mistake. Arguments are taken left to right
// and the first one that ends the run decides; checks that involve several options wait until the
// loop is done.
std::optional<Options> parse(int argc, char** argv, int& status) {
  Options o;
  std::string color = "auto";
  // oldGiven and newGiven record that a file supplied the password, so that the environment
  // variable does not replace it after the loop. files turns true at "--".
  bool oldGiven = false, newGiven = false, files = false;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Takes the argument after the current one and moves i onto it, so the loop does not read it
    // again as an option or a file. At the end of the list it gives nullopt, which equals no
    // string, so the comparisons below reject a missing value with the same message as a wrong
    // one.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // Reads the file once and stores its password for one side or both. False means the message is
    // already printed; the callers then set status to 2.
    const auto password = [&](bool forOld, bool forNew) {
      const auto v = value();
      if (!v) return usage(std::string(a) + " takes a file"), false;
      std::string p;
      if (!ftok::cli::ReadPasswordFile(*v, p)) {
        status = usage("cannot read the password file '" + std::string(*v) + "': " + std::strerror(errno));
        return false;
      }
      if (forOld) o.Diff.OldRead.Password = p, oldGiven = true;
      if (forNew) o.Diff.NewRead.Password = p, newGiven = true;
      return true;
    };
    // The test for an empty argument has to come before a[0] is read. A lone "-" counts as a file,
    // and after "--" a name may begin with a dash: "-- -old.xlsx new.xlsx" names two workbooks.
    if (files || a.empty() || a[0] != '-' || a == "-") {
      o.Files.emplace_back(a);
    } else if (a == "--") {
      files = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      // The comma sets status first and then returns nullopt; the other early returns here work
      // the same way.
      return status = 0, std::nullopt;
    } else if (a == "--version") {
      std::cout << "formula-diff " FTOK_VERSION "\n";
      return status = 0, std::nullopt;
    } else if (a == "--format") {
      const auto v = value();
      if (v == "json") o.Json = true;
      else if (v == "text") o.Json = false;
      else return status = usage("--format takes text or json"), std::nullopt;
    } else if (a == "--color" || a == "--colour") {
      const auto v = value();
      // A missing value differs from all three words and is turned away here, so *v on the next
      // line has something to read.
      if (v != "auto" && v != "always" && v != "never") return status = usage("--color takes auto, always or never"), std::nullopt;
      color = std::string(*v);
    } else if (a == "--sort") {
      const auto v = value();
      if (v == "impact") o.Diff.SortByImpact = true;
      else if (v != "workbook") return status = usage("--sort takes workbook or impact"), std::nullopt;
    } else if (a == "--no-impact") {
      o.Diff.Impact = false;
    } else if (a == "--password") {
      return status = usage("a password is never given on the command line, where other users of the machine can "
                            "read it: use --password-file FILE or the environment variable FORMULA_TOKENIZE_PASSWORD"),
             std::nullopt;
    } else if (a == "--password-file") {
      if (!password(true, true)) return status = 2, std::nullopt;
    } else if (a == "--old-password-file") {
      if (!password(true, false)) return status = 2, std::nullopt;
    } else if (a == "--new-password-file") {
      if (!password(false, true)) return status = 2, std::nullopt;
    } else if (a == "--textconv") {
      o.Textconv = true;
    } else {
      return status = usage("unknown option " + std::string(a)), std::nullopt;
    }
  }
  // Fills only the sides that no file was given for: with --old-password-file alone, the variable
  // still serves the new workbook.
  if (const char* p = std::getenv("FORMULA_TOKENIZE_PASSWORD")) {
    if (!oldGiven) o.Diff.OldRead.Password = p;
    if (!newGiven) o.Diff.NewRead.Password = p;
  }
  // Tested after the loop, so the order of --sort and --no-impact on the command line makes no
  // difference.
  if (o.Diff.SortByImpact && !o.Diff.Impact) return status = usage("--sort impact needs the impact counted"), std::nullopt;
  if (o.Textconv ? o.Files.size() != 1 : o.Files.size() != 2)
    return status = usage(o.Textconv ? "--textconv takes one workbook" : "two workbooks are compared: OLD NEW"), std::nullopt;
  // Standard input can be read through only once, so it cannot supply both workbooks.
  if (std::count(o.Files.begin(), o.Files.end(), "-") > 1)
    return status = usage("standard input ('-') can stand for one of the workbooks only"), std::nullopt;
  // Under auto, JSON stays uncoloured even on a terminal. Under always the flag is set for JSON
  // too, without effect, since only writeText reads it.
  o.Color = color == "always" || (color == "auto" && !o.Json && isatty(STDOUT_FILENO));
  return o;
}

// Wraps text in a terminal colour sequence, or returns it unchanged when On is false: code 32
// gives ESC[32m, the text, then ESC[0m. Text must be made visible before it is painted, because
// escaping afterwards would hit the colour codes as well.
struct Paint {
  bool On;
  std::string operator()(std::string_view code, std::string_view text) const {
    return On ? "\x1b[" + std::string(code) + "m" + std::string(text) + "\x1b[0m" : std::string(text);
  }
};

std::string visible(std::u16string_view text) {
  std::string s;
  ftok::cli::AppendVisible(s, text);
  return s;
}

std::string visible(std::string_view text) {
  std::string s;
  ftok::cli::AppendVisible(s, text);
  return s;
}

// One line per record, under a heading per sheet: "~" changed, "+" added or
// inserted, "-" removed or deleted, old and new side by side.
void writeText(std::string& out, const Options& o, const DiffResult& result) {
  const Paint paint{o.Color};
  out += paint("1", "--- " + visible(std::string_view(o.Files[0]))) + "\n";
  out += paint("1", "+++ " + visible(std::string_view(o.Files[1]))) + "\n";
  // A starting value unlike an ordinary sheet name, so the first record that needs a heading
  // prints one, even if its Sheet is empty.
  std::string sheet = "\x01";
  for (const DiffRecord& r : result.Records) {
    const std::string heading = r.Kind == DiffKind::Name ? std::string("\x02")
                                : r.Kind == DiffKind::Link ? std::string("\x03")
                                                           : r.Sheet;
    // A heading is printed whenever the key changes, not once per sheet, so a sheet that comes
    // back later among the records gets its heading again. Sheet records name their sheet
    // themselves; they print no heading and leave the current one in force.
    if (heading != sheet && !(r.Kind == DiffKind::Sheet)) {
      sheet = heading;
      out += paint("36", r.Kind == DiffKind::Name   ? "@@ names @@"
                         : r.Kind == DiffKind::Link ? "@@ links @@"
                                                    : "@@ " + visible(std::string_view(r.Sheet)) + " @@") +
             "\n";
    }
    // What is neither added or inserted nor removed or deleted, such as renamed or moved, gets "~"
    // and yellow.
    const bool plus = r.Change == DiffChange::Added || r.Change == DiffChange::Inserted;
    const bool minus = r.Change == DiffChange::Removed || r.Change == DiffChange::Deleted;
    const char* mark = plus ? "+" : minus ? "-" : "~";
    const char* colour = plus ? "32" : minus ? "31" : "33";
    std::string line = std::string(mark) + " " + std::string(DiffKindName(r.Kind)) + " " +
                       std::string(DiffChangeName(r.Change)) + "  ";
    switch (r.Kind) {
      case DiffKind::Sheet:
        line += visible(std::string_view(r.Sheet));
        if (r.Change == DiffChange::Renamed) line = line + " (was " + visible(std::string_view(r.OldSheet)) + ")";
        if (r.Change == DiffChange::Moved) line += " from position " + visible(r.Old) + " to " + visible(r.New);
        if (!r.Name.empty()) line += " (" + r.Name + ")";
        break;
      case DiffKind::Rows:
      case DiffKind::Columns:
        // The old place stands in when there is no new one.
        line += r.Range.empty() ? r.OldRange : r.Range;
        break;
      case DiffKind::Name:
        line += (r.Sheet.empty() ? "" : visible(std::string_view(r.Sheet)) + "!") + visible(std::string_view(r.Name));
        // An empty OldSheet means the name belonged to the whole workbook, so it is spelled out
        // rather than shown as a blank.
        if (r.Detail == "scope") line += " (scope was " + (r.OldSheet.empty() ? std::string("the workbook") : visible(std::string_view(r.OldSheet))) + ")";
        break;
      case DiffKind::Link:
        line += "[" + (r.Range.empty() ? r.OldRange : r.Range) + "] " + r.Name;
        if (!r.Range.empty() && !r.OldRange.empty() && r.Range != r.OldRange) line += " (was [" + r.OldRange + "])";
        if (!r.Detail.empty()) line += " (" + r.Detail + ")";
        break;
      case DiffKind::Rule:
        line += r.Name + " " + (r.Range.empty() ? r.OldRange : r.Range);
        if (!r.Range.empty() && !r.OldRange.empty() && r.Range != r.OldRange) line += " (was " + r.OldRange + ")";
        break;
      default:
        line += r.Range;
        // The old place is added only when it differs: Range B7 with OldRange B5 gives "B7 (was
        // B5)", and equal ranges are written once.
        if (!r.OldRange.empty() && r.OldRange != r.Range) line += " (was " + r.OldRange + ")";
        break;
    }
    out += paint(colour, line);
    // A sheet record is left out because its Old and New are positions, which the line above has
    // already shown for a move.
    if (r.Kind != DiffKind::Sheet && (!r.Old.empty() || !r.New.empty())) {
      out += "  ";
      if (r.Old == r.New) {  // a rule moved or grown, its formula the same
        out += visible(r.New);
      } else {
        if (!r.Old.empty()) out += paint("31", visible(r.Old));
        if (!r.Old.empty() && !r.New.empty()) out += "  ->  ";
        if (!r.New.empty()) out += paint("32", visible(r.New));
      }
    }
    std::vector<std::string> notes;
    // One edited cell among 1000 copies, with 12 dependents, ends up as "(1 of the 1000 copies in
    // D2:D1001, 12 dependents)".
    if (r.Copies) notes.push_back(std::to_string(r.Cells) + " of the " + std::to_string(r.Copies) + " copies" +
                                  (r.CopiesRange.empty() ? "" : " in " + r.CopiesRange));
    // A single cell is the ordinary case and goes unsaid, but rows and columns show their count
    // even at 0 or 1.
    if ((r.Cells > 1 && r.Kind != DiffKind::Link) || r.Kind == DiffKind::Rows || r.Kind == DiffKind::Columns)
      notes.push_back(std::to_string(r.Cells) + (r.Cells == 1 ? " cell" : " cells"));
    // Dependents that were not counted and a count of 0 both leave the note out.
    if (r.Dependents && *r.Dependents)
      notes.push_back(std::to_string(*r.Dependents) + (*r.Dependents == 1 ? " dependent" : " dependents"));
    for (std::size_t i = 0; i < notes.size(); ++i) out += (i ? ", " : "   (") + notes[i];
    if (!notes.empty()) out += ")";
    out += "\n";
  }
  for (const auto& note : result.Notes) out += "note: " + note + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const auto options = parse(argc, argv, status);
  if (!options) return status;
  if (options->Textconv) {
    try {
      // The one workbook is read with the old side's settings, so its password comes from
      // --password-file, --old-password-file or the environment. The copy is needed because
      // options is const.
      ftok::workbook::ReadOptions read = options->Diff.OldRead;
      read.Constants = true;
      const auto input = ftok::cli::OpenWorkbook(options->Files[0], read);
      std::vector<ftok::workbook::PartError> errors;
      std::cout << DiffListing(*input->Reader, errors);
      for (const auto& e : errors) std::cerr << "formula-diff: " << e.Message << "\n";
      std::cout.flush();
      // Nothing is compared here, so the status is 0 or 2, never 1. The flush comes before the
      // test because a failed write may show only once the buffer is emptied.
      return errors.empty() && std::cout ? 0 : 2;
    } catch (const std::exception& e) {
      std::cerr << "formula-diff: " << e.what() << "\n";
      return 2;
    }
  }
  DiffResult result;
  try {
    ftok::workbook::ReadOptions oldRead = options->Diff.OldRead, newRead = options->Diff.NewRead;
    oldRead.Constants = newRead.Constants = true;
    // Both inputs must stay alive until DiffWorkbooks returns, since it works through their
    // readers. result is declared outside the block because it is reported after they are gone.
    const auto oldBook = ftok::cli::OpenWorkbook(options->Files[0], oldRead);
    const auto newBook = ftok::cli::OpenWorkbook(options->Files[1], newRead);
    result = DiffWorkbooks(*oldBook->Reader, *newBook->Reader, options->Diff);
  } catch (const ftok::workbook::WorkbookError& e) {
    std::cerr << "formula-diff: " << e.what() << "\n";
    return 2;
  } catch (const std::bad_alloc&) {
    std::cerr << "formula-diff: out of memory comparing " << options->Files[0] << " and " << options->Files[1] << "\n";
    return 2;
  }
  for (const auto* errors : {&result.OldErrors, &result.NewErrors})
    for (const auto& e : *errors) std::cerr << "formula-diff: " << e.Message << "\n";
  std::string out;
  if (options->Json) {
    for (const DiffRecord& r : result.Records) ftok::output::AppendDiffJson(out, r);
    // Written even when there are no records, so equal workbooks still give one line of JSON.
    ftok::output::AppendDiffSummaryJson(out, result.Records);
    for (const auto& note : result.Notes) std::cerr << "formula-diff: " << note << "\n";
  } else {
    writeText(out, *options, result);
  }
  std::cout << out;
  std::cout.flush();
  // 2 is tested before 1: when a part was not read or the report not written, neither answer holds
  // for the whole workbooks. Notes alone do not change the status.
  if (!result.OldErrors.empty() || !result.NewErrors.empty() || !std::cout) return 2;
  return result.Records.empty() ? 0 : 1;
}
