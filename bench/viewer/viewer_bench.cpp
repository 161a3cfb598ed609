// Builds the main window, parses one huge formula through its button, and
// paints the window with the grid scrolled to the deepest row (to its top
// for a --formula). Prints the
// time of each step and the process's peak resident memory; run it under
// /usr/bin/time -v for an outside view of the same figure.
//
//   viewer_bench [flat|nested|text] [size] [--save file.png] [--formula text] [--select row]
//     flat    "=1+1+...+1", size characters (default 1,048,576)
//     nested  size parentheses around "1" (default 200,000)
//     text    one text operand of size characters (default 1,048,576)
//     --formula  parses the given text instead (for screenshots)
//     --select   then selects grid data row `row` (from 1) as a click would
//     --save  writes the painted window as an image
//   viewer_bench --workbook FILE [--filter TEXT] [--save-browser file.png]
//     opens the workbook browser on FILE: reading, filtering, first paint
//   --widgets FILE (with either form) writes what the painted window shows:
//     its size and each visible label, button, box, menu and table with
//     its texts. scripts/screenshots.sh keeps one beside each screenshot, so
//     that a test can tell when the window no longer looks like its picture.
//
// The offscreen platform is used unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTextStream>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "MainForm.h"
#include "TokenGrid.h"
#include "WorkbookBrowser.h"

namespace {

QString MakeFormula(const QString& kind, qsizetype size) {
  if (kind == "nested") return '=' + QString(size, '(') + '1' + QString(size, ')');
  if (kind == "text") return "=\"" + QString(size - 3, 'a') + '"';
  QString formula = "=1";
  while (formula.size() + 2 <= size) formula += "+1";
  return formula;
}

// The deepest row: the one after the last start token.
int DeepestRow(const ftok::TokenGridModel& cells) {
  int deepest = 1;
  for (int row = 1; row < cells.RowCount(); ++row)
    if (cells.Cell(2, row) == "Start") deepest = row + 1;
  return std::min(deepest, cells.RowCount() - 1);
}

QString PeakMemory() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return "?";
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return QString::fromLatin1(line.mid(6).trimmed());
  return "?";
}

QString Quoted(QString text) {
  text.replace(QStringLiteral("\\"), QStringLiteral("\\\\"))
      .replace(QStringLiteral("\""), QStringLiteral("\\\""))
      .replace(QStringLiteral("\n"), QStringLiteral("\\n"))
      .replace(QStringLiteral("\t"), QStringLiteral("\\t"));
  return '"' + text + '"';
}

// The texts a picture of `window` shows, one widget a line, in the order of
// the widget tree: its size first, then every visible label, button, line
// edit, menu bar and item view (with its column headings). The parts of an
// item view or a line edit (scroll bars, headers) are not listed apart.
QStringList Inventory(const QWidget& window, const QPixmap& shot) {
  QStringList lines{QStringLiteral("size %1x%2").arg(shot.width()).arg(shot.height())};
  const auto inside = [&window](const QWidget* w) {
    for (const QWidget* up = w->parentWidget(); up && up != &window; up = up->parentWidget())
      if (qobject_cast<const QAbstractItemView*>(up) || qobject_cast<const QLineEdit*>(up)) return true;
    return false;
  };
  for (const QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window) || inside(w)) continue;
    QString line = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) line += ' ' + w->objectName();
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      line += ' ' + Quoted(label->text());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
      line += ' ' + Quoted(button->text());
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
      line += ' ' + Quoted(edit->text()) + " placeholder " + Quoted(edit->placeholderText());
    } else if (const auto* bar = qobject_cast<const QMenuBar*>(w)) {
      for (const QAction* menu : bar->actions()) {
        line += ' ' + Quoted(menu->text());
        if (menu->menu())
          for (const QAction* item : menu->menu()->actions())
            if (!item->isSeparator()) line += " > " + Quoted(item->text());
      }
    } else if (const auto* view = qobject_cast<const QAbstractItemView*>(w)) {
      if (const QAbstractItemModel* model = view->model()) {
        const auto* table = qobject_cast<const QTableView*>(view);
        const QHeaderView* header = table ? table->horizontalHeader() : nullptr;
        if (header && header->isVisible()) {
          line += " columns";
          for (int c = 0; c < model->columnCount(); ++c)
            if (!table->isColumnHidden(c)) line += ' ' + Quoted(model->headerData(c, Qt::Horizontal).toString());
        }
      }
    } else {
      continue;  // frames, panels, splitters: what they hold is listed
    }
    lines << line;
  }
  return lines;
}

void WriteInventory(const QString& path, const QWidget& window, const QPixmap& shot) {
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return;
  }
  QTextStream(&file) << Inventory(window, shot).join('\n') << '\n';
}

}  // namespace

