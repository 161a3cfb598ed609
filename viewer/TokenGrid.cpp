#include "TokenGrid.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <stdexcept>

#include "Application.h"
#include "LayoutScale.h"

namespace ftok {

namespace {

// Widths of the grid columns 0 to 4 and the height of every row, header
// included, in pixels of a 96 dpi screen.
constexpr int kColWidths[TokenGridModel::ColCount] = {64, 128, 135, 132, 234};
constexpr int kRowHeight = 24;

// Cells are clipped, not elided, so what shows is always the start of the
// cell's text. A cell can show far fewer code units than 4 per pixel of its
// width, so the delegate cuts longer texts there: the cell looks the same,
// but a megabyte-long token is not laid out again on every paint.
class ClippedTextDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const qsizetype shown = 4 * static_cast<qsizetype>(std::max(option->rect.width(), 1));
    if (option->text.size() > shown) option->text.truncate(shown);
  }
};

// A cell for the clipboard: quoted, with inner quotes doubled, when it holds
// a tab or a line break that would split it in tab-separated text.
QString ClipboardCell(const QString& text) {
  if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r')) return text;
  QString quoted = text;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

// The tree texts of a deeply nested formula grow with the square of its depth,
// so a selection may stand for far more text than fits in memory. Beyond this
// many UTF-16 units (64 MB) nothing is copied and the user is told.
constexpr qsizetype kMaxCopyUnits = qsizetype(1) << 25;

}  // namespace

TokenGrid::TokenGrid(QWidget* parent)
    : QTableView(parent), cells_(new TokenGridModel(this)), corner_(nullptr) {
  setModel(cells_);
  setItemDelegate(new ClippedTextDelegate(this));
  setEditTriggers(NoEditTriggers);
  setSelectionMode(ContiguousSelection);
  setSelectionBehavior(SelectItems);
  setTabKeyNavigation(false);  // Tab moves on to the next control
  setWordWrap(false);
  setTextElideMode(Qt::ElideNone);
  setCornerButtonEnabled(false);

  for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(0);
  }
  const LayoutScale scale(*this);
  horizontalHeader()->setFixedHeight(scale(kRowHeight));
  verticalHeader()->setDefaultSectionSize(scale(kRowHeight));
  verticalHeader()->setFixedWidth(scale(kColWidths[0]));
  for (int col = 1; col < TokenGridModel::ColCount; ++col)
    horizontalHeader()->resizeSection(col - 1, scale(kColWidths[col]));

  // QTableView leaves its corner blank; it shows cell (0, 0) here.
  corner_ = findChild<QAbstractButton*>();
  if (corner_) corner_->installEventFilter(this);
  connect(cells_, &TokenGridModel::cornerTextChanged, this, [this] {
    if (corner_) corner_->update();
  });
}

void TokenGrid::CopySelection() const {
  const QItemSelection selection = selectionModel()->selection();
  if (selection.isEmpty()) return;
  // The selection is one rectangle, but a bounding box keeps this safe.
  int top = selection.first().top(), bottom = selection.first().bottom();
  int left = selection.first().left(), right = selection.first().right();
  for (const QItemSelectionRange& range : selection) {
    top = std::min(top, range.top());
    bottom = std::max(bottom, range.bottom());
    left = std::min(left, range.left());
    right = std::max(right, range.right());
  }
  QString text;
  for (int row = top; row <= bottom; ++row) {
    for (int col = left; col <= right; ++col) {
      const QString cell = ClipboardCell(cells_->Cell(col + 1, row + 1));
      if (text.size() + cell.size() + 1 > kMaxCopyUnits)
        throw std::length_error("The selection is too large to copy");
      text += cell;
      if (col < right) text += u'\t';
    }
    if (row < bottom) text += u'\n';
  }
  QGuiApplication::clipboard()->setText(text);
}

void TokenGrid::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    HandleEvent([this] { CopySelection(); });
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

bool TokenGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched != corner_ || event->type() != QEvent::Paint) return QTableView::eventFilter(watched, event);
  // The corner is disabled so that a click selects nothing, so it takes its
  // looks from the header beside it.
  QStyleOptionHeader option;
  option.initFrom(horizontalHeader());
  option.state |= QStyle::State_Raised;
  option.rect = corner_->rect();
  option.position = QStyleOptionHeader::OnlyOneSection;
  option.text = cells_->Cell(0, 0);
  option.textAlignment = horizontalHeader()->defaultAlignment();
  QPainter painter(corner_);
  style()->drawControl(QStyle::CE_Header, &option, &painter, corner_);
  return true;
}

}  // namespace ftok
