// formula-tokenize: the tokenizer for many formulas at once, from arguments or
// standard input, as a table for people or TSV / JSON Lines for programs.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <ftok/ExcelFormula.h>
#include <ftok/FormatLimits.h>
#include <ftok/References.h>
#include <ftok/Tables.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "LineInput.h"
#include "PasswordFile.h"
#include "Output.h"
#include "ProgramInfo.h"
#include "Text.h"
#include "WorkbookInput.h"

using namespace ftok::cli;
using ftok::workbook::FormulaKind;
using ftok::workbook::FormulaRecord;
using ftok::workbook::PartError;
using ftok::workbook::ReadEvent;
using ftok::workbook::WorkbookError;
using ftok::workbook::WorkbookReader;

namespace {

// The marker @FORMATS@ has to stay in this text: helpText looks it up and replaces it without
// testing the result, and std::string::replace throws when given the position npos.
constexpr std::string_view kHelp = R"help(Usage: formula-tokenize [OPTIONS] [FORMULA ...]
       formula-tokenize [OPTIONS] --workbook FILE ...
Splits spreadsheet formulas into tokens. Each FORMULA argument is one formula;
without any, standard input is read, one formula per line. With --workbook,
every formula of each workbook is tokenized instead.

Options:
  --format table|tsv|json  table: the token grid for reading (default);
                           tsv: one row per token, nesting as a number;
                           json: JSON Lines, one object per formula;
                           tsv and json give each token's "start" and "end":
                           where its characters stand in the formula as
                           given, in UTF-16 code units as JavaScript counts
                           them, from 0, the end excluded
  --input text|json        input is UTF-8 text (default), or one JSON string
                           literal per line (for line breaks, NUL, surrogates)
  --decimal-separator C    the decimal separator of numbers (default: the
                           locale's, from LC_ALL, LC_NUMERIC or LANG; "." for
                           workbooks, which store numbers that way)
  --refs                   (json) add each formula's references: "refs"
  --r1c1                   add each formula's R1C1 form, its references
                           written relative to its cell: "r1c1" (json), a
                           last column r1c1 (tsv), an "R1C1:" line (table)
  --cell CELL              the cell that formulas given as arguments or lines
                           stand in, for --r1c1 (default A1)
  -h, --help               show this help and exit
  --version                show the version and exit

Workbooks (@FORMATS@):
  --workbook FILE          tokenize every formula of FILE (repeatable; "-"
                           reads one from standard input): cell, array,
                           shared and data-table formulas, defined names,
                           conditional-format and data-validation rules
  --list                   list the formulas without their tokens
  --stored                 show and tokenize each formula as the file stores
                           it, with prefixes such as _xlfn. (default: as the
                           spreadsheet displays it, without them)
  --resolve-links          write each external book by its linked file, as
                           the spreadsheet shows a closed book
                           ('[Prices.xlsx]Sheet1'!A1 for [1]Sheet1!A1)
  --sheet NAME             only the formulas of sheet NAME (repeatable)
  --kind KIND              only formulas of KIND (repeatable): cell, array,
                           shared, dataTable, name, conditionalFormat,
                           dataValidation
  --part-limit BYTES       refuse a part that inflates to more than BYTES
                           (default: 4 GiB, more than any real sheet needs)
  --password-file FILE     the password of encrypted workbooks: the first
                           line of FILE (default: the environment variable
                           FORMULA_TOKENIZE_PASSWORD; never on the command
                           line, where other users see it). It opens .xls
                           files (XOR, RC4, RC4 CryptoAPI) and .xlsx, .xlsm,
                           .xlsb files in an encrypted package (Standard,
                           Agile); ignored for files not encrypted. An .xls
                           encrypted with the spreadsheet's built-in default
                           password opens without one, with a notice on
                           standard error. Nothing decrypted is written to
                           disk.

