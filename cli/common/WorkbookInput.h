#pragma once
// A workbook named on the command line, "-" standing for standard input.

#include <memory>
#include <string>
#include <string_view>

#include <ftok/Workbook.h>

namespace ftok::cli {

/// How messages name the workbook read from standard input.
inline constexpr std::string_view kStandardInputName = "standard input";

/// A reader and, for standard input, the bytes it reads, which must live as
/// long as it does.
struct WorkbookInput {
  std::string Bytes;
  std::unique_ptr<workbook::WorkbookReader> Reader;
};

/// Reads standard input to its end, no more than Options.MaxWorkbookBytes.
/// @throws workbook::WorkbookError naming "standard input" when it cannot be
/// read or holds more than that.
std::string ReadStandardInput(const workbook::ReadOptions& Options);

/// Opens the workbook at Path; "-" reads standard input to its end first
/// (no more than Options.MaxWorkbookBytes).
/// @throws workbook::WorkbookError as the reader does, and when standard
/// input cannot be read or holds more than that.
std::unique_ptr<WorkbookInput> OpenWorkbook(const std::string& Path, const workbook::ReadOptions& Options);

}  // namespace ftok::cli
