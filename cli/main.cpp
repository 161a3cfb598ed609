// formula-tokenize: the tokenizer for many formulas at once, from arguments or
// standard input, as a table for people or TSV / JSON Lines for programs.

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <ftok/ExcelFormula.h>
#include "LineInput.h"
#include "Output.h"
#include <ftok/Utf.h>

using namespace ftok::cli;

namespace {

constexpr std::string_view kHelp = R"(Usage: formula-tokenize [OPTIONS] [FORMULA ...]
Splits spreadsheet formulas into tokens. Each FORMULA argument is one formula;
without any, standard input is read, one formula per line.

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
                           locale's, from LC_ALL, LC_NUMERIC or LANG)
  -h, --help               show this help and exit
  --version                show the version and exit

Exit status: 0 when every formula was tokenized, 1 when any had an error
(reported in the output; on standard error for tsv), 2 for a usage error.
)";

struct Options {
  OutputFormat format = OutputFormat::Table;
  InputFormat input = InputFormat::Text;
  std::optional<char16_t> decimalSeparator;
  std::vector<std::string_view> formulas;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "formula-tokenize: %s\nTry 'formula-tokenize --help' for more information.\n",
               message.c_str());
  return 2;
}

// Returns an exit status when the program should stop here: after --help,
// --version or a usage error.
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      options.formulas.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("formula-tokenize %s\n", FTOK_VERSION);
      return 0;
    }
    // --name value or --name=value
    const std::size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    if (name != "--format" && name != "--input" && name != "--decimal-separator") {
      return usageError("unknown option '" + std::string(arg) + "'");
    }
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return usageError("option '" + std::string(name) + "' needs a value");
    }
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
    } else {
      const auto separator = ftok::FromUtf8(value);
      if (!separator || separator->size() != 1) return badValue();
      options.decimalSeparator = (*separator)[0];
    }
  }
  return std::nullopt;
}

// Tokenizes one line or argument and writes the result; false when it could
// not be tokenized.
bool tokenize(const Options& options, Output& output, std::size_t number, std::string_view line) {
  std::string error;
  const auto text = DecodeFormulaLine(line, options.input, &error);
  if (!text) {
    output.BadInput(number, error);
    return false;
  }
  try {
    // The table shows no spans; the other formats do.
    const TExcelFormulaSpans spans =
        options.format == OutputFormat::Table ? TExcelFormulaSpans::Skip : TExcelFormulaSpans::Keep;
    const TExcelFormula formula(*text, options.decimalSeparator, spans);
    output.Formula(number, *text, formula);
    return true;
  } catch (const std::invalid_argument& e) {
    output.EmptyFormula(number, e.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The tokenizer reads the decimal separator from the locale, so the user's
  // regional settings apply unless --decimal-separator overrides them.
  std::setlocale(LC_ALL, "");

  Options options;
  if (const auto status = parseOptions(argc, argv, options)) return *status;

  const bool fromArguments = !options.formulas.empty();
  Output output(options.format, stdout, stderr, fromArguments ? "argument" : "line");
  output.Begin();
  bool allTokenized = true;
  bool writeFailed = false;

  if (fromArguments) {
    for (std::size_t i = 0; i < options.formulas.size(); ++i) {
      allTokenized &= tokenize(options, output, i + 1, options.formulas[i]);
    }
  } else {
    LineReader reader(STDIN_FILENO, [&] { writeFailed |= !output.Flush(); });
    std::string_view line;
    for (std::size_t number = 1; !writeFailed && reader.Next(line); ++number) {
      // A byte order mark announces the encoding; it is not part of a formula.
      if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
      allTokenized &= tokenize(options, output, number, line);
    }
    if (reader.Error() != 0) {
      output.Flush();
      std::fprintf(stderr, "formula-tokenize: cannot read standard input: %s\n", std::strerror(reader.Error()));
      return 1;
    }
  }
  if (writeFailed || !output.Flush()) {
    std::fprintf(stderr, "formula-tokenize: cannot write standard output\n");
    return 1;
  }
  return allTokenized ? 0 : 1;
}
