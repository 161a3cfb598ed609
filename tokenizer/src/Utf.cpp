#include <ftok/Utf.h>

namespace ftok {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool isScalar(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// cp is a scalar value.
void putUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// cp is a scalar value.
void putUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
}

bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool isAscii(char16_t c) { return c < 0x80; }

// The ASCII run of text from at on, narrowed or widened onto out at once:
// most text is ASCII. Returns where the run ends.
template <class Out, class Text>
std::size_t appendAscii(Out& out, Text text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && isAscii(text[end])) ++end;
  const std::size_t size = out.size();
  out.resize(size + (end - at));
  for (std::size_t i = at; i < end; ++i) out[size + (i - at)] = static_cast<typename Out::value_type>(text[i]);
  return end;
}

// The length of the valid UTF-8 sequence at text[at], with its code point in
// cp; 0 when the bytes there are not one.
std::size_t decode(std::string_view text, std::size_t at, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t extra;
  char32_t least;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  return cp >= least && isScalar(cp) ? extra + 1 : 0;
}

}  // namespace

void AppendUtf8(std::string& out, std::u16string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t at = 0;
  while ((at = appendAscii(out, text, at)) < text.size()) {
    const char32_t cp = NextCodePoint(text, at);
    putUtf8(out, isScalar(cp) ? cp : kReplacement);
  }
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

bool AppendUtf16(std::u16string& out, std::string_view text) {
  const std::size_t size = out.size();
  out.reserve(size + text.size());
  std::size_t at = 0;
  while ((at = appendAscii(out, text, at)) < text.size()) {
    char32_t cp;
    const std::size_t length = decode(text, at, cp);
    if (length == 0) {
      out.resize(size);
      return false;
    }
    putUtf16(out, cp);
    at += length;
  }
  return true;
}

std::optional<std::u16string> FromUtf8(std::string_view text) {
  std::u16string out;
  if (!AppendUtf16(out, text)) return std::nullopt;
  return out;
}

void AppendUtf16Replacing(std::u16string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t at = 0;
  while ((at = appendAscii(out, text, at)) < text.size()) {
    char32_t cp;
    const std::size_t length = decode(text, at, cp);
    putUtf16(out, length != 0 ? cp : kReplacement);
    at += length != 0 ? length : 1;
  }
}

void AppendUtf16Trusted(std::u16string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t at = 0;
  while ((at = appendAscii(out, text, at)) < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    if (text.size() - at <= extra) break;
    char32_t cp = lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    putUtf16(out, isScalar(cp) ? cp : kReplacement);
    at += extra + 1;
  }
}

void AppendUtf8(std::string& out, char32_t codePoint) { putUtf8(out, isScalar(codePoint) ? codePoint : kReplacement); }

void AppendUtf16(std::u16string& out, char32_t codePoint) {
  putUtf16(out, isScalar(codePoint) ? codePoint : kReplacement);
}

char32_t NextCodePoint(std::u16string_view text, std::size_t& at) {
  if (at >= text.size()) return kReplacement;
  const char32_t unit = text[at++];
  if (isHigh(unit) && at < text.size() && isLow(text[at])) return 0x10000 + ((unit - 0xD800) << 10) + (text[at++] - 0xDC00);
  return unit;
}

}  // namespace ftok
