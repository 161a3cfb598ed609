#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <ftok/Graph.h>
#include <ftok/References.h>
#include <ftok/Workbook.h>

class QCheckBox;
class QCloseEvent;
class QHideEvent;
class QLabel;
class QMenuBar;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QSettings;
class QSortFilterProxyModel;
class QTableView;

namespace ftok {

/// The formulas of one workbook, one row each: sheet, cell (or name, or the
/// range a rule applies to), kind, the formula as the spreadsheet shows it,
/// its R1C1 form, in which copies of one formula read alike, and what
/// formula-check finds there (its kind and score; the reason and the
/// formula the neighbours suggest in its tooltip), or that it stands in a
/// circular reference. A number typed among formulas that the checks find
/// gets a row of its own, of kind "constant", in its place on its sheet.
class WorkbookFormulasModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  /// Change is shown only while the workbook is compared with another.
  enum Column { Sheet, Cell, Kind, Formula, R1C1, Finding, Change, ColumnCount };

  struct Row {
    QString Sheet, Cell, Kind, Formula, R1C1;
    /// The cell the formula is read from (a rule's first cell, a name's A1).
    analysis::Cell Anchor;
    QString Finding;            ///< "inconsistent 0.85"; empty when the checks find nothing
    QString Reason, Expected;   ///< the finding's reason and suggested formula
    bool Circular = false;      ///< the cell stands in a circular reference
  };

  explicit WorkbookFormulasModel(QObject* parent = nullptr);

  /// Replaces every row.
  void SetRows(std::vector<Row> rows);
  const Row& At(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  /// What a comparison with another workbook found at each row
  /// (WorkbookCompare.cpp); rows past the list's end are its changes that
  /// no row of this workbook holds (removed formulas, inserted rows, ...).
  struct RowChange {
    QString Change;  ///< "changed", "added", "removed", ...; empty: none
    QString Old;     ///< the other workbook's formula there
    QString Note;    ///< "1 of the 10 copies in D2:D11", dependents
    bool Extra = false;  ///< a row of its own, added by the comparison
  };
  /// Rows and their changes together; no changes: the list as it was, and
  /// the Change column hidden.
  void SetRows(std::vector<Row> rows, std::vector<RowChange> changes);
  const RowChange* ChangeAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<Row> rows_;
  std::vector<RowChange> changes_;
};

/// A window that lists the formulas of a workbook, with a box that narrows
/// the list to the rows containing its text and a check box that keeps only
/// the rows with findings. Choosing a row (double-click or Enter) announces
/// the row's formula. Under the list, what the current row's formula reads
/// and what reads it (its direct precedents and dependents); activating one
/// that holds a formula moves to its row. A menu bar above the list, which
/// the main window fills with its File menu. The window opens wide enough for
/// its columns (as far as the screen allows) and keeps the size it is given
/// from one run to the next.
class WorkbookBrowser : public QWidget {
  Q_OBJECT

 public:
  explicit WorkbookBrowser(QWidget* parent = nullptr);

  /// Reads every formula of the workbook at Path and lists them in place of
  /// the previous list. Password (UTF-8) opens an encrypted workbook; empty:
  /// none.
  /// @throws workbook::WorkbookError when the file cannot be read at all (an
  /// encrypted one without its password: ErrorReason::Encrypted or
  /// WrongPassword); the previous list then stays.
  void Open(const QString& path, const std::string& password = {});
  /// The same for a workbook already read into memory (standard input),
  /// which the window names Name; the browser keeps Bytes for a comparison.
  void OpenBytes(std::shared_ptr<const std::string> bytes, const QString& name, const std::string& password = {});

  /// Throws a std::runtime_error that lists the parts of the last workbook
  /// opened that could not be read, if there were any; the formulas of the
  /// other parts stay listed.
  void ThrowPartErrors() const;

  /// Compares the workbook listed (the new one) with the workbook at
  /// OldPath, as formula-diff does, and marks each row changed, added or
  /// removed, the old formula beside the new (WorkbookCompare.cpp).
  /// @throws workbook::WorkbookError when either cannot be read at all.
  void CompareWith(const QString& oldPath, const std::string& password = {});

  /// The window's menu bar, for the main window's menus.
  QMenuBar* MenuBar() const { return menu_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 signals:
  /// A formula was chosen; Text is the formula as the spreadsheet shows it.
  void FormulaChosen(const QString& text);
  /// The same, with the cell the formula is read from and the size of the
  /// workbook's sheets; sent just before FormulaChosen.
  void FormulaChosenAt(const QString& text, ftok::analysis::Cell anchor, ftok::analysis::Limits bounds);

 private:
  void chooseRow(const QModelIndex& index);
  void showLinks(const QModelIndex& current);
  void follow(QListWidgetItem* item);
  void showCount();
  void compareDialog();  // asks for the workbook to compare with (WorkbookCompare.cpp)
  void list(workbook::WorkbookReader& reader, const QString& path, const std::string& password);

  // Owned by the window through Qt's parent links.
  QMenuBar* menu_;
  QLineEdit* filter_;
  QCheckBox* findingsOnly_;
  QCheckBox* changesOnly_;  // shown once a comparison is made
  QTableView* view_;
  QLabel* status_;
  WorkbookFormulasModel* model_;
  QSortFilterProxyModel* proxy_;
  QListWidget* precedents_;
  QListWidget* dependents_;

  // The workbook's dependency graph, and each row's node in it and back.
  std::unique_ptr<analysis::Graph> graph_;
  std::vector<std::uint32_t> rowNodes_;  // kNoNode for a constant's row
  std::unordered_map<std::uint32_t, int> nodeRows_;

  QString path_;
  std::shared_ptr<const std::string> bytes_;  // the workbook's own bytes when not read from path_
  QString note_;  // after the count: how the workbook was decrypted
  std::vector<int> constantRows_;  // the rows of constants, which the count leaves out
  std::size_t findings_ = 0;       // of the checks
  std::size_t circular_ = 0;       // formulas that stand in a circular reference
  std::vector<workbook::PartError> partErrors_;
  analysis::Limits bounds_;  // of the workbook listed
  std::string password_;     // of the workbook listed, for the comparison
};

/// True when Path names a file of the kinds a workbook browser reads, by its
/// extension (.xlsx, .xls, .xlsb, .ods and the others the reader reads).
bool IsWorkbookPath(const QString& path);

/// The open dialog's filter: every extension the reader reads.
QString WorkbookFileFilter();

/// Where the viewer keeps what it remembers between runs: the browser's size
/// and the workbooks opened last.
std::unique_ptr<QSettings> ViewerSettings();

}  // namespace ftok
