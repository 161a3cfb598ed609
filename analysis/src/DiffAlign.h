#pragma once
// Row and column alignment for formula-diff: which row (column) of the old
// sheet became which row (column) of the new one, found from the rows' and
// columns' contents. Not part of the library's interface.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace ftok::analysis::diff {

/// One cell of a sheet as the diff sees it: where it is and what it holds,
/// as ids of the diff's table of contents. Content tells copies apart (a
/// formula's R1C1 key, or a constant's type); Shape is the formula with its
/// references left out, which the alignment reads, since a row or column
/// inserted between a formula and the cells it reads changes its R1C1 form
/// but not its shape.
struct GridCell {
  std::uint32_t Row = 0, Column = 0;  // 1-based
  std::uint32_t Content = 0;
  std::uint32_t Shape = 0;
  /// A constant number's or boolean's value where the reader gives it; NaN
  /// otherwise. Compared after the alignment, not by it.
  double Value = std::numeric_limits<double>::quiet_NaN();
};

/// Which index of one sequence became which of the other: OldToNew[i] is
/// the new index of old item i, -1 for one deleted; NewToOld the other way.
/// Indexes are those of the sequences given (0-based).
struct SequenceMatch {
  std::vector<std::int32_t> OldToNew, NewToOld;
  /// Past the edit budget, the differing middle was paired by position.
  bool Positional = false;
};

/// A longest common subsequence of two sequences of hashes: the common
/// prefix and suffix first (linear, the common case of a few edits), then
/// the middle by the greedy O((N+M)D) method while the edits stay within
/// maxEdits and the work within maxWork steps; past either, the middle is
/// paired by position and Positional is set.
SequenceMatch AlignSequences(std::span<const std::uint64_t> oldItems, std::span<const std::uint64_t> newItems,
                             std::size_t maxEdits = 2000, std::size_t maxWork = 50'000'000);

/// The rows and columns of two sheets matched by content. Rows and columns
/// are 1-based: index 0 is unused, and the vectors hold one past each
/// sheet's last used row and column.
struct SheetAlignment {
  SequenceMatch Rows, Columns;
  bool Positional = false;  ///< some part was paired by position (the budget was reached)
};

/// Aligns two sheets whose cells are sorted by row, then column. Rows are
/// aligned by the sequence of their contents, columns by theirs restricted
/// to the rows matched, rows again restricted to the columns matched, and
/// the other way round from the columns; the pairing under which more cells
/// read alike wins.
SheetAlignment AlignSheets(std::span<const GridCell> oldCells, std::span<const GridCell> newCells);

}  // namespace ftok::analysis::diff
