#pragma once

#include <QTableView>

#include "TokenGridModel.h"

namespace ftok {

/// A read-only string grid over a TokenGridModel: the header row and the
/// "Index" column are Qt's header views, so both stay fixed and are drawn as
/// headers, and cell (0, 0) is painted on the corner between them. Cells can
/// be selected as one rectangle and copied with the copy key as
/// tab-separated text.
class TokenGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TokenGrid(QWidget* parent = nullptr);

  /// The grid's contents; the grid owns them.
  TokenGridModel& Cells() const { return *cells_; }
  /// Copies the selected cells as tab-separated lines.
  /// @throws std::length_error when their text is too large to copy.
  void CopySelection() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TokenGridModel* cells_;
  QWidget* corner_;
};

}  // namespace ftok
