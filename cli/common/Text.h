#pragma once
// Text as the table and TSV writers put it out: numbers, UTF-16 made UTF-8,
// and control characters escaped so that no field or heading can be split
// or send a terminal an escape sequence, whatever a workbook holds.

#include <cstddef>
#include <string>
#include <string_view>

namespace ftok::cli {

void AppendNumber(std::string& Out, std::size_t N);

/// Text whose units are all below 0x80, such as the display names of types.
void AppendAscii(std::string& Out, std::u16string_view Ascii);

/// For people: control characters (U+0000 to U+001F and U+007F) made visible
/// as \t, \n, \r or \xHH; backslashes, common in the paths of external
/// references, stay as they are.
void AppendVisible(std::string& Out, std::string_view Utf8);
void AppendVisible(std::string& Out, std::u16string_view Text);

/// For bytes from outside, such as a file name: as AppendVisible, and each
/// byte that is no part of valid UTF-8, and each C1 control (U+0080 to
/// U+009F, which some terminals take as the start of an escape sequence),
/// made visible as \xHH.
void AppendVisibleBytes(std::string& Out, std::string_view Bytes);

/// For machines: as AppendVisible, and a backslash doubled, so every field
/// unescapes exactly.
void AppendTsvField(std::string& Out, std::string_view Utf8);
void AppendTsvField(std::string& Out, std::u16string_view Text);

/// Characters, not bytes, so that non-ASCII text keeps columns aligned.
std::size_t DisplayWidth(std::string_view Utf8);

}  // namespace ftok::cli
