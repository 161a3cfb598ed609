#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <ftok/Export.h>

namespace ftok {

/// UTF-16 to UTF-8. A lone surrogate has no UTF-8 form and becomes U+FFFD.
FTOK_EXPORT std::string ToUtf8(std::u16string_view text);
/// UTF-8 to UTF-16; nullopt when text is not valid UTF-8 (overlong forms,
/// encoded surrogates and code points above U+10FFFF are invalid).
FTOK_EXPORT std::optional<std::u16string> FromUtf8(std::string_view text);

}  // namespace ftok
