#pragma once
// The project's one conversion between UTF-8 and UTF-16 (and code points).
// The Append functions add to the end of a caller's buffer, so a caller that
// converts text after text reuses one buffer's memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <ftok/Export.h>

namespace ftok {

// ---- UTF-16 to UTF-8 ---------------------------------------------------------

/// Appends text as UTF-8. A lone surrogate has no UTF-8 form and becomes
/// U+FFFD.
FTOK_EXPORT void AppendUtf8(std::string& out, std::u16string_view text);
/// The same, as a new string.
FTOK_EXPORT std::string ToUtf8(std::u16string_view text);

// ---- UTF-8 to UTF-16 ---------------------------------------------------------

/// Checking: appends text and returns true when it is valid UTF-8; returns
/// false and leaves out as it was otherwise. Overlong forms, encoded
/// surrogates, code points above U+10FFFF and cut sequences are invalid.
FTOK_EXPORT bool AppendUtf16(std::u16string& out, std::string_view text);
/// The same, as a new string; nullopt when text is not valid UTF-8.
FTOK_EXPORT std::optional<std::u16string> FromUtf8(std::string_view text);
/// Replacing: appends text with every byte that does not belong to a valid
/// sequence made U+FFFD, for bytes from outside such as file names.
FTOK_EXPORT void AppendUtf16Replacing(std::u16string& out, std::string_view text);
/// Trusting: appends text that is known to be valid UTF-8 (an XML parser
/// checked it, say) without checking it again. Any other text still gives a
/// defined result, read within its bounds: each lead byte takes the
/// continuation bytes its form calls for, whatever they are, and a sequence
/// cut by the end is dropped.
FTOK_EXPORT void AppendUtf16Trusted(std::u16string& out, std::string_view text);

// ---- Code points -------------------------------------------------------------

/// Appends one code point, at most U+10FFFF and not a surrogate, as UTF-8 or
/// as UTF-16 (a pair above U+FFFF). Anything else becomes U+FFFD.
FTOK_EXPORT void AppendUtf8(std::string& out, char32_t codePoint);
FTOK_EXPORT void AppendUtf16(std::u16string& out, char32_t codePoint);
/// The code point that starts at text[at], and moves at past it: a surrogate
/// pair gives the code point it encodes, a lone surrogate itself (for the
/// caller to replace or escape). At or past the end: U+FFFD, at unmoved.
FTOK_EXPORT char32_t NextCodePoint(std::u16string_view text, std::size_t& at);

}  // namespace ftok
