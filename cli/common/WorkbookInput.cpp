/*
 * Opens a workbook from a path or from standard input.
 */
#include "WorkbookInput.h"

namespace ftok::cli {

std::unique_ptr<WorkbookInput> OpenWorkbook(const std::string& Path, const workbook::ReadOptions& Options) {
  auto input = std::make_unique<WorkbookInput>();
  if (Path != "-") {
    input->Reader = std::make_unique<workbook::WorkbookReader>(Path, Options);
    return input;
  }
  // The bytes are stored in the heap object before the reader is made, so handing back the pointer
  // does not move them.
  input->Bytes = workbook::ReadStandardInput(Options);
  input->Reader = workbook::WorkbookReader::FromBytes(input->Bytes, std::string(workbook::kStandardInputName), Options);
  return input;
}

}  // namespace ftok::cli
