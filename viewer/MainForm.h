#pragma once

#include <QWidget>
#include <QString>
#include <vector>

#include <ftok/References.h>

class QAction;
class QCheckBox;
class QFrame;
class QMenu;
class QLabel;
class QLineEdit;
class QPushButton;
class QDragEnterEvent;
class QDropEvent;
class QShowEvent;

namespace ftok {
class TokenGrid;
class TokenSelection;
class WorkbookBrowser;
}

/// The viewer's main window: an edit box for a formula, the "Parse Formula"
/// button, and a grid with one row per token of the last formula parsed.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  /// Lists the formulas of the workbook at Path in the workbook browser (Ctrl+O
  /// or a file dropped on the window); choosing one parses it here. An
  /// encrypted workbook asks for its password (again after a wrong one);
  /// cancelling leaves the last list as it was.
  /// @throws workbook::WorkbookError when the file cannot be read at all, and
  /// std::runtime_error naming the parts that could not be read.
  /// "-" reads the workbook from standard input (no more than the reader's
  /// size limit), named "standard input" and left out of the recent files.
  void OpenWorkbook(const QString& path);

  /// The workbooks opened last, most recent first (the File menu's "Open
  /// recent"), as the viewer remembers them between runs.
  static QStringList RecentWorkbooks();

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  /// Fills the grid from the edit box's text; throws std::invalid_argument
  /// for an empty text, after the data rows have been emptied.
  void btnParseClick();

  // The window's components, owned by it through Qt's parent links.
  QFrame* Panel1;
  QFrame* Panel2;
  QPushButton* btnParse;
  QLineEdit* txfExcelFormula;
  QLabel* Label1;
  ftok::TokenGrid* m_sGridParse;
  QLabel* Label2;

  bool shown_ = false;
  // Ties the grid's rows to the edit box's characters; owned by the window.
  ftok::TokenSelection* selection_ = nullptr;
  ftok::WorkbookBrowser* browser_ = nullptr;  // made on first use, owned through its parent link

  // The File menu: Open workbook..., Open recent, Quit. In the workbook
  // browser's menu bar and, since the main window's layout has no room for
  // one, in its context menu (a right click on the window).
  void ChooseWorkbook();
  void FillRecent();

  // What the parsed formula refers to: the selected token's reference in a
  // line of its own, and on request the formula's R1C1 form, relative to
  // the cell it came from (a workbook's) or A1 (one typed). Children of
  // Panel2, placed where the layout above leaves room.
  void ShowReference(int token);
  void ShowR1C1();
  QCheckBox* chkR1C1;
  QLineEdit* txfR1C1;
  QLabel* lblReference;
  std::vector<QString> tokenReferences_;  // per token: what its reference refers to, or empty
  QString r1c1_;                          // the R1C1 form of the last parse
  ftok::analysis::Cell anchor_;
  ftok::analysis::Limits bounds_;

  QMenu* fileMenu_;    // the File menu, owned by the window
  QMenu* recentMenu_;  // its "Open recent" submenu
};
