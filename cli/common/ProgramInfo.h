#pragma once
// What every program answers the same way: --help and --version.

#include <optional>
#include <string_view>

namespace ftok::cli {

/// The project's version, as project() in the top CMakeLists.txt gives it.
std::string_view Version();

/// For "-h", "--help" and "--version": writes Help, or "PROGRAM VERSION" on
/// one line, to standard output and gives the exit status (0, or 1 when
/// standard output could not be written). Nothing for any other argument.
std::optional<int> AnswerHelpOrVersion(std::string_view Argument, std::string_view Program, std::string_view Help);

/// A mistake in the command line: "PROGRAM: MESSAGE" and where to read more,
/// on standard error, the message's bytes shown escaped (it quotes what the
/// user typed). Gives 2, the status of a usage error.
int UsageError(std::string_view Program, std::string_view Message);

}  // namespace ftok::cli
