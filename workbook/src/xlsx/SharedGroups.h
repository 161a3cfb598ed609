#pragma once
// The shared-formula groups of one sheet, kept while the rows stream past.

#include <cstdint>
#include <memory>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../FormulaText.h"

namespace ftok::workbook::detail {

/// A group is its master's formula, prepared once and given to each
/// dependent cell moved by its offset. Groups are kept until the rows have
/// passed the last row of their range (a group without a range is kept to
/// the sheet's end); a dependent that comes before its master waits for it.
/// What is kept is bounded: the templates' text, and the cells waiting.
class SharedGroups {
 public:
  struct Group {
    CellPos Master;
    std::string MasterName;
    std::int32_t LastRow = 0;
    FormulaTemplate Template;
  };

  SharedGroups(std::uint64_t maxKeptBytes, std::size_t maxWaiting)
      : FMaxKept(maxKeptBytes), FMaxWaiting(maxWaiting) {}

  /// The group si, or nullptr when it has not started (or was forgotten).
  const Group* Find(const std::string& si) const;

  /// Starts group si (replacing one of that si) from its master's stored
  /// text; waited receives the dependents that came before it, in document
  /// order. nullptr when keeping the text would pass the bound.
  const Group* Start(const std::string& si, CellPos master, std::int32_t lastRow, std::u16string stored,
                     std::vector<CellPos>& waited);

  /// Holds a dependent of a group that has not started; false past the bound.
  bool Wait(const std::string& si, CellPos cell);

  /// Forgets the groups whose range ends above row.
  void PassRow(std::int32_t row);

  /// The dependents whose master never came ("" when none), then forgets
  /// them.
  std::string TakeOrphans();

  std::uint64_t KeptBytes() const noexcept { return FKept; }
  std::uint64_t MaxKeptBytes() const noexcept { return FMaxKept; }
  std::size_t MaxWaiting() const noexcept { return FMaxWaiting; }

 private:
  void Forget(std::unordered_map<std::string, Group>::iterator group);

  std::uint64_t FMaxKept;
  std::size_t FMaxWaiting;
  std::uint64_t FKept = 0;
  std::unordered_map<std::string, Group> FGroups;
  // (last row of the group's range, si): a min-heap of the groups to forget
  // as rows pass; an entry whose group was replaced since is skipped.
  std::priority_queue<std::pair<std::int32_t, std::string>, std::vector<std::pair<std::int32_t, std::string>>,
                      std::greater<>>
      FEnds;
  std::unordered_map<std::string, std::vector<CellPos>> FWaiting;
  std::size_t FWaitingCount = 0;
};

}  // namespace ftok::workbook::detail
