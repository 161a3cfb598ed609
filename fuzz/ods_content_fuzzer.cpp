// Fuzz target: arbitrary bytes as the content.xml of an otherwise valid
// OpenDocument spreadsheet package, and the same bytes as a single-file
// document when they look like one.
//
// The package is put together with libzip for each input, its members
// stored, so the content's bytes reach expat as they are.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <zip.h>

#include "WorkbookInvariants.h"

namespace {

std::string Package(std::string_view content) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  const auto add = [&](const char* name, std::string_view data) {
    const zip_int64_t index =
        zip_file_add(zip, name, zip_source_buffer(zip, data.data(), data.size(), 0), ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  };
  add("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
  add("content.xml", content);
  zip_close(zip);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(zip_source_tell(buffer)), '\0');
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ftok::fuzz::CheckWorkbook(Package(bytes));
  if (bytes.find("<office:document") != std::string_view::npos) ftok::fuzz::CheckWorkbook(bytes);
  return 0;
}
