#include "TokenSelection.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <algorithm>

#include "TokenGrid.h"

namespace ftok {

namespace {

bool IsGroup(const TExcelFormulaToken& t) { return t.TokType() == enFunction || t.TokType() == enSubexpression; }

}  // namespace

TokenSelection::TokenSelection(QLineEdit* edit, TokenGrid* grid, QObject* parent)
    : QObject(parent), edit_(edit), grid_(grid) {
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { RowSelected(current.isValid() ? current.row() : -1); });
  connect(edit_, &QLineEdit::cursorPositionChanged, this, [this](int, int position) { CursorMoved(position); });
  // Once the text differs from the one parsed, its characters and the rows
  // no longer meet, even if it is later typed back.
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text != text_) spans_.clear();
  });
}

void TokenSelection::Parsed(const QString& Text, const TExcelFormula& Formula) {
  Forget();
  text_ = Text;
  const auto count = static_cast<std::size_t>(Formula.GetCount());
  spans_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto span = Formula.GetTokenSpan(static_cast<std::ptrdiff_t>(i));
    if (!span) {
      spans_.clear();
      break;
    }
    spans_.push_back(*span);
  }
  // Every stop closes the innermost open group; what is open at the end
  // has no stop.
  partners_.assign(count, -1);
  std::vector<int> open;
  for (std::size_t i = 0; i < count; ++i) {
    const TExcelFormulaToken& t = *Formula.GetToken(static_cast<std::ptrdiff_t>(i));
    if (!IsGroup(t)) continue;
    if (t.TokSubType() == enStart) {
      open.push_back(static_cast<int>(i));
    } else if (t.TokSubType() == enStop && !open.empty()) {
      partners_[i] = open.back();
      partners_[static_cast<std::size_t>(open.back())] = static_cast<int>(i);
      open.pop_back();
    }
  }
  for (const int start : open) grid_->Cells().SetMark(start + 1, TokenGridModel::Mark::Unclosed);
  // A row still selected from before stands for another token now: mark its
  // partner, but leave the box's text alone until a row is chosen.
  if (const QModelIndex current = grid_->currentIndex(); current.isValid()) {
    syncing_ = true;
    RowSelected(current.row());
    syncing_ = false;
  }
}

void TokenSelection::Forget() {
  text_.clear();
  spans_.clear();
  partners_.clear();
  partnerShown_ = -1;
}

int TokenSelection::TokenAt(int Position) const {
  if (spans_.empty() || Position < 0) return -1;
  // Spans never go backwards, and only the tokens of one character share
  // one: the first of those stands for them.
  const auto covering = [this](std::size_t p) -> int {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), p,
                               [](std::size_t q, const TExcelFormulaTokenSpan& s) { return q < s.Start; });
    if (it == spans_.begin() || p >= (--it)->End) return -1;
    while (it != spans_.begin() && *(it - 1) == *it) --it;
    return static_cast<int>(it - spans_.begin());
  };
  const auto p = static_cast<std::size_t>(Position);
  if (const int token = covering(p); token >= 0) return token;
  return p > 0 ? covering(p - 1) : -1;
}

bool TokenSelection::Mapped() const { return !spans_.empty() && edit_->text().size() == text_.size(); }

void TokenSelection::RowSelected(int token) {
  TokenGridModel& cells = grid_->Cells();
  if (partnerShown_ >= 0) cells.SetMark(partnerShown_ + 1, TokenGridModel::Mark::None);
  partnerShown_ = -1;
  if (token < 0 || static_cast<std::size_t>(token) >= partners_.size()) return;
  if (const int partner = partners_[static_cast<std::size_t>(token)]; partner >= 0) {
    cells.SetMark(partner + 1, TokenGridModel::Mark::Partner);
    partnerShown_ = partner;
  }
  if (syncing_ || !Mapped()) return;
  // Selected from the end back to the start, so that the start is what
  // scrolls into view when the token is wider than the box.
  const TExcelFormulaTokenSpan& span = spans_[static_cast<std::size_t>(token)];
  syncing_ = true;
  edit_->setCursorPosition(static_cast<int>(span.End));
  edit_->setSelection(static_cast<int>(span.End), -static_cast<int>(span.End - span.Start));
  syncing_ = false;
}

void TokenSelection::CursorMoved(int position) {
  if (syncing_ || !Mapped()) return;
  const int token = TokenAt(position);
  QItemSelectionModel* selection = grid_->selectionModel();
  syncing_ = true;
  if (token < 0) {
    selection->clear();
  } else {
    const int column = std::max(grid_->currentIndex().column(), 0);
    const QModelIndex index = grid_->model()->index(token, column);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid_->scrollTo(index);
  }
  syncing_ = false;
}

}  // namespace ftok
