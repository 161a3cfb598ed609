#include "PasswordFile.h"

#include <cstdio>

namespace ftok::cli {

bool ReadPasswordFile(std::string_view Path, std::string& Password) {
  std::FILE* file = std::fopen(std::string(Path).c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  const std::string_view text(buffer, n);
  Password = text.substr(0, text.find_first_of("\r\n"));
  return true;
}

}  // namespace ftok::cli
