// The windows' layout at the screen resolution the environment sets:
// ctest runs this once per resolution (QT_FONT_DPI) and per way that Qt shares
// the scaling with the window (its own device-pixel ratio, none, or a rounded
// one). Whatever the share, every position and size in device pixels is the
// 96 dpi layout times QT_FONT_DPI / 96.

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "MainForm.h"
#include "TokenGrid.h"
#include "WorkbookBrowser.h"

namespace {

// Within this many device pixels of the scaled value: each edge is rounded
// once by the window and once by Qt's device-pixel ratio.
constexpr qreal kSlack = 2;

}  // namespace

class TestLayout : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();

  void geometry_data();
  void geometry();
  void grid_data();
  void grid();
  void fonts_data();
  void fonts();
  void browser();

 private:
  // A length in device pixels, and what it should be: the 96 dpi length
  // times the desktop's scale.
  qreal Device(qreal logical) const { return logical * form_->devicePixelRatioF(); }
  qreal Scaled(qreal pixels96) const { return pixels96 * dpi_ / 96; }

  qreal dpi_ = 96;
  std::unique_ptr<TForm1> form_;
};

void TestLayout::initTestCase() {
  if (qEnvironmentVariableIsSet("QT_FONT_DPI")) dpi_ = qEnvironmentVariableIntValue("QT_FONT_DPI");
  form_ = std::make_unique<TForm1>();
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  // Qt's device-pixel ratio and the logical resolution it reports share the
  // desktop's resolution between them; the window must scale by the second.
  const qreal ratio = form_->devicePixelRatioF();
  const qreal logicalDpi = form_->screen()->logicalDotsPerInchY();
  qInfo("desktop %g dpi: Qt's device-pixel ratio %g, logical resolution %g dpi", dpi_, ratio,
        logicalDpi);
  QCOMPARE(ratio * logicalDpi, dpi_);
}

void TestLayout::cleanupTestCase() { form_.reset(); }

void TestLayout::geometry_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("at96");  // relative to the parent's client area

  QTest::newRow("client area") << "Form1" << QRect(0, 0, 699, 810);
  QTest::newRow("top panel") << "Panel2" << QRect(0, 0, 699, 153);
  QTest::newRow("bottom panel") << "Panel1" << QRect(0, 153, 699, 657);
  QTest::newRow("edit box") << "txfExcelFormula" << QRect(24, 40, 641, 21);
  QTest::newRow("button") << "btnParse" << QRect(272, 80, 153, 49);
  QTest::newRow("grid") << "m_sGridParse" << QRect(1, 1, 697, 655);
}

void TestLayout::geometry() {
  QFETCH(QString, name);
  QFETCH(QRect, at96);

  const QWidget* widget =
      name == form_->objectName() ? form_.get() : form_->findChild<QWidget*>(name);
  QVERIFY(widget);
  const QRect seen = widget->isWindow() ? QRect(QPoint(), widget->size()) : widget->geometry();
  QCOMPARE_LE(qAbs(Device(seen.left()) - Scaled(at96.left())), kSlack);
  QCOMPARE_LE(qAbs(Device(seen.top()) - Scaled(at96.top())), kSlack);
  QCOMPARE_LE(qAbs(Device(seen.width()) - Scaled(at96.width())), kSlack);
  QCOMPARE_LE(qAbs(Device(seen.height()) - Scaled(at96.height())), kSlack);
}

void TestLayout::grid_data() {
  QTest::addColumn<int>("column");  // -1: the row height
  QTest::addColumn<int>("at96");

  const int widths[] = {64, 128, 135, 132, 234};
  for (int col = 0; col < 5; ++col)
    QTest::addRow("column %d", col) << col << widths[col];
  QTest::newRow("row height") << -1 << 24;
}

void TestLayout::grid() {
  QFETCH(int, column);
  QFETCH(int, at96);

  const auto* grid = form_->findChild<ftok::TokenGrid*>("m_sGridParse");
  QVERIFY(grid);
  // Column 0 is the vertical header, the others the horizontal header's sections.
  const int seen = column < 0    ? grid->verticalHeader()->sectionSize(0)
                   : column == 0 ? grid->verticalHeader()->width()
                                 : grid->horizontalHeader()->sectionSize(column - 1);
  QCOMPARE_LE(qAbs(Device(seen) - Scaled(at96)), kSlack);
  if (column < 0)
    QCOMPARE_LE(qAbs(Device(grid->horizontalHeader()->height()) - Scaled(at96)), kSlack);
}

void TestLayout::fonts_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("pixelsAt96");

  QTest::newRow("window") << "Form1" << 11;
  QTest::newRow("top panel") << "Panel2" << 11;
  QTest::newRow("label") << "Label1" << 11;
  QTest::newRow("button") << "btnParse" << 16;
  QTest::newRow("grid") << "m_sGridParse" << 11;
}

void TestLayout::fonts() {
  QFETCH(QString, name);
  QFETCH(int, pixelsAt96);

  const QWidget* widget =
      name == form_->objectName() ? form_.get() : form_->findChild<QWidget*>(name);
  QVERIFY(widget);
  // A size in points comes out in fractions of a pixel: 8 points at 192 dpi are
  // 21.3 pixels, twice the 10.7 that show as 11 at 96 dpi.
  QCOMPARE_LE(qAbs(Device(widget->fontInfo().pixelSize()) - Scaled(pixelsAt96)), 1.5);

  if (name == "m_sGridParse") {
    // The tree's bars line up from row to row only if a bar is as wide as a blank.
    QVERIFY(widget->fontInfo().fixedPitch());
    const QFontMetricsF metrics(widget->font(), widget);
    QCOMPARE(metrics.horizontalAdvance(u'|'), metrics.horizontalAdvance(u' '));
  }
}

// The workbook browser, a window of its own, follows the same rule: wide
// enough for its columns (1,150 pixels at 96 dpi) and some 25 rows (880),
// as far as the screen's free space allows. (No size is remembered here:
// the settings are a folder of this test's own.)
void TestLayout::browser() {
  QTemporaryDir settings;
  QVERIFY(settings.isValid());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  ftok::WorkbookBrowser browser(form_.get());
  const QSize room = browser.screen()->availableGeometry().size() * 0.95;
  QCOMPARE_LE(qAbs(Device(browser.width()) - std::min(Scaled(1150), Device(room.width()))), kSlack);
  QCOMPARE_LE(qAbs(Device(browser.height()) - std::min(Scaled(880), Device(room.height()))), kSlack);
}

QTEST_MAIN(TestLayout)
#include "tst_Layout.moc"
