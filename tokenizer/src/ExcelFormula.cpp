#include "ExcelFormula.h"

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

// The storage of a released final list, kept for the next parse on the thread
// that released it. It is kept only up to the size the latest parse needed,
// and taken only by a parse of a formula that may need as much: a small
// formula after a big one neither holds on to the big list nor keeps it.
struct SpareList {
  static constexpr std::size_t kSmall = 4096;

  TExcelFormulaTokenList list;
  std::size_t limit = kSmall;

  ~SpareList();
};
thread_local SpareList tSpare;
// Trivially destructible, so it can still be read while the thread's other
// objects are destroyed: a formula released then frees its list as usual.
thread_local bool tSpareGone = false;

SpareList::~SpareList() { tSpareGone = true; }

}  // namespace

TExcelFormula::TExcelFormula(std::u16string_view Formula) : FFormula(checkedTrim(Formula)) { doParse(); }

TExcelFormula::TExcelFormula(std::u16string_view Formula, char16_t DecimalSeparator)
    : FFormula(checkedTrim(Formula)), FDecimalSeparator(DecimalSeparator) {
  doParse();
}

TExcelFormula::~TExcelFormula() {
  FTokens.clear();
  if (!tSpareGone && FTokens.capacity() > tSpare.list.capacity() && FTokens.capacity() <= tSpare.limit) {
    FTokens.swap(tSpare.list);
  }
}

const TExcelFormulaToken* TExcelFormula::GetToken(std::ptrdiff_t Index) const noexcept {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return FTokens[static_cast<std::size_t>(Index)].get();
}

TExcelFormulaTokenList TExcelFormula::SetTokens(TExcelFormulaTokenList Tokens) {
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
  TExcelFormulaTokenList final;
  if (!tSpareGone) {
    // A formula makes at most three tokens per unit, and doubling may leave
    // as much again unused.
    if (tSpare.list.capacity() <= std::max(SpareList::kSmall, 6 * FFormula.size())) {
      final.swap(tSpare.list);
    } else {
      TExcelFormulaTokenList().swap(tSpare.list);
    }
  }
  // Real formulas make about one token per four characters and nearly all of
  // them fewer than one per two: this spares almost every regrowth.
  final.reserve(FFormula.size() / 2 + 4);
  ftok::detail::ClassificationPass classification(final, FDecimalSeparator);
  ftok::detail::WhitespacePass whitespace(classification);
  ftok::detail::ScanningPass(FFormula, *lstStack, whitespace);
  whitespace.Finish();
  ftok::detail::KeepTokenBlocks(final.size());
  if (!tSpareGone) tSpare.limit = std::max(SpareList::kSmall, final.capacity());
  FTokens = std::move(final);
  // Leaving releases the last dropped plus sign, if any; the stack only
  // borrowed start tokens that now live in FTokens.
}
