#include "DesktopSession.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ftok {

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// "build/bin/formula-viewer" gives "build/bin/" and "formula-viewer".
std::string_view Directory(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view FileName(std::string_view path) { return path.substr(Directory(path).size()); }

// Where the terminal's counterpart of the viewer is: beside it.
std::string TerminalHint(std::string_view argv0) {
  return "In a terminal, " + std::string(Directory(argv0)) +
         "formula-tokenize tokenizes formulas instead (see its --help).\n";
}

// The platforms Qt will try, as Qt picks them: the last -platform argument
// (also spelt --platform), else QT_QPA_PLATFORM, else its default, which on
// Linux is X11 or Wayland. A list separated by ';' is tried in order; ':'
// starts a platform's options.
std::string_view PlatformChoice(int argc, const char* const argv[]) {
  std::string_view choice;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform") choice = argv[++i];
  }
  if (choice.empty() && IsSet("QT_QPA_PLATFORM")) choice = std::getenv("QT_QPA_PLATFORM");
  return choice;
}

bool NeedsDesktop(std::string_view platform) {
  platform = platform.substr(0, platform.find(':'));
  return platform == "xcb" || platform.starts_with("wayland");
}

bool EveryChoiceNeedsDesktop(std::string_view choice) {
  if (choice.empty()) return true;  // Qt's default
  while (true) {
    const std::size_t semicolon = choice.find(';');
    if (!NeedsDesktop(choice.substr(0, semicolon))) return false;
    if (semicolon == std::string_view::npos) return true;
    choice.remove_prefix(semicolon + 1);
  }
}

// What the fatal-message handler needs; there is one guard at a time.
QtMessageHandler previousHandler = nullptr;
std::string fatalHint;

void EndPlainlyOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's message says what failed; the hint follows it.
  if (previousHandler) previousHandler(type, context, message);
  else std::fprintf(stderr, "%s\n", qPrintable(message));
  if (type != QtFatalMsg) return;
  std::fputs(fatalHint.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);  // Qt would abort; nothing is set up yet that needs an orderly exit
}

}  // namespace

std::string MissingDesktop(int argc, const char* const argv[]) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return {};
  if (!EveryChoiceNeedsDesktop(PlatformChoice(argc, argv))) return {};
  const std::string_view argv0 = argc > 0 && argv[0] ? argv[0] : "formula-viewer";
  return std::string(FileName(argv0)) +
         " needs a desktop session to open its window, and there is none here: neither DISPLAY "
         "nor WAYLAND_DISPLAY is set.\n" +
         TerminalHint(argv0);
}

DesktopStartGuard::DesktopStartGuard(const char* argv0) {
  const std::string_view path = argv0 ? argv0 : "formula-viewer";
  fatalHint = std::string(FileName(path)) +
              " could not open its window: it needs a desktop session that it can reach"
              " (Qt's message above says what failed).\n" +
              TerminalHint(path);
  previousHandler = qInstallMessageHandler(EndPlainlyOnFatal);
}

DesktopStartGuard::~DesktopStartGuard() { qInstallMessageHandler(previousHandler); }

}  // namespace ftok
