#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "EncryptedXls.h"
#include "MainForm.h"
#include "TokenGrid.h"
#include "WorkbookBrowser.h"

namespace {

// Fixture workbooks, what they hold, and what the tests look for in them.
constexpr const char* kKinds = "formulas.xlsx";  // every kind of record, 45 in all
constexpr int kKindsCount = 45;
const QList<QStringList> kKindsRows = {
    {"Sheet1", "B1", "cell", "=SUM(A1:A5)", "=SUM(RC[-1]:R[4]C[-1])"},
    {"Sheet1", "D1", "array", "=SORT(A1:A5)", "=SORT(RC[-3]:R[4]C[-3])"},
    {QString(), "Rate", "name", "=0.05", "=0.05"},
    {"Sheet 2 \u00FC", "Local", "name", "='Sheet 2 \u00FC'!$A$1*Rate", "='Sheet 2 \u00FC'!R1C1*Rate"},
    {"Sheet1", "A1:A5", "conditionalFormat", "=$A1>2", "=RC1>2"},  // from the first cell of the range
    {"Sheet1", "F1", "dataValidation", "=$A$1:$A$5", "=R1C1:R5C1"},
    {"Shared", "XFD1", "cell", "=#REF!+1", "=#REF!+1"},
};
constexpr const char* kFilterText = "stdev";  // three formulas
constexpr const char* kChosenCell = "SORT(";
constexpr const char* kSmall = "libreoffice.xlsx";
constexpr int kSmallCount = 46;
constexpr const char* kBrokenSheet = "bad-sheet.xlsx";
constexpr const char* kBrokenPart = "xl/worksheets/sheet2.xml";
constexpr int kBrokenSheetGoodCount = 44;

QString Fixture(const char* name) { return QStringLiteral(FTOK_WORKBOOK_FIXTURES "/") + QString::fromUtf8(name); }

// What a modal error box showed, seen from inside its own event loop.
struct SeenBox {
  bool found = false;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Arranges for the next modal error box to be read and closed.
void CloseNextBox(QObject* context, SeenBox& seen) {
  QTimer::singleShot(0, context, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = {true, box->text(), box->icon()};
    box->button(QMessageBox::Ok)->click();
  });
}

}  // namespace

class TestWorkbookBrowser : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void listsEveryFormulaBySheetAndCell();
  void filterNarrowsTheList();
  void choosingParsesInTheMainWindow_data();
  void choosingParsesInTheMainWindow();
  void chosenFormulaIsReadFromItsCell();
  void ctrlOOpensTheChosenFile();
  void droppedWorkbookOpens();
  void unreadableFileShowsErrorBox_data();
  void unreadableFileShowsErrorBox();
  void brokenPartIsReportedAndTheRestListed();
  void findingsAreMarkedAndCanBeShownAlone();
  void precedentsAndDependentsAreFollowed();
  void encryptedWorkbookAsksForItsPassword();
  void macroAndHiddenSheetsAreMarked();
  void everyPaneFollowsTheWorkbookShown();
  void constantsStandInSheetOrderAndAreCountedApart();
  void circularReferencesAreMarked();
  void fileMenuOpensAndRemembersWorkbooks();
  void browserKeepsTheSizeItIsGiven();
  void standardInputOpensUnderItsName();

 private:
  ftok::WorkbookBrowser* Browser() const { return form_->findChild<ftok::WorkbookBrowser*>(); }
  QTableView* View() const { return Browser()->findChild<QTableView*>("grdFormulas"); }
  QStringList Row(int row) const;
  void Drop(const QString& path, QWidget* target);

  std::unique_ptr<QTemporaryDir> settings_;  // what the viewer remembers, in a folder of each test's own
  std::unique_ptr<TForm1> form_;
  QLineEdit* edit_ = nullptr;
  ftok::TokenGrid* grid_ = nullptr;
};

