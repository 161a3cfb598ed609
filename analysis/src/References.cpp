#include <ftok/References.h>

#include <algorithm>
#include <functional>

#include <ftok/ExcelFormula.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "Scan.h"

namespace ftok::analysis {

namespace {

char16_t foldCase(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool sameName(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

template <class Char>
std::optional<Cell> parseCell(std::basic_string_view<Char> text, Limits bounds) {
  std::size_t i = 0;
  std::int64_t column = 0, row = 0;
  while (i < text.size() && i < 4) {
    const Char c = text[i];
    if (c >= 'A' && c <= 'Z') column = column * 26 + (c - 'A' + 1);
    else if (c >= 'a' && c <= 'z') column = column * 26 + (c - 'a' + 1);
    else break;
    ++i;
  }
  if (i == 0 || i > 3 || i == text.size() || text[i] == '0' || text.size() - i > 7) return std::nullopt;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    row = row * 10 + (text[i] - '0');
  }
  if (column > bounds.Columns || row > bounds.Rows) return std::nullopt;
  return Cell{static_cast<std::int32_t>(row), static_cast<std::int32_t>(column)};
}

}  // namespace

std::optional<Cell> Cell::Parse(std::string_view text, Limits bounds) noexcept { return parseCell(text, bounds); }
std::optional<Cell> Cell::Parse(std::u16string_view text, Limits bounds) noexcept { return parseCell(text, bounds); }

std::string ColumnLetters(std::int32_t column) {
  std::string letters;
  while (column > 0) {
    letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    column = (column - 1) / 26;
  }
  return letters;
}

std::string Cell::ToString() const { return ColumnLetters(Column) + std::to_string(Row); }

std::string_view KindName(RefKind kind) noexcept {
  switch (kind) {
    case RefKind::Cell: return "cell";
    case RefKind::Area: return "area";
    case RefKind::Rows: return "rows";
    case RefKind::Columns: return "columns";
    case RefKind::Name: return "name";
    case RefKind::Table: return "table";
    case RefKind::ExternalName: return "externalName";
    case RefKind::Error: return "error";
    case RefKind::Dde: return "dde";
  }
  return "unknown";
}

std::vector<Reference> References(std::u16string_view text, const TExcelFormula& formula, Limits bounds) {
  thread_local std::vector<detail::Found> found;  // kept for the thread's next formula
  found.clear();
  detail::Scan(text, formula, bounds, detail::Style::A1, found);
  std::vector<Reference> refs(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) detail::Fill(text, found[i], refs[i]);
  return refs;
}

std::vector<Reference> References(std::u16string_view text, Limits bounds) {
  if (text.empty()) return {};
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  return References(text, formula, bounds);
}

std::optional<DefinedName> NameOf(const workbook::FormulaRecord& record) {
  if (record.Kind != workbook::FormulaKind::Name) return std::nullopt;
  DefinedName name;
  ftok::AppendUtf16Replacing(name.Name, record.Name);
  ftok::AppendUtf16Replacing(name.Sheet, record.Sheet);
  name.Formula = record.Formula;
  return name;
}

Cell AnchorOf(const workbook::FormulaRecord& record, Limits bounds) {
  if (!record.Cell.empty()) return Cell::Parse(record.Cell, bounds).value_or(Cell{});
  const std::string_view range = record.Range;
  return Cell::Parse(range.substr(0, range.find_first_of(": ")), bounds).value_or(Cell{});
}

NameTable::NameTable(std::vector<DefinedName> names, Limits bounds) : FNames(std::move(names)), FBounds(bounds) {}

void NameTable::Add(DefinedName name) { FNames.push_back(std::move(name)); }

const DefinedName* NameTable::Find(std::u16string_view name, std::u16string_view sheet) const noexcept {
  const DefinedName* global = nullptr;
  for (const auto& n : FNames) {
    if (!sameName(n.Name, name)) continue;
    if (n.Sheet.empty()) {
      if (!global) global = &n;
    } else if (!sheet.empty() && sameName(n.Sheet, sheet)) {
      return &n;
    }
  }
  return global;
}

std::vector<ResolvedReference> NameTable::Resolve(const std::vector<Reference>& refs, std::u16string_view sheet) const {
  // Names lead to names: the chain followed so far tells a cycle, and a cap
  // on what one formula may expand to keeps names that each use the next
  // twice from growing without end.
  constexpr std::size_t kMaxOut = 1 << 16;
  std::vector<ResolvedReference> out;
  std::vector<const DefinedName*> chain;
  std::vector<std::u16string> via;
  std::function<void(const Reference&, std::u16string_view)> visit = [&](const Reference& ref,
                                                                         std::u16string_view scope) {
    if (out.size() >= kMaxOut) return;
    // [0]!Name is the workbook-wide name, which a sheet's own name of that
    // spelling hides from the plain Name.
    const bool workbookWide = ref.Kind == RefKind::ExternalName && ref.Book == u"[0]";
    if (ref.Kind != RefKind::Name && !workbookWide) {
      out.push_back({ref, via, false, false});
      return;
    }
    const DefinedName* def =
        workbookWide ? Find(ref.Name, {}) : Find(ref.Name, ref.Sheet.empty() ? scope : std::u16string_view(ref.Sheet));
    if (!def) {
      out.push_back({ref, via, true, false});
      return;
    }
    if (std::ranges::find(chain, def) != chain.end()) {
      out.push_back({ref, via, false, true});
      return;
    }
    chain.push_back(def);
    via.push_back(def->Name);
    // A name's formula is read in the scope of its own sheet, if it has one.
    const std::u16string_view inner = def->Sheet.empty() ? scope : std::u16string_view(def->Sheet);
    for (const auto& r : References(def->Formula, FBounds)) visit(r, inner);
    via.pop_back();
    chain.pop_back();
  };
  for (const auto& ref : refs) visit(ref, sheet);
  return out;
}

}  // namespace ftok::analysis
