#include "WorkbookInput.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace ftok::cli {

using workbook::ErrorReason;
using workbook::WorkbookError;

std::string ReadStandardInput(const workbook::ReadOptions& Options) {
  const std::string name(kStandardInputName);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WorkbookError(ErrorReason::CannotOpen, name + ": cannot be read: " + std::strerror(errno));
    }
    if (bytes.size() + static_cast<std::size_t>(n) > Options.MaxWorkbookBytes) {
      throw WorkbookError(ErrorReason::TooLarge, name + ": more than the limit of " +
                                                     std::to_string(Options.MaxWorkbookBytes) +
                                                     " bytes read for a workbook");
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::unique_ptr<WorkbookInput> OpenWorkbook(const std::string& Path, const workbook::ReadOptions& Options) {
  auto input = std::make_unique<WorkbookInput>();
  if (Path != "-") {
    input->Reader = std::make_unique<workbook::WorkbookReader>(Path, Options);
    return input;
  }
  input->Bytes = ReadStandardInput(Options);
  input->Reader = workbook::WorkbookReader::FromBytes(input->Bytes, std::string(kStandardInputName), Options);
  return input;
}

}  // namespace ftok::cli
