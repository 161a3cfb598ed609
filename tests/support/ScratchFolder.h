// A folder of the test's own, made with mkdtemp and removed with all it
// holds when the object goes: tests run in parallel, so nothing a test
// writes may share a name with what another test (or another run of the
// same one) writes at the same time.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace ftok::support {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "scratch") {
    std::string pattern = testing::TempDir() + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder from " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // A file's path inside the folder.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace ftok::support
