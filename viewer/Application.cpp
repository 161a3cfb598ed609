#include "Application.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace ftok {

QString ApplicationTitle() {
  QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  if (const qsizetype dot = name.indexOf(u'.'); dot >= 0) name.truncate(dot);
  return name.left(1) + name.mid(1).toLower();
}

void ShowException(const std::exception& error) {
  QString message = QString::fromUtf8(error.what());
  if (!message.isEmpty() && message.back() > u'.') message += u'.';
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), message, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

}  // namespace ftok
