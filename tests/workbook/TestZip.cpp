#include "TestZip.h"

#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <zip.h>

namespace ftok::workbook::test {

std::string Fixture(const std::string& name) { return std::string(FIXTURES) + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string EditZip(const std::string& path, const MemberEdit& edit, const std::map<std::string, std::string>& added) {
  int error = 0;
  zip_t* in = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (in == nullptr) throw std::runtime_error("cannot open " + path);
  zip_error_t zerror;
  zip_error_init(&zerror);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zerror);
  zip_source_keep(buffer);
  zip_t* out = zip_open_from_source(buffer, ZIP_TRUNCATE, &zerror);
  std::deque<std::string> keep;  // libzip reads the data at zip_close
  const auto add = [&](const std::string& name, std::string data) {
    keep.push_back(std::move(data));
    zip_source_t* source = zip_source_buffer(out, keep.back().data(), keep.back().size(), 0);
    zip_file_add(out, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  };
  const zip_int64_t count = zip_get_num_entries(in, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(in, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string data(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(in, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, data.data(), data.size());
    zip_fclose(file);
    if (auto edited = edit(stat.name, std::move(data))) add(stat.name, std::move(*edited));
  }
  for (const auto& [name, data] : added) add(name, data);
  zip_close(out);
  zip_discard(in);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(zip_source_tell(buffer)), '\0');
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&zerror);
  return bytes;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to, bool required) {
  std::size_t at = text.find(from);
  if (required) EXPECT_NE(at, std::string::npos) << "no " << from;
  while (at != std::string::npos) {
    text.replace(at, from.size(), to);
    at = text.find(from, at + to.size());
  }
  return text;
}

}  // namespace ftok::workbook::test
