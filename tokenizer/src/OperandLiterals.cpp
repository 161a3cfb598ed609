// The number and logical tests of operands, and the locale's decimal separator.
#include <clocale>
#include <cstdint>
#include <string_view>

#include "OperandLiterals.h"

#include <ftok/Utf.h>

namespace ftok::detail {

namespace {

// Reads the operand's text as the number test sees it, without copying it:
// every "." is skipped, every "," reads as ".", and U+0000 ends the text.
class Prepared {
 public:
  explicit Prepared(std::u16string_view text) : text_(text) { skipPoints(); }

  char16_t peek() const { return i_ < text_.size() ? (text_[i_] == u',' ? u'.' : text_[i_]) : u'\0'; }
  void advance() {
    ++i_;
    skipPoints();
  }
  bool take(char16_t c) {
    if (peek() != c || c == u'\0') return false;
    advance();
    return true;
  }
  bool takeDigit(int& digit) {
    const char16_t c = peek();
    if (c < u'0' || c > u'9') return false;
    digit = c - u'0';
    advance();
    return true;
  }

 private:
  void skipPoints() {
    while (i_ < text_.size() && text_[i_] == u'.') ++i_;
  }

  std::u16string_view text_;
  std::size_t i_ = 0;
};

// The largest finite value of the 80-bit extended format is
// 1.18973149535723176502126385303097020516...e4932. Values are compared by
// their decimal exponent and, at 4932, by their leading digits; past these
// digits the rounding of the format decides, and we let the value pass.
constexpr int kMaxExponent10 = 4932;
constexpr std::string_view kMaxDigits = "1189731495357231765021263853030970205169";

// The exponent's digits are read until the value reaches this; a digit left
// over then makes the text no number.
constexpr int kExponentStop = 500;

// Whether d.ddd... x 10^exponent10 exceeds the largest finite value; digits
// holds the leading significant digits, '0'-padded to kMaxDigits' length.
bool exceedsMax(std::int64_t exponent10, std::string_view digits) {
  if (exponent10 != kMaxExponent10) return exponent10 > kMaxExponent10;
  return digits > kMaxDigits;
}

}  // namespace

bool IsNumber(std::u16string_view text, char16_t decimalSeparator) noexcept {
  // Most operands are references: no number begins with a letter or "$".
  if (!text.empty() && text[0] != decimalSeparator &&
      ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z') || text[0] == u'$')) {
    return false;
  }
  Prepared in(text);
  while (in.take(u' ')) {}
  if (!in.take(u'+')) in.take(u'-');

  // The mantissa's digits, before and after the separator, form one whole
  // number; only its size and leading digits matter for the range.
  char digits[kMaxDigits.size()];
  std::size_t kept = 0;
  std::int64_t significant = 0;  // digits from the first non-zero one on
  std::int64_t fractional = 0;   // digits after the separator
  bool any = false;
  int d = 0;
  auto addDigit = [&](int digit) {
    if (significant == 0 && digit == 0) return;
    ++significant;
    if (kept < sizeof digits) digits[kept++] = static_cast<char>('0' + digit);
  };
  while (in.takeDigit(d)) {
    addDigit(d);
    any = true;
  }
  if (in.take(decimalSeparator)) {
    any = true;  // a lone separator reads as zero
    while (in.takeDigit(d)) {
      addDigit(d);
      ++fractional;
    }
  }
  if (!any) return false;

  std::int64_t exponent = 0;
  if (in.take(u'E') || in.take(u'e')) {
    bool negative = false;
    if (in.take(u'-')) negative = true;
    else in.take(u'+');
    while (exponent < kExponentStop && in.takeDigit(d)) exponent = exponent * 10 + d;
    if (in.takeDigit(d)) return false;
    if (negative) exponent = -exponent;
  }
  while (in.take(u' ')) {}
  if (in.peek() != u'\0') return false;

  if (significant == 0) return true;  // zero, whatever its exponent
  // Both the accumulated whole number and the scaled value must be finite.
  const std::int64_t whole = significant - 1;
  const std::int64_t scaled = whole + exponent - fractional;
  if (whole != kMaxExponent10 && scaled != kMaxExponent10) return whole < kMaxExponent10 && scaled < kMaxExponent10;
  // At the largest exponent the leading digits decide.
  for (std::size_t i = kept; i < sizeof digits; ++i) digits[i] = '0';
  const std::string_view lead(digits, sizeof digits);
  return !exceedsMax(whole, lead) && !exceedsMax(scaled, lead);
}

bool IsLogical(std::u16string_view text) noexcept {
  if (text.size() != 4 && text.size() != 5) return false;
  auto equalsUpper = [&](std::u16string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char16_t c = text[i];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      if (c != word[i]) return false;
    }
    return true;
  };
  return equalsUpper(u"TRUE") || equalsUpper(u"FALSE");
}

char16_t LocaleDecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  const char* point = conv != nullptr ? conv->decimal_point : nullptr;
  if (point == nullptr || point[0] == '\0') return u'.';
  if (static_cast<unsigned char>(point[0]) < 0x80 && point[1] == '\0') return static_cast<char16_t>(point[0]);
  const auto decoded = FromUtf8(point);
  return decoded && decoded->size() == 1 ? (*decoded)[0] : u'.';
}

}  // namespace ftok::detail
