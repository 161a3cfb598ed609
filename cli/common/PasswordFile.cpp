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

std::string WithPasswordHint(const std::string& Message, workbook::ErrorReason Reason, std::string_view Variable) {
  const std::string how = "--password-file FILE (its first line) or the environment variable " + std::string(Variable);
  // Only the encryption the reader decrypts asks for a password; a package
  // it cannot decrypt whatever the password says so in its own words.
  if (Reason == workbook::ErrorReason::Encrypted && Message.find("give its password") != std::string::npos) {
    return Message + "; give it with " + how;
  }
  if (Reason == workbook::ErrorReason::WrongPassword) return Message + "; the password comes from " + how;
  return Message;
}

}  // namespace ftok::cli
