#include "FormulaText.h"

#include <algorithm>
#include <array>

#include <ftok/ExcelFormula.h>

namespace ftok::workbook::detail {

namespace {

constexpr std::size_t npos = std::u16string_view::npos;
constexpr std::array<std::u16string_view, 3> kPrefixes{u"_xlfn.", u"_xlws.", u"_xlpm."};

bool isAlpha(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

std::string columnLetters(std::int32_t column) {
  std::string letters;
  while (column > 0) {
    const int digit = (column - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + digit));
    column = (column - 1) / 26;
  }
  return letters;
}

// ---- Finding each token in the text it came from ----
//
// The tokenizer hands out token texts, not positions, and its texts differ
// from the spelling: a quoted name loses its apostrophes (a doubled one is
// halved), a text constant loses its quotes, "@" goes from a function name,
// and "{" and ";" become "ARRAY" and "ARRAYROW" tokens. Each token is looked
// for from where the previous one ended; what lies between tokens is only
// blanks and punctuation, which no name or reference matches.

// The token's text spelled as a name at pos: apostrophes outside brackets
// open and close quoted parts, a doubled one inside stands for one.
std::size_t matchName(std::u16string_view text, std::size_t pos, std::u16string_view token) {
  std::size_t i = pos, k = 0;
  bool quoted = false, bracket = false;
  while (k < token.size()) {
    if (i >= text.size()) return npos;
    const char16_t c = text[i];
    if (!bracket && c == u'\'') {
      if (quoted && i + 1 < text.size() && text[i + 1] == u'\'') {
        if (token[k] != u'\'') return npos;
        ++k;
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
      continue;
    }
    if (c != token[k]) return npos;
    if (!quoted) {
      if (c == u'[') bracket = true;
      else if (c == u']') bracket = false;
    }
    ++i;
    ++k;
  }
  if (quoted && i < text.size() && text[i] == u'\'') ++i;
  return i;
}

std::size_t matchLiteral(std::u16string_view text, std::size_t pos, std::u16string_view token) {
  return text.substr(pos, token.size()) == token ? pos + token.size() : npos;
}

// A text constant: quotes around it, a quote inside doubled. Only the last
// token of a formula may lack the closing quote.
std::size_t matchText(std::u16string_view text, std::size_t pos, std::u16string_view token, bool closed) {
  if (pos >= text.size() || text[pos] != u'"') return npos;
  std::size_t i = pos + 1;
  for (const char16_t c : token) {
    if (i >= text.size() || text[i] != c) return npos;
    if (c == u'"') {
      if (i + 1 >= text.size() || text[i + 1] != u'"') return npos;
      ++i;
    }
    ++i;
  }
  if (!closed) return i;
  return i < text.size() && text[i] == u'"' ? i + 1 : npos;
}

struct Span {
  std::size_t Begin = npos, End = npos;
};

std::size_t matchToken(std::u16string_view text, std::size_t pos, const TExcelFormulaToken& token, bool last) {
  const std::u16string& value = token.TokValue();
  if (token.TokType() == enOperand && token.TokSubType() == enText) return matchText(text, pos, value, true);
  if (const std::size_t end = matchName(text, pos, value); end != npos) return end;
  if (const std::size_t end = matchLiteral(text, pos, value); end != npos) return end;
  // A text constant left open at the end becomes a plain operand.
  return last && token.TokType() == enOperand ? matchText(text, pos, value, false) : npos;
}

// Between the tokens found stand only blanks, operators, separators,
// brackets of groups and the quotes of empty quoted names.
bool onlyPunctuation(std::u16string_view gap) {
  return std::all_of(gap.begin(), gap.end(), [](char16_t c) {
    return c <= u' ' || std::u16string_view(u"+-*/^&=<>%,;(){}@'\"").find(c) != npos;
  });
}

// Spans of the tokens that carry text of the formula: operands, function
// names and unknown pieces; others get an empty span. False when a token is
// not found, or anything but punctuation is left between them.
bool locateTokens(std::u16string_view text, const TExcelFormulaTokenList& tokens, std::vector<Span>& spans) {
  spans.assign(tokens.size(), Span{});
  std::size_t cursor = 1;  // past "="
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const TExcelFormulaToken& token = *tokens[t];
    const TExcelFormulaTokenType type = token.TokType();
    const bool start = type == enFunction && token.TokSubType() == enStart;
    // An empty text constant is spelled "" all the same.
    const bool textConstant = type == enOperand && token.TokSubType() == enText;
    if ((token.TokValue().empty() && !textConstant) || !(type == enOperand || type == enUnknown || start)) continue;
    std::size_t limit = text.size();
    const bool arrayName = start && (token.TokValue() == u"ARRAY" || token.TokValue() == u"ARRAYROW");
    if (arrayName) {
      // Made by "{" or ";" unless a function of that name comes first.
      limit = std::min(text.find_first_of(u"{;", cursor), text.size());
    }
    bool found = false;
    for (std::size_t p = cursor; p < limit; ++p) {
      const std::size_t end = matchToken(text, p, token, t + 1 == tokens.size());
      if (end == npos || (arrayName && (end >= text.size() || text[end] != u'('))) continue;
      if (!onlyPunctuation(text.substr(cursor, p - cursor))) return false;
      spans[t] = {p, end};
      cursor = end;
      found = true;
      break;
    }
    if (!found && !arrayName) return false;
  }
  return onlyPunctuation(text.substr(cursor));
}

// ---- References in the A1 grammar ----

struct ParsedItem {
  std::uint32_t ColumnBegin = 0, ColumnEnd = 0, RowBegin = 0, RowEnd = 0;
  std::int32_t Column = 0, Row = 0;
  bool ColumnFixed = false, RowFixed = false;
};

// One cell, column or row at i: "$A$1", "A", "$3". Advances i.
template <class Char>
std::optional<ParsedItem> parseItem(std::basic_string_view<Char> text, std::size_t& i, std::size_t end) {
  ParsedItem item;
  const bool firstDollar = i < end && text[i] == '$';
  if (firstDollar) ++i;
  const std::size_t letters = i;
  while (i < end && isAlpha(text[i]) && i - letters < 4) ++i;
  const std::size_t lettersEnd = i;
  if (lettersEnd - letters > 3) return std::nullopt;
  bool secondDollar = false;
  if (lettersEnd > letters && i < end && text[i] == '$') {
    secondDollar = true;
    ++i;
  }
  const std::size_t digits = i;
  while (i < end && isDigit(text[i]) && i - digits < 8) ++i;
  const std::size_t digitsEnd = i;
  if (digitsEnd - digits > 7) return std::nullopt;
  if (lettersEnd == letters && digitsEnd == digits) return std::nullopt;
  if (secondDollar && digitsEnd == digits) return std::nullopt;
  if (lettersEnd > letters) {
    std::int32_t column = 0;
    for (std::size_t k = letters; k < lettersEnd; ++k) column = column * 26 + ((text[k] | 0x20) - 'a' + 1);
    if (column > kMaxColumn) return std::nullopt;
    item.ColumnBegin = static_cast<std::uint32_t>(letters);
    item.ColumnEnd = static_cast<std::uint32_t>(lettersEnd);
    item.Column = column;
    item.ColumnFixed = firstDollar;
  }
  if (digitsEnd > digits) {
    if (text[digits] == '0') return std::nullopt;  // no row 0, and no leading zeros
    std::int32_t row = 0;
    for (std::size_t k = digits; k < digitsEnd; ++k) row = row * 10 + (text[k] - '0');
    if (row > kMaxRow) return std::nullopt;
    item.RowBegin = static_cast<std::uint32_t>(digits);
    item.RowEnd = static_cast<std::uint32_t>(digitsEnd);
    item.Row = row;
    item.RowFixed = lettersEnd > letters ? secondDollar : firstDollar;
  }
  return item;
}

// The reference part of an operand spelled in text[begin, end): past the
// last "!" outside quotes and brackets. Empty items when it is no reference.
std::vector<ParsedItem> parseReference(std::u16string_view text, std::size_t begin, std::size_t end) {
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  bool quoted = false;
  int brackets = 0;
  std::size_t local = begin;
  for (std::size_t i = begin; i < end; ++i) {
    const char16_t c = text[i];
    if (quoted) {
      if (c == u'\'') {
        if (i + 1 < end && text[i + 1] == u'\'') ++i;
        else quoted = false;
      }
    } else if (c == u'\'') {
      quoted = true;
    } else if (c == u'[') {
      ++brackets;
    } else if (c == u']') {
      if (--brackets < 0) return {};
    } else if (c == u'!' && brackets == 0) {
      // "Sheet1!A1:Sheet1!B2" is left as written.
      if (local != begin) return {};
      local = i + 1;
    }
  }
  if (quoted || brackets != 0 || local >= end) return {};
  std::vector<ParsedItem> items;
  std::size_t i = local;
  for (;;) {
    auto item = parseItem<char16_t>(text, i, end);
    if (!item) return {};
    items.push_back(*item);
    if (i == end) break;
    if (text[i] != u':' || ++i == end) return {};
  }
  const auto isCell = [](const ParsedItem& p) { return p.ColumnEnd > 0 && p.RowEnd > 0; };
  const auto isColumn = [](const ParsedItem& p) { return p.ColumnEnd > 0 && p.RowEnd == 0; };
  const auto isRow = [](const ParsedItem& p) { return p.ColumnEnd == 0 && p.RowEnd > 0; };
  const bool cells = std::all_of(items.begin(), items.end(), isCell);
  const bool columns = items.size() == 2 && isColumn(items[0]) && isColumn(items[1]);
  const bool rows = items.size() == 2 && isRow(items[0]) && isRow(items[1]);
  if (!cells && !columns && !rows) return {};
  return items;
}

std::size_t prefixAt(std::u16string_view text, std::size_t pos, std::size_t end) {
  for (const auto prefix : kPrefixes) {
    if (pos + prefix.size() <= end && text.substr(pos, prefix.size()) == prefix) return prefix.size();
  }
  return 0;
}

}  // namespace

std::optional<CellPos> ParseCellName(std::string_view name) {
  if (name.find('$') != std::string_view::npos) return std::nullopt;
  std::size_t i = 0;
  const auto item = parseItem(name, i, name.size());
  if (!item || i != name.size() || item->ColumnEnd == 0 || item->RowEnd == 0) return std::nullopt;
  return CellPos{item->Row, item->Column};
}

std::string CellName(CellPos cell) { return columnLetters(cell.Column) + std::to_string(cell.Row); }

std::u16string DecodeEscapes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_') {
      int value = 0;
      bool hex = true;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int digit = hexValue(text[k]);
        hex = hex && digit >= 0;
        value = value * 16 + digit;
      }
      if (hex) {
        out += static_cast<char16_t>(value);
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

FormulaTemplate::FormulaTemplate(std::u16string stored) : FText(std::move(stored)) {
  if (FText.size() < 3 || FText[0] != u'=') return;
  const TExcelFormula formula(FText, u'.');
  std::vector<Span> spans;
  FLocated = locateTokens(FText, formula.Tokens(), spans);
  if (!FLocated) return;
  for (std::size_t t = 0; t < spans.size(); ++t) {
    const Span span = spans[t];
    if (span.Begin == npos) continue;
    const TExcelFormulaToken& token = *formula.Tokens()[t];
    const bool name = token.TokType() == enFunction || (token.TokType() == enOperand && token.TokSubType() == enRange);
    if (!name) continue;
    // Prefixes stand at the start of a function or parameter name.
    std::size_t p = span.Begin;
    while (p < span.End && FText[p] <= u' ') ++p;
    if (p < span.End && FText[p] == u'@') ++p;
    for (std::size_t n; (n = prefixAt(FText, p, span.End)) > 0; p += n) {
      FEdits.push_back({static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(p + n), true, {}});
      FPrefixes = true;
    }
    if (token.TokType() != enOperand) continue;
    const auto parsed = parseReference(FText, span.Begin, span.End);
    if (parsed.empty()) continue;
    Edit edit;
    edit.Begin = parsed.front().ColumnEnd > 0 ? parsed.front().ColumnBegin : parsed.front().RowBegin;
    // The reference starts at its first "$" when there is one.
    if (edit.Begin > 0 && FText[edit.Begin - 1] == u'$') --edit.Begin;
    edit.End = std::max(parsed.back().ColumnEnd, parsed.back().RowEnd);
    for (const ParsedItem& p : parsed) {
      Item item;
      if (p.ColumnEnd > 0) item.Column = {p.ColumnBegin, p.ColumnEnd, p.Column, p.ColumnFixed};
      if (p.RowEnd > 0) item.Row = {p.RowBegin, p.RowEnd, p.Row, p.RowFixed};
      edit.Items.push_back(item);
    }
    FEdits.push_back(std::move(edit));
  }
}

std::u16string FormulaTemplate::Render(std::int32_t rows, std::int32_t columns, bool display) const {
  std::u16string out;
  RenderInto(out, rows, columns, display);
  return out;
}

void FormulaTemplate::RenderInto(std::u16string& out, std::int32_t rows, std::int32_t columns, bool display) const {
  out.clear();
  std::size_t pos = 0;
  for (const Edit& edit : FEdits) {
    if (edit.Prefix) {
      if (!display) continue;
      out.append(FText, pos, edit.Begin - pos);
      pos = edit.End;
      continue;
    }
    // Every moved part must stay inside the sheet, or the reference is gone.
    const auto moved = [](const Coordinate& c, std::int32_t by) { return c.Fixed ? c.Value : c.Value + by; };
    bool inside = true;
    for (const Item& item : edit.Items) {
      if (item.Column.End > 0) {
        const std::int32_t c = moved(item.Column, columns);
        inside = inside && c >= 1 && c <= kMaxColumn;
      }
      if (item.Row.End > 0) {
        const std::int32_t r = moved(item.Row, rows);
        inside = inside && r >= 1 && r <= kMaxRow;
      }
    }
    out.append(FText, pos, edit.Begin - pos);
    pos = edit.Begin;
    if (!inside) {
      out += u"#REF!";
      pos = edit.End;
      continue;
    }
    for (const Item& item : edit.Items) {
      for (const auto& [coordinate, by, row] :
           {std::tuple{item.Column, columns, false}, std::tuple{item.Row, rows, true}}) {
        if (coordinate.End == 0 || coordinate.Fixed || by == 0) continue;
        out.append(FText, pos, coordinate.Begin - pos);
        const std::int32_t value = coordinate.Value + by;
        const std::string digits = row ? std::to_string(value) : columnLetters(value);
        out.append(digits.begin(), digits.end());
        pos = coordinate.End;
      }
    }
    out.append(FText, pos, edit.End - pos);
    pos = edit.End;
  }
  out.append(FText, pos);
}

std::u16string DisplayText(const std::u16string& stored) {
  if (stored.find(u"_xl") == npos) return stored;
  return FormulaTemplate(stored).Render(0, 0, true);
}

}  // namespace ftok::workbook::detail
