// Row and column alignment: a longest common subsequence of the rows (and of
// the columns), each row read as the sequence of its cells' contents. Formulas
// enter by their R1C1 key, which a row inserted above does not change, so
// the rows after an insertion read as they did and pair with their old
// selves. Rows and columns are aligned in turn, each time reading only the
// cells of the other dimension's matched lines, so that a column inserted
// across every row does not hide the rows' alignment (and the other way).

#include "DiffAlign.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ftok::analysis::diff {

namespace {

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The greedy forward method (Myers 1986) on the middle that prefix and suffix
// left, keeping each step's frontier to walk the path back. False past the
// budget.
bool greedy(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b, std::size_t base,
            SequenceMatch& match, std::size_t maxEdits, std::size_t maxWork) {
  const auto n = static_cast<std::int64_t>(a.size()), m = static_cast<std::int64_t>(b.size());
  const std::int64_t most = std::min<std::int64_t>(n + m, static_cast<std::int64_t>(maxEdits));
  const std::int64_t offset = most + 1;
  std::vector<std::int64_t> v(static_cast<std::size_t>(2 * most + 3), 0);
  std::vector<std::vector<std::int64_t>> trace;  // trace[d]: v[-d-1 .. d+1] before step d
  std::size_t work = 0;
  for (std::int64_t d = 0; d <= most; ++d) {
    trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
    work += static_cast<std::size_t>(2 * d + 3);
    for (std::int64_t k = -d; k <= d; k += 2) {
      std::int64_t x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                      : v[offset + k - 1] + 1;
      std::int64_t y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y, ++work;
      v[offset + k] = x;
      if (x >= n && y >= m) {
        // Walk back from the end, step by step.
        for (std::int64_t e = d; e > 0; --e) {
          const auto& prev = trace[e];  // the frontier step e started from
          const auto at = [&](std::int64_t kk) { return prev[kk + e + 1]; };
          const std::int64_t kk = x - y;
          const std::int64_t pk = (kk == -e || (kk != e && at(kk - 1) < at(kk + 1))) ? kk + 1 : kk - 1;
          const std::int64_t px = at(pk), py = px - pk;
          const std::int64_t sx = pk == kk + 1 ? px : px + 1;  // where the snake of step e starts
          while (x > sx && y > sx - kk) {
            --x, --y;
            match.OldToNew[base + x] = static_cast<std::int32_t>(base + y);
            match.NewToOld[base + y] = static_cast<std::int32_t>(base + x);
          }
          x = px, y = py;
        }
        while (x > 0 && y > 0) {
          --x, --y;
          match.OldToNew[base + x] = static_cast<std::int32_t>(base + y);
          match.NewToOld[base + y] = static_cast<std::int32_t>(base + x);
        }
        return true;
      }
    }
    if (work > maxWork) return false;
  }
  return false;
}

}  // namespace

SequenceMatch AlignSequences(std::span<const std::uint64_t> oldItems, std::span<const std::uint64_t> newItems,
                             std::size_t maxEdits, std::size_t maxWork) {
  SequenceMatch match;
  const std::size_t n = oldItems.size(), m = newItems.size();
  match.OldToNew.assign(n, -1);
  match.NewToOld.assign(m, -1);
  const auto pair = [&](std::size_t i, std::size_t j) {
    match.OldToNew[i] = static_cast<std::int32_t>(j);
    match.NewToOld[j] = static_cast<std::int32_t>(i);
  };
  std::size_t prefix = 0;
  while (prefix < n && prefix < m && oldItems[prefix] == newItems[prefix]) pair(prefix, prefix), ++prefix;
  std::size_t suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix && oldItems[n - 1 - suffix] == newItems[m - 1 - suffix]) {
    pair(n - 1 - suffix, m - 1 - suffix);
    ++suffix;
  }
  const auto a = oldItems.subspan(prefix, n - prefix - suffix), b = newItems.subspan(prefix, m - prefix - suffix);
  if (a.empty() || b.empty()) return match;
  if (!greedy(a, b, prefix, match, maxEdits, maxWork)) {
    for (std::size_t i = 0; i < a.size(); ++i) match.OldToNew[prefix + i] = -1;
    for (std::size_t j = 0; j < b.size(); ++j) match.NewToOld[prefix + j] = -1;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) pair(prefix + i, prefix + i);
    match.Positional = true;
  }
  return match;
}