  table: a "Workbook: FILE" line, then a block per formula headed by where it
    stands and its text, as in "Sheet1!B2: =SUM(A1:A9)" or
    "'My Sheet'!B3 (shared, master B2): =A2*2".
  tsv: the columns file, sheet, cell (or name), range, kind, then formula
    (its number in the workbook), index, type, subtype, token, depth,
    start, end; with --list: file, sheet, cell, range, kind, text.
  json: one object per formula with "file", "sheet", "cell" or "name",
    "range", "master", "inputs", "hidden", "dynamic" (the last six only when
    they apply), "kind", "formula", "stored" and "tokens". Before the formulas,
    a line per table {"file", "kind": "table", "name", "sheet", "range",
    "headerRows", "totalsRows", "columns"} and per external link {"file",
    "kind": "link", "index", "link" (workbook, dde, ole), "target",
    "application", "topic", "sheets", "names"}. Array formulas carry
    "array": "dynamic" or "legacy". A part that cannot
    be read gives {"file", "part", "error", "reason"}, a file that cannot be
    read {"file", "error", "reason"}; the rest is still read. "reason" is
    one of cannotOpen, notWorkbook, encrypted (no password given opens it),
    wrongPassword, unsupportedFormat, damagedZip, damagedRecord,
    malformedXml, missingPart, entityRefused, tooLarge, formulaTooLong,
    badFormula, badReference.

References (--refs): "refs" holds one object per reference of the formula,
in order: "start" and "end" (its characters, as for tokens), "kind" (cell,
area, rows, columns, name, table, externalName, error, dde), "book", "sheet",
"lastSheet" (each left out when it has none); for cells, areas, rows and
columns "top", "left", "bottom", "right" (1-based, null for an open side)
and "absTop", "absLeft", "absBottom", "absRight" ($); "name" for names;
"table", "items" and "columns" for tables; "spill" (A1#) and
"implicitIntersection" (@A1) when true. In a workbook they are resolved
against its tables, dynamic arrays and links: a structured reference gets
its range ("sheet", "top", ...), A1# the area its array spills over, "[1]"
the linked file as "book" with "bookIndex", a DDE link the kind dde with
"application", "topic" and "item"; what does not resolve is marked
"unresolved". A workbook's formulas are read with the
size of its sheets (256 columns by 65,536 rows for .xls). --r1c1 reads a
cell formula from its cell, a rule from the first cell of its range and a
defined name from A1; "r1c1" is null for a formula holding a name that
reads as an R1C1 reference (R, C, RC).

Exit status: 0 when every formula was tokenized, 1 when any had an error or
any workbook or part of one could not be read (reported in the json output;
on standard error for table and tsv) or a --sheet names no sheet of it, 2 for
a usage error. A workbook without formulas (or without the ones asked for)
is said to be one on standard error.
)help";

// What parseOptions gathers, read-only afterwards. The string views point into argv, which lasts
// as long as the program, so nothing is copied.
struct Options {
  OutputFormat format = OutputFormat::Table;
  InputFormat input = InputFormat::Text;
  // Left empty, the separator comes from the locale for arguments and lines, while readWorkbook
  // puts "." in its place.
  std::optional<char16_t> decimalSeparator;
  std::vector<std::string_view> formulas;
  std::vector<std::string_view> workbooks;
  bool list = false;
  bool stored = false;
  bool resolveLinks = false;
  std::vector<std::string_view> sheets;
  std::vector<FormulaKind> kinds;
  // Just the path; the file is opened once the whole command line has been read, and its password
  // goes into read.Password.
  std::string_view passwordFile;
  ftok::workbook::ReadOptions read;
  bool refs = false;
  bool r1c1 = false;
  std::optional<ftok::analysis::Cell> cell;
  // Set even by "--input text", which equals the default, so that the option can still be refused
  // next to --workbook.
  bool inputGiven = false;
  bool workbookOptionGiven = false;  // one of the options that only workbooks take
};

// Compares with the names that KindName gives, so what --kind accepts is spelled as KindName
// spells it, case included. A new kind has to be added to this list before --kind can select it.
std::optional<FormulaKind> kindNamed(std::string_view name) {
  for (const FormulaKind kind : {FormulaKind::Cell, FormulaKind::Array, FormulaKind::Shared, FormulaKind::DataTable,
                                 FormulaKind::Name, FormulaKind::ConditionalFormat, FormulaKind::DataValidation}) {
    if (KindName(kind) == name) return kind;
  }
  return std::nullopt;
}

// The help, its workbook heading listing the reader's own extensions (the
// format is told from the bytes; these are the names it comes under).
std::string helpText() {
  std::string formats;
  for (const std::string_view extension : ftok::workbook::WorkbookExtensions()) {
    // The separator goes in before each extension but the first, so xls and xlsx become ".xls,
    // .xlsx".
    if (!formats.empty()) formats += ", ";
    formats += '.';
    formats += extension;
  }
  constexpr std::string_view kPlace = "@FORMATS@";
  std::string help(kHelp);
  help.replace(help.find(kPlace), kPlace.size(), formats);
  return help;
}

int usageError(const std::string& message) { return ftok::cli::UsageError("formula-tokenize", message); }

// Returns an exit status when the program should stop here: after --help,
// --version or a usage error.
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // "-" and the empty string are too short to be options and count as formulas. A formula that
    // begins with a minus, such as -A1*2, would be taken for an option unless "--" stands before
    // it.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      options.formulas.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // An answer here ends parsing at once, so later arguments are not checked. The help text is
    // built for each option that gets this far, as it is an argument of the call.
    if (const auto answered = AnswerHelpOrVersion(arg, "formula-tokenize", helpText())) return answered;
    // The conditional yields the field itself and not its value, so the assignment sets the one
    // flag that was named.
    if (arg == "--refs" || arg == "--r1c1") {
      (arg == "--refs" ? options.refs : options.r1c1) = true;
      continue;
    }
    if (arg == "--list" || arg == "--stored") {
      (arg == "--list" ? options.list : options.stored) = true;
      options.workbookOptionGiven = true;
      continue;
    }
    if (arg == "--resolve-links") {
      options.resolveLinks = true;
      options.workbookOptionGiven = true;
      continue;
    }
    // --name value or --name=value
    const std::size_t eq = arg.find('=');
    // Cut at the first "=" only: --format=json gives the name --format and the value json, and
    // --sheet=a=b gives the value a=b. Without "=", eq is npos and the name is the whole argument.
    const std::string_view name = arg.substr(0, eq);
    // Tested before the unknown-option message, which repeats the whole argument and would print
    // the password in --password=VALUE.
    if (name == "--password") {
      return usageError("a password is never given on the command line, where other users of the machine can read "
                        "it: use --password-file FILE or the environment variable FORMULA_TOKENIZE_PASSWORD");
    }
    // Names are checked before a value is taken, so a misspelt option at the end of the line is
    // called unknown and not said to lack a value. A new option that takes a value needs an entry
    // here and a branch below.
    if (name != "--format" && name != "--input" && name != "--decimal-separator" && name != "--workbook" &&
        name != "--sheet" && name != "--kind" && name != "--part-limit" && name != "--password-file" &&
        name != "--cell") {
      return usageError("unknown option '" + std::string(arg) + "'");
    }
    std::string_view value;
    // "--sheet=" gives an empty value, which is not the same as a missing one; each branch decides
    // whether it takes it.
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like: "--sheet --list" asks for a sheet named
      // --list.
      value = argv[++i];
    } else {
      return usageError("option '" + std::string(name) + "' needs a value");
    }
    // Or-ed in, so an option of another kind that comes later doesn't clear the flag. It is judged
    // after the loop, since --workbook may come last.
    options.workbookOptionGiven |=
        name == "--sheet" || name == "--kind" || name == "--part-limit" || name == "--password-file";
    const auto badValue = [&] {
      return usageError("invalid value '" + std::string(value) + "' for '" + std::string(name) + "'");
    };
    if (name == "--format") {
      if (value == "table") options.format = OutputFormat::Table;
      else if (value == "tsv") options.format = OutputFormat::Tsv;
      else if (value == "json") options.format = OutputFormat::Json;
      else return badValue();
    } else if (name == "--input") {
      if (value == "text") options.input = InputFormat::Text;
      else if (value == "json") options.input = InputFormat::Json;
      else return badValue();
      options.inputGiven = true;
    } else if (name == "--workbook") {
      if (value.empty()) return badValue();
      options.workbooks.push_back(value);
    } else if (name == "--part-limit") {
      std::uint64_t bytes = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
      // The whole value must be a number: "10k" stops at the k, "-1" doesn't parse as unsigned,
      // and a number beyond 64 bits sets the error, so all three are refused.
      if (value.empty() || error != std::errc() || end != value.data() + value.size()) return badValue();
      options.read.MaxPartBytes = bytes;
    } else if (name == "--password-file") {
      if (value.empty()) return badValue();
      options.passwordFile = value;
    } else if (name == "--cell") {
      options.cell = ftok::analysis::Cell::Parse(value);
      if (!options.cell) return badValue();
    } else if (name == "--sheet") {
      // Any name is accepted here; readWorkbook compares it with the sheets of each workbook.
      options.sheets.push_back(value);
    } else if (name == "--kind") {
      const auto kind = kindNamed(value);
      if (!kind) return badValue();
      options.kinds.push_back(*kind);
    } else {
      // What remains is --decimal-separator, as the list above let no other name through. The
      // value must be one UTF-16 code unit: "," passes, while an empty value or a character that
      // needs a surrogate pair is refused.
      const auto separator = ftok::FromUtf8(value);
      if (!separator || separator->size() != 1) return badValue();
      options.decimalSeparator = (*separator)[0];
    }
  }
  // Rules between options are checked once all are known, so their order on the command line
  // doesn't matter.
  if (options.workbooks.empty()) {
    if (options.workbookOptionGiven) {
      return usageError(
          "'--list', '--stored', '--sheet', '--kind', '--part-limit' and '--password-file' apply to '--workbook' "
          "only");
    }
  } else if (!options.formulas.empty() || options.inputGiven) {
    return usageError("'--workbook' takes no formulas and no '--input'");
  } else if (!options.passwordFile.empty()) {
    // The branches of this chain exclude one another, so a password file given on the command line
    // wins and the environment variable isn't looked at.
    if (!ReadPasswordFile(options.passwordFile, options.read.Password)) {
      return usageError("cannot read the password file '" + std::string(options.passwordFile) +
                        "': " + std::strerror(errno));
    }
  } else if (const char* password = std::getenv("FORMULA_TOKENIZE_PASSWORD")) {
    options.read.Password = password;
  }
  // Stands outside the chain above, which has already taken one of its branches by now.
  if (!options.workbooks.empty() && options.cell) {
    return usageError("'--cell' is for formulas given as arguments or lines: a workbook's formulas have their own");
  }
  if (options.refs && options.format != OutputFormat::Json) return usageError("'--refs' needs '--format json'");
  return std::nullopt;
}

