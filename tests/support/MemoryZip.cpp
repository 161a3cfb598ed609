#include "MemoryZip.h"

#include <memory>
#include <stdexcept>

#include <zip.h>

namespace ftok::support {

namespace {

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
  throw std::runtime_error("zip in memory: " + what + ": " + zip_error_strerror(error));
}

}  // namespace

std::string MakeZip(std::span<const ZipMember> members, ZipMethod method) {
  zip_error_t error;
  zip_error_init(&error);
  const std::unique_ptr<zip_error_t, decltype(&zip_error_fini)> errorOwner(&error, &zip_error_fini);
  // The buffer outlives the archive written into it: zip_close releases the
  // archive's hold, and the bytes are read back from the buffer after.
  const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> buffer(
      zip_source_buffer_create(nullptr, 0, 0, &error), &zip_source_free);
  if (!buffer) fail("buffer", &error);
  zip_source_keep(buffer.get());
  zip_t* zip = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    zip_source_free(buffer.get());  // the reference kept for zip_open_from_source
    fail("open", &error);
  }
  for (const auto& [name, data] : members) {
    // libzip reads the data at zip_close, while members still holds it.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    const zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(zip, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      if (source != nullptr) zip_source_free(source);
      const std::string message = "add " + std::string(name) + ": " + zip_strerror(zip);
      zip_discard(zip);
      throw std::runtime_error("zip in memory: " + message);
    }
    if (method == ZipMethod::Store) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(zip) != 0) {
    const std::string message = std::string("close: ") + zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error("zip in memory: " + message);
  }

  if (zip_source_open(buffer.get()) != 0) fail("reopen", zip_source_error(buffer.get()));
  zip_source_seek(buffer.get(), 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(zip_source_tell(buffer.get())), '\0');
  zip_source_seek(buffer.get(), 0, SEEK_SET);
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
  zip_source_close(buffer.get());
  if (read != static_cast<zip_int64_t>(bytes.size())) fail("read back", zip_source_error(buffer.get()));
  return bytes;
}

}  // namespace ftok::support
