#include <QApplication>
#include <cstdio>
#include <optional>
#include <string>

#include "DesktopSession.h"
#include "MainForm.h"

int main(int argc, char* argv[]) {
  // Without a desktop session Qt would abort with advice to reinstall the
  // program; say plainly what is missing instead.
  if (const std::string missing = ftok::MissingDesktop(argc, argv); !missing.empty()) {
    std::fputs(missing.c_str(), stderr);
    return 1;
  }
  std::optional<ftok::DesktopStartGuard> guard(std::in_place, argv[0]);
  QApplication application(argc, argv);
  guard.reset();

  TForm1 Form1;  // the program's one window, and so its main window
  Form1.show();
  return application.exec();
}