// Tokenizes one line or argument and writes the result; false when it could
// not be tokenized.
bool tokenize(const Options& options, Output& output, std::size_t number, std::string_view line) {
  std::string error;
  // Input that can't be decoded is reported under its number and counts as a failure, but the
  // caller goes on with the next formula.
  const auto text = DecodeFormulaLine(line, options.input, &error);
  if (!text) {
    output.BadInput(number, error);
    return false;
  }
  try {
    // The writer says through Spans() whether the tokenizer should keep the positions of tokens,
    // so the same code serves each output format.
    const TExcelFormula formula(*text, options.decimalSeparator, output.Spans());
    output.Formula(number, *text, formula);
    return true;
  } catch (const std::invalid_argument& e) {
    output.EmptyFormula(number, e.what());
    return false;
  }
}

// An empty list places no limit, and both lists must agree. With --sheet A --sheet B --kind name,
// a record passes when its sheet is A or B and its kind is name. Sheet names are compared byte for
// byte, so case counts.
bool selected(const Options& options, const FormulaRecord& record) {
  const auto& sheets = options.sheets;
  const auto& kinds = options.kinds;
  return (sheets.empty() || std::find(sheets.begin(), sheets.end(), record.Sheet) != sheets.end()) &&
         (kinds.empty() || std::find(kinds.begin(), kinds.end(), record.Kind) != kinds.end());
}

