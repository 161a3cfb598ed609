// Reading a workbook for the diff: one pass over the reader's records and
// constant blocks. Each formula is tokenized once, for its R1C1 key and, in
// the new workbook, its edges in the dependency graph.

#include "DiffBook.h"

#include <algorithm>
#include <map>

#include <ftok/ExcelFormula.h>
#include <ftok/FormatLimits.h>
#include <ftok/GraphReader.h>
#include <ftok/R1C1.h>

namespace ftok::analysis::diff {

// Takes the key without its array mark and adds the mark itself. A key seen before returns its old
// id, and the text, anchor and shape passed with it are dropped, so the first formula read stands
// for all its copies.
std::uint32_t Contents::Intern(std::u16string key, std::u16string_view text, Cell anchor, Limits bounds, bool array,
                               std::u16string_view shape) {
  if (array) key.insert(key.begin(), u'{');
  // The id is the entry's index plus 4: the first formula gets 4 and lands in FEntries[0]. The
  // push below must follow each new id, or later lookups would read another formula's entry.
  const auto [it, added] = FIds.try_emplace(std::move(key), static_cast<std::uint32_t>(FEntries.size() + kFirstFormula));
  if (added) {
    // Shapes are numbered in their own table, also from 4, so a shape id may equal an unrelated
    // formula's id. Compare shapes only with shapes.
    const auto s = FShapes.try_emplace(std::u16string(array ? u"{" : u"") + std::u16string(shape),
                                       static_cast<std::uint32_t>(FShapes.size() + kFirstFormula));
    FEntries.push_back({it->first, std::u16string(text), anchor, bounds, array, s.first->second});
  }
  return it->second;
}

std::vector<std::uint32_t> Contents::Merge(const Contents& other) {
  // Turns the shape table round, from id to text. The views point into other's map keys, so other
  // must stay unchanged during the merge.
  std::vector<std::u16string_view> shapes(other.FShapes.size());
  for (const auto& [shape, id] : other.FShapes) shapes[id - kFirstFormula] = shape;
  std::vector<std::uint32_t> ids(other.FEntries.size() + kFirstFormula);
  for (std::uint32_t c = 0; c < kFirstFormula; ++c) ids[c] = c;
  for (std::size_t i = 0; i < other.FEntries.size(); ++i) {
    const Entry& e = other.FEntries[i];
    std::u16string key = e.Key;
    std::u16string_view shape = shapes[e.Shape - kFirstFormula];
    // Stored keys and shapes already begin with the array mark and Intern adds it again; left in,
    // it would be doubled and match nothing.
    if (e.Array) key.erase(0, 1), shape.remove_prefix(1);
    ids[i + kFirstFormula] = Intern(std::move(key), e.Text, e.Anchor, e.Bounds, e.Array, shape);
  }
  return ids;
}

std::u16string Contents::Text(std::uint32_t id, Cell anchor) const {
  switch (id) {
    case kNumber: return u"<number>";
    case kText: return u"<text>";
    case kBoolean: return u"<boolean>";
    case kError: return u"<error>";
    case kNone: return {};
    default: break;
  }
  const Entry& e = FEntries[id - kFirstFormula];
  std::u16string text = e.Text;
  // The stored text fits only its first cell, so it goes through R1C1 to move: A1 kept for B1
  // reads A5 at B5. If either conversion fails, the text stays as first written.
  if (!(anchor == e.Anchor)) {
    if (const auto r1c1 = ToR1C1(e.Text, e.Anchor, e.Bounds)) {
      if (auto a1 = ToA1(*r1c1, anchor, e.Bounds)) text = std::move(*a1);
    }
  }
  return e.Array ? u"{" + text + u"}" : text;
}

namespace {

std::uint32_t constantId(workbook::ValueType type) {
  switch (type) {
    case workbook::ValueType::Number: return kNumber;
    case workbook::ValueType::Text: return kText;
    case workbook::ValueType::Boolean: return kBoolean;
    case workbook::ValueType::Error: return kError;
  }
  return kNumber;
}

}  // namespace

Book ReadBook(workbook::WorkbookReader& reader, Contents& contents, bool graph) {
  Book book;
  book.Bounds = LimitsOf(reader.Format());
  // Gathered by name, because the workbook's order is taken from the reader only after the last
  // record.
  std::map<std::string, SheetData> sheets;
  if (graph) book.Edges.emplace();
  std::u16string shape;
  workbook::FormulaRecord record;
  workbook::PartError error;
  workbook::ConstantBlock block;
  for (workbook::ReadEvent event; (event = reader.Next(record, error, block)) != workbook::ReadEvent::End;) {
    if (event == workbook::ReadEvent::Error) {
      book.Errors.push_back(error);
      continue;
    }
    if (event == workbook::ReadEvent::Constants) {
      auto& cells = sheets[block.Sheet].Cells;
      for (const auto& c : block.Cells) cells.push_back({c.Row, c.Column, constantId(c.Type), constantId(c.Type), c.Value});
      continue;
    }
    using workbook::FormulaKind;
    const std::u16string_view text = record.Formula;
    std::optional<TExcelFormula> parsed;
    try {
      parsed.emplace(text, u'.', TExcelFormulaSpans::Keep);
    } catch (const std::exception&) {
      // A text the tokenizer refuses is compared as it is written.
    }
    // Added before the kinds part ways, so names, rules and cells whose address does not parse
    // still give the graph their edges.
    if (graph) book.Edges->Add(GraphFormulaOf(record, text, parsed ? &*parsed : nullptr));
    if (record.Kind == FormulaKind::Name) {
      if (auto name = NameOf(record)) book.Names.push_back({name->Name, name->Sheet, name->Formula});
      continue;
    }
    const Cell anchor = AnchorOf(record, book.Bounds);
    if (record.Kind == FormulaKind::ConditionalFormat || record.Kind == FormulaKind::DataValidation) {
      sheets[record.Sheet].Rules.push_back({record.Kind, record.Range, record.Formula, anchor});
      continue;
    }
    const auto cell = Cell::Parse(record.Cell, book.Bounds);
    if (!cell) continue;
    const bool array = record.Kind == FormulaKind::Array;
    std::u16string key = parsed ? R1C1Key(text, *parsed, *cell, book.Bounds) : u"\u0001" + std::u16string(text);
    // Find compares stored keys, which carry the array mark; it comes off again before Intern,
    // which adds its own.
    if (array) key.insert(key.begin(), u'{');
    std::uint32_t id = contents.Find(key);
    if (id != kNone) {
      sheets[record.Sheet].Cells.push_back({static_cast<std::uint32_t>(cell->Row),
                                            static_cast<std::uint32_t>(cell->Column), id, contents.Shape(id)});
      continue;
    }
    if (array) key.erase(0, 1);
    // The shape: the text with each reference one mark. Copies share it, so
    // it is made once per key.
    shape.clear();
    if (parsed) {
      std::size_t pos = 0;
      for (const Reference& r : References(text, *parsed, book.Bounds)) {
        shape.append(text.substr(pos, r.Start - pos));
        shape += u'\u0001';
        pos = r.End;
      }
      shape.append(text.substr(pos));
    } else {
      shape = text;
    }
    id = contents.Intern(std::move(key), text, *cell, book.Bounds, array, shape);
    sheets[record.Sheet].Cells.push_back({static_cast<std::uint32_t>(cell->Row),
                                          static_cast<std::uint32_t>(cell->Column), id, contents.Shape(id)});
  }
  std::vector<std::string> names;
  for (const auto& info : reader.Sheets()) {
    names.push_back(info.Name);
    auto it = sheets.find(info.Name);
    SheetData data;
    // Erasing what is taken leaves only unlisted sheets for the loop below.
    if (it != sheets.end()) data = std::move(it->second), sheets.erase(it);
    data.Name = info.Name;
    data.Type = info.Type;
    book.Sheets.push_back(std::move(data));
  }
  for (auto& [name, data] : sheets) {  // records of a sheet the reader did not list
    data.Name = name;
    data.Type = "worksheet";
    book.Sheets.push_back(std::move(data));
  }
  for (auto& sheet : book.Sheets) {
    auto& cells = sheet.Cells;
    // By position; where a formula and a constant share a cell, the formula.
    std::stable_sort(cells.begin(), cells.end(), [](const GridCell& a, const GridCell& b) {
      // Formula ids start at 4 and constants end at 3, so the larger id goes first: of 7 and 0 in
      // one cell, unique keeps 7. Between equal ids the stable sort keeps the one read first.
      return a.Row != b.Row ? a.Row < b.Row : a.Column != b.Column ? a.Column < b.Column : a.Content > b.Content;
    });
    cells.erase(std::unique(cells.begin(), cells.end(),
                            [](const GridCell& a, const GridCell& b) { return a.Row == b.Row && a.Column == b.Column; }),
                cells.end());
    cells.shrink_to_fit();
  }
  // Only listed sheets are passed on; Build marks any other local sheet the formulas name as
  // missing.
  if (graph) book.Edges->SetSheets(std::move(names));
  return book;
}

}  // namespace ftok::analysis::diff
