// Fuzz target: arbitrary bytes as the content.xml of an otherwise valid
// OpenDocument spreadsheet package, and the same bytes as a single-file
// document when they look like one.
//
// The package's members are stored, so the content's bytes reach expat as
// they are.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MemoryZip.h"
#include "WorkbookInvariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ftok::support::ZipMember members[] = {
      {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
      {"content.xml", bytes},
  };
  ftok::fuzz::CheckWorkbook(ftok::support::MakeZip(members, ftok::support::ZipMethod::Store));
  if (bytes.find("<office:document") != std::string_view::npos) ftok::fuzz::CheckWorkbook(bytes);
  return 0;
}
