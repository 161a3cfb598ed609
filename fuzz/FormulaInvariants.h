#pragma once
// What must hold for every formula text, however malformed. Both fuzz targets
// run CheckFormula on each text they make; a broken invariant prints the
// formula and aborts, which libFuzzer and the replay runner report as a crash.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/ExcelFormula.h>
#include <ftok/Utf.h>

namespace ftok::fuzz {

[[noreturn]] inline void Fail(const char* what, std::u16string_view formula) {
  std::string units;
  for (const char16_t c : formula.substr(0, 200)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " %04X", static_cast<unsigned>(c));
    units += hex;
  }
  std::fprintf(stderr, "invariant broken: %s\nformula (UTF-8, lone surrogates as U+FFFD): %s\nunits:%s%s\n", what,
               ToUtf8(formula).c_str(), units.c_str(), formula.size() > 200 ? " ..." : "");
  std::abort();
}

inline void Check(bool ok, const char* what, std::u16string_view formula) {
  if (!ok) Fail(what, formula);
}

// Constructs the formula with the given separator, or with the locale's when
// none is given, keeping spans when asked. The empty text must throw
// std::invalid_argument("formula"), and nothing else may throw anything.
inline std::optional<TExcelFormula> Parse(std::u16string_view text, std::optional<char16_t> separator,
                                          TExcelFormulaSpans spans = TExcelFormulaSpans::Skip) {
  try {
    std::optional<TExcelFormula> formula;
    if (spans == TExcelFormulaSpans::Keep) formula.emplace(text, separator, spans);
    else if (separator) formula.emplace(text, *separator);
    else formula.emplace(text);
    Check(!text.empty(), "the empty text gave a formula instead of throwing", text);
    return formula;
  } catch (const std::invalid_argument& e) {
    Check(text.empty(), "std::invalid_argument for a text that is not empty", text);
    Check(std::string_view(e.what()) == "formula", "the exception's message is not \"formula\"", text);
    return std::nullopt;
  } catch (...) {
    Fail("an exception other than std::invalid_argument", text);
  }
}

inline bool IsStart(const TExcelFormulaToken& t) {
  return (t.TokType() == enFunction || t.TokType() == enSubexpression) && t.TokSubType() == enStart;
}
inline bool IsStop(const TExcelFormulaToken& t) {
  return (t.TokType() == enFunction || t.TokType() == enSubexpression) && t.TokSubType() == enStop;
}
inline bool ClosesValue(const TExcelFormulaToken& t) {
  return IsStop(t) || t.TokType() == enOperatorPostfix || t.TokType() == enOperand;
}

