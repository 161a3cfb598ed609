#include <ftok/ExcelFormulaToken.h>

#include <ftok/ExcelFormula.h>

#include <algorithm>
#include <array>
#include <new>
#include <utility>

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

// Never fewer kept blocks than this (about 160 KB), whatever the latest parse
// made: enough for any common formula.
constexpr std::size_t kFloor = 4096;

// Freed token blocks of the current thread, a list threaded through the
// blocks: the general allocator keeps only a few freed blocks of a size at
// hand per thread, and a parse releases its tokens and makes the next
// formula's by the dozen. Plain data, so that reading it needs no guard.
struct FreeBlocks {
  struct Block {
    Block* next;
  };
  Block* head = nullptr;
  std::size_t count = 0;
  // As many as the latest parse made, so that one big formula after another
  // reuses them all. The list never holds more.
  std::size_t limit = kFloor;
  // Set when the thread ends: its blocks are released, and so is every token
  // released after that.
  bool closed = false;

  void releaseAboveLimit() noexcept {
    while (count > limit) {
      ::operator delete(std::exchange(head, head->next));
      --count;
    }
  }
};
thread_local constinit FreeBlocks tFreeBlocks;

// Frees the thread's blocks when it ends; made by the first block kept.
struct FreeBlocksOwner {
  bool made = false;
  ~FreeBlocksOwner() {
    tFreeBlocks.closed = true;
    tFreeBlocks.limit = 0;
    tFreeBlocks.releaseAboveLimit();
  }
};
thread_local FreeBlocksOwner tFreeBlocksOwner;

void keep(void* block) noexcept {
  tFreeBlocks.head = ::new (block) FreeBlocks::Block{tFreeBlocks.head};
  ++tFreeBlocks.count;
}

// What the common path leaves out: the thread's first block kept, which makes
// the owner, and every block the thread does not keep.
[[gnu::noinline]] void keepFirstOrRelease(void* block, std::size_t size) noexcept {
  if (FTOK_CACHE_TOKEN_BLOCKS && block != nullptr && size == sizeof(TExcelFormulaToken) && tFreeBlocks.count == 0 &&
      !tFreeBlocks.closed) {
    tFreeBlocksOwner.made = true;
    keep(block);
    return;
  }
  ::operator delete(block);
}

}  // namespace

void* TExcelFormulaToken::operator new(std::size_t size) {
  if (size == sizeof(TExcelFormulaToken) && tFreeBlocks.head != nullptr) {
    --tFreeBlocks.count;
    return std::exchange(tFreeBlocks.head, tFreeBlocks.head->next);
  }
  return ::operator new(size);
}

void TExcelFormulaToken::operator delete(void* block, std::size_t size) noexcept {
  // Kept at once while the list holds some blocks and has room for more.
  if (block != nullptr && size == sizeof(TExcelFormulaToken) && tFreeBlocks.count - 1 < tFreeBlocks.limit - 1) {
    keep(block);
    return;
  }
  keepFirstOrRelease(block, size);
}

void ftok::detail::KeepTokenBlocks(std::size_t count) noexcept {
  const std::size_t limit = std::max(kFloor, count);
  // An unchanged limit (a formula after a like one) leaves nothing to do.
  if (limit == tFreeBlocks.limit || tFreeBlocks.closed) return;
  tFreeBlocks.limit = limit;
  tFreeBlocks.releaseAboveLimit();
}

void ftok::detail::ReleaseTokens(TExcelFormulaTokenList& tokens) noexcept {
  // Here, where the token's operator delete is defined, it is inlined.
  tokens.clear();
}