// --resolve-links: the formula with its external books written by their
// files, as the spreadsheet shows a closed book.
std::u16string linksShown(const std::u16string& text, const FormulaRecord& record,
                          const ftok::analysis::Layout& layout, ftok::analysis::Limits bounds) {
  try {
    // Positions are kept here whatever the writer asks for. This parse serves only to find the
    // references; the text that comes back is tokenized anew by readWorkbook where tokens are
    // needed.
    const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
    // A sheet name that isn't valid UTF-8 is passed on as an empty name, so the formula is still
    // worked on.
    const auto sheet = ftok::FromUtf8(record.Sheet).value_or(u"");
    const auto refs = ftok::analysis::References(text, formula, bounds, layout, sheet,
                                                 ftok::analysis::AnchorOf(record, bounds));
    return ftok::analysis::ShowLinks(text, refs, layout);
  } catch (const std::invalid_argument&) {
    return text;  // refused below, as it stands
  }
}

// Bytes from outside (a file name, a sheet asked for), shown escaped.
std::string Visible(std::string_view text) {
  std::string out;
  AppendVisibleBytes(out, text);
  return out;
}

// A word to the user about a workbook, on standard error after what was
// written before it.
void tell(Output& output, std::string_view path, const std::string& what) {
  // Flushing first keeps the order right when standard output and standard error go to the same
  // place, since the writer may still hold text.
  output.Flush();
  std::fprintf(stderr, "formula-tokenize: %s: %s\n", Visible(path).c_str(), what.c_str());
}

