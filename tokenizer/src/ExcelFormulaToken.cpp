#include <ftok/ExcelFormulaToken.h>

#include <algorithm>
#include <array>
#include <new>
#include <utility>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "TokenBlocks.h"

namespace {

// Indexed by the enumerations' ordinals: keep in the order of the enums.
constexpr std::array<std::u16string_view, 10> kTypeNames{
    u"Noop", u"Operand", u"Function", u"Subexpression", u"Argument",
    u"OperatorPrefix", u"OperatorInfix", u"OperatorPostfix", u"Whitespace", u"Unknown"};

constexpr std::array<std::u16string_view, 12> kSubtypeNames{
    u"", u"Start", u"Stop", u"Text", u"Number", u"Logical",
    u"Error", u"Range", u"Math", u"Concatenation", u"Intersection", u"Union"};

}  // namespace

std::u16string_view TExcelFormulaToken::GetTokenTypeString() const noexcept {
  return FType < kTypeNames.size() ? kTypeNames[FType] : u"Unknown";
}

std::u16string_view TExcelFormulaToken::GetTokenSubTypeString() const noexcept {
  return FSubType < kSubtypeNames.size() ? kSubtypeNames[FSubType] : u"???";
}

// Sanitized builds leave every block to the allocator, so that a token
// released twice or used after release is reported.
#if defined(__SANITIZE_ADDRESS__)
#define FTOK_CACHE_TOKEN_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FTOK_CACHE_TOKEN_BLOCKS 0
#endif
#endif
#ifndef FTOK_CACHE_TOKEN_BLOCKS
#define FTOK_CACHE_TOKEN_BLOCKS 1
#endif

thread_local constinit ftok::detail::TokenBlocks ftok::detail::tTokenBlocks;

namespace {

#if FTOK_CACHE_TOKEN_BLOCKS
constexpr std::size_t kFloor = 4096;
// About 3 MB of token blocks.
constexpr std::size_t kReturnToSystem = 1 << 16;

void ReturnFreeMemory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// What a thread's caches own beyond the plain list: the buffers of released
// texts (no more of them than blocks), and the duty to free everything when
// the thread ends. Made on the first parse that lets the thread cache.
struct TokenCaches {
  std::vector<std::u16string> texts;

  // Releases what is above the limit; says how many blocks that was.
  std::size_t trim() noexcept {
    auto& blocks = ftok::detail::tTokenBlocks;
    const std::size_t before = blocks.count;
    while (blocks.count > blocks.limit) {
      ::operator delete(std::exchange(blocks.head, blocks.head->next));
      --blocks.count;
    }
    if (texts.size() > blocks.limit) {
      texts.resize(blocks.limit);
      texts.shrink_to_fit();
    }
    return before - blocks.count;
  }
  ~TokenCaches();
};

thread_local TokenCaches tCaches;
// Trivially destructible, so it can still be read while the thread's other
// objects are destroyed: a token released then goes to the allocator.
thread_local bool tCachesGone = false;

TokenCaches::~TokenCaches() {
  tCachesGone = true;
  ftok::detail::tTokenBlocks.limit = 0;
  trim();
}
#endif

}  // namespace

void TExcelFormulaToken::KeepText() noexcept {
#if FTOK_CACHE_TOKEN_BLOCKS
  const std::size_t limit = ftok::detail::tTokenBlocks.limit;
  if (limit != 0 && !tCachesGone && tCaches.texts.size() < limit) {
    try {
      tCaches.texts.push_back(std::move(FValue));
    } catch (const std::bad_alloc&) {
      // Not kept: the text is released with the token.
    }
  }
#endif
}

std::u16string TExcelFormulaToken::ReuseText(std::u16string_view text) {
  std::u16string made;
#if FTOK_CACHE_TOKEN_BLOCKS
  if (ftok::detail::tTokenBlocks.limit != 0 && !tCachesGone && !tCaches.texts.empty()) {
    made = std::move(tCaches.texts.back());
    tCaches.texts.pop_back();
  }
#endif
  // A new buffer is made big enough for any text it may be reused for.
  made.reserve(kReusedText);
  made.assign(text);
  return made;
}

void ftok::detail::KeepTokenBlocks([[maybe_unused]] std::size_t count) noexcept {
#if FTOK_CACHE_TOKEN_BLOCKS
  if (tCachesGone) return;
  tTokenBlocks.limit = std::max(kFloor, count);
  // Small blocks released by the million stay with the allocator, in pieces
  // it does not hand back by itself: ask it to, once, after a big release.
  if (tCaches.trim() >= kReturnToSystem) ReturnFreeMemory();
#endif
}
