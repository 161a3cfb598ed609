#pragma once
// The parts of an .xlsx beside its sheets that say what formulas mean: the
// tables (through each sheet's relationships) and the external links
// (through the workbook's). Small parts, read whole when the workbook opens.

#include <string>
#include <vector>

#include <ftok/Workbook.h>

#include "../Relationships.h"

namespace ftok::workbook::detail {

struct Context;
struct KeptBudget;

/// A part that could not be read at opening, given out as a part error once
/// reading starts.
struct PartProblem {
  std::string Part;
  ErrorReason Reason = ErrorReason::MalformedXml;
  std::string Text;
};

/// Tables of the sheets, in sheet order.
void ReadXlsxTables(zip_t* zip, const std::vector<SheetInfo>& sheets, Context& context, std::vector<TableInfo>& out,
                    std::vector<PartProblem>& problems, KeptBudget& budget);

/// The links named, in order, by the workbook part's externalReference ids.
void ReadXlsxLinks(zip_t* zip, const std::string& workbookPart, const Relationships& rels,
                   const std::vector<std::string>& ids, Context& context, std::vector<LinkInfo>& out,
                   std::vector<PartProblem>& problems, KeptBudget& budget);

/// Tables one workbook keeps, and columns one table: past them a part is
/// refused, as no spreadsheet makes so many.
inline constexpr std::size_t kMaxTables = std::size_t{1} << 16;
inline constexpr std::size_t kMaxTableColumns = 16384;

/// What the tables and links of one workbook may hold together: columns,
/// sheet names and names of links, and the bytes of their texts (calculated
/// columns' formulas included). They are kept for the whole reading, so a
/// small file that inflates to millions of them is refused past these.
inline constexpr std::size_t kMaxKeptEntries = std::size_t{1} << 18;
inline constexpr std::size_t kMaxKeptTextBytes = std::size_t{16} << 20;

/// The entries and bytes kept so far, against those bounds.
struct KeptBudget {
  std::size_t Entries = 0, Bytes = 0;
  /// One more entry of so many bytes; false once past the bounds.
  bool Spend(std::size_t bytes) {
    Bytes += bytes;
    return ++Entries <= kMaxKeptEntries && Bytes <= kMaxKeptTextBytes;
  }
  bool Spent() const noexcept { return Entries > kMaxKeptEntries || Bytes > kMaxKeptTextBytes; }
  static std::string Refusal() {
    return "passes the " + std::to_string(kMaxKeptEntries) + " table columns, link sheets and names (or " +
           std::to_string(kMaxKeptTextBytes) + " bytes of their texts) a workbook may keep, which is refused";
  }
};

}  // namespace ftok::workbook::detail
