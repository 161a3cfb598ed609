#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/ExcelFormulaToken.h>
#include <ftok/Export.h>

/// An ordered list of owned tokens. A formula's final list holds no nulls.
using TExcelFormulaTokenList = std::vector<std::unique_ptr<TExcelFormulaToken>>;
/// Where a token stands in the text given to TExcelFormula: the UTF-16 units
/// [Start, End) of that text as given, before trimming, so that a caller can
/// cut the token's source out of its own string. A character can stand for
/// more than one token ("{" opens an array and its first row), and then they
/// share its span.
struct TExcelFormulaTokenSpan {
  std::size_t Start = 0;
  std::size_t End = 0;
  friend bool operator==(const TExcelFormulaTokenSpan&, const TExcelFormulaTokenSpan&) = default;
};
/// One span per token of a final list, in the same order.
using TExcelFormulaTokenSpans = std::vector<TExcelFormulaTokenSpan>;
/// Whether a formula keeps its tokens' spans. Keeping them costs a parse
/// about a tenth more work, so only those who ask pay for it.
enum class TExcelFormulaSpans : bool { Skip, Keep };

/// The start tokens of the groups open while scanning; back() is the top.
/// It borrows them from the passes, which keep them alive, and owns none.
using TExcelFormulaTokenStack = std::vector<TExcelFormulaToken*>;

/// A tokenized formula. Constructing one tokenizes the text at once; the
/// object owns the final tokens and lends them out by index.
class FTOK_EXPORT TExcelFormula {
 public:
  /// Trims Formula (every code unit up to U+0020 at either end) and tokenizes
  /// it. Operands are tested as numbers with the decimal separator of the
  /// process's current LC_NUMERIC locale, read during this parse.
  /// @throws std::invalid_argument with the message "formula" when Formula is
  /// empty. Any other text gives a token list, possibly empty.
  explicit TExcelFormula(std::u16string_view Formula);
  /// As above, with an explicit decimal separator instead of the locale's.
  TExcelFormula(std::u16string_view Formula, char16_t DecimalSeparator);
  /// As above, with the locale's separator when DecimalSeparator is empty;
  /// with TExcelFormulaSpans::Keep, GetTokenSpan tells where each token
  /// stands.
  TExcelFormula(std::u16string_view Formula, std::optional<char16_t> DecimalSeparator, TExcelFormulaSpans Spans);

  TExcelFormula(const TExcelFormula&) = delete;
  TExcelFormula& operator=(const TExcelFormula&) = delete;
  TExcelFormula(TExcelFormula&&) noexcept = default;
  TExcelFormula& operator=(TExcelFormula&&) noexcept = default;
  /// Releases every token, from the first on. The list's storage may serve
  /// the next parse on this thread.
  virtual ~TExcelFormula();

  /// The number of tokens in the final list.
  std::ptrdiff_t GetCount() const noexcept { return static_cast<std::ptrdiff_t>(FTokens.size()); }
  /// The token at Index, lent; nullptr when Index is outside the list.
  const TExcelFormulaToken* GetToken(std::ptrdiff_t Index) const noexcept;

  /// Where the token at Index came from, when the formula was made with
  /// TExcelFormulaSpans::Keep; std::nullopt otherwise, when Index is outside
  /// the list, or once SetTokens has installed tokens that come from no
  /// known text. Constant time.
  ///   - operands and function starts span everything written for them,
  ///     quotes, apostrophes, brackets, a leading "@" and a function's "("
  ///     included; a text, name, bracket or error left open runs to the end
  ///     of the trimmed text;
  ///   - operators, separators and stops span their character(s): ")" or "}"
  ///     for a stop, and ";" for the stop, "," and row start it makes; "{"
  ///     for the array start and its first row start;
  ///   - an intersection spans the blanks it was made from.
  std::optional<TExcelFormulaTokenSpan> GetTokenSpan(std::ptrdiff_t Index) const noexcept;

  /// The final list itself, lent.
  const TExcelFormulaTokenList& Tokens() const noexcept { return FTokens; }
  /// Installs Tokens as the object's list and hands the list it replaces back
  /// to the caller, untouched, so none of its tokens is lost. The new tokens
  /// have no known span.
  [[nodiscard]] TExcelFormulaTokenList SetTokens(TExcelFormulaTokenList Tokens);

  /// Closes the innermost open group: pops its start token and returns a new
  /// stop token of the same type, owned by the caller; nullptr when nothing
  /// is open.
  static std::unique_ptr<TExcelFormulaToken> doPop(TExcelFormulaTokenStack& lstStack);

  static constexpr std::array<std::u16string_view, 7> ErrorValues{
      u"#NULL!", u"#DIV/0!", u"#VALUE!", u"#REF!", u"#NAME?", u"#NUM!", u"#N/A"};
  static constexpr std::array<std::u16string_view, 3> Comparators{u">=", u"<=", u"<>"};

 private:
  friend struct TExcelFormulaInternals;

  /// Position of Text in Table by exact comparison, or -1.
  static int doIndexOf(std::span<const std::u16string_view> Table, std::u16string_view Text) noexcept;
  void doParse();

  std::u16string FFormula;
  TExcelFormulaTokenList FTokens;
  // FSpans[i] is the span of FTokens[i] within FFormula, when asked for;
  // empty after SetTokens. FLeading is the number of units trimmed off the
  // front.
  TExcelFormulaTokenSpans FSpans;
  std::size_t FLeading = 0;
  // Empty: read the locale's separator at parse time.
  std::optional<char16_t> FDecimalSeparator;
  bool FKeepSpans = false;
};
