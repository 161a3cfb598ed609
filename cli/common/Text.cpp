#include "Text.h"

#include <algorithm>
#include <charconv>

#include <ftok/Utf.h>

namespace ftok::cli {

namespace {

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Escapes what out holds from at on. A plain loop finds the first character
// to escape: most fields have none and are left as they are.
void escapeFrom(std::string& out, std::size_t at, bool backslash) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto special = [backslash](char c) { return isControl(c) || (backslash && c == '\\'); };
  if (std::none_of(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), special)) return;
  const std::string raw = out.substr(at);
  out.resize(at);
  for (const char c : raw) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += backslash ? "\\\\" : "\\"; break;
      default:
        if (isControl(c)) {
          out += "\\x";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

void AppendNumber(std::string& out, std::size_t n) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
}

void AppendAscii(std::string& out, std::u16string_view ascii) {
  const std::size_t at = out.size();
  out.resize(at + ascii.size());
  std::transform(ascii.begin(), ascii.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                 [](char16_t c) { return static_cast<char>(c); });
}

void AppendVisible(std::string& out, std::string_view utf8) {
  const std::size_t at = out.size();
  out += utf8;
  escapeFrom(out, at, false);
}

void AppendVisible(std::string& out, std::u16string_view text) {
  const std::size_t at = out.size();
  ftok::AppendUtf8(out, text);
  escapeFrom(out, at, false);
}

void AppendTsvField(std::string& out, std::string_view utf8) {
  const std::size_t at = out.size();
  out += utf8;
  escapeFrom(out, at, true);
}

void AppendTsvField(std::string& out, std::u16string_view text) {
  const std::size_t at = out.size();
  ftok::AppendUtf8(out, text);
  escapeFrom(out, at, true);
}

std::size_t DisplayWidth(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace ftok::cli