void TestWorkbookBrowser::init() {
  settings_ = std::make_unique<QTemporaryDir>();
  QVERIFY(settings_->isValid());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
  form_ = std::make_unique<TForm1>();
  edit_ = form_->findChild<QLineEdit*>("txfExcelFormula");
  grid_ = form_->findChild<ftok::TokenGrid*>("m_sGridParse");
  QVERIFY(edit_ && grid_);
  form_->show();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestWorkbookBrowser::cleanup() {
  form_.reset();
  settings_.reset();
}

QStringList TestWorkbookBrowser::Row(int row) const {
  const QAbstractItemModel* model = View()->model();
  QStringList cells;
  for (int col = 0; col <= ftok::WorkbookFormulasModel::R1C1; ++col) {
    cells << model->index(row, col).data().toString();
  }
  return cells;
}

void TestWorkbookBrowser::Drop(const QString& path, QWidget* target) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  QVERIFY(drop.isAccepted());
}

void TestWorkbookBrowser::listsEveryFormulaBySheetAndCell() {
  form_->OpenWorkbook(Fixture(kKinds));
  QVERIFY(Browser() && Browser()->isVisible());
  QVERIFY(Browser()->isWindow());
  const QAbstractItemModel* model = View()->model();
  QCOMPARE(model->columnCount(), 6);
  QStringList headers;
  for (int col = 0; col < 6; ++col) headers << model->headerData(col, Qt::Horizontal).toString();
  QCOMPARE(headers, (QStringList{"Sheet", "Cell", "Kind", "Formula", "R1C1", "Finding"}));
  QCOMPARE(model->rowCount(), kKindsCount);
  for (const QStringList& row : kKindsRows) {
    bool listed = false;
    for (int r = 0; r < model->rowCount() && !listed; ++r) listed = Row(r) == row;
    QVERIFY2(listed, qPrintable(row.join(u' ')));
  }
  // Opening another workbook replaces the list.
  form_->OpenWorkbook(Fixture(kSmall));
  QCOMPARE(model->rowCount(), kSmallCount);
}

void TestWorkbookBrowser::filterNarrowsTheList() {
  form_->OpenWorkbook(Fixture(kKinds));
  auto* filter = Browser()->findChild<QLineEdit*>("txfFilter");
  QVERIFY(filter);
  const QAbstractItemModel* model = View()->model();
  const int all = model->rowCount();
  QTest::keyClicks(filter, kFilterText);
  QVERIFY(model->rowCount() > 0);
  QVERIFY(model->rowCount() < all);
  for (int r = 0; r < model->rowCount(); ++r)
    QVERIFY2(Row(r).join(u'\t').contains(QString::fromUtf8(kFilterText), Qt::CaseInsensitive),
             qPrintable(Row(r).join(u' ')));
  filter->clear();
  QCOMPARE(model->rowCount(), all);
}

void TestWorkbookBrowser::choosingParsesInTheMainWindow_data() {
  QTest::addColumn<bool>("byKeyboard");
  QTest::newRow("Enter") << true;
  QTest::newRow("double-click") << false;
}

void TestWorkbookBrowser::choosingParsesInTheMainWindow() {
  QFETCH(bool, byKeyboard);
  form_->OpenWorkbook(Fixture(kKinds));
  auto* filter = Browser()->findChild<QLineEdit*>("txfFilter");
  QTest::keyClicks(filter, kChosenCell);
  QTableView* view = View();
  QVERIFY(view->model()->rowCount() >= 1);
  const QModelIndex first = view->model()->index(0, 3);
  const QString formula = first.data().toString();
  if (byKeyboard) {
    view->setCurrentIndex(first);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Return);
  } else {
    // A double-click is a press, a release and a second press that doubles it.
    const QPoint at = view->visualRect(first).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }
  QCOMPARE(edit_->text(), formula);
  // The grid holds what the button gives for the same text.
  const QString tokensFromChoice = grid_->Cells().Cell(3, 1) + grid_->Cells().Cell(4, grid_->Cells().RowCount() - 1);
  const int rowsFromChoice = grid_->Cells().RowCount();
  QVERIFY(rowsFromChoice > 1);
  grid_->Cells().EmptyDataRows();
  QTest::mouseClick(form_->findChild<QPushButton*>("btnParse"), Qt::LeftButton);
  QCOMPARE(grid_->Cells().RowCount(), rowsFromChoice);
  QCOMPARE(grid_->Cells().Cell(3, 1) + grid_->Cells().Cell(4, grid_->Cells().RowCount() - 1), tokensFromChoice);
}

