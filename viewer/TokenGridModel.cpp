#include "TokenGridModel.h"

#include <QColor>
#include <algorithm>
#include <string_view>

#include <ftok/TokenTree.h>

namespace ftok {

namespace {

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Quiet colours for the Token column, one per kind of token, dark enough to
// read on the window colour.
QColor TokenColour(TExcelFormulaTokenType type) {
  switch (type) {
    case enOperand: return QColor(0x1F, 0x4E, 0x8C);
    case enFunction: return QColor(0x7A, 0x2E, 0x8E);
    case enSubexpression: return QColor(0x5C, 0x5C, 0x5C);
    case enArgument: return QColor(0x70, 0x70, 0x70);
    case enOperatorPrefix:
    case enOperatorInfix:
    case enOperatorPostfix: return QColor(0x2E, 0x6B, 0x30);
    default: return QColor(0xA0, 0x30, 0x20);
  }
}

QColor MarkColour(TokenGridModel::Mark mark) {
  return mark == TokenGridModel::Mark::Partner ? QColor(0xFF, 0xF1, 0xB8) : QColor(0xF8, 0xD7, 0xD3);
}

}  // namespace

TokenGridModel::TokenGridModel(QObject* parent) : QAbstractTableModel(parent), rows_(1) {}

void TokenGridModel::SetRowCount(int count) {
  const int now = RowCount();
  count = std::max(count, 1);
  if (count > now) {
    beginInsertRows({}, now - 1, count - 2);
    rows_.resize(static_cast<std::size_t>(count - 1));
    endInsertRows();
  } else if (count < now) {
    beginRemoveRows({}, count - 1, now - 2);
    rows_.resize(static_cast<std::size_t>(count - 1));
    rows_.shrink_to_fit();
    endRemoveRows();
  }
}

void TokenGridModel::EmptyDataRows() {
  std::fill(rows_.begin(), rows_.end(), Row{});
  text_.clear();
  text_.shrink_to_fit();
  if (const int last = rowCount() - 1; last >= 0) {
    emit dataChanged(index(0, 0), index(last, columnCount() - 1), {Qt::DisplayRole});
    emit headerDataChanged(Qt::Vertical, 0, last);
  }
}

void TokenGridModel::SetTokenRow(int row, const TExcelFormulaToken& token, int level) {
  if (row < 1 || row >= RowCount()) return;
  Row& r = rows_[static_cast<std::size_t>(row - 1)];
  r.start = text_.size();
  r.length = token.TokValue().size();
  r.level = level;
  r.type = token.TokType();
  r.subType = token.TokSubType();
  r.filled = true;
  text_ += token.TokValue();
  if (filledFirst_ > filledLast_) {
    filledFirst_ = filledLast_ = row - 1;
  } else {
    filledFirst_ = std::min(filledFirst_, row - 1);
    filledLast_ = std::max(filledLast_, row - 1);
  }
  if (updates_ == 0) AnnounceFilledRows();
}

void TokenGridModel::AnnounceFilledRows() {
  // Rows removed since they were filled are no longer there to announce.
  const int last = std::min(filledLast_, rowCount() - 1);
  if (filledFirst_ <= last) {
    emit dataChanged(index(filledFirst_, 0), index(last, columnCount() - 1), {Qt::DisplayRole});
    emit headerDataChanged(Qt::Vertical, filledFirst_, last);
  }
  filledFirst_ = 0;
  filledLast_ = -1;
}

void TokenGridModel::SetHeaderText(int col, const QString& text) {
  if (col < 0 || col >= ColCount) return;
  header_[static_cast<std::size_t>(col)] = text;
  if (col == 0)
    emit cornerTextChanged();
  else
    emit headerDataChanged(Qt::Horizontal, col - 1, col - 1);
}

void TokenGridModel::SetMark(int row, Mark mark) {
  if (row < 1 || row >= RowCount()) return;
  Row& r = rows_[static_cast<std::size_t>(row - 1)];
  if (r.mark == mark) return;
  r.mark = mark;
  emit dataChanged(index(row - 1, 0), index(row - 1, columnCount() - 1), {Qt::BackgroundRole, Qt::ToolTipRole});
}

TokenGridModel::Mark TokenGridModel::RowMark(int row) const {
  if (row < 1 || row >= RowCount()) return Mark::None;
  return rows_[static_cast<std::size_t>(row - 1)].mark;
}

QString TokenGridModel::Cell(int col, int row) const {
  if (col < 0 || col >= ColCount || row < 0 || row >= RowCount()) return {};
  if (row == 0) return header_[static_cast<std::size_t>(col)];
  const Row& r = rows_[static_cast<std::size_t>(row - 1)];
  if (!r.filled) return {};
  const std::u16string_view value(text_.data() + r.start, r.length);
  // A token of the row's kind without text gives the library's display names.
  const TExcelFormulaToken kind(std::u16string(), r.type, r.subType);
  switch (col) {
    case 0: return QString::number(row);
    case 1: return ToQString(kind.GetTokenTypeString());
    case 2: return ToQString(kind.GetTokenSubTypeString());
    case 3: return ToQString(value);
    default: return ToQString(TreeText(r.level, value));
  }
}

int TokenGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : RowCount() - 1;
}

int TokenGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColCount - 1;
}

QVariant TokenGridModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  if (role == Qt::DisplayRole) return Cell(index.column() + 1, index.row() + 1);
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  if (!r.filled) return {};
  switch (role) {
    case Qt::ForegroundRole:
      return index.column() + 1 == 3 ? QVariant(TokenColour(r.type)) : QVariant();
    case Qt::BackgroundRole:
      return r.mark == Mark::None ? QVariant() : QVariant(MarkColour(r.mark));
    case Qt::ToolTipRole:
      if (r.mark == Mark::Unclosed) return QStringLiteral("No stop closes this group");
      if (r.mark == Mark::Partner) return QStringLiteral("The partner of the selected row");
      return {};
    default: return {};
  }
}

QVariant TokenGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || section < 0) return {};
  if (orientation == Qt::Horizontal)
    return section < columnCount() ? Cell(section + 1, 0) : QVariant();
  return section < rowCount() ? Cell(0, section + 1) : QVariant();
}

Qt::ItemFlags TokenGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace ftok
