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

}  // namespace ftok::cli