void TestWorkbookBrowser::ctrlOOpensTheChosenFile() {
  // From the main window, then from the browser, which it leaves in front.
  const char* const kFixtures[] = {kSmall, kKinds};
  const int kCounts[] = {kSmallCount, kKindsCount};
  for (int i = 0; i < 2; ++i) {
    QWidget* from = i == 0 ? static_cast<QWidget*>(form_.get()) : Browser();
    QVERIFY(QTest::qWaitForWindowActive(from));
    const char* fixture = kFixtures[i];
    bool dialogSeen = false;
    QTimer::singleShot(0, this, [&dialogSeen, fixture] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      dialogSeen = true;
      dialog->selectFile(Fixture(fixture));
      QMetaObject::invokeMethod(dialog, "accept");
    });
    QTest::keyClick(from, Qt::Key_O, Qt::ControlModifier);
    QVERIFY(dialogSeen);
    QVERIFY(Browser() && Browser()->isVisible());
    QCOMPARE(View()->model()->rowCount(), kCounts[i]);
  }
}

void TestWorkbookBrowser::droppedWorkbookOpens() {
  // On the window, and on the edit box, which would otherwise take the path as text.
  for (QWidget* target : {static_cast<QWidget*>(form_.get()), static_cast<QWidget*>(edit_)}) {
    Drop(Fixture(kSmall), target);
    QVERIFY(Browser() && Browser()->isVisible());
    QCOMPARE(View()->model()->rowCount(), kSmallCount);
    QVERIFY(edit_->text().isEmpty());
    Browser()->close();
  }
  // Every format the reader reads is taken, OpenDocument among them.
  Drop(Fixture("libreoffice.ods"), form_.get());
  QVERIFY(Browser() && Browser()->isVisible());
  QVERIFY(View()->model()->rowCount() > 0);
  Browser()->close();
  // Other files are not taken.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &enter);
  QVERIFY(!enter.isAccepted());
}

void TestWorkbookBrowser::unreadableFileShowsErrorBox_data() {
  QTest::addColumn<QString>("fixture");
  QTest::addColumn<QString>("words");  // the message names the file and says why
  QTest::newRow("not a zip") << "not-a-zip.xlsx" << "not a workbook: it seems to be a text file";
  QTest::newRow("truncated zip") << "truncated.xlsx" << "truncated zip archive";
  QTest::newRow("workbook part missing") << "missing-workbook.xlsx" << "the workbook part xl/workbook.xml is missing";
}

void TestWorkbookBrowser::unreadableFileShowsErrorBox() {
  QFETCH(QString, fixture);
  QFETCH(QString, words);
  // A good list first: a file that cannot be read leaves it as it was.
  form_->OpenWorkbook(Fixture(kSmall));
  // Dropped under a workbook's name, as a renamed file would be.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bad.xlsx"));
  QVERIFY(QFile::copy(Fixture(fixture.toUtf8().constData()), path));

  SeenBox seen;
  CloseNextBox(this, seen);
  Drop(path, form_.get());
  QVERIFY(seen.found);
  QCOMPARE(seen.icon, QMessageBox::Critical);
  QVERIFY2(seen.text.contains(QStringLiteral("bad.xlsx")), qPrintable(seen.text));
  QVERIFY2(seen.text.contains(words, Qt::CaseInsensitive), qPrintable(seen.text));
  QVERIFY(!QApplication::activeModalWidget());
  QCOMPARE(View()->model()->rowCount(), kSmallCount);
  QVERIFY(form_->isVisible());
}

