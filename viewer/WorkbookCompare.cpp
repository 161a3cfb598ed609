// The workbook browser compared with a second workbook: the one listed is
// the new side, the one chosen the old; each change of formula-diff marks the
// rows it covers, and a change no row holds (a formula removed, rows
// inserted, a sheet renamed) gets a row of its own.

#include "WorkbookCompare.h"

#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <map>
#include <optional>
#include <tuple>

#include <ftok/Diff.h>
#include <ftok/R1C1.h>

namespace ftok {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// QString copies the UTF-16 units, so the result does not depend on the lifetime of text.
QString fromUtf16(const std::u16string& text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// A record's cells: "D5" or "D2:D1001" as its first and last cell.
std::optional<std::tuple<analysis::Cell, analysis::Cell>> corners(const std::string& range) {
  // "D2:D1001" splits into D2 and D1001. With no colon, substr takes the whole text, and "D5"
  // serves as both corners. If either part fails to parse, there is no rectangle at all.
  const std::size_t colon = range.find(':');
  const auto a = analysis::Cell::Parse(range.substr(0, colon));
  const auto b = colon == std::string::npos ? a : analysis::Cell::Parse(range.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return std::tuple(*a, *b);
}

// Joins whichever parts apply, for example "3 of the 10 copies in D2:D11, 2 dependents". A record
// with none of them gives an empty note.
QString note(const analysis::DiffRecord& r) {
  QStringList parts;
  if (r.Copies) {
    parts << QStringLiteral("%1 of the %2 copies").arg(r.Cells).arg(r.Copies) +
                 (r.CopiesRange.empty() ? QString() : QStringLiteral(" in ") + fromUtf8(r.CopiesRange));
  }
  // An unset count and a count of zero both add nothing.
  if (r.Dependents && *r.Dependents)
    parts << (*r.Dependents == 1 ? QStringLiteral("1 dependent") : QStringLiteral("%1 dependents").arg(*r.Dependents));
  if (!r.Detail.empty()) parts << fromUtf8(r.Detail);
  return parts.join(QStringLiteral(", "));
}

}  // namespace

// Yellow is the fallback for the background, so an empty Change gets it too; a caller that wants
// no colour on unchanged rows has to check before asking. Roles other than the three handled give
// an invalid QVariant.
QVariant ChangeData(const WorkbookFormulasModel::RowChange& change, int role) {
  if (role == Qt::BackgroundRole) {
    if (change.Change.startsWith(QStringLiteral("added")) || change.Change.startsWith(QStringLiteral("inserted")))
      return QBrush(QColor(214, 240, 214));
    if (change.Change.startsWith(QStringLiteral("removed")) || change.Change.startsWith(QStringLiteral("deleted")))
      return QBrush(QColor(246, 214, 214));
    return QBrush(QColor(250, 240, 190));
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const QString separator = role == Qt::DisplayRole ? QStringLiteral("; ") : QStringLiteral("\n");
  QString text = change.Change;
  if (!change.Old.isEmpty()) text += separator + QStringLiteral("was ") + change.Old;
  if (!change.Note.isEmpty()) text += separator + change.Note;
  return text;
}

// Both workbooks are read and compared before the model is touched, so an exception from either
// leaves the list as it was.
void WorkbookBrowser::CompareWith(const QString& oldPath, const std::string& password) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Override cursors stack in Qt, so each set needs one restore; the destructor does it on a throw
  // as well.
  struct Restore {
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } restore;
  analysis::DiffOptions options;
  options.OldRead.Password = password;
  options.NewRead.Password = password_;
  options.OldRead.Constants = options.NewRead.Constants = true;
  // The workbook listed is read again, from its bytes when it came from
  // standard input.
  workbook::WorkbookReader oldBook(QFile::encodeName(oldPath).toStdString(), options.OldRead);
  const std::unique_ptr<workbook::WorkbookReader> newBook =
      bytes_ ? workbook::WorkbookReader::FromBytes(*bytes_, path_.toStdString(), options.NewRead)
             : std::make_unique<workbook::WorkbookReader>(QFile::encodeName(path_).toStdString(), options.NewRead);
  const analysis::DiffResult result = analysis::DiffWorkbooks(oldBook, *newBook, options);
  // The workbook's own rows, without the rows of an earlier comparison.
  std::vector<WorkbookFormulasModel::Row> rows;
  for (int i = 0; i < model_->rowCount(); ++i) {
    const auto* change = model_->ChangeAt(i);
    if (!change || !change->Extra) rows.push_back(model_->At(i));
  }
  // changes runs parallel to rows: entry i describes row i, so whatever is appended to one must be
  // appended to the other.
  std::vector<WorkbookFormulasModel::RowChange> changes(rows.size());
  std::map<std::pair<QString, QString>, std::size_t> places;  // (sheet, cell, name or range) -> row
  // emplace keeps the first row when two share a sheet and cell. The indexes stay valid because
  // rows are only appended below, and appended rows are never entered here.
  for (std::size_t i = 0; i < rows.size(); ++i) places.emplace(std::pair(rows[i].Sheet, rows[i].Cell), i);

  for (const analysis::DiffRecord& r : result.Records) {
    const QString sheet = fromUtf8(r.Sheet);
    const QString kind = QString::fromLatin1(analysis::DiffKindName(r.Kind));
    const QString what = QString::fromLatin1(analysis::DiffChangeName(r.Change));
    bool marked = false;
    // A later record that reaches the same row replaces the earlier mark.
    const auto mark = [&](std::size_t row, const QString& old) {
      changes[row] = {what, old, note(r), false};
      marked = true;
    };
    using analysis::DiffKind;
    // A removed formula or constant skips this branch and ends up with a row of its own, even if
    // the list has a row at that cell.
    if ((r.Kind == DiffKind::Formula || r.Kind == DiffKind::Constant) && r.Change != analysis::DiffChange::Removed) {
      if (const auto c = corners(r.Range)) {
        const auto [first, last] = *c;
        // The old formula at each cell of the rectangle, from its R1C1 form.
        const auto oldR1C1 = analysis::ToR1C1(r.Old, first);
        // Both corners are included. Cells without a row are passed over, and one match is enough
        // to spare the record a row of its own.
        for (std::int32_t row = first.Row; row <= last.Row; ++row) {
          for (std::int32_t col = first.Column; col <= last.Column; ++col) {
            const analysis::Cell at{row, col};
            const auto it = places.find({sheet, fromUtf8(at.ToString())});
            if (it == places.end()) continue;
            std::optional<std::u16string> old;
            // With =B2*2 as the old formula at D2, the R1C1 form is =RC[-2]*2, which reads =B3*2
            // at D3. If either conversion fails, the record's own text is shown.
            if (oldR1C1) old = analysis::ToA1(*oldR1C1, at);
            mark(it->second, fromUtf16(old ? *old : r.Old));
          }
        }
      }
    } else if (r.Kind == DiffKind::Name || r.Kind == DiffKind::Rule) {
      // A rule is looked up by its whole range as text, not cell by cell, so only an identical
      // range matches.
      const QString place = fromUtf8(r.Kind == DiffKind::Name ? r.Name : r.Range);
      if (const auto it = places.find({sheet, place}); it != places.end() && r.Change != analysis::DiffChange::Removed)
        mark(it->second, fromUtf16(r.Old));
    }
    if (marked) continue;
    // A change of its own row: the old formula where there is no new one.
    WorkbookFormulasModel::Row row;
    row.Sheet = sheet;
    // The old range is the last resort, for a record that has no new range and is not a name.
    row.Cell = fromUtf8(!r.Range.empty()  ? r.Range
                        : !r.Name.empty() && r.Kind == DiffKind::Name ? r.Name
                                                                        : r.OldRange);
    row.Kind = kind;
    row.Formula = fromUtf16(r.New.empty() ? r.Old : r.New);
    rows.push_back(std::move(row));
    QString old = r.Kind == DiffKind::Sheet && !r.OldSheet.empty() ? fromUtf8(r.OldSheet) : fromUtf16(r.Old);
    // With no new formula, the Formula column already holds the old one; clearing it here avoids
    // showing it twice.
    if (old == rows.back().Formula) old.clear();
    // The final true sets Extra, by which the next comparison drops this row.
    changes.push_back({what, old, note(r), true});
  }
  model_->SetRows(std::move(rows), std::move(changes));
  changesOnly_->show();
  setWindowTitle(QFileInfo(path_).fileName() + QStringLiteral(" compared with ") + QFileInfo(oldPath).fileName() +
                 QStringLiteral(" - Workbook"));
  // The view counts rows after filtering, so row 0 is the first one visible, and there may be
  // none.
  if (proxy_->rowCount() > 0) view_->selectRow(0);
}

void WorkbookBrowser::compareDialog() {
  if (path_.isEmpty()) return;
  const QString other = QFileDialog::getOpenFileName(this, QStringLiteral("Compare with"),
                                                     QFileInfo(path_).absolutePath(), WorkbookFileFilter());
  if (other.isEmpty()) return;
  try {
    // By the time the handler runs, unwinding has restored the normal cursor, so the message box
    // does not appear under the wait cursor.
    CompareWith(other);
  } catch (const std::exception& e) {
    QMessageBox::warning(this, QStringLiteral("Compare"), QString::fromUtf8(e.what()));
  }
}

}  // namespace ftok
