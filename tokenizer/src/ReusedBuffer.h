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

// The storage of a buffer that a formula object owned, kept when the object
// is released for the next object made on the same thread. It is kept only up
// to the size the latest parse on the thread needed, and taken only for a
// buffer that may need as much: a small formula after a big one neither holds
// on to the big storage nor keeps it.
template <class Buffer>
class SpareBuffer {
 public:
  // An empty buffer for up to `need` elements: the spare storage when it is
  // not far bigger than that, else a new buffer (and the spare is released).
  Buffer Take(std::size_t need) {
    Buffer taken;
    if (spare_.capacity() <= std::max(kSmall, 2 * need)) taken.swap(spare_);
    else Buffer().swap(spare_);
    taken.clear();
    return taken;
  }
  // Whatever a parse just gave this buffer is what the next may need.
  void Needed(std::size_t capacity) noexcept { limit_ = std::max(kSmall, capacity); }
  // Takes over the storage of a released buffer when it is no bigger than the
  // latest parse needed and bigger than what is kept already.
  void Keep(Buffer& released) noexcept {
    if (released.capacity() > spare_.capacity() && released.capacity() <= limit_) {
      released.clear();
      released.swap(spare_);
    }
  }

 private:
  static constexpr std::size_t kSmall = 4096;
  Buffer spare_;
  std::size_t limit_ = kSmall;
};

}  // namespace ftok::detail
