#include "LineInput.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "JsonString.h"
#include <ftok/Utf.h>

namespace ftok::cli {

std::optional<std::u16string> DecodeFormulaLine(std::string_view line, InputFormat format,
                                                std::string* error) {
  if (format == InputFormat::Json) return DecodeJsonStringLiteral(line, error);
  auto text = ftok::FromUtf8(line);
  if (!text && error) *error = "not valid UTF-8";
  return text;
}

LineReader::LineReader(int fd, std::function<void()> beforeRead, std::size_t chunkSize)
    : FFd(fd), FBeforeRead(std::move(beforeRead)), FChunkSize(chunkSize), FBuffer(chunkSize) {}

bool LineReader::Next(std::string_view& line) {
  for (;;) {
    const char* data = FBuffer.data();
    if (const void* lf = std::memchr(data + FScan, '\n', FEnd - FScan)) {
      const std::size_t at = static_cast<const char*>(lf) - data;
      std::size_t end = at;
      if (end > FBegin && data[end - 1] == '\r') --end;
      line = std::string_view(data + FBegin, end - FBegin);
      FBegin = FScan = at + 1;
      return true;
    }
    FScan = FEnd;
    if (FEof) {
      if (FBegin == FEnd) return false;
      line = std::string_view(data + FBegin, FEnd - FBegin);
      FBegin = FEnd;
      return true;
    }
    // Keep the unfinished line at the front and make room for one more read.
    std::memmove(FBuffer.data(), data + FBegin, FEnd - FBegin);
    FEnd -= FBegin;
    FScan -= FBegin;
    FBegin = 0;
    if (FBuffer.size() - FEnd < FChunkSize) FBuffer.resize(FEnd + FChunkSize);
    // Plain read(2) rather than fread: fread on a pipe waits to fill the whole
    // request, which would hold back the output of lines already here.
    if (FBeforeRead) FBeforeRead();
    ssize_t n;
    do {
      n = ::read(FFd, FBuffer.data() + FEnd, FBuffer.size() - FEnd);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      FError = errno;
      FEof = true;
    } else if (n == 0) {
      FEof = true;
    } else {
      FEnd += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace ftok::cli
