#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ftok::cli {

// The writer of JSON strings is the record writer's: ftok::output::AppendJsonString
// in <ftok/JsonRecord.h>.

/// Parses Text as exactly one JSON string literal, optionally surrounded by
/// JSON whitespace, into UTF-16. \uXXXX escapes give their code unit as is, so
/// a lone surrogate survives. Returns nullopt and sets *Error (when given) to
/// a message with the 1-based byte position when Text is not such a literal.
std::optional<std::u16string> DecodeJsonStringLiteral(std::string_view Text, std::string* Error);

}  // namespace ftok::cli
