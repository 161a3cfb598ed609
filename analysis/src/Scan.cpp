#include "Scan.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <ftok/ExcelFormula.h>

namespace ftok::analysis::detail {

namespace {

bool isLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
// What may start a defined or table name, and what may follow.
bool isNameStart(char16_t c) { return isLetter(c) || c == u'_' || c == u'\\' || c >= 0x80; }
bool isNameChar(char16_t c) { return isNameStart(c) || isDigit(c) || c == u'.' || c == u'?'; }

// The reader over one formula text: every parse starts at a position and
// reads at most up to the text's end.
class Reader {
 public:
  Reader(std::u16string_view text, Limits bounds, Style style) : FText(text), FBounds(bounds), FStyle(style) {}

  char16_t At(std::size_t i) const { return i < FText.size() ? FText[i] : u'\0'; }

  // A reference at P, or nothing; on success End is past it.
  bool Parse(std::size_t p, Found& found) const {
    found = Found{};
    found.Start = p;
    if (At(p) == u'@') {
      found.ImplicitIntersection = true;
      ++p;
    }
    const bool prefixed = Prefix(p, found);
    if (At(p) == u'#' && p + 5 <= FText.size() && upper(FText[p + 1]) == u'R' && upper(FText[p + 2]) == u'E' &&
        upper(FText[p + 3]) == u'F' && FText[p + 4] == u'!') {
      found.Kind = RefKind::Error;
      found.End = p + 5;
      return true;
    }
    if (prefixed && At(p) == u'\'') {  // [1]!'NGH1,PRIM ACT 1': a name the other book's server knows
      std::size_t q = p;
      if (!SkipQuoted(q)) return false;
      found.Kind = RefKind::ExternalName;
      found.NameStart = p;
      found.NameEnd = q;
      found.NameQuoted = true;
      found.End = q;
      return true;
    }
    if (At(p) == u'[') {  // [@Col]: a table's own column
      found.Kind = RefKind::Table;
      found.NameStart = found.NameEnd = found.SpecifierStart = p;
      found.End = Specifier(p, nullptr);
      return true;
    }
    if (Coordinates(p, found)) return true;
    // A name, a table, or nothing.
    if (!isNameStart(At(p))) return false;
    std::size_t q = p;
    while (isNameChar(At(q))) ++q;
    if (At(q) == u'(') return false;  // a function
    const std::u16string_view name = FText.substr(p, q - p);
    found.NameStart = p;
    found.NameEnd = q;
    if (At(q) == u'[') {
      found.Kind = RefKind::Table;
      found.SpecifierStart = q;
      found.End = Specifier(q, nullptr);
      // C[2] is a column in R1C1, and C.[x] the field x of column C.
      found.Ambiguous = ReadsAsOther(name) || ReadsAsOther(FText.substr(p, q + 1 - p));
      return true;
    }
    found.Kind = prefixed && HasBook(FText.substr(found.PrefixStart, found.PrefixEnd - found.PrefixStart))
                     ? RefKind::ExternalName
                     : RefKind::Name;
    if (At(q) == u'#') {
      found.Spill = true;
      ++q;
    }
    found.End = q;
    found.Ambiguous = ReadsAsOther(name);
    return true;
  }

  // A structured reference's brackets at P ("[...]" with nesting, "'" the
  // escape): items and columns into Ref when given; returns the position
  // past the closing bracket, or the text's end when it is left open.
  std::size_t Specifier(std::size_t p, Reference* ref) const {
    std::size_t q = p + 1;
    bool escaped = false;  // the part read last begins with "'": "'#" is no item
    const auto group = [&](std::u16string* out) {  // at "[": reads to its "]"
      ++q;
      escaped = At(q) == u'\'';
      while (q < FText.size() && FText[q] != u']') {
        if (FText[q] == u'\'' && q + 1 < FText.size()) ++q;
        if (out) *out += FText[q];
        ++q;
      }
      if (q < FText.size()) ++q;
    };
    const auto take = [&](std::u16string part, bool last) {
      if (!part.empty() && part[0] == u'#' && !escaped) {
        ref->Items.push_back(std::move(part));
      } else if (last) {
        ref->LastColumn = std::move(part);
      } else {
        ref->FirstColumn = std::move(part);
      }
    };
    const auto blanks = [&] {
      while (q < FText.size() && FText[q] == u' ') ++q;
    };
    blanks();
    if (At(q) == u'[' || (At(q) == u'@' && At(q + 1) == u'[')) {
      bool last = false;
      for (;;) {
        blanks();
        if (At(q) == u'@') {
          if (ref) ref->Items.emplace_back(u"@");
          ++q;
          continue;
        }
        if (At(q) == u'[') {
          if (ref) {
            std::u16string part;
            group(&part);
            take(std::move(part), last);
          } else {
            group(nullptr);
          }
          blanks();
          if (At(q) == u':') {
            last = true;
            ++q;
            continue;
          }
          if (At(q) == u',') {
            ++q;
            continue;
          }
        }
        break;
      }
      blanks();
      return At(q) == u']' ? q + 1 : (q < FText.size() ? q : FText.size());
    }
    q = p;
    if (!ref) {
      group(nullptr);
      return q;
    }
    std::u16string part;
    group(&part);
    if (!part.empty() && part[0] == u'@' && !escaped) {
      ref->Items.emplace_back(u"@");
      part.erase(0, 1);
      if (!part.empty()) ref->FirstColumn = std::move(part);
    } else if (!part.empty()) {
      take(std::move(part), false);
    }
    return q;
  }

