// Fuzz target: arbitrary UTF-16 text through the reference reader and the
// R1C1 form.
//
// Input: the first byte picks the sheet's size (bit 0) and the anchor cell
// (the rest); every following pair of bytes is one UTF-16 code unit,
// little-endian. An odd last byte is ignored. For any text: the references
// lie inside it, in order, each from tokens that exist (a text too short
// for tokens has its one operand read as token 0); and wherever an R1C1
// form is given, reading it back gives the text again (but for the case of
// the references' letters); ReferencesAndR1C1, its storage kept from input
// to input, gives what References and ToR1C1 give, and ToR1C1 of the text
// alone what it gives from the tokens. LocalNames and NameTable::Resolve
// (the text as the formula of two names) hold for it too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ftok/ExcelFormula.h>
#include <ftok/R1C1.h>
#include <ftok/References.h>
#include <ftok/Utf.h>

namespace {

using namespace ftok::analysis;

constexpr Cell kAnchors[] = {{1, 1}, {5, 3}, {65536, 256}, {1048576, 16384}, {100, 30}, {2, 2}, {1000, 1}};

[[noreturn]] void broken(const char* what, std::u16string_view text) {
  std::fprintf(stderr, "invariant broken: %s\n  text: %s\n", what, ftok::ToUtf8(text).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Limits bounds = data[0] & 1 ? Limits::Biff8() : Limits::Excel();
  Cell anchor = kAnchors[(data[0] >> 1) % std::size(kAnchors)];
  anchor.Row = std::min(anchor.Row, bounds.Rows);
  anchor.Column = std::min(anchor.Column, bounds.Columns);
  std::u16string text;
  text.reserve((size - 1) / 2);
  for (std::size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if (text.empty()) return 0;

  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  const auto refs = References(text, formula, bounds);
  std::size_t last = 0;
  for (const auto& ref : refs) {
    if (ref.Start < last || ref.End <= ref.Start || ref.End > text.size()) broken("reference outside the text or out of order", text);
    // A formula as short as "=Q" has no tokens: its operand is token 0 of none.
    const bool untokenized = formula.GetCount() == 0 && ref.LastToken == 0;
    if (ref.FirstToken > ref.LastToken ||
        (ref.LastToken >= static_cast<std::size_t>(formula.GetCount()) && !untokenized)) {
      broken("reference from tokens that do not exist", text);
    }
    last = ref.End;
  }
  // The names LET and LAMBDA bind are plain names of the formula.
  const auto local = LocalNames(formula, refs);
  if (local.size() != refs.size()) broken("LocalNames gives another count of references", text);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (local[i] && (refs[i].Kind != RefKind::Name || !refs[i].Sheet.empty())) {
      broken("a bound name that is no plain name", text);
    }
  }
  // The text as the formula of two names, x and y, that each use the other
  // or themselves: resolved within the budget, cycles told.
  const NameTable names({{u"x", u"", text}, {u"y", u"", text}}, bounds);
  if (names.Resolve(refs, u"").size() > NameTable::kMaxOut + refs.size()) broken("Resolve gives past its budget", text);

  // Both at once, into storage a long-lived caller would keep: the same as
  // each alone.
  static std::vector<Reference> both;
  static std::u16string bothR1C1;
  const bool given = ReferencesAndR1C1(text, formula, anchor, both, bothR1C1, bounds);
  if (both != refs) broken("ReferencesAndR1C1 gives other references", text);
  (void)R1C1Key(text, formula, anchor, bounds);
  (void)ToA1(text, formula, anchor, bounds, Edge::RefError);

  const auto r1c1 = ToR1C1(text, formula, anchor, bounds);
  if (given != r1c1.has_value() || bothR1C1 != r1c1.value_or(u"")) broken("ReferencesAndR1C1 gives another R1C1 form", text);
  if (ToR1C1(text, anchor, bounds) != r1c1) broken("the text alone gives another R1C1 form than its tokens", text);
  if (!r1c1) return 0;
  const auto back = ToA1(*r1c1, anchor, bounds);
  if (!back || back->size() != text.size()) broken("the R1C1 form does not read back", text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((*back)[i] == text[i]) continue;
    bool inRef = false;
    for (const auto& ref : refs) inRef = inRef || (ref.Start <= i && i < ref.End);
    if (!inRef || (text[i] | 0x20) != ((*back)[i] | 0x20)) broken("the R1C1 form reads back to another text", text);
  }
  return 0;
}
