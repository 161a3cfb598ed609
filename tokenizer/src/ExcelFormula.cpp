#include <ftok/ExcelFormula.h>

#include <algorithm>
#include <stdexcept>

#include "Passes.h"
#include "ReusedBuffer.h"
#include "TokenBlocks.h"

namespace {

// Rejects the empty text, then trims: removes every code unit at or below
// U+0020 at either end, control characters included, and nothing above: a
// no-break space stays.
std::u16string_view checkedTrim(std::u16string_view text) {
  if (text.empty()) throw std::invalid_argument("formula");
  std::size_t first = 0, last = text.size();
  while (first < last && text[first] <= u' ') ++first;
  while (last > first && text[last - 1] <= u' ') --last;
  return text.substr(first, last - first);
}

// The open-group stack lives only while a parse runs; its memory is kept per
// thread for the next parse.
thread_local TExcelFormulaTokenStack tStack;

// What formula objects released on this thread leave for the next ones: the
// storage of their text and of their final list.
struct Spares {
  ftok::detail::SpareBuffer<std::u16string> text;
  ftok::detail::SpareBuffer<TExcelFormulaTokenList> list;
  ftok::detail::SpareBuffer<TExcelFormulaTokenSpans> spans;
  ~Spares();
};
thread_local Spares tSpares;
// Trivially destructible, so it can still be read while the thread's other
// objects are destroyed: a formula released then frees its storage as usual.
thread_local bool tSparesGone = false;

Spares::~Spares() { tSparesGone = true; }

// The trimmed formula, in spare storage when there is some.
std::u16string formulaText(std::u16string_view formula) {
  const std::u16string_view trimmed = checkedTrim(formula);
  if (tSparesGone) return std::u16string(trimmed);
  std::u16string text = tSpares.text.Take(trimmed.size());
  text.assign(trimmed);
  tSpares.text.Needed(text.capacity());
  return text;
}

}  // namespace

TExcelFormula::TExcelFormula(std::u16string_view Formula) : FFormula(formulaText(Formula)) { doParse(); }

TExcelFormula::TExcelFormula(std::u16string_view Formula, char16_t DecimalSeparator)
    : FFormula(formulaText(Formula)), FDecimalSeparator(DecimalSeparator) {
  doParse();
}

TExcelFormula::TExcelFormula(std::u16string_view Formula, std::optional<char16_t> DecimalSeparator,
                             TExcelFormulaSpans Spans)
    : FFormula(formulaText(Formula)),
      FDecimalSeparator(DecimalSeparator),
      FKeepSpans(Spans == TExcelFormulaSpans::Keep) {
  // What trimming took off the front, for spans in the text as given.
  while (FLeading < Formula.size() && Formula[FLeading] <= u' ') ++FLeading;
  doParse();
}

TExcelFormula::~TExcelFormula() {
  ftok::detail::ReleaseTokens(FTokens);
  if (!tSparesGone) {
    tSpares.list.Keep(FTokens);
    if (FKeepSpans) tSpares.spans.Keep(FSpans);
    tSpares.text.Keep(FFormula);
  }
}

const TExcelFormulaToken* TExcelFormula::GetToken(std::ptrdiff_t Index) const noexcept {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return FTokens[static_cast<std::size_t>(Index)].get();
}

std::optional<TExcelFormulaTokenSpan> TExcelFormula::GetTokenSpan(std::ptrdiff_t Index) const noexcept {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FSpans.size()) return std::nullopt;
  const TExcelFormulaTokenSpan& span = FSpans[static_cast<std::size_t>(Index)];
  return TExcelFormulaTokenSpan{FLeading + span.Start, FLeading + span.End};
}

TExcelFormulaTokenList TExcelFormula::SetTokens(TExcelFormulaTokenList Tokens) {
  FSpans.clear();
  std::swap(FTokens, Tokens);
  return Tokens;
}

std::unique_ptr<TExcelFormulaToken> TExcelFormula::doPop(TExcelFormulaTokenStack& lstStack) {
  if (lstStack.empty()) return nullptr;
  const TExcelFormulaToken* start = lstStack.back();
  lstStack.pop_back();
  return std::make_unique<TExcelFormulaToken>(u"", start->TokType(), enStop);
}

int TExcelFormula::doIndexOf(std::span<const std::u16string_view> Table, std::u16string_view Text) noexcept {
  for (std::size_t i = 0; i < Table.size(); ++i) {
    if (Table[i] == Text) return static_cast<int>(i);
  }
  return -1;
}

void TExcelFormula::doParse() {
  if (FFormula.size() <= 2 || FFormula[0] != u'=') return;

  ftok::detail::ReusedBuffer<TExcelFormulaTokenStack> lstStack(tStack, FFormula.size());
  // A formula makes at most three tokens per unit.
  TExcelFormulaTokenList final = tSparesGone ? TExcelFormulaTokenList() : tSpares.list.Take(3 * FFormula.size());
  // Real formulas make about one token per four characters and nearly all of
  // them fewer than one per two: this spares almost every regrowth.
  final.reserve(FFormula.size() / 2 + 4);
  TExcelFormulaTokenSpans spans;
  if (FKeepSpans) {
    if (!tSparesGone) spans = tSpares.spans.Take(3 * FFormula.size());
    spans.reserve(final.capacity());
  }
  ftok::detail::ClassificationPass classification(final, FKeepSpans ? &spans : nullptr, FDecimalSeparator);
  ftok::detail::WhitespacePass whitespace(classification);
  ftok::detail::ScanningPass(FFormula, *lstStack, whitespace, FKeepSpans);
  whitespace.Finish();
  ftok::detail::KeepTokenBlocks(final.size());
  if (!tSparesGone) {
    tSpares.list.Needed(final.capacity());
    if (FKeepSpans) tSpares.spans.Needed(spans.capacity());
  }
  FTokens = std::move(final);
  FSpans = std::move(spans);
  // Leaving releases the last dropped plus sign, if any; the stack only
  // borrowed start tokens that now live in FTokens.
}
