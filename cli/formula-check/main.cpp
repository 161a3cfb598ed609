// formula-check: the formulas of workbooks that disagree with their
// neighbours, as a table, JSON Lines or SARIF. Exit status as linters give
// it: 0 nothing found, 1 something found, 2 an error (a usage error, a file
// or part of one that could not be read).

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/Checks.h>
#include <ftok/JsonRecord.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "PasswordFile.h"
#include "ProgramInfo.h"
#include "Text.h"
#include "WorkbookInput.h"

namespace {

using namespace ftok::analysis;
using ftok::output::AppendJsonString;

// Printed as it stands. The option names, defaults and exit statuses in it are not derived from
// the code, so a change in parse or main has to be repeated here.
constexpr std::string_view kHelp = R"(Usage: formula-check [OPTION]... FILE...
Finds the formulas of workbooks (.xlsx, .xlsm, .xlsb, .xls, .ods, ...) that
disagree with their neighbours, most surprising first:

  inconsistent      a near copy of the formula copied along its row or column
                    (a reference moved, a term added or dropped) with copies
                    on both sides of it
  outlier           the same at the end of the copies (the last one or two
                    cells of a run or of a totals row)
  omitsAdjacent     a SUM, AVERAGE, COUNT, MIN, MAX, PRODUCT (and kin) whose
                    range stops one cell short of its own cell, where that
                    cell holds data of the range's kind
  constantInRegion  a number typed where the neighbours compute the value with
                    one formula, or in a table's calculated column
  doubleCounting    a SUM whose range takes in a subtotal of part of itself
  splitLine         half of a line of copies that leaves out data cells the
                    other half takes in
  takesInLabels     for review, given only with --review or --kind: a column
                    total whose range takes in rows of labels and no values
  inconsistentColumn  a cell of a table's calculated column whose formula is
                    not the column's

Each finding has a score from 0 to 1, the formula the neighbours suggest for
the cell and a reason. FILE "-" reads a workbook from standard input.

Options:
  --format F       table (default), json (JSON Lines: "file", "sheet", "cell",
                   "kind", "score", "formula", "expected",
                   "reason") or sarif (SARIF 2.1.0, for code review and CI)
  --min-score S    give findings scoring S or more (default 0.5)
  --kind K         only findings of kind K (repeatable)
  --review         also give the review kind (takesInLabels)
  --password-file FILE  the password of encrypted workbooks: the first line
                   of FILE; without it, the environment variable
                   FORMULA_TOKENIZE_PASSWORD; never on the command line
  --regions        list each sheet's regions of one copied formula instead
                   (json: "file", "sheet", "range", "formula", "r1c1")
  --help           show this and exit
  --version        show the version and exit

Exit status: 0 nothing found, 1 something found, 2 an error (usage, or a file
or a part of one that could not be read; what could be read is checked).
)";

// Table and Json are written file by file; Sarif is gathered over all files and written once at
// the end.
enum class Format { Table, Json, Sarif };

// The command line once parsed. When parse hands this over, Files holds at least one entry and
// MinScore lies from 0 to 1.
struct Options {
  Format Output = Format::Table;
  double MinScore = kDefaultMinScore;
  // Empty means no filter: findings of whatever kind are kept.
  std::set<FindingKind> Kinds;
  bool Regions = false;
  // Set by --review, and also by --kind with a review kind, which would otherwise have nothing to
  // select from.
  bool Review = false;
  std::string Password;
  std::vector<std::string> Files;
};

// Passes on the usage error's status, 2, so that parse can report and set its status in one
// expression.
int usage(const std::string& message) { return ftok::cli::UsageError("formula-check", message); }

// Two decimals, so 0.456 reads "0.46". The buffer is ample for scores from 0 to 1.
std::string scoreText(double score) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.2f", score);
  return buffer;
}

void appendVisible(std::string& out, std::u16string_view text) { ftok::cli::AppendVisible(out, text); }

// One block per finding, for people.
void writeTable(std::string& out, const std::string& file, const std::vector<Finding>& findings) {
  // The first line reads like "book.xlsx: Sheet1!B3  outlier  0.90", followed by the indented
  // reason. The formula and expected lines are left out when their text is empty, so a block has
  // two to four lines.
  for (const Finding& f : findings) {
    out += file + ": ";
    ftok::cli::AppendVisible(out, f.Sheet);
    out += "!" + f.Place() + "  " + std::string(FindingKindName(f.Kind)) + "  " + scoreText(f.Score) + "\n";
    out += "  ";
    ftok::cli::AppendVisible(out, f.Reason);
    out += "\n";
    if (!f.Formula.empty()) {
      out += "  formula:  ";
      appendVisible(out, f.Formula);
      out += "\n";
    }
    if (!f.Expected.empty()) {
      out += "  expected: ";
      appendVisible(out, f.Expected);
      out += "\n";
    }
  }
}

