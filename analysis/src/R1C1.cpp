#include <ftok/R1C1.h>

#include <algorithm>

#include <ftok/ExcelFormula.h>

#include "Scan.h"

namespace ftok::analysis {

namespace {

using detail::Coord;
using detail::Corner;
using detail::Found;

std::uint64_t magnitude(std::int64_t n) { return n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n); }

// Writes N ("-" and digits) ending at End; returns where it starts.
char16_t* writeNumber(char16_t* end, std::int64_t n) {
  char16_t* p = end;
  const bool minus = n < 0;
  std::uint64_t u = magnitude(n);
  do {
    *--p = static_cast<char16_t>(u'0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (minus) *--p = u'-';
  return p;
}

void appendNumber(std::u16string& out, std::int64_t n) {
  char16_t digits[24];
  char16_t* end = digits + std::size(digits);
  out.append(writeNumber(end, n), end);
}

// The R1C1 text of one reference's coordinates, built in place and then
// added to the output at once. Two corners of two parts each, a letter,
// brackets and up to 20 digits a part, and ":" fit.
class BodyR1C1 {
 public:
  // One part of an R1C1 coordinate: "R3", "R", "R[-2]".
  void Part(char16_t letter, const Coord& coord, std::int32_t anchor) {
    FUnits[FSize++] = letter;
    if (coord.Absolute) {
      Number(coord.Value);
    } else if (const std::int64_t offset = std::int64_t{coord.Value} - anchor; offset != 0) {
      FUnits[FSize++] = u'[';
      Number(offset);
      FUnits[FSize++] = u']';
    }
  }
  void Corner(const detail::Corner& corner, Cell anchor) {
    if (corner.Row.Present) Part(u'R', corner.Row, anchor.Row);
    if (corner.Column.Present) Part(u'C', corner.Column, anchor.Column);
  }
  void Put(char16_t c) { FUnits[FSize++] = c; }
  std::size_t Size() const { return FSize; }
  void Resize(std::size_t size) { FSize = size; }
  std::u16string_view View() const { return {FUnits, FSize}; }

 private:
  // N's digits written in place, from their last one back.
  void Number(std::int64_t n) {
    std::size_t size = n < 0 ? 2 : 1;  // "-" and the first digit
    for (std::uint64_t u = magnitude(n); u >= 10; u /= 10) ++size;
    writeNumber(FUnits + FSize + size, n);
    FSize += size;
  }

  char16_t FUnits[96];
  std::size_t FSize = 0;
};

// The R1C1 text of the coordinates of an A1 reference.
void appendBodyR1C1(std::u16string& out, const Found& f, Cell anchor) {
  BodyR1C1 body;
  body.Corner(f.First, anchor);
  if (f.Pair) {
    const std::size_t middle = body.Size();
    body.Put(u':');
    body.Corner(f.Last, anchor);
    // 3:3 is R[-2], as the spreadsheet writes a single row or column.
    const std::u16string_view text = body.View();
    if ((f.Kind == RefKind::Rows || f.Kind == RefKind::Columns) &&
        text.substr(0, middle) == text.substr(middle + 1)) {
      body.Resize(middle);
    }
  }
  out.append(body.View());
}

// A relative R1C1 coordinate made absolute; nullopt past the edge with
// Edge::RefError.
std::optional<std::int32_t> place(const Coord& coord, std::int32_t anchor, std::int32_t limit, Edge edge) {
  if (coord.Absolute) return coord.Value;
  std::int64_t v = std::int64_t{anchor} + coord.Value;
  if (v >= 1 && v <= limit) return static_cast<std::int32_t>(v);
  if (edge == Edge::RefError) return std::nullopt;
  v = ((v - 1) % limit + limit) % limit + 1;
  return static_cast<std::int32_t>(v);
}

bool appendCornerA1(std::u16string& out, const Corner& corner, Cell anchor, Limits bounds, Edge edge) {
  if (corner.Column.Present) {
    const auto column = place(corner.Column, anchor.Column, bounds.Columns, edge);
    if (!column) return false;
    if (corner.Column.Absolute) out += u'$';
    for (const char c : ColumnLetters(*column)) out += static_cast<char16_t>(c);
  }
  if (corner.Row.Present) {
    const auto row = place(corner.Row, anchor.Row, bounds.Rows, edge);
    if (!row) return false;
    if (corner.Row.Absolute) out += u'$';
    appendNumber(out, *row);
  }
  return true;
}

// The A1 text of the coordinates of an R1C1 reference; false when a part
// falls off the sheet and Edge asks for #REF!.
bool appendBodyA1(std::u16string& out, const Found& f, Cell anchor, Limits bounds, Edge edge) {
  if (!appendCornerA1(out, f.First, anchor, bounds, edge)) return false;
  const bool line = f.Kind == RefKind::Rows || f.Kind == RefKind::Columns;
  if (!f.Pair && !line) return true;
  out += u':';
  return appendCornerA1(out, f.Pair ? f.Last : f.First, anchor, bounds, edge);
}

// Rewrites the references of one formula from one style to the other.
class Converter {
 public:
  Converter(Cell anchor, Limits bounds, detail::Style from, Edge edge)
      : FAnchor(anchor), FBounds(bounds), FFrom(from), FEdge(edge) {}

  // The references of Formula, into Found; Ambiguous says whether one of
  // them is a name the other style would read as a reference.
  void Find(std::u16string_view text, const TExcelFormula& formula, std::vector<Found>& found, bool& ambiguous) const {
    detail::Scan(text, formula, FBounds, FFrom, found);
    ambiguous = std::ranges::any_of(found, [](const Found& f) { return f.Ambiguous; });
  }

  // Writes the new text of F's coordinates; returns where in the source
  // text the text it replaces ends.
  std::size_t Write(std::u16string& out, const Found& f) const {
    if (FFrom == detail::Style::A1) {
      appendBodyR1C1(out, f, FAnchor);
      return f.BodyEnd;
    }
    const std::size_t mark = out.size();
    if (appendBodyA1(out, f, FAnchor, FBounds, FEdge)) return f.BodyEnd;
    out.resize(mark);
    out += u"#REF!";
    return f.End;  // the spill mark goes with the cell
  }

  // Text with its references rewritten, into Out (its storage reused).
  void Apply(std::u16string_view text, const std::vector<Found>& found, std::u16string& out) const {
    out.clear();
    out.reserve(text.size() + 8 * found.size());
    std::size_t pos = 0;
    for (const auto& f : found) {
      if (f.BodyEnd == 0) continue;  // names, tables, errors: kept
      out.append(text.substr(pos, f.BodyStart - pos));
      pos = Write(out, f);
    }
    out.append(text.substr(pos));
  }

 private:
  Cell FAnchor;
  Limits FBounds;
  detail::Style FFrom;
  Edge FEdge;
};

bool blank(char16_t c) { return c <= u' '; }

// Expected: how many references the text likely holds, room made for them
// at once (a list grown by doubling would hold its old and new storage).
std::optional<std::u16string> convert(std::u16string_view text, const TExcelFormula& formula, Cell anchor,
                                      Limits bounds, detail::Style from, Edge edge, std::size_t expected = 0) {
  const Converter converter(anchor, bounds, from, edge);
  bool ambiguous = false;
  thread_local std::vector<Found> storage;
  const detail::FoundList list(storage);
  std::vector<Found>& found = *list;
  found.reserve(expected);
  converter.Find(text, formula, found, ambiguous);
  if (ambiguous) return std::nullopt;
  std::u16string out;
  converter.Apply(text, found, out);
  return out;
}

std::optional<std::u16string> convert(std::u16string_view text, Cell anchor, Limits bounds, detail::Style from,
                                      Edge edge, std::size_t expected = 0) {
  if (text.empty()) return std::u16string();
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  return convert(text, formula, anchor, bounds, from, edge, expected);
}


// Whether Back is Text but for the case of letters inside Refs.
bool sameText(std::u16string_view back, std::u16string_view text, const std::vector<TExcelFormulaTokenSpan>& refs) {
  if (back.size() != text.size()) return false;
  std::size_t r = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (back[i] == text[i]) continue;
    while (r < refs.size() && refs[r].End <= i) ++r;
    const bool inRef = r < refs.size() && refs[r].Start <= i;
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (!inRef || fold(back[i]) != fold(text[i])) return false;
  }
  return true;
}

// The R1C1 form of Text from its references Found (A1 style) into Out;
// false, Out empty, where there is none.
bool r1c1Of(std::u16string_view text, const std::vector<Found>& found, Cell anchor, Limits bounds,
            std::u16string& out) {
  out.clear();
  if (std::ranges::any_of(found, [](const Found& f) { return f.Ambiguous; })) return false;
  const Converter converter(anchor, bounds, detail::Style::A1, Edge::Wrap);
  converter.Apply(text, found, out);
  // Where every reference is one whole token that the tokenizer took for an
  // operand, its R1C1 text tokenizes alike and reads back. A malformed
  // formula (a spill the tokenizer cuts, an open bracket) may tokenize
  // otherwise once its references change: its form is given only where it
  // reads back.
  if (std::ranges::all_of(found, [](const Found& f) { return f.Whole; })) return true;
  std::vector<TExcelFormulaTokenSpan> refs;
  for (const auto& f : found) refs.push_back({f.Start, f.End});
  const auto back = convert(out, anchor, bounds, detail::Style::R1C1, Edge::Wrap, found.size());
  if (back && sameText(*back, text, refs)) return true;
  out.clear();
  return false;
}

}  // namespace

std::optional<std::u16string> ToR1C1(std::u16string_view text, const TExcelFormula& formula, Cell anchor,
                                     Limits bounds) {
  thread_local std::vector<Found> storage;
  const detail::FoundList list(storage);
  std::vector<Found>& found = *list;
  detail::Scan(text, formula, bounds, detail::Style::A1, found);
  std::u16string out;
  if (!r1c1Of(text, found, anchor, bounds, out)) return std::nullopt;
  return out;
}

bool ReferencesAndR1C1(std::u16string_view text, const TExcelFormula& formula, Cell anchor,
                       std::vector<Reference>& refs, std::u16string& r1c1, Limits bounds) {
  thread_local std::vector<Found> storage;
  const detail::FoundList list(storage);
  std::vector<Found>& found = *list;
  detail::Scan(text, formula, bounds, detail::Style::A1, found);
  refs.resize(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) detail::Fill(text, found[i], refs[i]);
  return r1c1Of(text, found, anchor, bounds, r1c1);
}

std::optional<std::u16string> ToR1C1(std::u16string_view text, Cell anchor, Limits bounds) {
  if (text.empty()) return std::u16string();
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  return ToR1C1(text, formula, anchor, bounds);
}

std::optional<std::u16string> ToA1(std::u16string_view text, const TExcelFormula& formula, Cell anchor, Limits bounds,
                                   Edge edge) {
  return convert(text, formula, anchor, bounds, detail::Style::R1C1, edge);
}

std::optional<std::u16string> ToA1(std::u16string_view text, Cell anchor, Limits bounds, Edge edge) {
  return convert(text, anchor, bounds, detail::Style::R1C1, edge);
}

std::u16string R1C1Key(std::u16string_view text, const TExcelFormula& formula, Cell anchor, Limits bounds) {
  const Converter converter(anchor, bounds, detail::Style::A1, Edge::Wrap);
  bool ambiguous = false;
  thread_local std::vector<Found> storage;
  const detail::FoundList list(storage);
  std::vector<Found>& found = *list;
  converter.Find(text, formula, found, ambiguous);
  std::u16string out;
  out.reserve(text.size() + 8 * found.size());
  std::size_t pos = 0;   // text before this is written
  std::size_t next = 0;  // the next reference
  // Text outside every token (blanks the tokenizer passed over) loses its
  // blanks; a token's own text stays, but for whitespace, a function's
  // name and an intersection.
  const auto gap = [&](std::size_t to) {
    for (; pos < to; ++pos) {
      if (!blank(text[pos])) out += text[pos];
    }
  };
  const std::ptrdiff_t count = formula.GetCount();
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const auto span = formula.GetTokenSpan(i);
    if (!span) break;
    const std::size_t end = std::min(span->End, text.size());
    if (end <= pos) continue;
    gap(std::min(span->Start, end));
    const TExcelFormulaToken* token = formula.GetToken(i);
    const auto type = token->TokType();
    if (type == enWhitespace) {
      pos = end;
      continue;
    }
    if (type == enOperatorInfix && token->TokSubType() == enIntersection) {
      out += u' ';
      pos = end;
      continue;
    }
    const bool function = type == enFunction && token->TokSubType() == enStart;
    const auto copy = [&](std::size_t to) {
      for (; pos < to; ++pos) {
        const char16_t c = text[pos];
        out += function && c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
      }
    };
    for (; next < found.size() && found[next].Start < end; ++next) {
      const Found& f = found[next];
      if (f.BodyEnd == 0) continue;
      copy(std::max(f.BodyStart, pos));
      pos = std::max(pos, converter.Write(out, f));
    }
    copy(end);
  }
  gap(text.size());
  return out;
}

std::u16string R1C1Key(std::u16string_view text, Cell anchor, Limits bounds) {
  if (text.empty()) return {};
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  return R1C1Key(text, formula, anchor, bounds);
}

}  // namespace ftok::analysis