inline std::u16string UpperAscii(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

template <std::size_t N>
bool OneOf(std::u16string_view text, const std::u16string_view (&choices)[N]) {
  for (const auto choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

// A number may hold blanks, signs, digits, an exponent letter and the
// separator (either, since "," is read as "." after the points are removed,
// and the separator itself may be any unit); everything after a U+0000 is
// ignored by the number test, so only the part before it is checked.
inline bool LooksNumeric(std::u16string_view text, char16_t separator) {
  for (const char16_t c : text) {
    if (c == u'\0') break;
    const bool ok = c == u' ' || c == u'+' || c == u'-' || (c >= u'0' && c <= u'9') || c == u'E' || c == u'e' ||
                    c == u'.' || c == u',' || c == separator;
    if (!ok) return false;
  }
  return true;
}

// The (type, subtype, text) combinations a final list can hold:
// - Operands: text constants (Text, any text, even empty) and error literals
//   (Error, one of the seven literals in any ASCII case) come from the
//   scanner; every other operand leaves the scanner without a subtype and the
//   classification gives each one Number, Logical or Range, so none ends with
//   Nothing. Flushed operands are never empty.
// - Functions and subexpressions: Start or Stop. Stops and subexpression
//   starts carry no text; a function start may end up empty ("@(").
// - Argument separators: "," with no subtype. Prefix operators: only the
//   minus, with no subtype. Postfix operators: only "%", with no subtype.
// - Infix operators all get a subtype: Math for + - * / ^, Logical for the
//   comparisons, Concatenation for &, Union for a "," inside parentheses and
//   Intersection, with empty text, for blanks between two values.
// - Unknown: the text before a quote, "#" or "{", never empty, no subtype.
// - Noop and Whitespace never reach the final list, nor any other byte.
inline bool FitsFinalList(const TExcelFormulaToken& t, char16_t separator) {
  static constexpr std::u16string_view kMath[] = {u"+", u"-", u"*", u"/", u"^"};
  static constexpr std::u16string_view kComparisons[] = {u"=", u"<", u">", u">=", u"<=", u"<>"};
  static constexpr std::u16string_view kBooleans[] = {u"TRUE", u"FALSE"};
  const std::u16string_view v = t.TokValue();
  const TExcelFormulaTokenSubtype s = t.TokSubType();
  switch (t.TokType()) {
    case enOperand:
      switch (s) {
        case enText: return true;
        case enError: {
          const std::u16string upper = UpperAscii(v);
          for (const auto literal : TExcelFormula::ErrorValues) {
            if (upper == literal) return true;
          }
          return false;
        }
        case enNumber: return !v.empty() && LooksNumeric(v, separator);
        case enLogical: return OneOf(UpperAscii(v), kBooleans);
        case enRange: return !v.empty();
        default: return false;
      }
    case enFunction: return s == enStart || (s == enStop && v.empty());
    case enSubexpression: return (s == enStart || s == enStop) && v.empty();
    case enArgument: return s == enNothing && v == u",";
    case enOperatorPrefix: return s == enNothing && v == u"-";
    case enOperatorInfix:
      switch (s) {
        case enMath: return OneOf(v, kMath);
        case enLogical: return OneOf(v, kComparisons);
        case enConcatenation: return v == u"&";
        case enUnion: return v == u",";
        case enIntersection: return v.empty();
        default: return false;
      }
    case enOperatorPostfix: return s == enNothing && v == u"%";
    case enUnknown: return s == enNothing && !v.empty();
    default: return false;
  }
}

// A token's source with its quoting undone: a leading quote or apostrophe
// goes, a doubled one inside stands for one, and the one that closes goes
// too. Whatever follows the closing one (as in 'Sheet 1'!A1) stays.
inline std::u16string Unquoted(std::u16string_view source) {
  if (source.empty() || (source[0] != u'"' && source[0] != u'\'')) return std::u16string(source);
  const char16_t quote = source[0];
  std::u16string text;
  std::size_t i = 1;
  while (i < source.size()) {
    if (source[i] != quote) {
      text += source[i++];
    } else if (i + 1 < source.size() && source[i + 1] == quote) {
      text += quote;
      i += 2;
    } else {
      ++i;
      break;
    }
  }
  text += source.substr(i);
  return text;
}

// Whether a token's text is what its source says, the passes' changes
// undone: a function name loses a leading "@" and keeps at most 999 units;
// "{" and ";" make the array's start tokens, separators and stops.
inline bool SourceFits(const TExcelFormulaToken& t, std::u16string_view source) {
  const std::u16string_view v = t.TokValue();
  const bool isBlanks = !source.empty() && source.find_first_not_of(u' ') == std::u16string_view::npos;
  switch (t.TokType()) {
    case enOperand:
    case enUnknown: return Unquoted(source) == v;
    case enFunction:
      if (t.TokSubType() == enStop) return source == u")" || source == u"}" || source == u";";
      if (source == u"{") return v == u"ARRAY" || v == u"ARRAYROW";
      if (source == u";") return v == u"ARRAYROW";
      if (source.empty() || source.back() != u'(') return false;
      {
        const std::u16string name = Unquoted(source.substr(0, source.size() - 1));
        return (!name.empty() && name[0] == u'@' ? std::u16string_view(name).substr(1, 999) : name) == v;
      }
    case enSubexpression:
      return t.TokSubType() == enStop ? source == u")" || source == u"}" || source == u";" : source == u"(";
    case enArgument: return source == u"," || source == u";";
    case enOperatorInfix:
      if (t.TokSubType() == enIntersection) return isBlanks;
      return source == v;
    case enOperatorPrefix:
    case enOperatorPostfix: return source == v;
    default: return false;
  }
}

// Each token's span lies inside the trimmed text, and they never go
// backwards: the tokens of one character share its span, others do not
// overlap. The source of each token fits its text.
inline void CheckSpans(const TExcelFormula& formula, std::u16string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && text[first] <= u' ') ++first;
  while (last > first && text[last - 1] <= u' ') --last;
  std::optional<TExcelFormulaTokenSpan> previous;
  for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
    const auto span = formula.GetTokenSpan(i);
    Check(span.has_value(), "a token of the parse without a span", text);
    Check(first < span->Start && span->Start < span->End && span->End <= last, "a span outside the text", text);
    if (previous) {
      Check(*span == *previous || span->Start >= previous->End, "a span that goes backwards", text);
    }
    Check(SourceFits(*formula.GetToken(i), text.substr(span->Start, span->End - span->Start)),
          "a token whose source does not give its text", text);
    previous = span;
  }
  Check(!formula.GetTokenSpan(formula.GetCount()).has_value(), "a span past the last token", text);
}

inline std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  return text;
}