void TestWorkbookBrowser::brokenPartIsReportedAndTheRestListed() {
  SeenBox seen;
  CloseNextBox(this, seen);
  Drop(Fixture(kBrokenSheet), form_.get());
  QVERIFY(seen.found);
  QCOMPARE(seen.icon, QMessageBox::Critical);
  QVERIFY2(seen.text.contains(QString::fromUtf8(kBrokenPart)), qPrintable(seen.text));
  QVERIFY(Browser() && Browser()->isVisible());
  QCOMPARE(View()->model()->rowCount(), kBrokenSheetGoodCount);
}

// Answers the password prompts to come, in turn: a null answer cancels.
// Each prompt's question is added to questions.
void AnswerPrompts(QObject* context, QStringList& questions, QStringList answers) {
  QTimer::singleShot(0, context, [context, &questions, answers]() mutable {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!dialog || answers.isEmpty()) return;
    questions << dialog->labelText();
    const QString answer = answers.takeFirst();
    if (!answers.isEmpty()) AnswerPrompts(context, questions, answers);
    if (answer.isNull()) {
      dialog->reject();
    } else {
      dialog->setTextValue(answer);
      dialog->accept();
    }
  });
}

void TestWorkbookBrowser::macroAndHiddenSheetsAreMarked() {
  // A SYLK macro sheet, written here: the status line names it as one.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Macro1.slk"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("ID;PWXL;N;E\r\nO;E\r\nC;Y1;X1;EHALT()\r\nE\r\n");
  file.close();
  form_->OpenWorkbook(path);
  QCOMPARE(View()->model()->rowCount(), 1);
  const auto* status = Browser()->findChild<QLabel*>(QStringLiteral("lblStatus"));
  QVERIFY(status);
  QVERIFY2(status->text().contains(QStringLiteral("sheets: Macro1 (macro sheet)")), qPrintable(status->text()));
}

void TestWorkbookBrowser::encryptedWorkbookAsksForItsPassword() {
  form_->OpenWorkbook(Fixture(kSmall));
  // Cancelled: the last list stays, and no error is shown.
  QStringList questions;
  AnswerPrompts(this, questions, {QString()});
  Drop(Fixture("encrypted-agile.xlsx"), form_.get());
  QCOMPARE(questions.size(), 1);
  QVERIFY2(questions[0].contains(QStringLiteral("encrypted-agile.xlsx is encrypted")), qPrintable(questions[0]));
  QVERIFY(!QApplication::activeModalWidget());
  QCOMPARE(View()->model()->rowCount(), kSmallCount);
  // A wrong password asks again; the right one lists the workbook's formulas.
  questions.clear();
  AnswerPrompts(this, questions, {QStringLiteral("wrong"), QStringLiteral("tokenize")});
  Drop(Fixture("encrypted-agile.xlsx"), form_.get());
  QCOMPARE(questions.size(), 2);
  QVERIFY2(questions[1].contains(QStringLiteral("does not open")), qPrintable(questions[1]));
  QVERIFY(!QApplication::activeModalWidget());
  QCOMPARE(View()->model()->rowCount(), kKindsCount);

  // The spreadsheet's default password opens without a prompt, and the
  // list says it was used.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("default.xls"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  const std::string bytes = ftok::support::EncryptXls(FTOK_WORKBOOK_FIXTURES "/legacy.xls",
                                                      ftok::support::XlsEncryption::Xor, u"VelvetSweatshop");
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  file.close();
  questions.clear();
  AnswerPrompts(this, questions, {QStringLiteral("unasked")});
  Drop(path, form_.get());
  QCoreApplication::processEvents();  // the answer's timer, had nothing asked
  QVERIFY(questions.isEmpty());
  QVERIFY(View()->model()->rowCount() > 0);
  const auto* status = Browser()->findChild<QLabel*>(QStringLiteral("lblStatus"));
  QVERIFY(status);
  QVERIFY2(status->text().contains(QStringLiteral("default password")), qPrintable(status->text()));
}

