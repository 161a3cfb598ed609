#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <ftok/ExcelFormulaToken.h>

namespace ftok {

/// The contents of the token grid, addressed as the grid addresses them:
/// column 0 is the fixed "Index" column, row 0 the fixed header row, and the
/// data rows start at 1. The Qt model shows the data cells of columns 1 to 4;
/// row 0 and column 0 reach the view as header data.
///
/// A data row keeps its token's text, type, subtype and nesting level, and its
/// cells are formatted when asked for, so a huge or deeply nested formula
/// costs a few bytes per row rather than its tree texts.
class TokenGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int ColCount = 5;

  explicit TokenGridModel(QObject* parent = nullptr);

  /// The number of rows, the header row included; at least 1.
  int RowCount() const { return static_cast<int>(rows_.size()) + 1; }
  /// Adds empty data rows at the end or drops the last ones.
  void SetRowCount(int count);
  /// Empties every cell of every data row; the number of rows stays.
  void EmptyDataRows();
  /// Fills data row `row` (1 or more) from a token at a nesting level.
  void SetTokenRow(int row, const TExcelFormulaToken& token, int level);
  /// Writes the header row's text in column `col`.
  void SetHeaderText(int col, const QString& text);

  /// How a data row stands out, its texts unchanged: as the partner of the
  /// selected start or stop, or as a start that no stop closes.
  enum class Mark : unsigned char { None, Partner, Unclosed };
  /// Marks data row `row` (1 or more); emptying the rows clears every mark.
  void SetMark(int row, Mark mark);
  Mark RowMark(int row) const;

  /// While one exists, SetTokenRow announces nothing, and its end announces
  /// every row filled meanwhile in one go: a signal per row would make
  /// filling a million rows take seconds.
  class Update {
   public:
    explicit Update(TokenGridModel& model) : model_(model) { ++model_.updates_; }
    ~Update() {
      if (--model_.updates_ == 0) model_.AnnounceFilledRows();
    }
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

   private:
    TokenGridModel& model_;
  };

  /// The text of a cell in grid addressing.
  QString Cell(int col, int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  /// Cell (0, 0) has a new text; no Qt header section shows it.
  void cornerTextChanged();

 private:
  struct Row {
    std::size_t start = 0;  // of the token's text in text_
    std::size_t length = 0;
    int level = 0;
    TExcelFormulaTokenType type = enNoop;
    TExcelFormulaTokenSubtype subType = enNothing;
    bool filled = false;
    Mark mark = Mark::None;
  };

  void AnnounceFilledRows();

  std::array<QString, ColCount> header_;
  std::vector<Row> rows_;
  std::u16string text_;  // the texts of the filled rows, one after the other
  int updates_ = 0;
  int filledFirst_ = 0;  // Qt rows filled and not yet announced
  int filledLast_ = -1;
};

}  // namespace ftok
