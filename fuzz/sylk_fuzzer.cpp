// Fuzz target: arbitrary bytes after a SYLK ID record, read from memory as a
// .slk file: its records, R1C1 formulas turned to A1, shared cells, names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "WorkbookInvariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The ID record first, so every input is read as SYLK rather than refused.
  std::string file = "ID;PWXL;N;E\n";
  file.append(reinterpret_cast<const char*>(data), size);
  ftok::fuzz::CheckWorkbook(file);
  return 0;
}