void TestWorkbookBrowser::precedentsAndDependentsAreFollowed() {
  form_->OpenWorkbook(QStringLiteral(FTOK_GRAPH_FIXTURES "/chain.xlsx"));
  auto* precedents = Browser()->findChild<QListWidget*>("lstPrecedents");
  auto* dependents = Browser()->findChild<QListWidget*>("lstDependents");
  QVERIFY(precedents && dependents);
  const auto texts = [](const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    out.sort();
    return out;
  };
  // Narrowed to Sheet1!A4 = SUM(A1:A3), its row current.
  QTest::keyClicks(Browser()->findChild<QLineEdit*>("txfFilter"), "SUM(A1");
  QCOMPARE(View()->model()->rowCount(), 1);
  View()->setCurrentIndex(View()->model()->index(0, 0));
  QCOMPARE(texts(precedents), (QStringList{"Sheet1!A1", "Sheet1!A1:A3", "Sheet1!A2", "Sheet1!A3"}));
  QCOMPARE(texts(dependents), (QStringList{"Sheet1!B1", "Sheet2!A1"}));
  // Following a dependent filtered out of the list shows every row and moves there.
  const QList<QListWidgetItem*> found = dependents->findItems("Sheet2!A1", Qt::MatchExactly);
  QCOMPARE(found.size(), 1);
  emit dependents->itemActivated(found.front());
  QCOMPARE(Row(View()->currentIndex().row()).mid(0, 2), (QStringList{"Sheet2", "A1"}));
  QCOMPARE(texts(precedents), (QStringList{"Sheet1!A4"}));
  QCOMPARE(texts(dependents), (QStringList{"Local", "Sheet3!B1"}));
}

// The R1C1 form in the main window is relative to the chosen formula's own
// cell; once the text is typed over, to A1.
void TestWorkbookBrowser::chosenFormulaIsReadFromItsCell() {
  form_->OpenWorkbook(Fixture(kKinds));
  QTest::keyClicks(Browser()->findChild<QLineEdit*>("txfFilter"), kChosenCell);
  QTableView* view = View();
  QVERIFY(view->model()->rowCount() >= 1);
  const QModelIndex first = view->model()->index(0, 3);
  QCOMPARE(view->model()->index(0, 1).data().toString(), QStringLiteral("D1"));
  view->setCurrentIndex(first);
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Return);
  auto* toggle = form_->findChild<QCheckBox*>("chkR1C1");
  auto* r1c1 = form_->findChild<QLineEdit*>("txfR1C1");
  QVERIFY(toggle && r1c1);
  QCOMPARE(r1c1->text(), QStringLiteral("=SORT(RC[-3]:R[4]C[-3])"));
  QVERIFY(toggle->text().endsWith(QStringLiteral("D1")));
  QCOMPARE(r1c1->text(), view->model()->index(0, ftok::WorkbookFormulasModel::R1C1).data().toString());  // as the browser's column shows it
  edit_->setFocus();
  edit_->end(false);
  QTest::keyClick(edit_, Qt::Key_Space);
  QTest::mouseClick(form_->findChild<QPushButton*>("btnParse"), Qt::LeftButton);
  QCOMPARE(r1c1->text(), QStringLiteral("=SORT(RC:R[4]C) "));
  QVERIFY(toggle->text().endsWith(QStringLiteral("A1")));
}

namespace {

QStringList Texts(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  out.sort();
  return out;
}

}  // namespace

