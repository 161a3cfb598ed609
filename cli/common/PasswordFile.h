#pragma once
// A workbook's password comes from a file, never the command line, where
// other users of the machine can read it in the process list.

#include <string>
#include <string_view>

#include <ftok/Workbook.h>

namespace ftok::cli {

/// The first line of the file at Path, without its line break: the password
/// as the user typed it into an editor or with echo. False when the file
/// cannot be read.
bool ReadPasswordFile(std::string_view Path, std::string& Password);

/// A workbook's message, and when a password would open it (or the one given
/// did not), how a program takes one: its --password-file option or the
/// environment variable Variable.
std::string WithPasswordHint(const std::string& Message, workbook::ErrorReason Reason, std::string_view Variable);

}  // namespace ftok::cli
