// Fuzz target: arbitrary UTF-16 text through the tokenizer.
//
// Input: the first byte picks the decimal separator; every following pair of
// bytes is one UTF-16 code unit, little-endian, so NULs, controls and lone
// surrogates all occur. An odd last byte is ignored.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FormulaInvariants.h"

namespace {

// "." and "," are the separators that matter; the others are units the
// command line lets a user pick, some of them meaningful in a number.
constexpr char16_t kSeparators[] = {u'.', u',', u'.', u',', u' ', u'E', u'+', u'\u066B'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char16_t separator = kSeparators[data[0] % std::size(kSeparators)];
  std::u16string text;
  text.reserve((size - 1) / 2);
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  ftok::fuzz::CheckFormula(text, separator);
  return 0;
}