// A second workbook replaces what the first showed everywhere: its first row
// is current and the precedents and dependents are that row's, or none when
// the filter kept from the first shows none of its rows.
void TestWorkbookBrowser::everyPaneFollowsTheWorkbookShown() {
  const QString first = QStringLiteral(FTOK_GRAPH_FIXTURES "/chain.xlsx");
  const QString second = QStringLiteral(FTOK_GRAPH_FIXTURES "/cycles.xlsx");
  form_->OpenWorkbook(second);
  auto* precedents = Browser()->findChild<QListWidget*>("lstPrecedents");
  auto* dependents = Browser()->findChild<QListWidget*>("lstDependents");
  QVERIFY(precedents && dependents);
  const QStringList alone[] = {Texts(precedents), Texts(dependents)};
  QVERIFY(!alone[0].isEmpty());

  form_ = std::make_unique<TForm1>();
  form_->OpenWorkbook(first);
  precedents = Browser()->findChild<QListWidget*>("lstPrecedents");
  dependents = Browser()->findChild<QListWidget*>("lstDependents");
  QVERIFY(Texts(precedents) != alone[0] || Texts(dependents) != alone[1]);
  form_->OpenWorkbook(second);
  QCOMPARE(View()->currentIndex().row(), 0);
  QCOMPARE(Texts(precedents), alone[0]);
  QCOMPARE(Texts(dependents), alone[1]);

  // Sheet1!A4 = SUM(A1:A3) of the first; no row of the second has "SUM(A1".
  form_->OpenWorkbook(first);
  QTest::keyClicks(Browser()->findChild<QLineEdit*>("txfFilter"), "SUM(A1");
  QCOMPARE(View()->model()->rowCount(), 1);
  View()->setCurrentIndex(View()->model()->index(0, 0));
  QVERIFY(!Texts(precedents).isEmpty());
  form_->OpenWorkbook(second);
  QCOMPARE(View()->model()->rowCount(), 0);
  QCOMPARE(Texts(precedents), QStringList());
  QCOMPARE(Texts(dependents), QStringList());
}

// planted.xlsx's Typed!D6 is a number among formulas: its row stands between
// D5's and D7's, and the count says formulas and findings apart.
void TestWorkbookBrowser::constantsStandInSheetOrderAndAreCountedApart() {
  form_->OpenWorkbook(QStringLiteral(FTOK_CHECK_FIXTURES "/planted.xlsx"));
  const QAbstractItemModel* model = View()->model();
  QStringList typed;
  int constant = -1;
  for (int r = 0; r < model->rowCount(); ++r) {
    if (Row(r)[0] != "Typed") continue;
    typed << Row(r)[1];
    if (Row(r)[2] == "constant") constant = r;
  }
  QVERIFY(constant > 0);
  QCOMPARE(Row(constant)[1], QStringLiteral("D6"));
  const qsizetype at = typed.indexOf("D6");
  QVERIFY(at > 0 && at + 1 < typed.size());
  QCOMPARE(typed.mid(at - 1, 3), (QStringList{"D5", "D6", "D7"}));
  const auto* status = Browser()->findChild<QLabel*>(QStringLiteral("lblStatus"));
  const int formulas = model->rowCount() - 1;
  QVERIFY2(status->text().startsWith(QStringLiteral("%1 of %1 formulas; 7 findings").arg(formulas)),
           qPrintable(status->text()));
  QVERIFY2(status->text().contains(QStringLiteral("Ctrl+O")), qPrintable(status->text()));
  // Findings only: the constant is shown, and no formula is counted for it.
  Browser()->findChild<QCheckBox*>("chkFindings")->setChecked(true);
  const int shown = model->rowCount() - 1;  // the constant's row is no formula
  QVERIFY2(status->text().startsWith(QStringLiteral("%1 of %2 formulas; 7 findings").arg(shown).arg(formulas)),
           qPrintable(status->text()));
}

