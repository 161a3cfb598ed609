#pragma once
// The reference reader both directions share: finds the references of a
// tokenized formula in the A1 or the R1C1 style, each as a small record of
// where its parts stand in the text and its coordinates' raw values, which
// the conversions rewrite; Fill makes a typed Reference of one when asked.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <ftok/References.h>

namespace ftok::analysis::detail {

enum class Style : bool { A1, R1C1 };

/// One row or column number as written: in R1C1 style a relative one is an
/// offset from the anchor.
struct Coord {
  std::int32_t Value = 0;
  bool Absolute = false;
  bool Present = false;
};

/// One side of a range: a cell, a whole column or a whole row.
struct Corner {
  Coord Row, Column;
};

/// One reference, its strings left in the text: nothing here owns memory,
/// so finding references allocates nothing once the list has grown.
struct Found {
  /// As Reference's fields of the same names.
  std::size_t Start = 0, End = 0;
  std::size_t FirstToken = 0, LastToken = 0;
  /// The sheet and book prefix as written, quotes included, "!" excluded;
  /// empty without one.
  std::size_t PrefixStart = 0, PrefixEnd = 0;
  /// A name, or a table's name before its brackets, as written (in quotes
  /// when NameQuoted); SpecifierStart is where a table's brackets open.
  std::size_t NameStart = 0, NameEnd = 0, SpecifierStart = 0;
  /// The coordinates' text [BodyStart, BodyEnd): past the sheet prefix and
  /// "@", before a spill "#". Only for cells, areas, rows and columns.
  std::size_t BodyStart = 0, BodyEnd = 0;
  Corner First, Last;
  RefKind Kind = RefKind::Cell;
  bool Spill = false, ImplicitIntersection = false, NameQuoted = false;
  bool Pair = false;  ///< written as two corners joined by ":"
  /// A name that the other style would read as a reference (RC in A1 style,
  /// B2 in R1C1 style): no conversion can keep it a name.
  bool Ambiguous = false;
  /// One whole operand token, exactly: its other style's text tokenizes
  /// alike.
  bool Whole = false;
};

/// A thread's list of found references, emptied for the next formula and
/// kept from formula to formula so that a long run allocates next to
/// nothing; let go after a formula of thousands of references, so that one
/// hostile formula does not hold its memory for the thread's life.
class FoundList {
 public:
  explicit FoundList(std::vector<Found>& list) : FList(list) { FList.clear(); }
  ~FoundList() {
    if (FList.capacity() > kKeep) std::vector<Found>().swap(FList);
  }
  FoundList(const FoundList&) = delete;
  FoundList& operator=(const FoundList&) = delete;
  std::vector<Found>& operator*() const { return FList; }

 private:
  static constexpr std::size_t kKeep = 4096;
  std::vector<Found>& FList;
};

/// Appends the references of Formula (made from Text with spans) to Out.
void Scan(std::u16string_view text, const TExcelFormula& formula, Limits bounds, Style style, std::vector<Found>& out);

/// Sets every field of Ref to the reference F that Scan found in Text in
/// the A1 style, reusing Ref's strings' storage.
void Fill(std::u16string_view text, const Found& f, Reference& ref);

}  // namespace ftok::analysis::detail
