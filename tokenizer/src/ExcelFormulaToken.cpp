#include "ExcelFormulaToken.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>
#include <vector>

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

namespace {

#if FTOK_CACHE_TOKEN_BLOCKS
// Freed token blocks of one thread. Every block is an ordinary allocation of
// its own, so a block cached here may have been made on any other thread.
struct BlockCache {
  struct Block {
    Block* next;
  };
  static constexpr std::size_t kFloor = 4096;

  Block* head = nullptr;
  std::size_t count = 0;
  std::size_t limit = kFloor;
  // Buffers of released texts, each holding up to 15 units; no more of them
  // than blocks.
  std::vector<std::u16string> texts;

  void trim() noexcept {
    while (count > limit) {
      ::operator delete(std::exchange(head, head->next));
      --count;
    }
    if (texts.size() > limit) {
      texts.resize(limit);
      texts.shrink_to_fit();
    }
  }
  ~BlockCache();
};

thread_local BlockCache tCache;
// Trivially destructible, so it can still be read while the thread's other
// objects are destroyed: a token released then goes to the allocator.
thread_local bool tCacheGone = false;

BlockCache::~BlockCache() {
  tCacheGone = true;
  while (head != nullptr) ::operator delete(std::exchange(head, head->next));
}
#endif

}  // namespace

void TExcelFormulaToken::KeepText() noexcept {
#if FTOK_CACHE_TOKEN_BLOCKS
  if (!tCacheGone && tCache.texts.size() < tCache.limit) {
    try {
      tCache.texts.push_back(std::move(FValue));
    } catch (const std::bad_alloc&) {
      // Not kept: the text is released with the token.
    }
  }
#endif
}

std::u16string TExcelFormulaToken::ReuseText(std::u16string_view text) {
  std::u16string made;
#if FTOK_CACHE_TOKEN_BLOCKS
  if (!tCacheGone && !tCache.texts.empty()) {
    made = std::move(tCache.texts.back());
    tCache.texts.pop_back();
  }
#endif
  // A new buffer is made big enough for any text it may be reused for.
  made.reserve(kReusedText);
  made.assign(text);
  return made;
}

void* TExcelFormulaToken::operator new(std::size_t size) {
#if FTOK_CACHE_TOKEN_BLOCKS
  if (size == sizeof(TExcelFormulaToken) && !tCacheGone && tCache.head != nullptr) {
    --tCache.count;
    return std::exchange(tCache.head, tCache.head->next);
  }
#endif
  return ::operator new(size);
}

void TExcelFormulaToken::operator delete(void* block, [[maybe_unused]] std::size_t size) noexcept {
#if FTOK_CACHE_TOKEN_BLOCKS
  if (block != nullptr && size == sizeof(TExcelFormulaToken) && !tCacheGone && tCache.count < tCache.limit) {
    tCache.head = ::new (block) BlockCache::Block{tCache.head};
    ++tCache.count;
    return;
  }
#endif
  ::operator delete(block);
}

void ftok::detail::KeepTokenBlocks([[maybe_unused]] std::size_t count) noexcept {
#if FTOK_CACHE_TOKEN_BLOCKS
  if (tCacheGone) return;
  tCache.limit = std::max(BlockCache::kFloor, count);
  tCache.trim();
#endif
}
