// Fuzz target: arbitrary UTF-16 text resolved against a workbook's tables,
// spills and links.
//
// Input: the first byte picks the formula's cell (a row inside, above or
// below the tables); every following pair of bytes is one UTF-16 code
// unit, little-endian. For any text: the resolved references lie inside it,
// in order; a resolved structured reference lies inside its table; and
// writing the books by their files ends.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ftok/ExcelFormula.h>
#include <ftok/Tables.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

namespace {

using namespace ftok::analysis;

[[noreturn]] void broken(const char* what, std::u16string_view text) {
  std::fprintf(stderr, "invariant broken: %s\n  text: %s\n", what, ftok::ToUtf8(text).c_str());
  std::abort();
}

const Layout& sample() {
  static const Layout layout = [] {
    Layout l;
    l.AddTable({u"Sales", {u"Data", 2, 2, 7, 5}, 1, 1, {u"Region", u"Qty", u"Price", u"Amount"}});
    l.AddTable({u"Bare", {u"Data", 3, 7, 5, 8}, 0, 0, {u"A", u"B"}});
    l.AddTable({u"Odd", {u"Other", 1, 1, 4, 3}, 1, 0, {u"it's [x]", u"#hash"}});
    l.AddSpill(u"Data", {2, 12}, {u"Data", 2, 12, 6, 13});
    ftok::workbook::LinkInfo book;
    book.Index = 1;
    book.Target = "C:\\dir\\Prices.xlsx";
    l.AddLink(book);
    ftok::workbook::LinkInfo dde;
    dde.Index = 2;
    dde.Kind = ftok::workbook::LinkKind::Dde;
    dde.Application = "MTX";
    dde.Topic = "DATA";
    l.AddLink(dde);
    return l;
  }();
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr Cell kCells[] = {{4, 5}, {1, 1}, {2, 3}, {7, 3}, {5, 8}, {20, 20}};
  const Cell cell = kCells[data[0] % std::size(kCells)];
  std::u16string text;
  for (std::size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if (text.empty()) return 0;
  const Layout& layout = sample();
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  const auto refs = References(text, formula, Limits::Excel(), layout, u"Data", cell);
  std::size_t last = 0;
  for (const auto& ref : refs) {
    if (ref.Start < last || ref.End <= ref.Start || ref.End > text.size()) broken("reference outside the text", text);
    last = ref.End;
    if (ref.Kind != RefKind::Table || ref.Unresolved) continue;
    const TableDef* table = ref.Table.empty() ? layout.TableAt(u"Data", cell) : layout.FindTable(ref.Table);
    if (table == nullptr || !ref.Top || !ref.Bottom || !ref.Left || !ref.Right || *ref.Top < table->Range.Top ||
        *ref.Bottom > table->Range.Bottom || *ref.Left < table->Range.Left || *ref.Right > table->Range.Right ||
        *ref.Top > *ref.Bottom || *ref.Left > *ref.Right) {
      broken("a structured reference resolved outside its table", text);
    }
  }
  const std::u16string shown = ShowLinks(text, refs, layout);
  if (shown.size() > text.size() * 64 + 64) broken("the books written by their files grew past all bounds", text);
  return 0;
}
