#pragma once
// A workbook's password comes from a file, never the command line, where
// other users of the machine can read it in the process list.

#include <string>
#include <string_view>

namespace ftok::cli {

/// The first line of the file at Path, without its line break: the password
/// as the user typed it into an editor or with echo. False when the file
/// cannot be read.
bool ReadPasswordFile(std::string_view Path, std::string& Password);

}  // namespace ftok::cli
