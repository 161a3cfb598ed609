#pragma once
// The three passes behind TExcelFormula. They run as a pipeline: the scanner
// hands each raw entry to the whitespace pass as soon as it is cut, and that
// pass hands each token it keeps on to the classification pass, which appends
// it to the final list. Each token is thus finished while it is still in the
// cache, and no list but the final one is ever built; the result is the same
// as running each pass over the whole list of the one before.
// Not installed: the public API is ExcelFormula.h.

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <ftok/ExcelFormula.h>

// Lets the passes call the formula object's private helpers.
struct TExcelFormulaInternals {
  static int doIndexOf(std::span<const std::u16string_view> Table, std::u16string_view Text) noexcept {
    return TExcelFormula::doIndexOf(Table, Text);
  }
};

namespace ftok::detail {

using Span = TExcelFormulaTokenSpan;

/// What the scanner hands its output to: the whitespace pass, or (in tests)
/// a list.
class TokenSink {
 public:
  /// Takes over the next entry, which may be null where the raw list has a
  /// gap.
  virtual void Take(std::unique_ptr<TExcelFormulaToken>&& token) = 0;

  /// Where the entry handed over next stands in the trimmed formula, set
  /// just before Take when the scanner keeps spans. Spans go beside the
  /// entries rather than with them so that a parse without them pays nothing.
  Span span;

 protected:
  ~TokenSink() = default;
};

/// First pass: cuts the trimmed formula (at least 3 units, "=" first) into
/// raw entries and hands them to next in order, a null entry for each group
/// closed while none is open, with their spans when withSpans. lstStack is
/// left with the groups never closed; it borrows their start tokens, which
/// next must keep alive.
void ScanningPass(std::u16string_view formula, TExcelFormulaTokenStack& lstStack, TokenSink& next,
                  bool withSpans = false);

class ClassificationPass;

/// Second pass: passes every raw entry but the whitespace and the nulls on to
/// next, in order, with an intersection token in place of each run of blanks
/// between two values. It holds a whitespace token back until it has seen the
/// entry after it; Finish says there is none.
class WhitespacePass final : public TokenSink {
 public:
  explicit WhitespacePass(ClassificationPass& next) : next_(next) {}
  void Take(std::unique_ptr<TExcelFormulaToken>&& entry) override;
  void Finish() { blanks_.reset(); }

 private:
  ClassificationPass& next_;
  // The entry before the next one, lent; null for a gap. It is still alive
  // when the next entry comes, for nothing has been handed on since.
  const TExcelFormulaToken* previous_ = nullptr;
  // A whitespace token waiting for its right-hand neighbour, and whether the
  // entry before it ended a value.
  std::unique_ptr<TExcelFormulaToken> blanks_;
  Span blanksSpan_;
  bool blanksAfterValue_ = false;
};

/// Third pass: gives each token its final type and subtype and appends it to
/// final, except a unary plus, which it drops. Unless spans is null, it also
/// appends the span of each token it keeps, which is given in span. P, the
/// token before, is the one taken last, a dropped plus included, so a dropped
/// plus is kept alive until the next token has read it. With no separator
/// given, the current locale's is read when the first operand needs it.
class ClassificationPass {
 public:
  ClassificationPass(TExcelFormulaTokenList& final, TExcelFormulaTokenSpans* spans,
                     std::optional<char16_t> decimalSeparator)
      : final_(final), spans_(spans), decimalSeparator_(decimalSeparator) {}
  void Take(std::unique_ptr<TExcelFormulaToken>&& token);
  bool KeepsSpans() const { return spans_ != nullptr; }

  /// The span of the token taken next, when spans are kept.
  Span span;

 private:
  TExcelFormulaTokenList& final_;
  TExcelFormulaTokenSpans* spans_;
  std::optional<char16_t> decimalSeparator_;
  const TExcelFormulaToken* previous_ = nullptr;
  std::unique_ptr<TExcelFormulaToken> dropped_;
};

}  // namespace ftok::detail