// Every cell and name that stands in a cycle of the graph is marked.
void TestWorkbookBrowser::circularReferencesAreMarked() {
  form_->OpenWorkbook(QStringLiteral(FTOK_GRAPH_FIXTURES "/cycles.xlsx"));
  const QAbstractItemModel* model = View()->model();
  QStringList marked;
  for (int r = 0; r < model->rowCount(); ++r) {
    const QString finding = model->index(r, ftok::WorkbookFormulasModel::Finding).data().toString();
    if (finding.startsWith(QStringLiteral("circular reference"))) {
      marked << Row(r)[1];
      QVERIFY(model->index(r, 0).data(Qt::BackgroundRole).isValid());
    }
  }
  marked.sort();
  QCOMPARE(marked, (QStringList{"A1", "B1", "C1", "D5", "LoopA", "LoopB"}));
  const auto* status = Browser()->findChild<QLabel*>(QStringLiteral("lblStatus"));
  QVERIFY2(status->text().contains(QStringLiteral("; 6 in circular references")), qPrintable(status->text()));
}

// The File menu, in the browser's menu bar and the main window's context
// menu, opens a workbook and the ones opened last, most recent first.
void TestWorkbookBrowser::fileMenuOpensAndRemembersWorkbooks() {
  QVERIFY(TForm1::RecentWorkbooks().isEmpty());
  const QStringList items = [&] {
    QStringList out;
    for (const QAction* action : form_->actions()) {
      if (!action->isSeparator()) out << action->text().section(u'\t', 0, 0);
    }
    return out;
  }();
  QCOMPARE(items, (QStringList{"&Open workbook...", "Open &recent", "&Quit"}));
  form_->OpenWorkbook(Fixture(kSmall));
  form_->OpenWorkbook(Fixture(kKinds));
  form_->OpenWorkbook(Fixture(kSmall));
  const QStringList recent{QFileInfo(Fixture(kSmall)).absoluteFilePath(), QFileInfo(Fixture(kKinds)).absoluteFilePath()};
  QCOMPARE(TForm1::RecentWorkbooks(), recent);
  QVERIFY(!Browser()->findChild<QMenuBar*>()->actions().isEmpty());
  QCOMPARE(Browser()->findChild<QMenuBar*>()->actions().front()->text(), QStringLiteral("&File"));
  // A new window remembers them; its "Open recent" opens the second.
  form_ = std::make_unique<TForm1>();
  form_->show();
  auto* recentMenu = form_->findChild<QMenu*>("mnuRecent");
  QVERIFY(recentMenu);
  QCOMPARE(recentMenu->actions().size(), 2);
  QVERIFY(recentMenu->actions()[1]->text().startsWith(QString::fromUtf8(kKinds)));
  recentMenu->actions()[1]->trigger();
  QVERIFY(Browser() && Browser()->isVisible());
  QCOMPARE(View()->model()->rowCount(), kKindsCount);
  QCOMPARE(TForm1::RecentWorkbooks().front(), recent[1]);
}

// Wide enough for its columns as far as the screen allows; then the size
// the user gave it, from one window (and run) to the next.
void TestWorkbookBrowser::browserKeepsTheSizeItIsGiven() {
  form_->OpenWorkbook(Fixture(kSmall));
  QHeaderView* header = View()->horizontalHeader();
  const int findingAt = header->sectionViewportPosition(ftok::WorkbookFormulasModel::Finding);
  QVERIFY2(findingAt < View()->viewport()->width() || Browser()->width() >= Browser()->screen()->availableGeometry().width() * 0.9,
           "the columns before Finding fit, unless the screen is too small");
  Browser()->resize(640, 430);
  Browser()->close();
  form_ = std::make_unique<TForm1>();
  form_->show();
  form_->OpenWorkbook(Fixture(kSmall));
  QCOMPARE(Browser()->size(), QSize(640, 430));
}


