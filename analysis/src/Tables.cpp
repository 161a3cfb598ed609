// Structured references, spills and external books resolved against what
// the workbook declares: its table definitions, its dynamic arrays' ranges
// and its external links.

#include <ftok/Tables.h>

#include <algorithm>

#include <ftok/Utf.h>
#include <ftok/Workbook.h>

namespace ftok::analysis {

namespace {

// Folds a to z alone, 97 becoming 65; other characters pass unchanged. Both same and the map keys
// made by upper rest on this, so the two ways of comparing names agree.
char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Table, column and sheet names compare as the spreadsheet compares them:
// without regard to case.
bool same(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

std::u16string upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = fold(c);
  return out;
}

// Key of a spill's anchor. A row can exceed one 16-bit unit, so it takes two: row 70000 is stored
// as 1 and 4464. The column keeps its low 16 bits.
std::u16string spillKey(std::u16string_view sheet, Cell cell) {
  std::u16string key = upper(sheet);
  key += u'\0';
  key += static_cast<char16_t>(cell.Row >> 16);
  key += static_cast<char16_t>(cell.Row & 0xFFFF);
  key += static_cast<char16_t>(cell.Column & 0xFFFF);
  return key;
}

// Text that is not valid UTF-8 becomes an empty string instead of an error.
std::u16string wide(std::string_view text) { return FromUtf8(text).value_or(std::u16string()); }

// "B2:E7" (or "B2" alone), without "$".
std::optional<SheetRange> parseRange(std::string_view text, Limits bounds) {
  std::string plain;
  for (const char c : text) {
    if (c != '$') plain += c;
  }
  const auto colon = plain.find(':');
  // Without a colon, find gives npos, so substr takes the whole text and the last corner below
  // reuses this one.
  const auto first = Cell::Parse(std::string_view(plain).substr(0, colon), bounds);
  const auto last = colon == std::string::npos ? first : Cell::Parse(std::string_view(plain).substr(colon + 1), bounds);
  if (!first || !last) return std::nullopt;
  SheetRange range;
  // The corners may be written in either order: "E7:B2" gives the same range as "B2:E7". The sheet
  // stays empty for the caller to set.
  range.Top = std::min(first->Row, last->Row);
  range.Bottom = std::max(first->Row, last->Row);
  range.Left = std::min(first->Column, last->Column);
  range.Right = std::max(first->Column, last->Column);
  return range;
}

bool holds(const SheetRange& range, std::u16string_view sheet, Cell cell) {
  return cell.Row >= range.Top && cell.Row <= range.Bottom && cell.Column >= range.Left &&
         cell.Column <= range.Right && same(range.Sheet, sheet);
}

// "[12]" as the number 12; 0 for any other book.
std::uint32_t bookNumber(std::u16string_view book) {
  // Eleven characters leave at most nine digits between the brackets, so the largest number,
  // 999999999, fits in 32 bits. "[0]" gives 0 too, and so counts as no number.
  if (book.size() < 3 || book.front() != u'[' || book.back() != u']' || book.size() > 11) return 0;
  std::uint32_t n = 0;
  for (const char16_t c : book.substr(1, book.size() - 2)) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  return n;
}

// The item after the last "!" of a written DDE reference, quoting undone.
std::u16string ddeItem(std::u16string_view text) {
  std::u16string_view item = text.substr(text.rfind(u'!') == std::u16string_view::npos ? 0 : text.rfind(u'!') + 1);
  if (item.size() < 2 || item.front() != u'\'' || item.back() != u'\'') return std::u16string(item);
  std::u16string out;
  // Walks between the outer quotes and writes a doubled quote once: 'it''s' becomes it's, the
  // second quote of the pair being skipped.
  for (std::size_t i = 1; i + 1 < item.size(); ++i) {
    out += item[i];
    if (item[i] == u'\'' && i + 2 < item.size() && item[i + 1] == u'\'') ++i;
  }
  return out;
}

// A1# as the XML formats store it: the cell alone inside ANCHORARRAY( ).
bool anchorArray(std::u16string_view text, const Reference& ref) {
  constexpr std::u16string_view kName = u"ANCHORARRAY(";
  // End is one past the reference. In "ANCHORARRAY(A1)" the reference spans 12 to 14, so the 12
  // characters before it must be the name and character 14 the closing bracket.
  if (ref.Start < kName.size() || ref.End >= text.size() || text[ref.End] != u')') return false;
  return same(text.substr(ref.Start - kName.size(), kName.size()), kName);
}

void clearCorners(Reference& ref) {
  ref.Top = ref.Left = ref.Bottom = ref.Right = std::nullopt;
  ref.AbsTop = ref.AbsLeft = ref.AbsBottom = ref.AbsRight = false;
}

}  // namespace

// Gives nothing when the range cannot be parsed. Header and totals counts are capped at one row
// each, which ResolveTable relies on when it takes the header as the top row and the totals as the
// bottom one.
std::optional<TableDef> TableOf(const workbook::TableInfo& table, Limits bounds) {
  auto range = parseRange(table.Range, bounds);
  if (!range) return std::nullopt;
  TableDef def;
  def.Name = wide(table.Name.empty() ? table.DisplayName : table.Name);
  range->Sheet = wide(table.Sheet);
  def.Range = *range;
  def.HeaderRows = std::min<std::int32_t>(static_cast<std::int32_t>(table.HeaderRows), 1);
  def.TotalsRows = std::min<std::int32_t>(static_cast<std::int32_t>(table.TotalsRows), 1);
  // A column's place in this list is its offset from the range's left edge, so a name that cannot
  // be decoded is still added, as an empty one, to keep the later columns in place.
  for (const auto& column : table.Columns) def.Columns.push_back(wide(column.Name));
  return def;
}

// Loads tables and links only. Dynamic arrays come from formula records, so AddArray has to be
// called for those before spills can resolve.
Layout::Layout(const workbook::WorkbookReader& reader) {
  const Limits bounds = reader.Format() == workbook::WorkbookFormat::Xls ? Limits::Biff8() : Limits::Excel();
  for (const auto& table : reader.Tables()) {
    if (auto def = TableOf(table, bounds)) AddTable(std::move(*def));
  }
  for (const auto& link : reader.Links()) AddLink(link);
}

void Layout::AddTable(TableDef table) {
  // Both maps store the index the table is about to get, so they must be filled before the
  // push_back. When two tables share a name the first keeps it, while the later one can still be
  // found by position.
  FTableByName.try_emplace(upper(table.Name), FTables.size());
  FTablesBySheet[upper(table.Range.Sheet)].push_back(FTables.size());
  FTables.push_back(std::move(table));
}

void Layout::AddLink(const workbook::LinkInfo& link) { FLinks.push_back(link); }

void Layout::AddArray(const workbook::FormulaRecord& record, Limits bounds) {
  if (record.Kind != workbook::FormulaKind::Array || !record.Dynamic) return;
  const auto cell = Cell::Parse(record.Cell, bounds);
  auto range = parseRange(record.Range.empty() ? record.Cell : record.Range, bounds);
  if (!cell || !range) return;
  range->Sheet = wide(record.Sheet);
  // The sheet is copied because AddSpill takes a view of it in the same call that moves the range,
  // and its Sheet string, away.
  const std::u16string sheet = range->Sheet;
  AddSpill(sheet, *cell, std::move(*range));
}

void Layout::AddSpill(std::u16string_view sheet, Cell cell, SheetRange range) {
  // Unlike tables, a spill added again at the same anchor replaces the earlier one in lookups.
  FSpillByCell.insert_or_assign(spillKey(sheet, cell), FSpills.size());
  FSpills.push_back({std::u16string(sheet), cell, std::move(range)});
}

const TableDef* Layout::FindTable(std::u16string_view name) const noexcept {
  const auto found = FTableByName.find(upper(name));
  return found == FTableByName.end() ? nullptr : &FTables[found->second];
}

const TableDef* Layout::TableAt(std::u16string_view sheet, Cell cell) const noexcept {
  const auto found = FTablesBySheet.find(upper(sheet));
  if (found == FTablesBySheet.end()) return nullptr;
  for (const std::size_t i : found->second) {
    if (holds(FTables[i].Range, sheet, cell)) return &FTables[i];
  }
  return nullptr;
}

// Matches the anchor cell alone; a cell elsewhere inside the spilled range finds nothing.
const SheetRange* Layout::SpillAt(std::u16string_view sheet, Cell cell) const noexcept {
  const auto found = FSpillByCell.find(spillKey(sheet, cell));
  return found == FSpillByCell.end() ? nullptr : &FSpills[found->second].Range;
}

const workbook::LinkInfo* Layout::FindLink(std::uint32_t index) const noexcept {
  // The reader numbers its links 1, 2, ... in order.
  if (index >= 1 && index <= FLinks.size() && FLinks[index - 1].Index == index) return &FLinks[index - 1];
  // Links handed to AddLink with gaps or out of order are found by this search.
  for (const auto& link : FLinks) {
    if (link.Index == index) return &link;
  }
  return nullptr;
}

// Narrows the table's range first by columns, then by items to rows. An unknown table, column or
// item gives nothing, as does a part the table lacks.
std::optional<SheetRange> ResolveTable(const Reference& ref, const Layout& layout, std::u16string_view sheet,
                                       Cell cell) {
  if (ref.Kind != RefKind::Table) return std::nullopt;
  // A reference without a table name means the table around the formula's own cell.
  const TableDef* table = ref.Table.empty() ? layout.TableAt(sheet, cell) : layout.FindTable(ref.Table);
  if (table == nullptr) return std::nullopt;
  SheetRange out = table->Range;
  const auto column = [table](std::u16string_view name) -> std::optional<std::int32_t> {
    for (std::size_t i = 0; i < table->Columns.size(); ++i) {
      if (same(table->Columns[i], name)) return table->Range.Left + static_cast<std::int32_t>(i);
    }
    return std::nullopt;
  };
  if (!ref.FirstColumn.empty()) {
    const auto first = column(ref.FirstColumn);
    const auto last = ref.LastColumn.empty() ? first : column(ref.LastColumn);
    // Columns may be named in either order, but both must lie inside the range, since the list of
    // names can be longer than the range is wide.
    if (!first || !last || *first > table->Range.Right || *last > table->Range.Right) return std::nullopt;
    out.Left = std::min(*first, *last);
    out.Right = std::max(*first, *last);
  }
  bool all = false, headers = false, data = ref.Items.empty(), totals = false, thisRow = false;
  for (const auto& item : ref.Items) {
    if (same(item, u"#All")) all = true;
    else if (same(item, u"#Headers")) headers = true;
    else if (same(item, u"#Data")) data = true;
    else if (same(item, u"#Totals")) totals = true;
    else if (same(item, u"#This Row") || item == u"@") thisRow = true;
    else return std::nullopt;
  }
  const std::int32_t dataTop = table->Range.Top + table->HeaderRows;
  const std::int32_t dataBottom = table->Range.Bottom - table->TotalsRows;
  // "#All" wins over any other item and keeps the header and totals rows.
  if (all) return out;
  if (thisRow) {
    // Only the row is tested, so a formula beside the table can use its own row, while one level
    // with the header or totals cannot.
    if (cell.Row < dataTop || cell.Row > dataBottom) return std::nullopt;
    out.Top = out.Bottom = cell.Row;
    return out;
  }
  if ((headers && table->HeaderRows == 0) || (totals && table->TotalsRows == 0)) return std::nullopt;
  if (!headers && !totals) data = true;
  // For a table on rows 2 to 7 with a header and totals, "#Headers" gives 2 to 2, "#Headers" with
  // "#Data" 2 to 6, and "#Totals" 7 to 7.
  out.Top = headers ? table->Range.Top : data ? dataTop : table->Range.Bottom;
  out.Bottom = totals ? table->Range.Bottom : data ? dataBottom : table->Range.Top;
  if (out.Top > out.Bottom) return std::nullopt;  // a table of a header alone has no data
  return out;
}

// Rewrites refs in place, and needs them in text order because DDE parts are joined by adjacency.
// That join runs first, so that the second loop does not take the application's name for a table.
void Resolve(std::u16string_view text, std::vector<Reference>& refs, const Layout& layout, std::u16string_view sheet,
             Cell cell) {
  // A written DDE reference reads as a name, "|", and a reference of the
  // topic's "sheet": one reference of its own.
  for (std::size_t i = 0; i + 1 < refs.size(); ++i) {
    Reference& app = refs[i];
    const Reference& rest = refs[i + 1];
    if (app.Kind != RefKind::Name || !app.Sheet.empty() || app.End >= text.size() || text[app.End] != u'|' ||
        rest.Start != app.End + 1 || rest.Sheet.empty() || rest.End > text.size()) {
      continue;
    }
    // "APP|TOPIC!ITEM" becomes one reference with Book APP, Sheet TOPIC and Name ITEM. Everything
    // needed from rest is read before the erase, which removes the element it refers to.
    app.Kind = RefKind::Dde;
    app.Book = std::move(app.Name);
    app.Sheet = rest.Sheet;
    app.Name = ddeItem(text.substr(rest.Start, rest.End - rest.Start));
    app.End = rest.End;
    app.LastToken = rest.LastToken;
    refs.erase(refs.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
  for (Reference& ref : refs) {
    // A table's name alone is its data (tables and defined names share one
    // namespace, so it is no defined name).
    if (ref.Kind == RefKind::Name && ref.Sheet.empty() && ref.Book.empty() && layout.FindTable(ref.Name)) {
      // Changing the kind here lets the next test resolve the name as a table without items, which
      // means its data rows.
      ref.Kind = RefKind::Table;
      ref.Table = std::move(ref.Name);
      ref.Name.clear();
    }
    if (ref.Kind == RefKind::Table) {
      if (const auto range = ResolveTable(ref, layout, sheet, cell)) {
        ref.Sheet = range->Sheet;
        ref.Top = range->Top;
        ref.Left = range->Left;
        ref.Bottom = range->Bottom;
        ref.Right = range->Right;
      } else {
        // The reference is kept and marked, so a caller can tell it from one with known corners.
        ref.Unresolved = true;
      }
      continue;
    }
    if ((ref.Spill || anchorArray(text, ref)) && ref.Kind == RefKind::Cell && ref.Book.empty() && ref.Top &&
        ref.Left) {
      if (const SheetRange* spill = layout.SpillAt(ref.Sheet.empty() ? sheet : std::u16string_view(ref.Sheet),
                                                   Cell{*ref.Top, *ref.Left})) {
        // The written cell stays the top left corner and the layout supplies the other. Setting
        // Spill makes the ANCHORARRAY form look like "A1#", and the new corner takes over the
        // written one's "$" marks.
        ref.Kind = RefKind::Area;
        ref.Spill = true;
        ref.Bottom = spill->Bottom;
        ref.Right = spill->Right;
        ref.AbsBottom = ref.AbsTop;
        ref.AbsRight = ref.AbsLeft;
      } else {
        ref.Unresolved = true;
      }
      continue;
    }
    const std::uint32_t number = bookNumber(ref.Book);
    if (number == 0) continue;
    // Set even when no link has this number; ShowLinks later finds the link through it, as Book
    // may be overwritten below.
    ref.BookIndex = number;
    const workbook::LinkInfo* link = layout.FindLink(number);
    if (link == nullptr) continue;
    if (link->Kind == workbook::LinkKind::Dde && ref.Kind == RefKind::ExternalName) {
      ref.Kind = RefKind::Dde;
      ref.Book = wide(link->Application);
      ref.Sheet = wide(link->Topic);
      if (ref.Name.starts_with(u"_xlbgnm.")) ref.Name.erase(0, 8);
      // The reference now names a DDE item, so corners left from its earlier reading must not
      // remain.
      clearCorners(ref);
    } else if (!link->Target.empty()) {
      ref.Book = wide(link->Target);
    }
  }
}

// Replaces book numbers by the linked file's path: with the target C:\Data\Book.xlsx,
// "[1]Sheet1!A1" becomes "'C:\Data\[Book.xlsx]Sheet1'!A1". Resolve must have run on refs first, as
// it sets BookIndex. References out of text order or overlapping an earlier rewrite are left as
// written.
std::u16string ShowLinks(std::u16string_view text, const std::vector<Reference>& refs, const Layout& layout) {
  std::u16string out;
  std::size_t copied = 0;
  for (const Reference& ref : refs) {
    const workbook::LinkInfo* link = ref.BookIndex == 0 ? nullptr : layout.FindLink(ref.BookIndex);
    if (link == nullptr || link->Kind != workbook::LinkKind::Workbook || link->Target.empty() ||
        ref.Start < copied || ref.End > text.size() || ref.Start >= ref.End) {
      continue;
    }
    // The prefix ends at the "!" after the book and sheet, quoted or not.
    // "@" (implicit intersection) stands before the book, and stays.
    const std::size_t lead = text[ref.Start] == u'@' ? 1 : 0;
    const std::u16string_view written = text.substr(ref.Start + lead, ref.End - ref.Start - lead);
    std::size_t bang = 0;
    if (!written.empty() && written[0] == u'\'') {
      std::size_t i = 1;
      // Stops at the closing quote, the one not followed by another; a doubled quote belongs to
      // the name and is stepped over as a pair.
      while (i < written.size() && !(written[i] == u'\'' && (i + 1 >= written.size() || written[i + 1] != u'\''))) {
        i += written[i] == u'\'' ? 2 : 1;
      }
      bang = i + 1;
    } else {
      bang = written.find(u'!');
    }
    // Also catches a prefix without "!", where find gave npos, and a quote that is never closed.
    if (bang >= written.size() || written[bang] != u'!') continue;
    std::u16string target = wide(link->Target);
    if (target.starts_with(u"file:///")) target.erase(0, 8);
    const std::size_t slash = target.find_last_of(u"/\\");
    const std::u16string dir = slash == std::u16string::npos ? u"" : target.substr(0, slash + 1);
    const std::u16string file = slash == std::u16string::npos ? target : target.substr(slash + 1);
    std::u16string name;
    // A name that belongs to the book as a whole has no sheet, so the file stands without
    // brackets, as in Book.xlsx!Total.
    if (ref.Kind == RefKind::ExternalName && ref.Sheet.empty()) {
      name = dir + file;
    } else {
      name = dir + u"[" + file + u"]" + ref.Sheet;
      if (!ref.LastSheet.empty()) name += u":" + ref.LastSheet;
    }
    out.append(text, copied, ref.Start + lead - copied);
    // Brackets or a folder force quotes; a bare file name gets them only when it would need them
    // as a sheet name.
    const bool quote = !(ref.Kind == RefKind::ExternalName && ref.Sheet.empty()) || !dir.empty() ||
                       workbook::SheetNameNeedsQuotes(ToUtf8(file));
    if (quote) {
      out += u'\'';
      for (const char16_t c : name) {
        out += c;
        if (c == u'\'') out += u'\'';
      }
      out += u'\'';
    } else {
      out += name;
    }
    // Resumes at the "!" itself, so it and the coordinates are copied unchanged with the next
    // piece or the tail.
    copied = ref.Start + lead + bang;
  }
  if (copied == 0) return std::u16string(text);
  out.append(text, copied);
  return out;
}

std::vector<Reference> References(std::u16string_view text, const TExcelFormula& formula, Limits bounds,
                                  const Layout& layout, std::u16string_view sheet, Cell cell) {
  std::vector<Reference> refs = References(text, formula, bounds);
  Resolve(text, refs, layout, sheet, cell);
  return refs;
}

}  // namespace ftok::analysis