void writeJson(std::string& out, const std::string& file, const std::vector<Finding>& findings) {
  for (const Finding& f : findings) ftok::output::AppendFindingJson(out, file, f);
}

void writeRegions(std::string& out, Format format, const std::string& file, const std::vector<Region>& regions) {
  for (const Region& r : regions) {
    // A region of one cell is given as "B2", a larger one by its two corners, as "B2:B9".
    std::string range = r.First.ToString();
    if (!(r.First == r.Last)) range += ":" + r.Last.ToString();
    // Whatever is not Table is written as JSON Lines here; parse has already refused regions
    // together with SARIF.
    if (format == Format::Table) {
      out += file + ": ";
      ftok::cli::AppendVisible(out, r.Sheet);
      out += "!" + range + "  ";
      appendVisible(out, r.Formula);
      out += "  ";
      appendVisible(out, r.Key);
      out += "\n";
      continue;
    }
    out += "{\"file\":";
    // The file name comes from the command line as bytes that need not be UTF-8, hence a different
    // function from the one used for the sheet and formula texts.
    ftok::output::AppendJsonBytes(out, file);
    out += ",\"sheet\":";
    AppendJsonString(out, std::string_view(r.Sheet));
    out += ",\"range\":";
    AppendJsonString(out, std::string_view(range));
    out += ",\"formula\":";
    AppendJsonString(out, std::u16string_view(r.Formula));
    out += ",\"r1c1\":";
    AppendJsonString(out, std::u16string_view(r.Key));
    out += "}\n";
  }
}

