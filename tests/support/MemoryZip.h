#pragma once
// Zip archives put together in memory with libzip, for tests and fuzz
// targets that feed the workbook reader packages of their own making.

#include <span>
#include <string>
#include <string_view>

namespace ftok::support {

/// One member: its name in the archive and its bytes.
struct ZipMember {
  std::string_view Name;
  std::string_view Data;
};

/// How members are kept: deflated, as spreadsheet programs write them, or
/// stored, so that their bytes stand in the archive as they are.
enum class ZipMethod { Deflate, Store };

/// The bytes of a zip archive of Members, in order.
/// @throws std::runtime_error when libzip fails.
std::string MakeZip(std::span<const ZipMember> Members, ZipMethod Method = ZipMethod::Deflate);

}  // namespace ftok::support