// Writes every formula of one workbook and every part that failed, in the
// order the reader meets them; false when anything could not be read.
bool readWorkbook(const Options& options, Output& output, std::string_view path) {
  output.Workbook(path);
  bool complete = true;
  try {
    // Holds the reader that the reference below points to, so it must outlive the loop over the
    // records.
    const auto input = OpenWorkbook(std::string(path), options.read);
    WorkbookReader& reader = *input->Reader;
    // The spreadsheet opens such a file without asking; the user is told it
    // was encrypted all the same.
    if (reader.Decrypted() == ftok::workbook::Decryption::DefaultPassword) {
      tell(output, path, "encrypted with the spreadsheet's built-in default password; decrypted with it");
    }
    // The sheet size depends on the format of this workbook, and one writer serves all workbooks,
    // so the bounds are set again for each before any of its records are written.
    output.SetBounds(ftok::analysis::LimitsOf(reader.Format()));
    output.WorkbookParts(path, reader);
    // What --refs resolves structured references, spills and links against;
    // dynamic arrays join it as their records are read.
    ftok::analysis::Layout layout(reader);
    // The writer is given a pointer to a local object. Each way out of this function that can
    // follow has to take it back with SetLayout(nullptr), as the end of the try block and both
    // handlers do.
    output.SetLayout(&layout);
    // A --sheet that names no sheet of this workbook is most likely a typo.
    for (const std::string_view sheet : options.sheets) {
      const auto& sheets = reader.Sheets();
      if (std::none_of(sheets.begin(), sheets.end(), [&](const auto& info) { return info.Name == sheet; })) {
        tell(output, path, "has no sheet named '" + Visible(sheet) + "'");
        // The run ends with status 1, but the formulas of the other sheets asked for are still
        // written.
        complete = false;
      }
    }
    FormulaRecord record;
    PartError error;
    // One counts each formula read, the other those that pass the filters. The first is the number
    // written out, so a formula keeps its number whatever is selected: if only the third and fifth
    // are chosen, they appear as 3 and 5.
    std::size_t number = 0, chosen = 0;
    // The writer is tested before the next record is read, so a closed or full output stops the
    // work on a large workbook early.
    for (ReadEvent event; !output.Failed() && (event = reader.Next(record, error)) != ReadEvent::End;) {
      if (event == ReadEvent::Error) {
        // A damaged part is reported where the reader meets it and the loop goes on, so later
        // parts still come out.
        output.WorkbookFailed(path, error.Part, error.Message, error.Reason);
        complete = false;
        continue;
      }
      ++number;
      // Done before the filter, so that a chosen formula can refer to a dynamic array on a sheet
      // that wasn't asked for.
      layout.AddArray(record, ftok::analysis::LimitsOf(reader.Format()));
      if (!selected(options, record)) continue;
      ++chosen;
      // A pointer avoids copying the text of each record. It may be turned to the string declared
      // next, which therefore stands outside the if block and lives until the record is written.
      const std::u16string* text = options.stored ? &record.Stored : &record.Formula;
      std::u16string shown;
      // A cheap test that spares most texts a second parse: a linked book is written in brackets,
      // as in [1]Sheet1!A1. A structured reference has brackets too and merely takes the longer
      // way.
      if (options.resolveLinks && !reader.Links().empty() && text->find(u'[') != std::u16string::npos) {
        shown = linksShown(*text, record, layout, ftok::analysis::LimitsOf(reader.Format()));
        text = &shown;
      }
      // A plain list needs no tokens, so the formula isn't parsed and a malformed one is listed
      // like the rest. When the writer has analysis to do, the parse below is still needed.
      if (options.list && !output.Analysing()) {
        output.Record(path, number, record, *text, nullptr);
        continue;
      }
      try {
        // Files store numbers with "." whatever the reader's locale.
        const TExcelFormula formula(*text, options.decimalSeparator.value_or(u'.'), output.Spans());
        output.Record(path, number, record, *text, &formula);
      } catch (const std::invalid_argument& e) {
        // One refused formula makes the exit status 1 but doesn't end the workbook.
        output.RecordRefused(path, number, record, *text, e.what());
        complete = false;
      }
    }
    // Has to happen before the try block ends, since the layout is destroyed there.
    output.SetLayout(nullptr);
    // An empty answer is said to be one, so that it is not taken for a failure.
    if (!output.Failed() && complete && number == 0) {
      tell(output, path, "holds no formula");
    } else if (!output.Failed() && complete && chosen == 0) {
      tell(output, path, "holds no formula of the sheets and kinds asked for");
    }
  } catch (const WorkbookError& e) {
    // By the time a handler runs, the layout in the try block is already destroyed, so the
    // writer's pointer is cleared before anything more is written.
    output.SetLayout(nullptr);
    // The file as a whole (or what remained of it) could not be read; what
    // was read before stays written. JSON records carry the reader's own
    // message, as the module and the scan write it; people are told how to
    // give a password.
    output.WorkbookFailed(path, {},
                          options.format == OutputFormat::Json
                              ? std::string(e.what())
                              : WithPasswordHint(e.what(), e.Reason(), "FORMULA_TOKENIZE_PASSWORD"),
                          e.Reason());
    complete = false;
  } catch (const std::exception& e) {
    output.SetLayout(nullptr);
    output.WorkbookFailed(path, {}, e.what(), std::nullopt);
    complete = false;
  }
  return complete;
}

}  // namespace

