#pragma once
// Little-endian fields of a byte span, read with their bounds checked: what
// the binary formats' records and formulas are made of.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ftok::workbook::detail::biff {

/// Reads fields in order. A read past the end gives zeros, moves to the end
/// and sets Failed, so a caller may read a whole structure and check once.
struct ByteReader {
  std::string_view Bytes;
  std::size_t At = 0;
  bool Failed = false;

  bool End() const noexcept { return At >= Bytes.size(); }
  std::size_t Left() const noexcept { return Bytes.size() - At; }
  /// Skips n bytes; false (and Failed) when fewer are left.
  bool Take(std::size_t n) noexcept {
    if (Failed || n > Left()) {
      Failed = true;
      At = Bytes.size();
      return false;
    }
    At += n;
    return true;
  }
  std::uint64_t Unsigned(std::size_t n) noexcept {
    if (!Take(n)) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(Bytes[At - n + i])} << (8 * i);
    }
    return value;
  }
  std::uint8_t U8() noexcept { return static_cast<std::uint8_t>(Unsigned(1)); }
  std::uint16_t U16() noexcept { return static_cast<std::uint16_t>(Unsigned(2)); }
  std::uint32_t U32() noexcept { return static_cast<std::uint32_t>(Unsigned(4)); }
  double F64() noexcept {
    const std::uint64_t bits = Unsigned(8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  /// An RK number: a 30-bit integer or the top 30 bits of a double,
  /// divided by 100 when its lowest bit says so.
  double Rk() noexcept {
    const std::uint32_t rk = U32();
    double value;
    if (rk & 2) {
      value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
      const std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
      std::memcpy(&value, &bits, sizeof value);
    }
    return rk & 1 ? value / 100 : value;
  }
  /// The next n bytes; empty (and Failed) when fewer are left.
  std::string_view Span(std::size_t n) noexcept {
    if (!Take(n)) return {};
    return Bytes.substr(At - n, n);
  }
};

}  // namespace ftok::workbook::detail::biff
