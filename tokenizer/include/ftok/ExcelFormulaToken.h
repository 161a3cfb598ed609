#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <ftok/Export.h>

// The ordinals are part of the interface: passes compare them and callers may
// store them. Both enumerations are one byte wide and a stored byte outside the
// named values is legal; the display names map it to "Unknown" and "???".
enum TExcelFormulaTokenType : std::uint8_t {
  enNoop = 0,
  enOperand = 1,
  enFunction = 2,
  enSubexpression = 3,
  enArgument = 4,
  enOperatorPrefix = 5,
  enOperatorInfix = 6,
  enOperatorPostfix = 7,
  enWhitespace = 8,
  enUnknown = 9,
};

enum TExcelFormulaTokenSubtype : std::uint8_t {
  enNothing = 0,
  enStart = 1,
  enStop = 2,
  enText = 3,
  enNumber = 4,
  enLogical = 5,
  enError = 6,
  enRange = 7,
  enMath = 8,
  enConcatenation = 9,
  enIntersection = 10,
  enUnion = 11,
};

namespace ftok::detail {
// Freed token blocks of the current thread, a list threaded through the
// blocks. Tokens are made and released by the million, so the token's
// operator new and delete read it inline; it is plain data, which threads
// reach without a call. ExcelFormulaToken.cpp sets its limit and frees the
// blocks when the thread ends. A limit of 0 caches nothing.
struct TokenBlocks {
  struct Block {
    Block* next;
  };
  Block* head = nullptr;
  std::size_t count = 0;
  std::size_t limit = 0;
};
// Exported: every user of the token reads it inline.
extern FTOK_EXPORT thread_local constinit TokenBlocks tTokenBlocks;
}  // namespace ftok::detail

/// One token of a formula: its text, type and subtype. It owns its text and
/// refers to nothing else.
class FTOK_EXPORT TExcelFormulaToken {
 public:
  /// TokValue is anything a std::u16string is made from: a string, moved or
  /// copied, a view or a literal. The text is built once, in place.
  template <class Text>
    requires std::constructible_from<std::u16string, Text>
  TExcelFormulaToken(Text&& TokValue, TExcelFormulaTokenType TokType, TExcelFormulaTokenSubtype TokSubType = enNothing)
      : FValue(MakeText(std::forward<Text>(TokValue))), FType(TokType), FSubType(TokSubType) {}
  TExcelFormulaToken(const TExcelFormulaToken&) = default;
  TExcelFormulaToken& operator=(const TExcelFormulaToken&) = default;
  ~TExcelFormulaToken() {
    if (FValue.capacity() == kReusedText) KeepText();
  }

  /// An independent copy, owned by the caller.
  std::unique_ptr<TExcelFormulaToken> Clone() const {
    return std::make_unique<TExcelFormulaToken>(FValue, FType, FSubType);
  }

  const std::u16string& TokValue() const noexcept { return FValue; }
  void SetTokValue(std::u16string TokValue) { FValue = std::move(TokValue); }
  TExcelFormulaTokenType TokType() const noexcept { return FType; }
  void SetTokType(TExcelFormulaTokenType TokType) noexcept { FType = TokType; }
  TExcelFormulaTokenSubtype TokSubType() const noexcept { return FSubType; }
  void SetTokSubType(TExcelFormulaTokenSubtype TokSubType) noexcept { FSubType = TokSubType; }

  /// "Operand", "Function", ...; "Unknown" for enUnknown and any byte above 9.
  std::u16string_view GetTokenTypeString() const noexcept;
  /// "Start", "Number", ...; empty for enNothing; "???" for any byte above 11.
  std::u16string_view GetTokenSubTypeString() const noexcept;

  // A per-thread cache of freed blocks spares most trips to the general
  // allocator. A token may still be released on any thread.
  static void* operator new(std::size_t size) {
    auto& cache = ftok::detail::tTokenBlocks;
    if (size == sizeof(TExcelFormulaToken) && cache.head != nullptr) {
      auto* block = cache.head;
      cache.head = block->next;
      --cache.count;
      return block;
    }
    return ::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    auto& cache = ftok::detail::tTokenBlocks;
    if (block != nullptr && size == sizeof(TExcelFormulaToken) && cache.count < cache.limit) {
      cache.head = ::new (block) ftok::detail::TokenBlocks::Block{cache.head};
      ++cache.count;
      return;
    }
    ::operator delete(block);
  }

 private:
  // Texts a little too long to be stored inside the string are common
  // (function names, references), so their buffers are passed on from
  // released tokens to new ones on the same thread. A text given as a string
  // is taken as it is.
  template <class Text>
  static std::u16string MakeText(Text&& text) {
    // Views and literals; a bare pointer goes the string's way, which rejects
    // a null one.
    using Plain = std::remove_cvref_t<Text>;
    if constexpr (std::is_convertible_v<Text, std::u16string_view> && !std::is_same_v<Plain, std::u16string> &&
                  !std::is_pointer_v<Plain>) {
      const std::u16string_view view(text);
      if (view.size() <= std::u16string().capacity() || view.size() > kReusedText) return std::u16string(view);
      return ReuseText(view);
    } else {
      return std::u16string(std::forward<Text>(text));
    }
  }
  // The longest text a passed-on buffer holds: with its terminator, 32 bytes.
  static constexpr std::size_t kReusedText = 15;
  static std::u16string ReuseText(std::u16string_view text);
  void KeepText() noexcept;

  std::u16string FValue;
  TExcelFormulaTokenType FType;
  TExcelFormulaTokenSubtype FSubType;
};
