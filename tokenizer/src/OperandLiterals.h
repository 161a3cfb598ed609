#pragma once
// What the classification pass reads in an operand's text: a number or a
// logical value. Not installed.

#include <string_view>

namespace ftok::detail {

/// Whether an operand's text reads as a number with this decimal separator.
bool IsNumber(std::u16string_view text, char16_t decimalSeparator) noexcept;
/// "TRUE" or "FALSE" in any ASCII case.
bool IsLogical(std::u16string_view text) noexcept;
/// The decimal separator of the current LC_NUMERIC locale, "." when it is not
/// exactly one UTF-16 unit.
char16_t LocaleDecimalSeparator();

}  // namespace ftok::detail
