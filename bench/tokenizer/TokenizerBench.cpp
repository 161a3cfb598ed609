// Tokenizer benchmarks.
//
//   Adversarial/<shape>/<size>  one formula of <size> characters in a shape
//       built to find super-linear paths: time per byte must stay flat from
//       1 KB to 1 MB (bench/tokenizer/linear_table.py prints the table).
//   Throughput/corpus           every formula of the corpus through
//       construction and destruction of TExcelFormula, per formula and per byte.
//   Throughput/corpus_locale    the same with the locale's decimal separator.
//   Throughput/corpus_spans     the same keeping every token's span, as the
//       command-line tool and the window do.
//   Throughput/baseline         one plain read of every code unit of the same
//       formulas: the floor the tokenizer is measured against.
//
// The corpus is $FTOK_CORPUS, else the shared real-world formulas, else a
// generated corpus of the same shape. Sizes and byte rates count the UTF-8
// bytes of the text, which for these ASCII inputs is also the characters.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/ExcelFormula.h>
#include <ftok/Utf.h>

namespace {

// ---------------------------------------------------------------- shapes

// Text that repeats Unit until it is Size characters long in all.
std::u16string fill(std::u16string_view head, std::u16string_view unit, std::u16string_view tail, std::size_t size) {
  std::u16string text(head);
  while (text.size() + tail.size() < size) text += unit;
  text.resize(size - tail.size(), u'a');  // cut a unit short rather than run over
  text += tail;
  return text;
}

// "=", then Open nested about Size/2 deep around one operand, then as many
// Close as fill the rest.
std::u16string nested(std::size_t size, char16_t open, char16_t close) {
  std::u16string text(u"=");
  text.append((size - 2) / 2, open);
  text += u'1';
  text.append(size - text.size(), close);
  return text;
}

// "=1.", a mantissa of zeros over half the text, "E", then signs.
std::u16string mantissaThenSigns(std::size_t size) {
  std::u16string text(u"=1.");
  text.append(size / 2, u'0');
  text += u'E';
  text += fill(u"", u"+-", u"1", size - text.size());
  return text;
}

struct Shape {
  const char* name;
  std::u16string (*make)(std::size_t size);
};

const Shape kShapes[] = {
    // "#" that never completes an error literal: everything after it pends.
    {"hash_run", [](std::size_t n) { return fill(u"=#", u"REF(1) ", u"x", n); }},
    // A text constant never closed, with doubled quotes inside.
    {"text_run", [](std::size_t n) { return fill(u"=\"", u"ab\"\"", u"x", n); }},
    // A quoted name never closed, with doubled apostrophes inside.
    {"quoted_name_run", [](std::size_t n) { return fill(u"='", u"ab''", u"x", n); }},
    // A bracketed part never closed; brackets do not nest.
    {"bracket_run", [](std::size_t n) { return fill(u"=[", u"a[b", u"x", n); }},
    // "(" nested n/2 deep around one operand, then closed.
    {"nested_parens", [](std::size_t n) { return nested(n, u'(', u')'); }},
    // "{" nested n/2 deep: two open rows per brace.
    {"nested_braces", [](std::size_t n) { return nested(n, u'{', u'}'); }},
    // ")" with nothing open: one null entry each.
    {"close_run", [](std::size_t n) { return fill(u"=", u")", u"", n); }},
    // Runs of blanks between operands: an intersection each.
    {"blanks_between_operands", [](std::size_t n) { return fill(u"=A1", u"    B1", u"", n); }},
    // Runs of blanks between operators: whitespace that leaves nothing.
    {"blanks_between_operators", [](std::size_t n) { return fill(u"=1", u"  -  ", u"1", n); }},
    // A long mantissa, then many signs: the number pattern sees a long text.
    {"mantissa_then_signs", mantissaThenSigns},
    // Commas outside any group make no token but flush an operand each.
    {"commas_outside_groups", [](std::size_t n) { return fill(u"=", u"1,", u"1", n); }},
    // One function name after "@", cut to 999 characters.
    {"at_function_name", [](std::size_t n) { return fill(u"=@", u"F", u"(1)", n); }},
    // For comparison: an ordinary formula, repeated.
    {"ordinary_repeated", [](std::size_t n) { return fill(u"=", u"SUM(A1:B2, -3)*", u"1", n); }},
};

void Adversarial(benchmark::State& state, const Shape& shape) {
  const std::u16string text = shape.make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const TExcelFormula formula(text, u'.');
    benchmark::DoNotOptimize(formula.GetCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// ---------------------------------------------------------------- corpus

struct Corpus {
  std::u16string units;                      // every formula, back to back
  std::vector<std::u16string_view> formulas; // views into units
  std::size_t utf8Bytes = 0;
  std::string origin;
};

const char* const kFunctions[] = {"SUM", "IF", "VLOOKUP", "ROUND", "AND", "MAX", "INDEX", "COUNTIF"};
const char* const kSheets[] = {"Sheet1!", "'Cash Flow'!", "[1]Data!", "Summary!"};
const char* const kOperators[] = {"+", "-", "*", "/", "&", "=", "<>", ">="};
const char* const kConstants[] = {"1", "0.5", "100", "1.5E-3", "\"abc\"", "TRUE", "#N/A", "\"\""};

// Formulas of the real corpus's shape: mostly short references and function
// calls, some sheet names, text, numbers and blanks; about 28 characters on
// average. Seeded, so every run measures the same text.
std::vector<std::string> generateFormulas(std::size_t count) {
  std::mt19937 rng(20240611);
  const auto pick = [&](auto const& choices) { return choices[rng() % std::size(choices)]; };
  const auto cell = [&] {
    std::string ref;
    if (rng() % 3 == 0) ref += pick(kSheets);
    if (rng() % 4 == 0) ref += '$';
    ref += static_cast<char>('A' + rng() % 26);
    ref += std::to_string(1 + rng() % 500);
    if (rng() % 3 == 0) {
      ref += ':';
      ref += static_cast<char>('A' + rng() % 26);
      ref += std::to_string(1 + rng() % 500);
    }
    return ref;
  };
  std::vector<std::string> formulas;
  formulas.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto operand = [&](int depth, auto&& self) -> std::string {
      const unsigned r = rng() % 10;
      if (r < 5 || depth > 1) return r % 3 == 0 ? std::string(pick(kConstants)) : cell();
      std::string call = pick(kFunctions);
      call += '(';
      const unsigned args = 1 + rng() % 3;
      for (unsigned a = 0; a < args; ++a) {
        if (a) call += rng() % 4 == 0 ? ", " : ",";
        call += self(depth + 1, self);
      }
      call += ')';
      return call;
    };
    std::string f = "=";
    f += operand(0, operand);
    for (unsigned extra = rng() % 4 / 2; extra > 0; --extra) {
      f += rng() % 5 == 0 ? " " : "";
      f += pick(kOperators);
      f += operand(1, operand);
    }
    formulas.push_back(std::move(f));
  }
  return formulas;
}

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus c;
    std::vector<std::string> lines;
    const char* env = std::getenv("FTOK_CORPUS");
    const std::string path = env && *env ? env : FTOK_DEFAULT_CORPUS;
    if (std::ifstream in(path); in) {
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
      }
      c.origin = path;
    }
    if (lines.empty()) {
      lines = generateFormulas(50000);
      c.origin = "generated (no corpus at " + path + ")";
    }
    std::vector<std::size_t> ends;
    for (const auto& line : lines) {
      const auto text = ftok::FromUtf8(line);
      if (!text) continue;
      c.units += *text;
      ends.push_back(c.units.size());
      c.utf8Bytes += line.size();
    }
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      c.formulas.emplace_back(c.units.data() + begin, end - begin);
      begin = end;
    }
    return c;
  }();
  return c;
}