  // Whether a sheet and book prefix as written names a book: "[1]Sheet1",
  // "'C:\dir\[B.xlsx]Sheet 1'".
  static bool HasBook(std::u16string_view prefix) {
    const std::size_t bracket = prefix.rfind(u']');
    return bracket != std::u16string_view::npos && prefix.find(u'[') < bracket;
  }

 private:
  // Past "'...'" at P, doubled quotes inside; false when it is left open.
  // Quotes come in runs: from an opening quote, the rest of its run pairs
  // off or leaves one that closes, and past the run the name closes at the
  // end of the first run of odd length. Both are remembered, so that trying
  // quote after quote of a long text reads it once, not once a quote.
  bool SkipQuoted(std::size_t& p) const {
    const std::size_t last = QuoteRunEnd(p);
    std::size_t close = last;
    if ((last - p) % 2 == 0) {  // the quotes after P pair off: the name goes on
      close = OddRunAfter(last);
      if (close == std::u16string_view::npos) return false;
    }
    p = close + 1;
    return true;
  }

  // The last quote of the run of quotes holding P.
  std::size_t QuoteRunEnd(std::size_t p) const {
    if (FRun.From <= p && p <= FRun.Last) return FRun.Last;
    std::size_t q = p;
    while (At(q + 1) == u'\'') ++q;
    FRun = {p, q};
    return q;
  }

  // The last quote of the first run of an odd number of quotes after
  // After (the end of a run); npos when there is none.
  std::size_t OddRunAfter(std::size_t after) const {
    if (FOdd.From <= after && after < FOdd.Start) return FOdd.Last;
    std::size_t q = after + 1;
    FOdd = {after, FText.size(), std::u16string_view::npos};
    for (;;) {
      q = FText.find(u'\'', q);
      if (q == std::u16string_view::npos) return FOdd.Last;
      const std::size_t start = q;
      while (At(q + 1) == u'\'') ++q;
      if ((q - start) % 2 == 0) {
        FOdd.Start = start;
        FOdd.Last = q;
        return q;
      }
      ++q;
    }
  }

  // A sheet or book prefix ending in "!" at P: notes where it stands and
  // moves P past the "!"; leaves both alone when there is none.
  bool Prefix(std::size_t& p, Found& found) const {
    std::size_t q = p;
    if (At(q) == u'\'') {
      if (!SkipQuoted(q) || At(q) != u'!') return false;
    } else {
      if (InRunWithoutPrefix(p)) return false;
      FNoPrefix.From = FNoPrefix.End = 0;  // what is known is of this reading alone
      FNoPrefix.Groups.clear();
      for (;; ++q) {
        const char16_t c = At(q);
        if (c == u'[') {
          const std::size_t open = q;
          while (q < FText.size() && FText[q] != u']') ++q;
          FNoPrefix.Groups.emplace_back(open, q);
          if (q >= FText.size()) break;
        } else if (!isNameChar(c) && c != u':' && c != u'$') {
          break;
        }
      }
      if (At(q) != u'!' || q == p) {
        FNoPrefix.From = p;
        FNoPrefix.End = q;
        return false;
      }
    }
    found.PrefixStart = p;
    found.PrefixEnd = q;
    p = q + 1;
    return true;
  }

  // Whether a prefix read from P would retrace the last one that failed:
  // from any position it passed over (not one inside a book's brackets,
  // where the reading differs) it ends where that one ended, again without
  // "!".
  bool InRunWithoutPrefix(std::size_t p) const {
    if (p < FNoPrefix.From || p >= FNoPrefix.End) return false;
    const auto& groups = FNoPrefix.Groups;
    const auto after = std::upper_bound(groups.begin(), groups.end(), p,
                                        [](std::size_t at, const auto& group) { return at <= group.first; });
    return after == groups.begin() || p > std::prev(after)->second;
  }