int main(int argc, char** argv) {
  // The tokenizer reads the decimal separator from the locale, so the user's
  // regional settings apply unless --decimal-separator overrides them.
  std::setlocale(LC_ALL, "");

  Options options;
  // A value here, even 0, means the program is done; an empty optional means carry on.
  if (const auto status = parseOptions(argc, argv, options)) return *status;
  // What --refs, --r1c1 and --cell ask of a writer, set on it before it begins.
  const auto analysing = [&options](Output& output) {
    output.SetAnalysis(options.refs, options.r1c1);
    // Without --cell the writer keeps its own starting cell.
    if (options.cell) output.SetAnchor(*options.cell);
  };

  if (!options.workbooks.empty()) {
    // One writer serves all the workbooks, so BeginWorkbooks is called once and readWorkbook
    // announces each file by itself.
    const std::unique_ptr<Output> writer = MakeOutput(options.format, stdout, stderr, "formula");
    Output& output = *writer;
    analysing(output);
    output.BeginWorkbooks(options.list);
    bool complete = true;
    for (const std::string_view path : options.workbooks) {
      if (output.Failed()) break;
      // Unlike &&, the &= operator still makes the call when an earlier workbook failed, so each
      // one is read.
      complete &= readWorkbook(options, output, path);
    }
    // The last flush can be the first to show a write error, so it is tested before the status is
    // chosen, and a failure gives 1 even when each workbook was read in full.
    if (!output.Flush()) {
      std::fprintf(stderr, "formula-tokenize: cannot write standard output\n");
      return 1;
    }
    return complete ? 0 : 1;
  }

  // With neither formulas nor workbooks on the command line, standard input is read, and errors
  // then speak of a "line" in place of an "argument".
  const bool fromArguments = !options.formulas.empty();
  const std::unique_ptr<Output> writer = MakeOutput(options.format, stdout, stderr, fromArguments ? "argument" : "line");
  Output& output = *writer;
  analysing(output);
  output.Begin();
  bool allTokenized = true;
  bool writeFailed = false;

  if (fromArguments) {
    for (std::size_t i = 0; i < options.formulas.size(); ++i) {
      // Numbers shown to the user start at 1, for arguments as for lines.
      allTokenized &= tokenize(options, output, i + 1, options.formulas[i]);
    }
  } else {
    // The reader is handed a way to flush the output, and a failed flush is noted in writeFailed,
    // which ends the loop below. That variable is captured by reference, so it has to be declared
    // before the reader.
    LineReader reader(STDIN_FILENO, [&] { writeFailed |= !output.Flush(); });
    std::string_view line;
    // The number goes up with each line, including those that fail, so it matches the line's place
    // in the input.
    for (std::size_t number = 1; !writeFailed && reader.Next(line); ++number) {
      // A byte order mark announces the encoding; it is not part of a formula.
      if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
      allTokenized &= tokenize(options, output, number, line);
    }
    if (reader.Error() != 0) {
      // Results from before the read error are written out first, and the status is 1 even if each
      // line so far was tokenized.
      output.Flush();
      std::fprintf(stderr, "formula-tokenize: cannot read standard input: %s\n", std::strerror(reader.Error()));
      return 1;
    }
  }
  // Once a write has failed, the short circuit skips another flush.
  if (writeFailed || !output.Flush()) {
    std::fprintf(stderr, "formula-tokenize: cannot write standard output\n");
    return 1;
  }
  return allTokenized ? 0 : 1;
}
