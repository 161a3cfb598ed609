// The workbook browser compared with a second workbook: formula-diff's fixture
// pairs, the changed rows marked with the old formula beside the new, a
// change no row holds given a row of its own, and "Changes only".

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QTableView>
#include <QtTest>

#include "WorkbookBrowser.h"

namespace {

QString Pair(const char* name, const char* side) {
  return QStringLiteral(FTOK_DIFF_FIXTURES "/%1-%2.xlsx").arg(QString::fromLatin1(name), QString::fromLatin1(side));
}

// The rows the view shows, each as its cells' texts.
QList<QStringList> Shown(const QAbstractItemModel* model) {
  QList<QStringList> rows;
  for (int r = 0; r < model->rowCount(); ++r) {
    QStringList row;
    for (int c = 0; c < model->columnCount(); ++c) row << model->index(r, c).data().toString();
    rows << row;
  }
  return rows;
}

}  // namespace

class WorkbookCompareTest : public QObject {
  Q_OBJECT

 private slots:
  void marksTheChangedCopyWithItsOldFormula() {
    ftok::WorkbookBrowser browser;
    browser.Open(Pair("one-copy", "new"));
    auto* view = browser.findChild<QTableView*>(QStringLiteral("grdFormulas"));
    auto* changesOnly = browser.findChild<QCheckBox*>(QStringLiteral("chkChanges"));
    QVERIFY(view && changesOnly);
    QCOMPARE(view->model()->columnCount(), 6);  // no Change column before a comparison
    QVERIFY(changesOnly->isHidden());
    const int listed = view->model()->rowCount();

    browser.CompareWith(Pair("one-copy", "old"));
    QCOMPARE(view->model()->columnCount(), 7);
    QVERIFY(!changesOnly->isHidden());
    QCOMPARE(view->model()->rowCount(), listed);  // the change is on a row of its own cell
    changesOnly->setChecked(true);
    const auto rows = Shown(view->model());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][ftok::WorkbookFormulasModel::Cell], QStringLiteral("D7"));
    QCOMPARE(rows[0][ftok::WorkbookFormulasModel::Formula], QStringLiteral("=B7*C6"));
    const QString change = rows[0][ftok::WorkbookFormulasModel::Change];
    QVERIFY2(change.startsWith(QStringLiteral("changed; was =B7*C7")), qPrintable(change));
    QVERIFY2(change.contains(QStringLiteral("1 of the 10 copies in D2:D11")), qPrintable(change));
    QVERIFY(view->model()->index(0, 0).data(Qt::BackgroundRole).isValid());
  }

  void aConstantTypedOverAFormulaMarksItsRow() {
    // The checks list the typed number as a row of its own; the comparison
    // marks it with the formula it replaced.
    ftok::WorkbookBrowser browser;
    browser.Open(Pair("typed", "new"));
    auto* view = browser.findChild<QTableView*>(QStringLiteral("grdFormulas"));
    const int listed = view->model()->rowCount();
    browser.CompareWith(Pair("typed", "old"));
    QCOMPARE(view->model()->rowCount(), listed);
    browser.findChild<QCheckBox*>(QStringLiteral("chkChanges"))->setChecked(true);
    const auto rows = Shown(view->model());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][ftok::WorkbookFormulasModel::Cell], QStringLiteral("D6"));
    QVERIFY(rows[0][ftok::WorkbookFormulasModel::Change].contains(QStringLiteral("was =B6*C6")));
  }

  void aChangeWithoutARowGetsOne() {
    // Rows inserted: a row of their own, once however often it is compared;
    // opening a workbook again ends the comparison.
    ftok::WorkbookBrowser browser;
    browser.Open(Pair("insert-row", "new"));
    auto* view = browser.findChild<QTableView*>(QStringLiteral("grdFormulas"));
    const int listed = view->model()->rowCount();
    for (int round = 0; round < 2; ++round) {
      browser.CompareWith(Pair("insert-row", "old"));
      QCOMPARE(view->model()->rowCount(), listed + 1);
    }
    browser.findChild<QCheckBox*>(QStringLiteral("chkChanges"))->setChecked(true);
    const auto rows = Shown(view->model());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][ftok::WorkbookFormulasModel::Cell], QStringLiteral("2:2"));
    QCOMPARE(rows[0][ftok::WorkbookFormulasModel::Kind], QStringLiteral("rows"));
    QVERIFY(rows[0][ftok::WorkbookFormulasModel::Change].startsWith(QStringLiteral("inserted")));
    browser.Open(Pair("insert-row", "new"));
    QCOMPARE(view->model()->columnCount(), 6);
    QCOMPARE(view->model()->rowCount(), listed);
  }
};

QTEST_MAIN(WorkbookCompareTest)
#include "tst_WorkbookCompare.moc"
