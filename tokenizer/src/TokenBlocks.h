#pragma once

#include <cstddef>

namespace ftok::detail {

// Tells this thread's cache of freed token blocks (and of their text
// buffers) how many tokens a parse just made, so that it keeps that many for
// the next parse (never fewer than a small floor) and releases any it holds
// above that. Parsing one big formula after
// another then reuses warm memory instead of taking it from the allocator and
// the system again; a smaller formula after a big one gives the memory back.
void KeepTokenBlocks(std::size_t count) noexcept;

}  // namespace ftok::detail