int OpenWorkbook(const QString& path, const QString& filter, const QString& save, const QString& widgets) {
  TForm1 form;
  form.show();
  QApplication::processEvents();
  QElapsedTimer clock;
  clock.start();
  try {
    form.OpenWorkbook(path);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  const qint64 read = clock.restart();
  auto* browser = form.findChild<ftok::WorkbookBrowser*>();
  if (!browser) return 1;
  if (!filter.isEmpty()) browser->findChild<QLineEdit*>("txfFilter")->setText(filter);
  const qint64 filtered = clock.restart();
  QApplication::processEvents();
  const QPixmap shot = browser->grab();
  const qint64 painted = clock.restart();
  if (!save.isEmpty() && !shot.save(save)) std::fprintf(stderr, "cannot write %s\n", qPrintable(save));
  WriteInventory(widgets, *browser, shot);
  std::printf("formulas listed: %d\n", browser->findChild<QTableView*>("grdFormulas")->model()->rowCount());
  std::printf("read and list: %lld ms\n", static_cast<long long>(read));
  std::printf("filter: %lld ms\n", static_cast<long long>(filtered));
  std::printf("first paint: %lld ms\n", static_cast<long long>(painted));
  std::printf("peak resident memory: %s\n", qPrintable(PeakMemory()));
  return 0;
}

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // A picture or a timing never depends on what a user's viewer remembers
  // (the browser's size, the recent workbooks), nor changes it.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

  QStringList args = application.arguments().mid(1);
  QString save, formula, widgets;
  int select = 0;
  if (const qsizetype i = args.indexOf("--widgets"); i >= 0 && i + 1 < args.size()) {
    widgets = args[i + 1];
    args.remove(i, 2);
  }
  if (const qsizetype i = args.indexOf("--save"); i >= 0 && i + 1 < args.size()) {
    save = args[i + 1];
    args.remove(i, 2);
  }
  if (const qsizetype i = args.indexOf("--formula"); i >= 0 && i + 1 < args.size()) {
    formula = args[i + 1];
    args.remove(i, 2);
  }
  if (const qsizetype i = args.indexOf("--select"); i >= 0 && i + 1 < args.size()) {
    select = args[i + 1].toInt();
    args.remove(i, 2);
  }
  // --workbook FILE [--filter TEXT] [--save-browser file.png]: opens the
  // workbook browser on FILE instead, times the reading and the first paint.
  QString workbook, filter, saveBrowser;
  for (const auto& [option, value] : {std::pair{"--workbook", &workbook}, std::pair{"--filter", &filter},
                                      std::pair{"--save-browser", &saveBrowser}}) {
    if (const qsizetype i = args.indexOf(option); i >= 0 && i + 1 < args.size()) {
      *value = args[i + 1];
      args.remove(i, 2);
    }
  }
  if (!workbook.isEmpty()) return OpenWorkbook(workbook, filter, saveBrowser, widgets);

  const bool generated = formula.isNull();
  if (generated) {
    const QString kind = args.value(0, "flat");
    const qsizetype size = args.value(1, kind == "nested" ? "200000" : "1048576").toLongLong();
    formula = MakeFormula(kind, size);
  }

  TForm1 form;
  form.show();
  QApplication::processEvents();
  auto* edit = form.findChild<QLineEdit*>("txfExcelFormula");
  auto* button = form.findChild<QPushButton*>("btnParse");
  auto* grid = form.findChild<ftok::TokenGrid*>("m_sGridParse");
  edit->setText(formula);

  QElapsedTimer clock;
  clock.start();
  button->click();
  const qint64 parsed = clock.restart();
  const int rows = grid->Cells().RowCount();
  const int deepest = DeepestRow(grid->Cells());
  clock.restart();
  QApplication::processEvents();  // the view lays out its new rows
  if (generated) grid->scrollTo(grid->model()->index(deepest - 1, 0));
  if (select > 0) {
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(select - 1, 2));
    QApplication::processEvents();
  }
  const QPixmap shot = form.grab();
  const qint64 painted = clock.restart();
  if (!save.isEmpty() && !shot.save(save)) std::fprintf(stderr, "cannot write %s\n", qPrintable(save));
  WriteInventory(widgets, form, shot);

  std::printf("formula: %lld characters\n", static_cast<long long>(formula.size()));
  std::printf("grid rows (header included): %d\n", rows);
  std::printf("parse and fill: %lld ms\n", static_cast<long long>(parsed));
  std::printf("scroll and first paint: %lld ms\n", static_cast<long long>(painted));
  std::printf("peak resident memory: %s\n", qPrintable(PeakMemory()));
  return 0;
}
