/*
 * Builds output text by appending to a string the caller owns; what the string held before a call
 * stays as it was. The escaping functions share one pattern: note the current end, append the
 * input as UTF-8, then let a single helper rewrite that tail if it holds something to escape. The
 * TSV variants differ from the visible ones only in a flag that doubles backslashes. Input that
 * may not be valid UTF-8 takes a separate path, which checks each sequence before copying it.
 */
#include "Text.h"

#include <algorithm>
#include <charconv>

#include <ftok/Utf.h>

namespace ftok::cli {

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as below 0x20.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Escapes what out holds from at on. A plain loop finds the first character
// to escape: most fields have none and are left as they are.
void escapeFrom(std::string& out, std::size_t at, bool backslash) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto special = [backslash](char c) { return isControl(c) || (backslash && c == '\\'); };
  if (std::none_of(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), special)) return;
  // The tail is copied because its escaped form is longer and is written over the same place.
  const std::string raw = out.substr(at);
  out.resize(at);
  for (const char c : raw) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // Even with backslash false this case is reached, when the text also holds a control
      // character; the backslash then goes back single.
      case '\\': out += backslash ? "\\\\" : "\\"; break;
      default:
        if (isControl(c)) {
          out += "\\x";
          // High digit first: 0x1B becomes \x1B.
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
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. to_chars
  // writes no terminating zero; result.ptr marks the end.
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

void AppendVisibleBytes(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto hex = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      AppendVisible(out, bytes.substr(i, 1));
      ++i;
      continue;
    }
    // The length of a well-formed sequence starting here, 0 if there is none.
    const std::size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    // The lead byte limits the second byte: after E0 or F0 a low one would be an overlong form,
    // after ED a high one a surrogate, and after F4 a high one would pass U+10FFFF.
    if (valid && length > 2) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      valid = !(b == 0xE0 && second < 0xA0) && !(b == 0xED && second >= 0xA0) && !(b == 0xF0 && second < 0x90) &&
              !(b == 0xF4 && second >= 0x90);
    }
    if (!valid) {
      // Only the lead byte is used up, so what follows is judged afresh: E2 41 gives \xE2 and then
      // A.
      hex(b);
      ++i;
    } else if (b == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
      hex(static_cast<unsigned char>(bytes[i + 1]));  // the C1 control's code
      i += 2;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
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
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so é, two bytes long,
  // counts as one.
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace ftok::cli