  // One coordinate in the A1 style at P: "$B$2", "B", "$3"; P past it.
  bool ItemA1(std::size_t& p, Corner& corner) const {
    std::size_t q = p;
    const bool dollar1 = At(q) == u'$';
    if (dollar1) ++q;
    std::int64_t column = 0;
    const std::size_t letters = q;
    while (isLetter(At(q)) && q - letters < 4) column = column * 26 + (upper(FText[q++]) - u'A' + 1);
    const bool hasColumn = q > letters;
    if (q - letters > 3 || column > FBounds.Columns) return false;
    bool dollar2 = false;
    if (hasColumn && At(q) == u'$') {
      dollar2 = true;
      ++q;
    }
    std::int64_t row = 0;
    const std::size_t digits = q;
    while (isDigit(At(q)) && q - digits < 8) row = row * 10 + (FText[q++] - u'0');
    const bool hasRow = q > digits;
    if (!hasColumn && !hasRow) return false;
    if (dollar2 && !hasRow) return false;
    if (hasRow && (FText[digits] == u'0' || row > FBounds.Rows)) return false;
    if (hasColumn) corner.Column = {static_cast<std::int32_t>(column), dollar1, true};
    if (hasRow) corner.Row = {static_cast<std::int32_t>(row), hasColumn ? dollar2 : dollar1, true};
    p = q;
    return true;
  }

  // One part of an R1C1 coordinate at P after its letter: "5" (absolute),
  // "[-2]" (relative) or nothing (relative 0).
  bool PartR1C1(std::size_t& p, Coord& coord, std::int32_t limit) const {
    coord.Present = true;
    std::size_t q = p;
    if (isDigit(At(q))) {
      std::int64_t n = 0;
      const std::size_t digits = q;
      while (isDigit(At(q)) && q - digits < 8) n = n * 10 + (FText[q++] - u'0');
      if (FText[digits] == u'0' || n > limit || isDigit(At(q))) return false;
      coord.Value = static_cast<std::int32_t>(n);
      coord.Absolute = true;
    } else if (At(q) == u'[') {
      ++q;
      const bool minus = At(q) == u'-';
      if (minus || At(q) == u'+') ++q;
      std::int64_t n = 0;
      const std::size_t digits = q;
      while (isDigit(At(q)) && q - digits < 8) n = n * 10 + (FText[q++] - u'0');
      if (q == digits || At(q) != u']' || n >= limit) return false;
      ++q;
      coord.Value = static_cast<std::int32_t>(minus ? -n : n);
    }
    p = q;
    return true;
  }

  bool ItemR1C1(std::size_t& p, Corner& corner) const {
    std::size_t q = p;
    if (upper(At(q)) == u'R') {
      ++q;
      if (!PartR1C1(q, corner.Row, FBounds.Rows)) return false;
    }
    if (upper(At(q)) == u'C') {
      ++q;
      if (!PartR1C1(q, corner.Column, FBounds.Columns)) return false;
    }
    if (q == p) return false;
    p = q;
    return true;
  }

  bool Item(std::size_t& p, Corner& corner) const {
    corner = Corner{};
    return FStyle == Style::A1 ? ItemA1(p, corner) : ItemR1C1(p, corner);
  }

  static bool isCell(const Corner& c) { return c.Row.Present && c.Column.Present; }

  // Cells, areas, rows and columns at P, the coordinates alone.
  bool Coordinates(std::size_t p, Found& found) const {
    std::size_t q = p;
    if (!Item(q, found.First)) return false;
    found.Last = found.First;
    if (At(q) == u':') {
      std::size_t r = q + 1;
      Corner second;
      if (Item(r, second)) {
        found.Last = second;
        found.Pair = true;
        q = r;
      }
    }
    const auto ends = [&](std::size_t at) {
      const char16_t next = At(at);
      // A1.Price, A1.[Unit price]: a field of the cell's value.
      if (next == u'.' && (At(at + 1) == u'[' || isNameStart(At(at + 1)))) return true;
      return !isNameChar(next) && next != u'(' && next != u'[' && next != u'$';
    };
    if (!ends(q)) {
      // "A1:B2C" is the cell A1, then ":" and a name.
      if (!found.Pair) return false;
      q = p;
      Item(q, found.First);
      found.Last = found.First;
      found.Pair = false;
      if (!ends(q)) return false;
    }
    const Corner& a = found.First;
    const Corner& b = found.Last;
    const bool rowOnly = !a.Column.Present && !b.Column.Present;
    const bool columnOnly = !a.Row.Present && !b.Row.Present;
    if (rowOnly) {
      if (!found.Pair && FStyle == Style::A1) return false;  // a number
      found.Kind = RefKind::Rows;
    } else if (columnOnly) {
      if (!found.Pair && FStyle == Style::A1) return false;  // a name
      found.Kind = RefKind::Columns;
    } else if (!found.Pair) {
      if (!isCell(a)) return false;
      found.Kind = RefKind::Cell;
    } else {
      // Two cells, or a cell and a row or column: an area, open where a
      // corner has no number.
      if (!isCell(a) && !isCell(b)) return false;
      found.Kind = RefKind::Area;
    }
    found.BodyStart = p;
    found.BodyEnd = q;
    if (At(q) == u'#' && (found.Kind == RefKind::Cell || found.Kind == RefKind::Area)) {
      found.Spill = true;
      ++q;
    }
    found.End = q;
    return true;
  }

