#pragma once
// The per-thread cache of freed token blocks behind the token's operator new
// and delete (ExcelFormulaToken.cpp), as the rest of the library sees it.
// Not installed.

#include <cstddef>

#include <ftok/ExcelFormula.h>

namespace ftok::detail {

// Tells the cache how many tokens a parse just made, so that it keeps that
// many for the next parse (never fewer than a small floor) and releases any
// it holds above that: one big formula after another reuses its blocks, and
// a small formula after a big one keeps none of the big one's.
void KeepTokenBlocks(std::size_t count) noexcept;

// Releases every token of a list, and empties it: one call for the list,
// where releasing each token would call the token's operator delete.
void ReleaseTokens(TExcelFormulaTokenList& tokens) noexcept;

}  // namespace ftok::detail
