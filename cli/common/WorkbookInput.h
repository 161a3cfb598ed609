#pragma once
// A workbook named on the command line, "-" standing for standard input.

#include <memory>
#include <string>
#include <string_view>

#include <ftok/Workbook.h>

namespace ftok::cli {

using workbook::kStandardInputName;

/// A reader and, for standard input, the bytes it reads, which must live as
/// long as it does.
struct WorkbookInput {
  std::string Bytes;
  std::unique_ptr<workbook::WorkbookReader> Reader;
};

/// Opens the workbook at Path; "-" reads standard input to its end first
/// (no more than Options.MaxWorkbookBytes).
/// @throws workbook::WorkbookError as the reader does, and when standard
/// input cannot be read or holds more than that.
std::unique_ptr<WorkbookInput> OpenWorkbook(const std::string& Path, const workbook::ReadOptions& Options);

}  // namespace ftok::cli
