// Fuzz target: arbitrary bytes as a whole workbook file, read from memory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "WorkbookInvariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ftok::fuzz::CheckWorkbook(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
