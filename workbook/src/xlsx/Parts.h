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

/// A part that could not be read at opening, given out as a part error once
/// reading starts.
struct PartProblem {
  std::string Part;
  ErrorReason Reason = ErrorReason::MalformedXml;
  std::string Text;
};

/// Tables of the sheets, in sheet order.
void ReadXlsxTables(zip_t* zip, const std::vector<SheetInfo>& sheets, Context& context, std::vector<TableInfo>& out,
                    std::vector<PartProblem>& problems);

/// The links named, in order, by the workbook part's externalReference ids.
void ReadXlsxLinks(zip_t* zip, const std::string& workbookPart, const Relationships& rels,
                   const std::vector<std::string>& ids, Context& context, std::vector<LinkInfo>& out,
                   std::vector<PartProblem>& problems);

/// Tables one workbook keeps, and columns one table: past them a part is
/// refused, as no spreadsheet makes so many.
inline constexpr std::size_t kMaxTables = std::size_t{1} << 16;
inline constexpr std::size_t kMaxTableColumns = 16384;

}  // namespace ftok::workbook::detail
