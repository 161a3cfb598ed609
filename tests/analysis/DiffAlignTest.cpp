// The diff's row and column alignment: sequences with known edits, a sheet
// with a row and a column inserted at once, and inputs past the budget,
// which must come back paired by position, promptly.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "DiffAlign.h"

using namespace ftok::analysis::diff;

namespace {

std::vector<std::int32_t> oldToNew(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  return AlignSequences(a, b).OldToNew;
}

}  // namespace

TEST(DiffAlign, SequencesWithKnownEdits) {
  struct Case {
    std::vector<std::uint64_t> Old, New;
    std::vector<std::int32_t> Expected;
  };
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, {0, 1, 2}},
      {{1, 2, 3}, {1, 9, 2, 3}, {0, 2, 3}},           // inserted in the middle
      {{1, 2, 3, 4}, {1, 4}, {0, -1, -1, 1}},         // two deleted
      {{1, 2, 3}, {9, 1, 2, 3, 9}, {1, 2, 3}},        // both ends
      {{5, 1, 2, 3, 6, 4}, {1, 2, 7, 3, 4}, {-1, 0, 1, 3, -1, 4}},  // all at once
      {{}, {1, 2}, {}},
      {{1, 2}, {}, {-1, -1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oldToNew(c.Old, c.New), c.Expected);
    // NewToOld is the same matching seen from the other side.
    const auto m = AlignSequences(c.Old, c.New);
    for (std::size_t i = 0; i < m.OldToNew.size(); ++i) {
      if (m.OldToNew[i] >= 0) {
        EXPECT_EQ(m.NewToOld[m.OldToNew[i]], std::int32_t(i));
      }
    }
  }
}

TEST(DiffAlign, PastTheBudgetPairsByPosition) {
  std::mt19937_64 random(38);
  std::vector<std::uint64_t> a(200000), b(200000);
  for (auto& x : a) x = random();
  for (auto& x : b) x = random();
  a[0] = b[0] = 7;
  const auto m = AlignSequences(a, b, 1000, 10'000'000);
  EXPECT_TRUE(m.Positional);
  ASSERT_EQ(m.OldToNew.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(m.OldToNew[i], std::int32_t(i)) << i;
}

TEST(DiffAlign, RowAndColumnInsertedAtOnce) {
  // A table of 20 rows by 4 columns, each column its own content; the new
  // sheet has a row inserted before row 6 and a column before column 3,
  // both filled.
  std::vector<GridCell> oldCells, newCells;
  for (std::uint32_t r = 1; r <= 20; ++r) {
    for (std::uint32_t c = 1; c <= 4; ++c) oldCells.push_back({r, c, c * 10 + (c == 1 ? r : 0), c * 10 + (c == 1 ? r : 0)});
  }
  for (std::uint32_t r = 1; r <= 21; ++r) {
    for (std::uint32_t c = 1; c <= 5; ++c) {
      const std::uint32_t oldRow = r < 6 ? r : r - 1, oldCol = c < 3 ? c : c - 1;
      std::uint32_t content = r == 6 ? 999 + c : c == 3 ? 777 : oldCol * 10 + (oldCol == 1 ? oldRow : 0);
      newCells.push_back({r, c, content, content});
    }
  }
  const SheetAlignment al = AlignSheets(oldCells, newCells);
  EXPECT_FALSE(al.Positional);
  for (std::int32_t r = 1; r <= 20; ++r) EXPECT_EQ(al.Rows.OldToNew[r], r < 6 ? r : r + 1) << r;
  EXPECT_EQ(al.Rows.NewToOld[6], -1);
  for (std::int32_t c = 1; c <= 4; ++c) EXPECT_EQ(al.Columns.OldToNew[c], c < 3 ? c : c + 1) << c;
  EXPECT_EQ(al.Columns.NewToOld[3], -1);
}

TEST(DiffAlign, FarCornersCostTheirLinesOnly) {
  // A cell in the last row and column of each sheet: lines up to them, no more.
  const std::vector<GridCell> a = {{1048576, 16384, 4, 4}}, b = {{1, 1, 4, 4}, {1048576, 16384, 5, 5}};
  const SheetAlignment al = AlignSheets(a, b);
  EXPECT_FALSE(al.Positional);
  EXPECT_EQ(al.Rows.OldToNew.size(), 1048577u);
  EXPECT_EQ(al.Columns.NewToOld.size(), 16385u);
}

TEST(DiffAlign, AsLongAsTheLongestCommonSubsequence) {
  // Random sequences over a small alphabet against the textbook dynamic
  // programme: the matching is order-keeping, pairs equal items only, and is
  // as long as the longest common subsequence.
  std::mt19937 random(38);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::uint64_t> a(random() % 40), b(random() % 40);
    const unsigned alphabet = 1 + random() % 4;
    for (auto& x : a) x = random() % alphabet;
    for (auto& x : b) x = random() % alphabet;
    std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
      for (std::size_t j = 1; j <= b.size(); ++j)
        lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    const auto m = AlignSequences(a, b);
    int pairs = 0;
    std::int32_t last = -1;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (m.OldToNew[i] < 0) continue;
      ++pairs;
      ASSERT_GT(m.OldToNew[i], last) << "round " << round;
      ASSERT_EQ(a[i], b[m.OldToNew[i]]) << "round " << round;
      last = m.OldToNew[i];
    }
    ASSERT_EQ(pairs, lcs[a.size()][b.size()]) << "round " << round;
    ASSERT_FALSE(m.Positional);
  }
}
