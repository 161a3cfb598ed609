// Fuzz target: arbitrary text as an OpenDocument formula, translated to the
// Excel syntax.
//
// Input: UTF-8 bytes (invalid sequences are dropped); the first byte picks
// the namespace prefix put before the rest, so every branch is reached.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <ftok/ExcelFormula.h>
#include <ftok/Utf.h>

#include "ods/OpenFormula.h"

namespace {

constexpr std::u16string_view kPrefixes[] = {u"of:=", u"", u"oooc:=", u"msoxl:=", u"of:", u"="};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::u16string text(kPrefixes[data[0] % std::size(kPrefixes)]);
  if (auto decoded = ftok::FromUtf8(bytes)) {
    text += *decoded;
  } else {
    for (const char c : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(c) & 0x7F);
  }
  using namespace ftok::workbook::detail;
  const Translation t = TranslateFormula(text);
  if (!t.Ok()) {
    // A failure says why and gives no half-made text.
    check(t.Stored.empty() && t.Display.empty());
    return 0;
  }
  check(!t.Stored.empty() && t.Stored[0] == u'=' && !t.Display.empty() && t.Display[0] == u'=');
  // The displayed form only ever drops prefixes.
  check(t.Display.size() <= t.Stored.size());
  // Whatever came out, the tokenizer reads it.
  if (t.Stored.size() > 1) {
    const TExcelFormula formula(t.Stored, u'.', TExcelFormulaSpans::Keep);
    check(formula.GetCount() >= 0);
  }
  TranslateAddressList(text, u' ', false);
  return 0;
}
