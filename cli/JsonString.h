#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ftok::cli {

/// Parses Text as exactly one JSON string literal, optionally surrounded by
/// JSON whitespace, into UTF-16. \uXXXX escapes give their code unit as is, so
/// a lone surrogate survives. Returns nullopt and sets *Error (when given) to
/// a message with the 1-based byte position when Text is not such a literal.
std::optional<std::u16string> DecodeJsonStringLiteral(std::string_view Text, std::string* Error);

/// Appends Text to Out as a JSON string literal, quotes included. Every UTF-16
/// unit round-trips: paired surrogates become UTF-8, lone ones \u escapes.
void AppendJsonString(std::string& Out, std::u16string_view Text);

/// Appends Text, which is valid UTF-8, to Out as a JSON string literal.
void AppendJsonString(std::string& Out, std::string_view Text);

}  // namespace ftok::cli