  // Whether a name reads as a reference in either style, whole or before a
  // field ("R.w" is row R and its field w in R1C1): in the other one no
  // conversion can keep it a name.
  bool ReadsAsOther(std::u16string_view name) const {
    Found found;
    for (const Style style : {Style::A1, Style::R1C1}) {
      const Reader reader(name, FBounds, style);
      if (reader.Coordinates(0, found)) return true;
    }
    return false;
  }

  std::u16string_view FText;
  Limits FBounds;
  Style FStyle;
  // What the reading of the text so far has learnt: the last prefix that
  // was not there, [From, End), with the brackets it passed over; the last
  // run of quotes; the first run of an odd number of quotes past From.
  struct NoPrefix {
    std::size_t From = 0, End = 0;
    std::vector<std::pair<std::size_t, std::size_t>> Groups;  // "[" and its "]" (or the text's end)
  };
  struct QuoteRun {
    std::size_t From = 1, Last = 0;
  };
  struct OddRun {
    std::size_t From = 1, Start = 0, Last = 0;
  };
  mutable NoPrefix FNoPrefix;
  mutable QuoteRun FRun;
  mutable OddRun FOdd;
};

// Where nothing can start: operators, separators, blanks.
bool skippable(char16_t c) { return !isNameStart(c) && !isDigit(c) && c != u'$' && c != u'\'' && c != u'[' && c != u'@' && c != u'#'; }

}  // namespace

void Scan(std::u16string_view text, const TExcelFormula& formula, Limits bounds, Style style, std::vector<Found>& out) {
  const Reader reader(text, bounds, style);
  const TExcelFormulaTokenList& tokens = formula.Tokens();
  const std::ptrdiff_t count = formula.GetCount();
  std::size_t done = 0;  // text before this is read
  Found found;
  // The text [Start, End) of token I (of the list, or the one operand of a
  // formula without tokens).
  const auto read = [&](std::ptrdiff_t i, std::size_t start, std::size_t end, bool operand) {
    std::size_t p = std::max(start, done);
    end = std::min(end, text.size());
    // A token is mostly one reference; a malformed one (the tokenizer cuts
    // "A1#+B2" after A1) may hold several, read one after another.
    while (p < end) {
      const char16_t c = text[p];
      if (c == u'"') {
        ++p;
        while (p < end && text[p] != u'"') ++p;
        ++p;
        continue;
      }
      if (c == u'.' && p + 1 < end && text[p + 1] == u'[') {  // .[Field]: no reference inside
        while (p < end && text[p] != u']') ++p;
        continue;
      }
      if (skippable(c)) {
        ++p;
        continue;
      }
      if (reader.Parse(p, found) && found.End > p) {
        found.FirstToken = static_cast<std::size_t>(i);
        std::ptrdiff_t last = i;
        while (last + 1 < count) {
          const auto next = formula.GetTokenSpan(last + 1);
          if (!next || next->Start >= found.End) break;
          ++last;
        }
        found.LastToken = static_cast<std::size_t>(last);
        found.Whole = last == i && start == found.Start && end == found.End && operand;
        // Two references with nothing between them ("Name$B1") are cut
        // where one style cuts them and not necessarily where the other
        // does: no conversion keeps them apart.
        if (!out.empty() && out.back().End == found.Start) found.Ambiguous = true;
        p = found.End;
        out.push_back(found);
        continue;
      }
      // A sheet or book prefix holds no reference, whatever follows it:
      // "[A1]!" names the book A1.
      if (found.PrefixEnd > found.PrefixStart) {
        p = found.PrefixEnd + 1;
        continue;
      }
      // Not a reference: past this word, number or error value.
      const std::size_t from = p;
      if (c == u'#') {  // an error value ("#DIV/0!"), or a stray "#"
        std::size_t length = 1;
        for (const auto error : TExcelFormula::ErrorValues) {
          if (text.substr(p, error.size()) == error) length = error.size();
        }
        p += length;
        continue;
      }
      while (p < end && (isNameChar(text[p]) || text[p] == u'$')) ++p;
      if (p == from) ++p;
    }
    done = std::max(done, p);
  };
  // The tokenizer gives no token for a text as short as "=Q" (once it has
  // trimmed what is at most a blank off both ends): its one operand is read
  // as it stands, from token 0 of none.
  if (count == 0) {
    std::size_t first = 0, last = text.size();
    while (first < last && text[first] <= u' ') ++first;
    while (last > first && text[last - 1] <= u' ') --last;
    if (last - first == 2 && text[first] == u'=') read(0, first + 1, last, false);
    return;
  }
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const TExcelFormulaToken& token = *tokens[static_cast<std::size_t>(i)];
    const auto type = token.TokType();
    const auto subtype = token.TokSubType();
    const bool candidate = (type == enOperand && (subtype == enRange || subtype == enError)) || type == enUnknown;
    if (!candidate) continue;
    const auto span = formula.GetTokenSpan(i);
    if (!span) return;
    read(i, span->Start, span->End, type == enOperand);
  }
}

