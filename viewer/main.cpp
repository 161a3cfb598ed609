#include <QApplication>

#include "MainForm.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  TForm1 Form1;  // the program's one window, and so its main window
  Form1.show();
  return application.exec();
}