// The checks on one token list that need no second parse.
inline void CheckList(const TExcelFormula& formula, std::u16string_view text, char16_t separator) {
  const std::ptrdiff_t count = formula.GetCount();
  const auto& tokens = formula.Tokens();
  Check(count >= 0 && static_cast<std::size_t>(count) == tokens.size(), "GetCount and Tokens disagree", text);
  Check(formula.GetToken(-1) == nullptr, "GetToken(-1) is not null", text);
  Check(formula.GetToken(count) == nullptr, "GetToken(GetCount()) is not null", text);

  const std::u16string_view trimmed = Trimmed(text);
  if (trimmed.size() <= 2 || trimmed[0] != u'=') {
    Check(count == 0, "tokens from a text that is too short or lacks the leading \"=\"", text);
    return;
  }
  // No character yields more than three tokens (";" gives a stop, "," and a
  // new row), and blanks yield at most one intersection per run.
  Check(static_cast<std::size_t>(count) <= 3 * trimmed.size(), "more tokens than the text can make", text);

  std::vector<TExcelFormulaTokenType> open;  // the groups open at each point
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const TExcelFormulaToken* t = formula.GetToken(i);
    Check(t != nullptr, "null entry in the final list", text);
    Check(t == tokens[static_cast<std::size_t>(i)].get(), "GetToken and Tokens disagree", text);
    Check(FitsFinalList(*t, separator), "a token type, subtype and text that no pass produces", text);
    const TExcelFormulaToken* previous = i > 0 ? formula.GetToken(i - 1) : nullptr;
    const TExcelFormulaToken* next = formula.GetToken(i + 1);

    // Every stop closes the innermost open group, and is of its type.
    if (IsStart(*t)) open.push_back(t->TokType());
    if (IsStop(*t)) {
      Check(!open.empty(), "a stop token with no group open", text);
      Check(open.back() == t->TokType(), "a stop token of another type than its group", text);
      open.pop_back();
    }
    // "," is an argument inside a function or array and a union inside
    // parentheses; ";" also makes an argument, right before its new row.
    if (t->TokType() == enArgument) {
      const bool inFunction = !open.empty() && open.back() == enFunction;
      const bool beforeRow = next && IsStart(*next) && next->TokType() == enFunction && next->TokValue() == u"ARRAYROW";
      Check(inFunction || beforeRow, "an argument separator outside a function", text);
    }
    if (t->TokType() == enOperatorInfix && t->TokSubType() == enUnion) {
      Check(!open.empty() && open.back() == enSubexpression, "a union outside parentheses", text);
    }
    // Blanks become an intersection only between the end of one value and
    // the start of the next, and the passes never drop either of those.
    if (t->TokSubType() == enIntersection) {
      Check(previous && (previous->TokType() == enOperand || IsStop(*previous)),
            "an intersection after something that ends no value", text);
      Check(next && (next->TokType() == enOperand || IsStart(*next)),
            "an intersection before something that starts no value", text);
    }
    // A sign is infix after a value and prefix elsewhere (a dropped plus
    // between them never closes a value either).
    if (t->TokType() == enOperatorPrefix) {
      Check(!previous || !ClosesValue(*previous), "a prefix minus after a value", text);
    }
    if (t->TokType() == enOperatorInfix && (t->TokValue() == u"-" || t->TokValue() == u"+")) {
      Check(previous && ClosesValue(*previous), "an infix sign that follows no value", text);
    }
  }
}