void setRates(benchmark::State& state, const Corpus& c) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.utf8Bytes));
  state.counters["formulas/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * c.formulas.size()), benchmark::Counter::kIsRate);
  state.counters["ns/formula"] = benchmark::Counter(static_cast<double>(state.iterations() * c.formulas.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  char mean[32];
  std::snprintf(mean, sizeof mean, "%.1f", static_cast<double>(c.utf8Bytes) / static_cast<double>(c.formulas.size()));
  state.SetLabel(std::to_string(c.formulas.size()) + " formulas of " + mean + " bytes from " + c.origin);
}

// One pass over the corpus each, kept out of line so that callgrind can count
// the instructions of exactly this work, e.g. for one pass (one iteration):
//   valgrind --tool=callgrind --toggle-collect='*TokenizeCorpus*' tokenizer_bench
//            --benchmark_filter='Throughput/corpus$' --benchmark_min_time=0.000001
// and '*ReadCorpus*' with 'Throughput/baseline' for the baseline.
[[gnu::noinline]] void TokenizeCorpus(const Corpus& c, std::optional<char16_t> separator) {
  for (const auto text : c.formulas) {
    const TExcelFormula formula = separator ? TExcelFormula(text, *separator) : TExcelFormula(text);
    benchmark::DoNotOptimize(formula.GetCount());
  }
}

// The baseline reads each code unit once, in order, and makes every step
// depend on the one before: an FNV-1a hash per formula. A sum or a count would
// be vectorised and measure memory bandwidth; this measures what any scanner
// that looks at one character at a time cannot avoid, a dependent step per
// unit, with the same loop over the same formulas around it.
[[gnu::noinline]] void ReadCorpus(const Corpus& c) {
  for (const auto text : c.formulas) {
    std::uint32_t hash = 2166136261u;
    for (const char16_t unit : text) hash = (hash ^ unit) * 16777619u;
    benchmark::DoNotOptimize(hash);
  }
}

void Tokenize(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) TokenizeCorpus(c, u'.');
  setRates(state, c);
}

// As the command-line tool does without --decimal-separator.
void TokenizeWithLocale(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) TokenizeCorpus(c, std::nullopt);
  setRates(state, c);
}

[[gnu::noinline]] void TokenizeCorpusWithSpans(const Corpus& c) {
  for (const auto text : c.formulas) {
    const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
    benchmark::DoNotOptimize(formula.GetTokenSpan(0));
  }
}

void TokenizeWithSpans(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) TokenizeCorpusWithSpans(c);
  setRates(state, c);
}

void Baseline(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) ReadCorpus(c);
  setRates(state, c);
}

void registerAll() {
  for (const Shape& shape : kShapes) {
    benchmark::RegisterBenchmark((std::string("Adversarial/") + shape.name).c_str(), Adversarial, shape)
        ->Arg(1 << 10)
        ->Arg(10 << 10)
        ->Arg(100 << 10)
        ->Arg(1 << 20);
  }
  benchmark::RegisterBenchmark("Throughput/corpus", Tokenize);
  benchmark::RegisterBenchmark("Throughput/corpus_locale", TokenizeWithLocale);
  benchmark::RegisterBenchmark("Throughput/corpus_spans", TokenizeWithSpans);
  benchmark::RegisterBenchmark("Throughput/baseline", Baseline);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
