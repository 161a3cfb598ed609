#include "ProgramInfo.h"

#include <cstdio>
#include <string>

#include "Text.h"

namespace ftok::cli {

std::string_view Version() { return FTOK_VERSION; }

std::optional<int> AnswerHelpOrVersion(std::string_view Argument, std::string_view Program, std::string_view Help) {
  std::string text;
  if (Argument == "-h" || Argument == "--help") text = Help;
  else if (Argument == "--version") text = std::string(Program) + " " + std::string(Version()) + "\n";
  else return std::nullopt;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

int UsageError(std::string_view Program, std::string_view Message) {
  std::string text(Program);
  text += ": ";
  AppendVisibleBytes(text, Message);
  text += "\nTry '" + std::string(Program) + " --help' for more information.\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 2;
}

}  // namespace ftok::cli
