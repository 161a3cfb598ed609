#include "JsonString.h"

#include <ftok/Utf.h>

namespace ftok::cli {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool fail(std::string* error, std::string_view what, std::size_t at) {
  if (error) {
    *error = "invalid JSON string: ";
    *error += what;
    *error += " at byte ";
    *error += std::to_string(at + 1);
  }
  return false;
}

const char kHex[] = "0123456789abcdef";

void appendUnitEscape(std::string& out, char16_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The escapes JSON requires, in their short form where one exists. Returns
// false for a character that goes out as it is.
bool appendEscape(std::string& out, char16_t c) {
  switch (c) {
    case u'"': out += "\\\""; return true;
    case u'\\': out += "\\\\"; return true;
    case u'\b': out += "\\b"; return true;
    case u'\f': out += "\\f"; return true;
    case u'\n': out += "\\n"; return true;
    case u'\r': out += "\\r"; return true;
    case u'\t': out += "\\t"; return true;
    default:
      if (c < 0x20) {
        appendUnitEscape(out, c);
        return true;
      }
      return false;
  }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::optional<std::u16string> DecodeJsonStringLiteral(std::string_view text, std::string* error) {
  std::size_t i = 0;
  while (i < text.size() && isJsonSpace(text[i])) ++i;
  if (i == text.size() || text[i] != '"') {
    fail(error, "expected '\"'", i);
    return std::nullopt;
  }
  ++i;
  std::u16string out;
  out.reserve(text.size());
  for (;;) {
    if (i == text.size()) {
      fail(error, "missing closing '\"'", i);
      return std::nullopt;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      ++i;
      break;
    }
    if (c < 0x20) {
      fail(error, "unescaped control character", i);
      return std::nullopt;
    }
    if (c >= 0x80) {
      // A run of non-ASCII bytes ends where valid UTF-8 has a character
      // boundary, so the run can be checked on its own.
      std::size_t end = i;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      const auto run = ftok::FromUtf8(text.substr(i, end - i));
      if (!run) {
        fail(error, "invalid UTF-8", i);
        return std::nullopt;
      }
      out += *run;
      i = end;
      continue;
    }
    if (c != '\\') {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    if (i + 1 == text.size()) {
      fail(error, "unfinished escape", i);
      return std::nullopt;
    }
    switch (text[i + 1]) {
      case '"': out += u'"'; break;
      case '\\': out += u'\\'; break;
      case '/': out += u'/'; break;
      case 'b': out += u'\b'; break;
      case 'f': out += u'\f'; break;
      case 'n': out += u'\n'; break;
      case 'r': out += u'\r'; break;
      case 't': out += u'\t'; break;
      case 'u': {
        unsigned unit = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          const int digit = k < text.size() ? hexValue(text[k]) : -1;
          if (digit < 0) {
            fail(error, "\\u needs four hex digits", i);
            return std::nullopt;
          }
          unit = unit * 16 + static_cast<unsigned>(digit);
        }
        out += static_cast<char16_t>(unit);
        i += 4;
        break;
      }
      default:
        fail(error, "unknown escape", i);
        return std::nullopt;
    }
    i += 2;
  }
  while (i < text.size() && isJsonSpace(text[i])) ++i;
  if (i != text.size()) {
    fail(error, "text after the string", i);
    return std::nullopt;
  }
  return out;
}

void AppendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain ASCII, most of any formula, goes out a run at a time.
    std::size_t end = i;
    while (end < text.size() && text[end] >= 0x20 && text[end] < 0x80 && text[end] != u'"' && text[end] != u'\\') {
      ++end;
    }
    if (end > i) {
      const std::size_t at = out.size();
      out.resize(at + (end - i));
      for (std::size_t k = i; k < end; ++k) out[at + (k - i)] = static_cast<char>(text[k]);
      i = end - 1;
      continue;
    }
    const char16_t c = text[i];
    if (c < 0x80) {
      if (!appendEscape(out, c)) out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) {
      const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      ++i;
    } else if (isHigh(c) || isLow(c)) {
      appendUnitEscape(out, c);
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out += '"';
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (!appendEscape(out, static_cast<unsigned char>(c))) out += c;
  }
  out += '"';
}

}  // namespace ftok::cli
