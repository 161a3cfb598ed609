#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include <ftok/ExcelFormula.h>

class QLineEdit;

namespace ftok {

class TokenGrid;

/// Ties the grid's rows to the formula in the edit box. Selecting a row
/// selects its token's characters in the box and scrolls them into view;
/// moving the box's cursor selects the row of the token under it. Selecting
/// a start or stop also marks its partner row, and a start that no stop
/// closes is marked from the parse on.
///
/// Spans hold only while the box shows the very text that was parsed: once
/// it is edited, rows and characters no longer meet until the next parse.
/// The partner marks concern the grid alone and stay.
class TokenSelection : public QObject {
  Q_OBJECT

 public:
  /// Follows edit and grid, which must outlive it (give it their window as
  /// parent).
  TokenSelection(QLineEdit* edit, TokenGrid* grid, QObject* parent);

  /// Takes the spans and groups of Formula, just parsed from Text, whose
  /// tokens fill the grid's data rows in order.
  void Parsed(const QString& Text, const TExcelFormula& Formula);
  /// Forgets the last parse, before the next one.
  void Forget();

  /// The token (grid data row less one) whose characters are at or, failing
  /// that, just before Position of the parsed text; -1 when none is, or the
  /// box no longer shows that text.
  int TokenAt(int Position) const;

 private:
  void RowSelected(int token);
  void CursorMoved(int position);
  bool Mapped() const;

  QLineEdit* edit_;
  TokenGrid* grid_;
  QString text_;                               // the text parsed
  std::vector<TExcelFormulaTokenSpan> spans_;  // per token; empty once text_ is edited
  std::vector<int> partners_;                  // per token: its partner, or -1
  int partnerShown_ = -1;                      // the token marked as a partner
  bool syncing_ = false;                       // one side is following the other
};

}  // namespace ftok
