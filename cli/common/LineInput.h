#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ftok::cli {

/// How one input line (or argument) spells a formula.
enum class InputFormat {
  Text,  ///< UTF-8 text, taken as it is.
  Json,  ///< One JSON string literal, for line breaks, NUL and lone surrogates.
};

/// Decodes one line into the formula's UTF-16 text. Returns nullopt and sets
/// *Error (when given) to a short message when the line is not valid UTF-8 or
/// not a valid JSON string literal.
std::optional<std::u16string> DecodeFormulaLine(std::string_view Line, InputFormat Format,
                                                std::string* Error);

/// Splits the bytes of a file descriptor into lines. It holds the current line
/// and at most one read's worth beyond it, so memory follows the longest line,
/// not the length of the input.
class LineReader {
 public:
  /// BeforeRead runs each time the reader is about to read more input, which
  /// may block: the caller flushes its output there, so the output for every
  /// line it has been given leaves before the program waits for the next.
  LineReader(int Fd, std::function<void()> BeforeRead, std::size_t ChunkSize = 64 * 1024);

  /// Sets Line to the next line without its LF or CRLF ending; the view stays
  /// valid until the next call. A last line without an ending counts; the end
  /// of the input after a final LF does not start another line. Returns false
  /// at the end of the input or after a read error.
  bool Next(std::string_view& Line);

  /// The errno of a failed read, or 0.
  int Error() const noexcept { return FError; }

 private:
  int FFd;
  std::function<void()> FBeforeRead;
  std::size_t FChunkSize;
  std::vector<char> FBuffer;
  std::size_t FBegin = 0;  // start of the current line
  std::size_t FScan = 0;   // where the search for LF resumes
  std::size_t FEnd = 0;    // end of the bytes read so far
  bool FEof = false;
  int FError = 0;
};

}  // namespace ftok::cli
