// Fuzz target: arbitrary bytes as the command-line tool's standard input.
//
// Input: the first byte is a set of switches, the rest is the input stream.
//   bit 0     lines are JSON string literals (else UTF-8 text)
//   bits 1-2  output: 0 table, 1 TSV, 2 and 3 JSON Lines
//   bit 3     decimal separator "," (else ".")
//   bits 4-7  the reader's chunk size less one, 1 to 16 bytes, so that lines
//             straddle many reads and the buffer moves and grows
// The stream goes through a memory file into the line reader, each line is
// decoded, tokenized and written as the tool would, and the pieces are
// checked against each other on the way.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "FormulaInvariants.h"
#include <ftok/JsonRecord.h>

#include "JsonString.h"
#include "LineInput.h"
#include "Output.h"

namespace {

using namespace ftok::cli;

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "cli input invariant broken: %s\nline (%zu bytes):", what, line.size());
  for (const char c : line.substr(0, 200)) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

void check(bool ok, const char* what, std::string_view line) {
  if (!ok) fail(what, line);
}

// A memory file holding the input, closed on every path out.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes) : fd_(memfd_create("cli_input_fuzzer", 0)) {
    if (fd_ < 0) std::abort();
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0) std::abort();
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An in-memory FILE* for the tool's output; text() is valid after close().
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&data_, &size_)) {
    if (!file_) std::abort();
  }
  ~MemoryStream() {
    close();
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* file() const { return file_; }
  std::string_view close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    return {data_, size_};
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Decodes, tokenizes and writes one line as the tool does. expectedJson gets
// how the line's JSON object must begin, or nothing for a line refused.
void checkOneLine(std::string_view line, InputFormat input, char16_t separator, std::size_t number,
                  Output& output, std::string& expectedJson) {
  std::string error;
  const auto text = DecodeFormulaLine(line, input, &error);
  if (!text) {
    check(!error.empty(), "a line refused without a message", line);
    output.BadInput(number, error);
    expectedJson = {};
    return;
  }
  if (input == InputFormat::Text) {
    // Valid UTF-8 holds no surrogates, so it comes back byte for byte.
    check(ftok::ToUtf8(*text) == line, "UTF-8 text did not survive decoding", line);
  }
  // Whatever was decoded, the tool's own JSON spelling of it reads back the same.
  std::string literal;
  ftok::output::AppendJsonString(literal, *text);
  const auto back = DecodeJsonStringLiteral(literal, nullptr);
  check(back && *back == *text, "a JSON string literal did not read back as written", line);

  ftok::fuzz::CheckFormula(*text, separator);
  try {
    // With spans, as the tool makes them for TSV and JSON; the table ignores them.
    const TExcelFormula formula(*text, separator, TExcelFormulaSpans::Keep);
    output.Formula(number, *text, formula);
    expectedJson = "{\"formula\":" + literal + ",\"tokens\":[";
  } catch (const std::invalid_argument& e) {
    output.EmptyFormula(number, e.what());
    expectedJson = "{\"formula\":\"\",\"error\":";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t switches = data[0];
  const InputFormat input = (switches & 1) ? InputFormat::Json : InputFormat::Text;
  const int formatBits = (switches >> 1) & 3;
  const OutputFormat format = formatBits == 0 ? OutputFormat::Table
                              : formatBits == 1 ? OutputFormat::Tsv
                                                : OutputFormat::Json;
  const char16_t separator = (switches & 8) ? u',' : u'.';
  const std::size_t chunk = 1 + (switches >> 4);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  MemoryFile file(stream);
  MemoryStream out, err;
  std::size_t reads = 0;
  std::size_t lines = 0;
  std::vector<std::string> expectedJson;
  {
    const std::unique_ptr<Output> writer = MakeOutput(format, out.file(), err.file(), "line");
    Output& output = *writer;
    output.Begin();
    LineReader reader(file.fd(), [&] { ++reads; }, chunk);
    std::string_view line;
    std::size_t offset = 0;  // where the next line must begin in the stream
    while (reader.Next(line)) {
      ++lines;
      // Lines are the stream cut at each LF, without the LF or a CR before it.
      check(line.size() <= stream.size() - offset && stream.substr(offset, line.size()) == line,
            "a line that is not the next piece of the input", line);
      check(line.find('\n') == std::string_view::npos, "a line holding a line feed", line);
      offset += line.size();
      if (offset < stream.size()) {
        if (stream[offset] == '\r' && offset + 1 < stream.size() && stream[offset + 1] == '\n') offset += 2;
        else if (stream[offset] == '\n') offset += 1;
        else fail("a line that stops before a line end", line);
      }
      expectedJson.emplace_back();
      checkOneLine(line, input, separator, lines, output, expectedJson.back());
    }
    check(reader.Error() == 0, "a read error from a memory file", stream.substr(0, 0));
    check(offset == stream.size(), "input left unread at the end", stream.substr(offset));
    check(output.Flush(), "writing to memory failed", stream.substr(0, 0));
  }
  // Every read but the last two (short, then empty) fills at least a chunk.
  check(reads <= stream.size() / chunk + 2, "more reads than the input needs", stream.substr(0, 0));

  const std::string_view written = out.close();
  check(ftok::FromUtf8(written).has_value(), "output that is not valid UTF-8", written);
  if (format == OutputFormat::Json) {
    // JSON Lines: one object per input line, each on one line, with every
    // control character escaped.
    std::size_t begin = 0;
    for (std::size_t n = 0; n < lines; ++n) {
      const std::size_t end = written.find('\n', begin);
      check(end != std::string_view::npos, "fewer JSON lines than input lines", written);
      const std::string_view object = written.substr(begin, end - begin);
      for (const char c : object) check(static_cast<unsigned char>(c) >= 0x20, "a raw control in JSON", object);
      check(object.size() >= 2 && object.front() == '{' && object.back() == '}', "a JSON line that is no object",
            object);
      check(object.starts_with(expectedJson[n]), "a JSON line that does not start as expected", object);
      begin = end + 1;
    }
    check(begin == written.size(), "more JSON lines than input lines", written);
  } else {
    // The table and TSV escape every control character a formula holds: only
    // their own line ends, and TSV's column tabs, are raw.
    for (const char c : written) {
      const auto byte = static_cast<unsigned char>(c);
      check(byte >= 0x20 ? byte != 0x7F : c == '\n' || (c == '\t' && format == OutputFormat::Tsv),
            "a raw control character in the table or TSV", written);
    }
  }
  return 0;
}
