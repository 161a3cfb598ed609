#include <QApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Application.h"
#include "DesktopSession.h"
#include "MainForm.h"

namespace {

constexpr std::string_view kHelp = R"(Usage: formula-viewer [WORKBOOK]
Opens the formula viewer: type a formula and press "Parse Formula" to see its
tokens. A WORKBOOK (.xlsx, .xlsm, .xlsb, .xls, .ods and kin) opens in the
workbook browser, which lists its formulas ("-": read from standard input);
File > Open workbook... (Ctrl+O) or a file
dropped on the window opens another.

Options:
  -h, --help      show this help and exit
  --version       show the version and exit
  Qt's own options (-platform offscreen, -style ...) apply as well.

In a terminal, formula-tokenize tokenizes formulas instead.
)";

// --help and --version need no window, so they are answered before Qt looks
// for a display; the exit status, or nothing to go on.
std::optional<int> Answered(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    std::string text;
    if (arg == "-h" || arg == "--help") text = kHelp;
    else if (arg == "--version") text = std::string("formula-viewer ") + FTOK_VERSION + "\n";
    else continue;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
  }
  return std::nullopt;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "formula-viewer: %s\nTry 'formula-viewer --help' for more information.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const auto status = Answered(argc, argv)) return *status;
  // Without a desktop session Qt would abort with advice to reinstall the
  // program; say plainly what is missing instead.
  if (const std::string missing = ftok::MissingDesktop(argc, argv); !missing.empty()) {
    std::fputs(missing.c_str(), stderr);
    return 1;
  }
  std::optional<ftok::DesktopStartGuard> guard(std::in_place, argv[0]);
  QApplication application(argc, argv);  // takes Qt's own options out of argv
  guard.reset();

  // What is left: at most one workbook.
  QString workbook;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnd && arg == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + std::string(arg) + "'");
    } else if (!workbook.isEmpty()) {
      return UsageError("one workbook at a time: '" + std::string(arg) + "'");
    } else {
      workbook = QFile::decodeName(argv[i]);
    }
  }

  TForm1 Form1;  // the program's one window, and so its main window
  Form1.show();
  // Once the event loop runs, so that an error box has its window to stand on.
  if (!workbook.isEmpty()) {
    QTimer::singleShot(0, &Form1, [&Form1, workbook] { ftok::HandleEvent([&] { Form1.OpenWorkbook(workbook); }); });
  }
  return application.exec();
}
