// References and the R1C1 form of real formulas, starting from the tokens.
//
//   FromTokens/references   References() of every formula of the corpus
//   FromTokens/r1c1         ToR1C1() of every formula
//   FromTokens/key          R1C1Key() of every formula
//   FromTokens/both         ReferencesAndR1C1() of every formula, into storage
//       kept from formula to formula: what a caller that wants both pays;
//       the goal is 2 million formulas a second
//   FromTokens/bothApart    References() and then ToR1C1() of every formula
//   Long/<kind>/<units>     ReferencesAndR1C1() of one formula of that many
//       UTF-16 units that tries a reference at every step (A1:A1:..., a:a:..., a run of
//       quotes, [a]b[a]b...): the time grows with the length, not its square
//
// Every formula is tokenized with spans once, before the clock starts. The
// corpus is $FTOK_CORPUS, else the shared real-world formulas; without
// either, each benchmark says so and is skipped.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <ftok/ExcelFormula.h>
#include <ftok/R1C1.h>
#include <ftok/References.h>
#include <ftok/Utf.h>

namespace {

using namespace ftok::analysis;

struct Parsed {
  std::u16string Text;
  std::unique_ptr<TExcelFormula> Formula;
};

struct Corpus {
  std::string Origin;
  std::vector<Parsed> Formulas;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus c;
    const char* env = std::getenv("FTOK_CORPUS");
    c.Origin = env ? env : FTOK_DEFAULT_CORPUS;
    std::ifstream in(c.Origin);
    std::string line;
    while (std::getline(in, line)) {
      auto text = ftok::FromUtf8(line);
      if (!text || text->empty()) continue;
      auto formula = std::make_unique<TExcelFormula>(*text, u'.', TExcelFormulaSpans::Keep);
      c.Formulas.push_back({std::move(*text), std::move(formula)});
    }
    return c;
  }();
  return c;
}

// Anchors vary with the line, as cells of a sheet do.
Cell anchorOf(std::size_t i) { return {static_cast<std::int32_t>(i % 5000) + 1, static_cast<std::int32_t>(i % 40) + 1}; }

template <class Each>
void run(benchmark::State& state, Each each) {
  const Corpus& c = corpus();
  if (c.Formulas.empty()) {
    state.SkipWithError(("no corpus at " + c.Origin).c_str());
    return;
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < c.Formulas.size(); ++i) each(c.Formulas[i], anchorOf(i));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.Formulas.size()));
  state.SetLabel(std::to_string(c.Formulas.size()) + " formulas");
}

void FromTokensReferences(benchmark::State& state) {
  run(state, [](const Parsed& p, Cell) { benchmark::DoNotOptimize(References(p.Text, *p.Formula)); });
}

void FromTokensR1C1(benchmark::State& state) {
  run(state, [](const Parsed& p, Cell anchor) { benchmark::DoNotOptimize(ToR1C1(p.Text, *p.Formula, anchor)); });
}

void FromTokensKey(benchmark::State& state) {
  run(state, [](const Parsed& p, Cell anchor) { benchmark::DoNotOptimize(R1C1Key(p.Text, *p.Formula, anchor)); });
}

void FromTokensBoth(benchmark::State& state) {
  std::vector<Reference> refs;
  std::u16string r1c1;
  run(state, [&](const Parsed& p, Cell anchor) {
    benchmark::DoNotOptimize(ReferencesAndR1C1(p.Text, *p.Formula, anchor, refs, r1c1));
    benchmark::DoNotOptimize(refs.data());
    benchmark::DoNotOptimize(r1c1.data());
  });
}

void FromTokensBothApart(benchmark::State& state) {
  run(state, [](const Parsed& p, Cell anchor) {
    benchmark::DoNotOptimize(References(p.Text, *p.Formula));
    benchmark::DoNotOptimize(ToR1C1(p.Text, *p.Formula, anchor));
  });
}

// One long hostile formula, made and tokenized before the clock starts.
void Long(benchmark::State& state, const char16_t* unit) {
  std::u16string text = u"=";
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += unit;
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  std::vector<Reference> refs;
  std::u16string r1c1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReferencesAndR1C1(text, formula, {5, 3}, refs, r1c1));
    benchmark::DoNotOptimize(refs.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * sizeof(char16_t)));
  state.SetLabel(std::to_string(refs.size()) + " references");
}

}  // namespace

BENCHMARK_CAPTURE(Long, pairs, u"A1:")->Name("Long/pairs")->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Long, columns, u"a:")->Name("Long/columns")->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Long, quotes, u"'")->Name("Long/quotes")->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Long, books, u"[a]b")->Name("Long/books")->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(FromTokensReferences)->Name("FromTokens/references")->Unit(benchmark::kMillisecond);
BENCHMARK(FromTokensR1C1)->Name("FromTokens/r1c1")->Unit(benchmark::kMillisecond);
BENCHMARK(FromTokensKey)->Name("FromTokens/key")->Unit(benchmark::kMillisecond);
BENCHMARK(FromTokensBoth)->Name("FromTokens/both")->Unit(benchmark::kMillisecond);
BENCHMARK(FromTokensBothApart)->Name("FromTokens/bothApart")->Unit(benchmark::kMillisecond);

// The corpus is read and tokenized before any benchmark, so that a profiler
// that counts inside one benchmark's function (instructions.sh) sees only
// the work measured.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)corpus();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