enum class Compare { Exact, IgnoreNumberTest };

inline void CheckSame(const TExcelFormula& a, const TExcelFormula& b, Compare how, const char* what,
                      std::u16string_view text) {
  Check(a.GetCount() == b.GetCount(), what, text);
  for (std::ptrdiff_t i = 0; i < a.GetCount(); ++i) {
    const TExcelFormulaToken& x = *a.GetToken(i);
    const TExcelFormulaToken& y = *b.GetToken(i);
    Check(x.TokValue() == y.TokValue() && x.TokType() == y.TokType(), what, text);
    if (x.TokSubType() == y.TokSubType()) continue;
    // The decimal separator only decides which operands are numbers; an
    // operand that is not a number may still be a logical value.
    const auto classed = [](TExcelFormulaTokenSubtype s) { return s == enNumber || s == enLogical || s == enRange; };
    Check(how == Compare::IgnoreNumberTest && x.TokType() == enOperand && classed(x.TokSubType()) &&
              classed(y.TokSubType()),
          what, text);
  }
}

// Everything that must hold for one text read with one decimal separator.
inline void CheckFormula(std::u16string_view text, char16_t separator) {
  const auto formula = Parse(text, separator, TExcelFormulaSpans::Keep);
  if (!formula) return;  // the empty text, checked by Parse
  CheckList(*formula, text, separator);
  CheckSpans(*formula, text);

  // Keeping spans changes nothing else, and spans are kept only when asked.
  const auto again = Parse(text, separator);
  CheckSame(*formula, *again, Compare::Exact, "the same text gave two different lists", text);
  Check(!again->GetTokenSpan(0), "a span that was not asked for", text);

  // Characters up to U+0020 around the text are trimmed away.
  std::u16string padded = u" \t\r\n";
  padded += u'\0';
  padded += text;
  padded += u"\x1f \n";
  const auto wrapped = Parse(padded, separator, TExcelFormulaSpans::Keep);
  CheckSame(*formula, *wrapped, Compare::Exact, "blanks and controls around the text changed the list", text);
  for (std::ptrdiff_t i = 0; i < formula->GetCount(); ++i) {
    const auto span = formula->GetTokenSpan(i);
    const auto shifted = wrapped->GetTokenSpan(i);
    Check(shifted && shifted->Start == span->Start + 5 && shifted->End == span->End + 5,
          "spans do not count the units trimmed off the front", text);
  }

  // The other separator changes at most the class of plain operands.
  const char16_t other = separator == u'.' ? u',' : u'.';
  const auto otherFormula = Parse(text, other);
  CheckList(*otherFormula, text, other);
  CheckSame(*formula, *otherFormula, Compare::IgnoreNumberTest, "the separator changed more than numbers", text);

  // The targets never set a locale, so the locale's separator is the C
  // locale's ".".
  if (separator == u'.' && std::string_view(std::localeconv()->decimal_point) == ".") {
    const auto fromLocale = Parse(text, std::nullopt);
    CheckSame(*formula, *fromLocale, Compare::Exact, "the locale's \".\" and an explicit \".\" disagree", text);
  }
}

}  // namespace ftok::fuzz