// A file name as an RFC 3986 URI reference, percent-encoded from its bytes
// (every byte but the unreserved ones and "/"): a file: URI for an
// absolute path, a relative reference otherwise.
std::string uriOf(std::string_view file) {
  std::string out = file.starts_with('/') ? "file://" : "";
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : file) {
    const auto b = static_cast<unsigned char>(ch);
    // The ranges are spelled out so that the result does not depend on the locale, as isalnum
    // would.
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~' || b == '/') {
      out += ch;
    } else {
      out += '%';
      // Always two digits, high one first: a space, 0x20, gives %20, and é in UTF-8 gives %C3%A9.
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// SARIF 2.1.0: one run, a rule per kind, a result per finding; the file is
// the artifact and the sheet and cell a logical location.
struct Sarif {
  // Both strings hold JSON objects joined by commas, without the enclosing brackets, which
  // Document adds. They grow across all files of the run.
  std::string Results;
  std::string Notifications;

  void Add(const std::string& file, const Finding& f) {
    // A comma goes before each object but the first, so the list never ends in one.
    if (!Results.empty()) Results += ",";
    // The level is chosen from the exact score, not the rounded text: 0.796 is shown as 0.80 and
    // is still a warning.
    Results += "{\"ruleId\":\"" + std::string(FindingKindName(f.Kind)) + "\",\"level\":\"" +
               (f.Score >= 0.8 ? "error" : "warning") + "\",\"message\":{\"text\":";
    std::string text = f.Reason;
    // The suggested formula is added to the message itself, as well as being a property further
    // down, so a viewer that shows only messages still has it.
    if (!f.Expected.empty()) text += "; expected " + ftok::ToUtf8(f.Expected);
    AppendJsonString(Results, std::string_view(text));
    Results += "},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":";
    AppendJsonString(Results, std::string_view(uriOf(file)));
    Results += "}},\"logicalLocations\":[{\"fullyQualifiedName\":";
    AppendJsonString(Results, std::string_view(f.Sheet + "!" + f.Place()));
    // The rank runs from 0 to 100 where the score runs from 0 to 1: a score of 0.9 gives
    // 90.000000.
    Results += ",\"kind\":\"cell\"}]}],\"rank\":" + std::to_string(f.Score * 100.0) +
               ",\"properties\":{\"score\":" + scoreText(f.Score) + ",\"sheet\":";
    AppendJsonString(Results, std::string_view(f.Sheet));
    Results += ",\"cell\":";
    AppendJsonString(Results, std::string_view(f.Place()));
    Results += ",\"formula\":";
    AppendJsonString(Results, std::u16string_view(f.Formula));
    Results += ",\"expected\":";
    AppendJsonString(Results, std::u16string_view(f.Expected));
    Results += "}}";
  }
  // Records a failure of the run rather than a finding. A single one is enough for Document to
  // state that the execution was not successful.
  void Error(const std::string& message) {
    if (!Notifications.empty()) Notifications += ",";
    Notifications += "{\"level\":\"error\",\"message\":{\"text\":";
    ftok::output::AppendJsonBytes(Notifications, message);  // it may quote a file name that is no UTF-8
    Notifications += "}}";
  }
  // Joins the gathered parts into one document ending in a line break. It must come after the last
  // Add and Error, since what is added later is not in the returned text. FTOK_VERSION has to be a
  // string literal, because it is joined to its neighbours at compile time.
  std::string Document() const {
    std::string out =
        "{\"version\":\"2.1.0\",\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"runs\":[{\"tool\":"
        "{\"driver\":{\"name\":\"formula-check\",\"version\":\"" FTOK_VERSION "\",\"rules\":[";
    bool first = true;
    // The rules come from the list of kinds, not from the findings, so they are the same for each
    // run, even one that found nothing.
    for (const auto kind : kFindingKinds) {
      if (!first) out += ",";
      first = false;
      const FindingKindHelp help = HelpOf(kind);
      out += "{\"id\":\"" + std::string(FindingKindName(kind)) + "\",\"shortDescription\":{\"text\":";
      AppendJsonString(out, help.Short);
      out += "},\"fullDescription\":{\"text\":";
      AppendJsonString(out, help.Full);
      out += "},\"help\":{\"text\":";
      AppendJsonString(out, std::string(help.Full) + " " + std::string(help.Fix));
      // Review kinds are marked as disabled by default, in line with the command line, where they
      // have to be asked for.
      out += "},\"defaultConfiguration\":{\"enabled\":" + std::string(IsReviewKind(kind) ? "false" : "true") +
             ",\"level\":\"warning\"}}";
    }
    out += "]}},\"invocations\":[{\"executionSuccessful\":" + std::string(Notifications.empty() ? "true" : "false") +
           ",\"toolExecutionNotifications\":[" + Notifications + "]}],\"results\":[" + Results + "]}]}\n";
    return out;
  }
};

// Gives no options when the program is to end at once, and then status holds the exit status: that
// of the help or version answer, or 2 for a usage error. The returns of the form "status =
// usage(...), std::nullopt" print the message, store the status and return nothing. Arguments are
// taken from left to right, so the first mistake or help request decides.
std::optional<Options> parse(int argc, char** argv, int& status) {
  Options o;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  bool files = false, passwordFile = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again. It is taken even if it starts with a dash: "--format --regions" fails as a bad
    // format. Nothing is returned at the end of the line.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // A lone "-" is a file, as it stands for standard input, and so is an empty argument, which
    // must be caught before a[0] is read. After "--" everything is a file, so "-- -x.xlsx" names a
    // workbook.
    if (files || a.empty() || a[0] != '-' || a == "-") {
      o.Files.emplace_back(a);
    } else if (a == "--") {
      files = true;
    } else if (const auto answered = ftok::cli::AnswerHelpOrVersion(a, "formula-check", kHelp)) {
      status = *answered;
      return std::nullopt;
    } else if (a == "--format") {
      const auto v = value();
      // An empty optional equals none of the names, so a missing value ends in the same message as
      // an unknown one.
      if (v == "table") o.Output = Format::Table;
      else if (v == "json") o.Output = Format::Json;
      else if (v == "sarif") o.Output = Format::Sarif;
      else return status = usage("--format takes table, json or sarif"), std::nullopt;
    } else if (a == "--min-score") {
      const auto v = value();
      double s = -1;
      const auto [end, error] = v ? std::from_chars(v->data(), v->data() + v->size(), s)
                                  : std::from_chars_result{nullptr, std::errc::invalid_argument};
      // The number must take up the whole argument: for "0.5x" the conversion stops at the x and
      // the value is refused. The range test is written as a negated "inside" so that NaN, which
      // fails both comparisons, is refused too.
      if (!v || error != std::errc() || end != v->data() + v->size() || !(s >= 0 && s <= 1)) {
        return status = usage("--min-score takes a number from 0 to 1"), std::nullopt;
      }
      o.MinScore = s;
    } else if (a == "--kind") {
      const auto v = value();
      const auto kind = v ? ParseFindingKind(*v) : std::nullopt;
      if (!kind) {
        // The message lists the names from kFindingKinds, so a new kind appears in it without a
        // change here.
        std::string names;
        for (const auto k : kFindingKinds) names += (names.empty() ? "" : ", ") + std::string(FindingKindName(k));
        return status = usage("--kind takes one of " + names), std::nullopt;
      }
      o.Kinds.insert(*kind);
      // Kinds only filters what Check returns, so the review checks have to be switched on as
      // well.
      if (IsReviewKind(*kind)) o.Review = true;
    } else if (a == "--review") {
      o.Review = true;
    } else if (a == "--password") {
      // Has its own case so that the user is told the two accepted ways instead of "unknown
      // option". It returns at once, leaving the argument after it unread and unquoted.
      return status = usage("a password is never given on the command line, where other users of the machine can "
                            "read it: use --password-file FILE or the environment variable FORMULA_TOKENIZE_PASSWORD"),
             std::nullopt;
    } else if (a == "--password-file") {
      const auto v = value();
      if (!v) return status = usage("--password-file takes a file"), std::nullopt;
      if (!ftok::cli::ReadPasswordFile(*v, o.Password)) {
        return status = usage("cannot read the password file '" + std::string(*v) + "': " + std::strerror(errno)),
               std::nullopt;
      }
      passwordFile = true;
    } else if (a == "--regions") {
      o.Regions = true;
    } else {
      return status = usage("unknown option " + std::string(a)), std::nullopt;
    }
  }
  if (o.Files.empty()) return status = usage("no workbook given"), std::nullopt;
  // The environment is consulted only when no password file was given, so a file takes precedence
  // even if the password read from it is empty.
  if (!passwordFile) {
    if (const char* password = std::getenv("FORMULA_TOKENIZE_PASSWORD")) o.Password = password;
  }
  // Tested after the loop because the two options can come in either order.
  if (o.Regions && o.Output == Format::Sarif) return status = usage("--regions gives a table or json"), std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const auto options = parse(argc, argv, status);
  if (!options) return status;
  // Both flags only ever go from false to true, so one file's result is not lost when later files
  // have none. Listing regions does not set found, so such a run ends with 0 unless something
  // failed.
  bool found = false, failed = false;
  Sarif sarif;
  for (const std::string& file : options->Files) {
    std::string out;
    // Each file has its own try block, so a workbook that cannot be read does not keep the
    // following ones from being checked.
    try {
      ftok::workbook::ReadOptions read;
      read.Constants = true;  // numbers typed among formulas
      read.Password = options->Password;
      const auto input = ftok::cli::OpenWorkbook(file, read);
      CheckResult result = Check(*input->Reader, options->MinScore, options->Regions, options->Review);
      // These errors do not end the file: they set the exit status to 2, and the findings or
      // regions that came with them are still written below.
      for (const auto& e : result.Errors) {
        failed = true;
        if (options->Output == Format::Sarif) sarif.Error(e.Message);
        else std::cerr << "formula-check: " << e.Message << "\n";
      }
      if (options->Regions) {
        writeRegions(out, options->Output, file, result.Regions);
      } else {
        std::vector<Finding> findings;
        // The kind filter is applied to the finished result. Kept findings are moved out, so
        // result.Findings must not be read after this loop.
        for (auto& f : result.Findings) {
          if (options->Kinds.empty() || options->Kinds.contains(f.Kind)) findings.push_back(std::move(f));
        }
        // Counted after the filter: findings only of kinds that were not asked for leave the exit
        // status at 0.
        found = found || !findings.empty();
        if (options->Output == Format::Table) writeTable(out, file, findings);
        else if (options->Output == Format::Json) writeJson(out, file, findings);
        else for (const auto& f : findings) sarif.Add(file, f);
      }
    } catch (const ftok::workbook::WorkbookError& e) {
      failed = true;
      if (options->Output == Format::Sarif) sarif.Error(e.what());
      else std::cerr << "formula-check: " << e.what() << "\n";
    } catch (const std::exception& e) {
      // Whatever else goes wrong (memory included) fails this file alone.
      failed = true;
      // Drops text already built for this file, so standard output gets no half-finished list from
      // it.
      out.clear();
      const std::string message = file + ": cannot be checked: " + e.what();
      if (options->Output == Format::Sarif) sarif.Error(message);
      else std::cerr << "formula-check: " << message << "\n";
    }
    // Written after each file, so table and JSON results appear in the order of the arguments. For
    // SARIF the string is empty here.
    std::cout << out;
  }
  // A SARIF log is a single JSON document, so it can only be written once all files have added
  // their results and errors.
  if (options->Output == Format::Sarif && !options->Regions) std::cout << sarif.Document();
  // Flushed before the stream is tested, so that a write that fails only now, as on a full disk,
  // still turns the status into 2.
  std::cout.flush();
  // An error outranks findings: with one unreadable file and findings in another, the status is 2,
  // not 1.
  if (failed || !std::cout) return 2;
  return found ? 1 : 0;
}