namespace {

// "'It''s'" -> "It's", into Out (its storage reused).
void unquote(std::u16string_view quoted, std::u16string& out) {
  const std::u16string_view inside = quoted.substr(1, quoted.size() - 2);
  if (inside.find(u'\'') == std::u16string_view::npos) {  // mostly: no quote to undo
    out.assign(inside);
    return;
  }
  out.clear();
  for (std::size_t i = 0; i < inside.size(); ++i) {
    out += inside[i];
    if (inside[i] == u'\'') ++i;
  }
}

std::optional<std::int32_t> value(const Coord& coord) {
  return coord.Present ? std::optional(coord.Value) : std::nullopt;
}

}  // namespace

void Fill(std::u16string_view text, const Found& f, Reference& ref) {
  ref.Start = f.Start;
  ref.End = f.End;
  ref.FirstToken = f.FirstToken;
  ref.LastToken = f.LastToken;
  ref.Kind = f.Kind;
  ref.Spill = f.Spill;
  ref.ImplicitIntersection = f.ImplicitIntersection;
  ref.Book.clear();
  ref.Sheet.clear();
  ref.LastSheet.clear();
  ref.Name.clear();
  ref.Table.clear();
  ref.Items.clear();
  ref.FirstColumn.clear();
  ref.LastColumn.clear();
  if (f.PrefixEnd > f.PrefixStart) {
    // The prefix's text with quoting undone, then cut into book, sheet and
    // last sheet in place.
    const std::u16string_view raw = text.substr(f.PrefixStart, f.PrefixEnd - f.PrefixStart);
    std::u16string& content = ref.Sheet;
    if (raw[0] == u'\'') {
      unquote(raw, content);
    } else {
      content.assign(raw);
    }
    if (Reader::HasBook(content)) {
      const std::size_t bracket = content.rfind(u']');
      ref.Book.assign(content, 0, bracket + 1);
      content.erase(0, bracket + 1);
    }
    if (const std::size_t colon = content.find(u':'); colon != std::u16string::npos) {
      ref.LastSheet.assign(content, colon + 1);
      content.resize(colon);
    }
  }
  const bool coordinates = f.BodyEnd != 0;
  ref.Top = coordinates ? value(f.First.Row) : std::nullopt;
  ref.Left = coordinates ? value(f.First.Column) : std::nullopt;
  ref.Bottom = coordinates ? value(f.Last.Row) : std::nullopt;
  ref.Right = coordinates ? value(f.Last.Column) : std::nullopt;
  ref.AbsTop = coordinates && f.First.Row.Absolute;
  ref.AbsLeft = coordinates && f.First.Column.Absolute;
  ref.AbsBottom = coordinates && f.Last.Row.Absolute;
  ref.AbsRight = coordinates && f.Last.Column.Absolute;
  const std::u16string_view name = text.substr(f.NameStart, f.NameEnd - f.NameStart);
  if (f.Kind == RefKind::Name || f.Kind == RefKind::ExternalName) {
    if (f.NameQuoted) {
      unquote(name, ref.Name);
    } else {
      ref.Name.assign(name);
    }
  } else if (f.Kind == RefKind::Table) {
    ref.Table.assign(name);
    Reader(text, {}, Style::A1).Specifier(f.SpecifierStart, &ref);
  }
}

}  // namespace ftok::analysis::detail