namespace {

struct Side {
  std::span<const GridCell> Cells;
  std::uint32_t Rows = 0, Columns = 0;  // one past the last used
  bool Old = true;
};

// Each line's hash: the contents of its cells in order, each with the other
// dimension's matched index when a match is given (cells off it left out).
// Without one, the contents alone, so an inserted empty line changes nothing.
// With values, a constant's value counts too: rows of one table differ by
// their numbers alone, and an inserted row is then found where it stands.
std::vector<std::uint64_t> lines(const Side& side, bool rows, const SequenceMatch* other, bool values) {
  std::vector<std::uint64_t> h(rows ? side.Rows : side.Columns, 0);
  for (const GridCell& c : side.Cells) {
    const std::uint32_t line = rows ? c.Row : c.Column, across = rows ? c.Column : c.Row;
    std::uint64_t item = c.Shape;
    if (values && !std::isnan(c.Value)) item = mix(item ^ std::bit_cast<std::uint64_t>(c.Value));
    if (other) {
      const auto& map = side.Old ? other->OldToNew : other->NewToOld;
      if (across >= map.size() || map[across] < 0) continue;
      const std::uint32_t index = side.Old ? static_cast<std::uint32_t>(map[across]) : across;
      item = item * 0x100000001B3ull + index;
    }
    h[line] = mix(h[line] ^ mix(item));
  }
  return h;
}

// How well an alignment explains the sheets: the cells that find the same
// content where it puts them, less those it puts against another content or
// an empty cell. Cells of inserted or deleted lines count neither way: a
// deleted row is one edit, however many cells it held.
std::int64_t agreement(const Side& from, const Side& to, const std::vector<std::uint32_t>& toRowStart,
                       const SequenceMatch& rows, const SequenceMatch& columns) {
  std::int64_t score = 0;
  const auto& rowMap = from.Old ? rows.OldToNew : rows.NewToOld;
  const auto& colMap = from.Old ? columns.OldToNew : columns.NewToOld;
  for (const GridCell& c : from.Cells) {
    const std::int32_t r = rowMap[c.Row], col = colMap[c.Column];
    if (r < 0 || col < 0) continue;
    if (std::size_t(r) + 1 >= toRowStart.size()) {
      --score;
      continue;
    }
    const auto first = to.Cells.begin() + toRowStart[r], last = to.Cells.begin() + toRowStart[r + 1];
    const auto it = std::lower_bound(first, last, static_cast<std::uint32_t>(col),
                                     [](const GridCell& g, std::uint32_t k) { return g.Column < k; });
    const bool same = it != last && it->Column == static_cast<std::uint32_t>(col) && it->Shape == c.Shape;
    score += same ? (from.Old ? 1 : 0) : -1;
  }
  return score;
}

// Each line's cells as (index across, content), sorted by line then index.
struct Lines {
  std::vector<std::uint32_t> Start;  // Start[line] .. Start[line + 1]
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Items;
};

Lines byLine(const Side& side, bool rows) {
  Lines l;
  const std::uint32_t count = rows ? side.Rows : side.Columns;
  l.Start.assign(count + 1, 0);
  for (const GridCell& c : side.Cells) ++l.Start[(rows ? c.Row : c.Column) + 1];
  for (std::size_t i = 1; i < l.Start.size(); ++i) l.Start[i] += l.Start[i - 1];
  l.Items.resize(side.Cells.size());
  std::vector<std::uint32_t> next(l.Start.begin(), l.Start.end() - 1);
  for (const GridCell& c : side.Cells) {  // by row then column: each line's items come in order
    l.Items[next[rows ? c.Row : c.Column]++] = {rows ? c.Column : c.Row, c.Shape};
  }
  return l;
}

// Lines left unmatched between two matched ones are mostly lines edited in
// place: pair them. As many on each side: in order. Otherwise by a weighted
// common subsequence over how many cells two lines share, while the gap is
// small; a line sharing nothing stays inserted or deleted.
void fillGaps(SequenceMatch& m, const Lines& o, const Lines& n, const SequenceMatch& across) {
  const auto shared = [&](std::uint32_t i, std::uint32_t j) {
    std::size_t a = o.Start[i], b = n.Start[j], same = 0;
    const std::size_t ae = o.Start[i + 1], be = n.Start[j + 1];
    while (a < ae && b < be) {
      const std::int32_t mapped = across.OldToNew[o.Items[a].first];
      if (mapped < 0) { ++a; continue; }
      if (static_cast<std::uint32_t>(mapped) < n.Items[b].first) ++a;
      else if (static_cast<std::uint32_t>(mapped) > n.Items[b].first) ++b;
      else same += o.Items[a++].second == n.Items[b++].second;
    }
    return same;
  };
  const auto pair = [&](std::size_t i, std::size_t j) {
    m.OldToNew[i] = static_cast<std::int32_t>(j);
    m.NewToOld[j] = static_cast<std::int32_t>(i);
  };
  std::size_t i = 0, j = 0;
  const std::size_t oc = m.OldToNew.size(), nc = m.NewToOld.size();
  while (i < oc || j < nc) {
    std::size_t i2 = i, j2 = j;
    while (i2 < oc && m.OldToNew[i2] < 0) ++i2;
    while (j2 < nc && m.NewToOld[j2] < 0) ++j2;
    const std::size_t p = i2 - i, q = j2 - j;
    if (p > 0 && q > 0) {
      if (p == q) {
        for (std::size_t k = 0; k < p; ++k) pair(i + k, j + k);
      } else if (p * q <= 250'000 &&
                 std::max(p, q) * (o.Start[i2] - o.Start[i] + n.Start[j2] - n.Start[j]) <= 50'000'000) {
        std::vector<double> score((p + 1) * (q + 1), 0.0);
        const auto at = [&](std::size_t a, std::size_t b) -> double& { return score[a * (q + 1) + b]; };
        std::vector<double> sim(p * q, 0.0);
        for (std::size_t a = 0; a < p; ++a) {
          for (std::size_t b = 0; b < q; ++b) {
            const std::size_t most = std::max(o.Start[i + a + 1] - o.Start[i + a], n.Start[j + b + 1] - n.Start[j + b]);
            sim[a * q + b] = most ? double(shared(i + a, j + b)) / double(most) : 0.0;
          }
        }
        for (std::size_t a = 1; a <= p; ++a) {
          for (std::size_t b = 1; b <= q; ++b) {
            const double s = sim[(a - 1) * q + b - 1];
            at(a, b) = std::max({at(a - 1, b), at(a, b - 1), s > 0 ? at(a - 1, b - 1) + s : 0.0});
          }
        }
        for (std::size_t a = p, b = q; a > 0 && b > 0;) {
          const double s = sim[(a - 1) * q + b - 1];
          if (s > 0 && at(a, b) == at(a - 1, b - 1) + s) pair(i + a - 1, j + b - 1), --a, --b;
          else if (at(a, b) == at(a - 1, b)) --a;
          else --b;
        }
      }
    }
    i = i2 + 1, j = j2 + 1;  // past the matched pair that ends the gap
  }
}

// When a row and a column were inserted at once and both filled, no line
// reads as it did and the passes above find nothing to hold on to. Lines
// are then matched by how many contents they share, wherever they stand
// (a weighted common subsequence over each pair of lines, while the sheets
// are small enough for it): false when too large.
bool similarLines(const Lines& o, const Lines& n, SequenceMatch& m) {
  const std::size_t p = o.Start.size() - 1, q = n.Start.size() - 1;
  if (p * q > 4'000'000 || p * n.Items.size() + q * o.Items.size() > 50'000'000) return false;
  const auto sorted = [](const Lines& l, std::size_t line) {
    std::vector<std::uint32_t> v;
    for (std::size_t k = l.Start[line]; k < l.Start[line + 1]; ++k) v.push_back(l.Items[k].second);
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::vector<std::uint32_t>> a(p), b(q);
  for (std::size_t i = 0; i < p; ++i) a[i] = sorted(o, i);
  for (std::size_t j = 0; j < q; ++j) b[j] = sorted(n, j);
  const auto sim = [&](std::size_t i, std::size_t j) {
    if (a[i].empty() && b[j].empty()) return 1.0;
    std::size_t x = 0, y = 0, same = 0;
    while (x < a[i].size() && y < b[j].size()) {
      if (a[i][x] < b[j][y]) ++x;
      else if (b[j][y] < a[i][x]) ++y;
      else ++same, ++x, ++y;
    }
    const double s = double(same) / double(std::max(a[i].size(), b[j].size()));
    return s >= 0.5 ? s : 0.0;
  };
  std::vector<float> score((p + 1) * (q + 1), 0.0f);
  const auto at = [&](std::size_t i, std::size_t j) -> float& { return score[i * (q + 1) + j]; };
  for (std::size_t i = 1; i <= p; ++i)
    for (std::size_t j = 1; j <= q; ++j) {
      const double s = sim(i - 1, j - 1);
      at(i, j) = std::max({at(i - 1, j), at(i, j - 1), s > 0 ? float(at(i - 1, j - 1) + s) : 0.0f});
    }
  m.OldToNew.assign(p, -1);
  m.NewToOld.assign(q, -1);
  for (std::size_t i = p, j = q; i > 0 && j > 0;) {
    const double s = sim(i - 1, j - 1);
    if (s > 0 && at(i, j) == float(at(i - 1, j - 1) + s)) {
      m.OldToNew[i - 1] = std::int32_t(j - 1), m.NewToOld[j - 1] = std::int32_t(i - 1);
      --i, --j;
    } else if (at(i, j) == at(i - 1, j)) {
      --i;
    } else {
      --j;
    }
  }
  return true;
}

// Lines past the other sheet's last used line, after the last matched pair,
// were appended (or cut off), not inserted: pair them with the other side's
// empty lines, so that their cells read as added (or removed).
void pairTail(SequenceMatch& m) {
  std::size_t lastOld = m.OldToNew.size();
  while (lastOld > 0 && m.OldToNew[lastOld - 1] < 0) --lastOld;
  if (lastOld == 0) return;
  const std::size_t lastNew = std::size_t(m.OldToNew[lastOld - 1]) + 1;
  const std::size_t tailOld = m.OldToNew.size() - lastOld, tailNew = m.NewToOld.size() - lastNew;
  if (tailOld > 0 && tailNew > 0) return;
  const std::size_t extra = tailOld + tailNew;
  if (tailNew > 0) m.OldToNew.resize(m.OldToNew.size() + extra, -1);
  else m.NewToOld.resize(m.NewToOld.size() + extra, -1);
  for (std::size_t k = 0; k < extra; ++k) {
    m.OldToNew[lastOld + k] = std::int32_t(lastNew + k);
    m.NewToOld[lastNew + k] = std::int32_t(lastOld + k);
  }
}

}  // namespace

SheetAlignment AlignSheets(std::span<const GridCell> oldCells, std::span<const GridCell> newCells) {
  const auto sideOf = [](std::span<const GridCell> cells, bool old) {
    Side s{cells, 1, 1, old};
    for (const GridCell& c : cells) {
      s.Rows = std::max(s.Rows, c.Row + 1);
      s.Columns = std::max(s.Columns, c.Column + 1);
    }
    return s;
  };
  const Side o = sideOf(oldCells, true), n = sideOf(newCells, false);
  const auto rowStartOf = [](const Side& s) {
    std::vector<std::uint32_t> start(s.Rows + 1, 0);
    for (const GridCell& c : s.Cells) ++start[c.Row + 1];
    for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    return start;
  };
  const std::vector<std::uint32_t> oldRowStart = rowStartOf(o), newRowStart = rowStartOf(n);

  const Lines oldRows = byLine(o, true), newRows = byLine(n, true);
  const Lines oldColumns = byLine(o, false), newColumns = byLine(n, false);
  bool values = true;
  const auto align = [&](bool rows, const SequenceMatch* other) {
    const auto a = lines(o, rows, other, values), b = lines(n, rows, other, values);
    return AlignSequences(a, b);
  };
  SheetAlignment best;
  std::int64_t bestScore = 0;
  // With the constants' values first; when so many values changed that the
  // budget is spent, by the cells' shapes alone.
  for (const int start : {0, 1, 2, 3, 4, 5}) {
    if (start == 3) {
      if (!best.Positional) break;
      values = false;
      bestScore = 0;
    }
    const bool rowsFirst = start % 3 == 0;
    SheetAlignment al;
    if (start % 3 == 2) {
      // Neither way found much: match the rows by what they share.
      if (bestScore * 2 >= std::int64_t(std::max(oldCells.size(), newCells.size()))) continue;
      if (!similarLines(oldRows, newRows, al.Rows)) continue;
      al.Columns = align(false, &al.Rows);
      al.Rows = align(true, &al.Columns);
      al.Columns = align(false, &al.Rows);
    } else if (rowsFirst) {
      al.Rows = align(true, nullptr);
      al.Columns = align(false, &al.Rows);
      al.Rows = align(true, &al.Columns);
      al.Columns = align(false, &al.Rows);
    } else {
      al.Columns = align(false, nullptr);
      al.Rows = align(true, &al.Columns);
      al.Columns = align(false, &al.Rows);
      al.Rows = align(true, &al.Columns);
    }
    fillGaps(al.Rows, oldRows, newRows, al.Columns);
    fillGaps(al.Columns, oldColumns, newColumns, al.Rows);
    fillGaps(al.Rows, oldRows, newRows, al.Columns);
    pairTail(al.Rows);
    pairTail(al.Columns);
    al.Positional = al.Rows.Positional || al.Columns.Positional;
    const std::int64_t score = agreement(o, n, newRowStart, al.Rows, al.Columns) +
                               agreement(n, o, oldRowStart, al.Rows, al.Columns);
    const bool perfect = score == std::int64_t(oldCells.size()) && oldCells.size() == newCells.size();
    if (rowsFirst || score > bestScore) best = std::move(al), bestScore = score;
    if (perfect) break;  // every cell found its match
  }
  return best;
}

}  // namespace ftok::analysis::diff
