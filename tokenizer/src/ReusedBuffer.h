#pragma once

#include <cstddef>
#include <utility>

namespace ftok::detail {

// Lends a buffer of the current thread to one parse and empties it again
// afterwards, so that parse after parse of short formulas reuses its memory
// instead of allocating it anew. A buffer that grew big is released.
template <class Buffer>
class ReusedBuffer {
 public:
  explicit ReusedBuffer(Buffer& buffer) : buffer_(buffer) { buffer_.clear(); }
  ~ReusedBuffer() {
    buffer_.clear();
    if (buffer_.capacity() > kKeep) Buffer().swap(buffer_);
  }
  ReusedBuffer(const ReusedBuffer&) = delete;
  ReusedBuffer& operator=(const ReusedBuffer&) = delete;

  Buffer& operator*() noexcept { return buffer_; }

 private:
  static constexpr std::size_t kKeep = 4096;
  Buffer& buffer_;
};

}  // namespace ftok::detail
