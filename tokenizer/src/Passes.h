#pragma once
// The three passes behind TExcelFormula, one function each, so that tests can
// run them one at a time. Not installed: the public API is ExcelFormula.h.

#include <optional>
#include <span>
#include <string_view>

#include "ExcelFormula.h"

// Lets the passes call the formula object's private helpers.
struct TExcelFormulaInternals {
  static int doIndexOf(std::span<const std::u16string_view> Table, std::u16string_view Text) noexcept {
    return TExcelFormula::doIndexOf(Table, Text);
  }
};

namespace ftok::detail {

/// First pass: the trimmed formula (at least 3 units, "=" first) into the raw
/// list, which may hold nulls. lstStack is left with the groups never closed.
TExcelFormulaTokenList ScanningPass(std::u16string_view formula, TExcelFormulaTokenStack& lstStack);

/// Second pass: moves every token but the whitespace out of raw into
/// intermediate, in order, with an intersection token for each run of blanks
/// between two values. The whitespace tokens and nulls stay behind in raw for
/// the caller to release.
void WhitespacePass(TExcelFormulaTokenList& raw, TExcelFormulaTokenList& intermediate);

/// Third pass: classifies the tokens of intermediate in place and moves them to
/// final, in order. The plus signs it drops stay behind in intermediate, where
/// the next token can still read them. With no separator given, the current
/// locale's is read when the first operand needs it.
void ClassificationPass(TExcelFormulaTokenList& intermediate, TExcelFormulaTokenList& final,
                        std::optional<char16_t> decimalSeparator);

/// Whether an operand's text reads as a number with this decimal separator.
bool IsNumber(std::u16string_view text, char16_t decimalSeparator) noexcept;
/// "TRUE" or "FALSE" in any ASCII case.
bool IsLogical(std::u16string_view text) noexcept;
/// The decimal separator of the current LC_NUMERIC locale, "." when it is not
/// exactly one UTF-16 unit.
char16_t LocaleDecimalSeparator();

}  // namespace ftok::detail
