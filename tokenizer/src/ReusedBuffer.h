#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

namespace ftok::detail {

// Lends a buffer of the current thread to one parse and empties it again
// afterwards, so that parse after parse reuses its memory instead of
// allocating it anew. A buffer keeps what a parse of this size needs, so the
// next parse of a like formula finds it ready; one grown for a bigger formula
// than this is released.
template <class Buffer>
class ReusedBuffer {
 public:
  // A buffer never holds more than two elements per formula unit, and growth
  // by doubling leaves at most as much again unused.
  ReusedBuffer(Buffer& buffer, std::size_t formulaSize)
      : buffer_(buffer), keep_(std::max(kKeep, 4 * formulaSize)) {
    buffer_.clear();
  }
  ~ReusedBuffer() {
    buffer_.clear();
    if (buffer_.capacity() > keep_) Buffer().swap(buffer_);
  }
  ReusedBuffer(const ReusedBuffer&) = delete;
  ReusedBuffer& operator=(const ReusedBuffer&) = delete;

  Buffer& operator*() noexcept { return buffer_; }

 private:
  static constexpr std::size_t kKeep = 4096;
  Buffer& buffer_;
  std::size_t keep_;
};

}  // namespace ftok::detail
