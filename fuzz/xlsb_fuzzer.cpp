// Fuzz target: arbitrary bytes as an .xlsb file (a zip package whose parts
// are BIFF12 record streams), read from memory. The seeds are real .xlsb
// files.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "WorkbookInvariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ftok::fuzz::CheckWorkbook(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