// planted.xlsx (tests/analysis/fixtures) holds six planted errors, one of
// them two cells and one a number typed among formulas.
void TestWorkbookBrowser::findingsAreMarkedAndCanBeShownAlone() {
  form_->OpenWorkbook(QStringLiteral(FTOK_CHECK_FIXTURES "/planted.xlsx"));
  const QAbstractItemModel* model = View()->model();
  const int all = model->rowCount();
  auto* only = Browser()->findChild<QCheckBox*>("chkFindings");
  QVERIFY(only);
  only->setChecked(true);
  QCOMPARE(model->rowCount(), 7);
  QStringList marked;
  for (int r = 0; r < model->rowCount(); ++r) {
    marked << Row(r)[0] + "!" + Row(r)[1] + " " + Row(r)[2];
    QVERIFY(model->index(r, 0).data(Qt::BackgroundRole).isValid());
  }
  marked.sort();
  QCOMPARE(marked, (QStringList{"Edited!D7 cell", "LastRow!D11 cell", "Pair!D6 cell", "Pair!D7 cell",
                                "Short!B10 cell", "Totals!G12 cell", "Typed!D6 constant"}));
  for (int r = 0; r < model->rowCount(); ++r) {
    if (Row(r)[0] != "Edited") continue;
    const QString finding = model->index(r, ftok::WorkbookFormulasModel::Finding).data().toString();
    QVERIFY2(finding.startsWith("inconsistent 1.00: ") && finding.endsWith("; expected =B7*C7"), qPrintable(finding));
  }
  only->setChecked(false);
  QCOMPARE(model->rowCount(), all);
}

// Opens "-" with standard input read from the file at Path.
void OpenFromStandardInput(TForm1& form, const QString& path) {
  const int saved = dup(STDIN_FILENO);
  const int file = open(QFile::encodeName(path).constData(), O_RDONLY);
  QVERIFY(saved >= 0 && file >= 0);
  dup2(file, STDIN_FILENO);
  close(file);
  struct Restore {
    int saved;
    ~Restore() {
      dup2(saved, STDIN_FILENO);
      close(saved);
    }
  } restore{saved};
  form.OpenWorkbook(QStringLiteral("-"));
}

// "-" lists the workbook on standard input, named so, kept out of the recent
// files, read once however many passwords are asked for, and compared from
// its bytes.
void TestWorkbookBrowser::standardInputOpensUnderItsName() {
  OpenFromStandardInput(*form_, Fixture(kKinds));
  QVERIFY(Browser() && Browser()->isVisible());
  QCOMPARE(View()->model()->rowCount(), kKindsCount);
  QCOMPARE(Browser()->windowTitle(), QStringLiteral("standard input - Workbook"));
  QVERIFY(TForm1::RecentWorkbooks().isEmpty());

  Browser()->CompareWith(Fixture(kKinds));
  QCOMPARE(Browser()->windowTitle(), QStringLiteral("standard input compared with formulas.xlsx - Workbook"));
  QCOMPARE(View()->model()->rowCount(), kKindsCount);

  QStringList questions;
  AnswerPrompts(this, questions, {QStringLiteral("wrong"), QStringLiteral("tokenize")});
  OpenFromStandardInput(*form_, Fixture("encrypted-agile.xlsx"));
  QCOMPARE(questions.size(), 2);
  QVERIFY2(questions[0].contains(QStringLiteral("standard input is encrypted")), qPrintable(questions[0]));
  QCOMPARE(View()->model()->rowCount(), kKindsCount);
  QVERIFY(TForm1::RecentWorkbooks().isEmpty());

  // What is not a workbook is said under the same name; the list stays.
  QTemporaryDir dir;
  const QString text = dir.filePath(QStringLiteral("text"));
  QFile file(text);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("not a workbook\n");
  file.close();
  try {
    OpenFromStandardInput(*form_, text);
    QFAIL("no error");
  } catch (const ftok::workbook::WorkbookError& error) {
    QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("standard input")), error.what());
  }
  QCOMPARE(View()->model()->rowCount(), kKindsCount);
}

QTEST_MAIN(TestWorkbookBrowser)
#include "tst_WorkbookBrowser.moc"
