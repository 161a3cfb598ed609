#include "WorkbookBrowser.h"

#include "LayoutScale.h"
#include "WorkbookCompare.h"

#include <ftok/ExcelFormula.h>
#include <ftok/FormatLimits.h>
#include <ftok/R1C1.h>

#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <ftok/GraphReader.h>

#include <algorithm>
#include <QVBoxLayout>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>
#include <stdexcept>
#include <utility>

#include <ftok/Checks.h>
#include <ftok/TableChecks.h>

namespace ftok {

namespace {

constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();

// The column widths, in pixels of a 96 dpi screen; Finding takes the rest.
constexpr int kColumnWidths[] = {120, 110, 120, 220, 220};
constexpr int kFindingWidth = 320;

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString FromUtf16(const std::u16string& text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// The wait cursor while a workbook is read.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Where a formula stands on its sheet: its cell, its name, or the range a
// rule applies to.
QString Place(const workbook::FormulaRecord& record) {
  switch (record.Kind) {
    case workbook::FormulaKind::Name: return FromUtf8(record.Name);
    case workbook::FormulaKind::ConditionalFormat:
    case workbook::FormulaKind::DataValidation: return FromUtf8(record.Range);
    default: return FromUtf8(record.Cell);
  }
}

// A row shows one line: line breaks and tabs inside a formula are written
// as \n, \r and \t, as the command-line tool writes them.
QString OneLine(const QString& text) {
  if (!text.contains(u'\n') && !text.contains(u'\r') && !text.contains(u'\t')) return text;
  QString line = text;
  line.replace(u'\n', QStringLiteral("\\n")).replace(u'\r', QStringLiteral("\\r")).replace(u'\t', QStringLiteral("\\t"));
  return line;
}

// The text filter, and with FindingsOnly only the rows with a finding, with
// ChangesOnly only the rows a comparison marked.
class FormulaFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void SetFindingsOnly(bool only) {
    FindingsOnly = only;
    invalidateFilter();
  }
  void SetChangesOnly(bool only) {
    ChangesOnly = only;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    if (FindingsOnly && sourceModel()->index(row, WorkbookFormulasModel::Finding, parent).data().toString().isEmpty()) {
      return false;
    }
    if (ChangesOnly && !static_cast<const WorkbookFormulasModel*>(sourceModel())->ChangeAt(row)) return false;
    return QSortFilterProxyModel::filterAcceptsRow(row, parent);
  }

 private:
  bool FindingsOnly = false;
  bool ChangesOnly = false;
};

}  // namespace

bool IsWorkbookPath(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  const auto extensions = workbook::WorkbookExtensions();
  return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view extension) {
    return suffix == QLatin1String(extension.data(), static_cast<qsizetype>(extension.size()));
  });
}

std::unique_ptr<QSettings> ViewerSettings() {
  return std::make_unique<QSettings>(QStringLiteral("formula-tokenizer"), QStringLiteral("formula-viewer"));
}

QString WorkbookFileFilter() {
  QStringList patterns;
  for (const std::string_view extension : workbook::WorkbookExtensions()) {
    patterns << QStringLiteral("*.") + QLatin1String(extension.data(), static_cast<qsizetype>(extension.size()));
  }
  return QStringLiteral("Workbooks (%1)").arg(patterns.join(u' '));
}

WorkbookFormulasModel::WorkbookFormulasModel(QObject* parent) : QAbstractTableModel(parent) {}

void WorkbookFormulasModel::SetRows(std::vector<Row> rows) { SetRows(std::move(rows), {}); }

void WorkbookFormulasModel::SetRows(std::vector<Row> rows, std::vector<RowChange> changes) {
  beginResetModel();
  rows_ = std::move(rows);
  changes_ = std::move(changes);
  endResetModel();
}

const WorkbookFormulasModel::RowChange* WorkbookFormulasModel::ChangeAt(int row) const {
  const auto at = static_cast<std::size_t>(row);
  return at < changes_.size() && !changes_[at].Change.isEmpty() ? &changes_[at] : nullptr;
}

int WorkbookFormulasModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int WorkbookFormulasModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : changes_.empty() ? Change : ColumnCount;
}

QVariant WorkbookFormulasModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Row& row = At(index.row());
  if (const RowChange* change = ChangeAt(index.row()); change && (role == Qt::BackgroundRole || index.column() == Change)) {
    if (const QVariant v = ChangeData(*change, role); v.isValid() || role == Qt::BackgroundRole) return v;
  }
  if (role == Qt::BackgroundRole) {
    if (!row.Finding.isEmpty()) return QBrush(QColor(255, 228, 196));
    if (row.Circular) return QBrush(QColor(255, 205, 205));
    return {};
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  if (role == Qt::ToolTipRole && !row.Finding.isEmpty() && index.column() == Finding) {
    QString tip = row.Finding + QStringLiteral(": ") + row.Reason;
    if (!row.Expected.isEmpty()) tip += QStringLiteral("\nexpected: ") + row.Expected;
    return tip;
  }
  switch (index.column()) {
    case Sheet: return row.Sheet;
    case Cell: return row.Cell;
    case Kind: return row.Kind;
    case Formula: return role == Qt::DisplayRole ? OneLine(row.Formula) : row.Formula;
    case R1C1: return role == Qt::DisplayRole ? OneLine(row.R1C1) : row.R1C1;
    case Finding:
      if (row.Finding.isEmpty()) {
        return row.Circular ? QStringLiteral("circular reference: the formula reads its own result") : QString();
      }
      if (role == Qt::ToolTipRole) return row.Finding;
      return row.Finding + QStringLiteral(": ") + row.Reason +
             (row.Expected.isEmpty() ? QString() : QStringLiteral("; expected ") + OneLine(row.Expected));
    default: return {};
  }
}

QVariant WorkbookFormulasModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  static const char* const kHeaders[ColumnCount] = {"Sheet", "Cell", "Kind", "Formula", "R1C1", "Finding", "Change"};
  return section >= 0 && section < ColumnCount ? QString::fromLatin1(kHeaders[section]) : QVariant();
}

WorkbookBrowser::WorkbookBrowser(QWidget* parent)
    : QWidget(parent, Qt::Window),
      menu_(new QMenuBar(this)),
      filter_(new QLineEdit(this)),
      findingsOnly_(new QCheckBox(QStringLiteral("Findings only"), this)),
      changesOnly_(new QCheckBox(QStringLiteral("Changes only"), this)),
      view_(new QTableView(this)),
      status_(new QLabel(this)),
      model_(new WorkbookFormulasModel(this)),
      proxy_(new FormulaFilter(this)),
      precedents_(new QListWidget(this)),
      dependents_(new QListWidget(this)) {
  setObjectName(QStringLiteral("WorkbookBrowser"));
  filter_->setObjectName(QStringLiteral("txfFilter"));
  findingsOnly_->setObjectName(QStringLiteral("chkFindings"));
  changesOnly_->setObjectName(QStringLiteral("chkChanges"));
  changesOnly_->hide();
  view_->setObjectName(QStringLiteral("grdFormulas"));
  status_->setObjectName(QStringLiteral("lblStatus"));
  precedents_->setObjectName(QStringLiteral("lstPrecedents"));
  dependents_->setObjectName(QStringLiteral("lstDependents"));
  setWindowTitle(QStringLiteral("Workbook"));
  // Sizes are for a 96 dpi screen and follow the screen's resolution as the
  // main window's do. Wide enough for every column and tall enough for
  // some 25 rows, on the screen's free space; then as the user left it.
  const LayoutScale scale(*this);
  int width = kFindingWidth + 40;  // margins and a scroll bar
  for (const int column : kColumnWidths) width += column;
  QSize size = scale(QSize(width, 880));
  if (const QScreen* desktop = screen()) size = size.boundedTo(desktop->availableGeometry().size() * 0.95);
  resize(size);
  if (const QByteArray geometry = ViewerSettings()->value(QStringLiteral("browser/geometry")).toByteArray();
      !geometry.isEmpty()) {
    restoreGeometry(geometry);
  }

  filter_->setPlaceholderText(QStringLiteral("Filter: sheet, cell, kind or formula text"));
  filter_->setClearButtonEnabled(true);

  // The filter looks for its text anywhere in a row, in any case.
  proxy_->setSourceModel(model_);
  proxy_->setFilterKeyColumn(-1);
  proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
  connect(filter_, &QLineEdit::textChanged, proxy_, &QSortFilterProxyModel::setFilterFixedString);
  connect(findingsOnly_, &QCheckBox::toggled, this,
          [this](bool only) { static_cast<FormulaFilter*>(proxy_)->SetFindingsOnly(only); });
  connect(changesOnly_, &QCheckBox::toggled, this,
          [this](bool only) { static_cast<FormulaFilter*>(proxy_)->SetChangesOnly(only); });

  view_->setModel(proxy_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setWordWrap(false);
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setDefaultSectionSize(scale(22));
  view_->horizontalHeader()->setStretchLastSection(true);
  for (int column = 0; column < WorkbookFormulasModel::Finding; ++column) {
    view_->setColumnWidth(column, scale(kColumnWidths[column]));
  }
  // Enter and a double-click both activate a row.
  connect(view_, &QAbstractItemView::activated, this, &WorkbookBrowser::chooseRow);

  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(menu_);
  layout->setContentsMargins(scale(8), scale(8), scale(8), scale(8));
  layout->setSpacing(scale(6));
  auto* top = new QHBoxLayout;
  top->addWidget(filter_, 1);
  top->addWidget(findingsOnly_);
  top->addWidget(changesOnly_);
  auto* compare = new QPushButton(QStringLiteral("Compare with..."), this);
  compare->setObjectName(QStringLiteral("btnCompare"));
  connect(compare, &QPushButton::clicked, this, &WorkbookBrowser::compareDialog);
  top->addWidget(compare);
  layout->addLayout(top);
  layout->addWidget(view_, 1);
  // What the current formula reads and what reads it, side by side.
  auto* links = new QHBoxLayout;
  links->setSpacing(scale(8));
  for (auto [list, title] : {std::pair{precedents_, "Precedents (what it reads)"},
                             std::pair{dependents_, "Dependents (what reads it)"}}) {
    auto* column = new QVBoxLayout;
    column->setSpacing(scale(2));
    column->addWidget(new QLabel(QString::fromLatin1(title), this));
    list->setFixedHeight(scale(110));
    column->addWidget(list);
    links->addLayout(column);
    connect(list, &QListWidget::itemActivated, this, &WorkbookBrowser::follow);
  }
  layout->addLayout(links);
  layout->addWidget(status_);
  setTabOrder(filter_, findingsOnly_);
  setTabOrder(findingsOnly_, changesOnly_);
  setTabOrder(changesOnly_, view_);
  setTabOrder(view_, precedents_);
  setTabOrder(precedents_, dependents_);
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { showLinks(current); });

  connect(proxy_, &QAbstractItemModel::modelReset, this, &WorkbookBrowser::showCount);
  connect(proxy_, &QAbstractItemModel::rowsInserted, this, &WorkbookBrowser::showCount);
  connect(proxy_, &QAbstractItemModel::rowsRemoved, this, &WorkbookBrowser::showCount);
  connect(proxy_, &QAbstractItemModel::layoutChanged, this, &WorkbookBrowser::showCount);
}

// Formulas are counted apart from the constants' rows: "4 of 31 formulas"
// counts formulas only; the findings and circular references follow.
void WorkbookBrowser::showCount() {
  int constantsShown = 0;
  for (const int row : constantRows_) constantsShown += proxy_->mapFromSource(model_->index(row, 0)).isValid() ? 1 : 0;
  const int formulas = model_->rowCount() - static_cast<int>(constantRows_.size());
  QString text = QStringLiteral("%1 of %2 formulas").arg(proxy_->rowCount() - constantsShown).arg(formulas);
  if (findings_ > 0) text += findings_ == 1 ? QStringLiteral("; 1 finding") : QStringLiteral("; %1 findings").arg(findings_);
  if (circular_ > 0) text += QStringLiteral("; %1 in circular references").arg(circular_);
  text += note_;
  text += QStringLiteral("  ·  Ctrl+O opens another workbook");
  status_->setText(text);
}

void WorkbookBrowser::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) ViewerSettings()->setValue(QStringLiteral("browser/geometry"), saveGeometry());
}

namespace {

workbook::ReadOptions BrowserOptions(const std::string& password) {
  workbook::ReadOptions options;
  options.Password = password;
  options.Constants = true;  // for the checks: numbers typed among formulas
  return options;
}

}  // namespace

void WorkbookBrowser::Open(const QString& path, const std::string& password) {
  // The reader throws before anything is replaced, so a file that cannot be
  // read leaves the last list as it was.
  const WaitCursor busy;
  workbook::WorkbookReader reader(QFile::encodeName(path).toStdString(), BrowserOptions(password));
  list(reader, path, password);
  bytes_.reset();
}

void WorkbookBrowser::OpenBytes(std::shared_ptr<const std::string> bytes, const QString& name,
                                const std::string& password) {
  const WaitCursor busy;
  const auto reader = workbook::WorkbookReader::FromBytes(*bytes, name.toStdString(), BrowserOptions(password));
  list(*reader, name, password);
  bytes_ = std::move(bytes);
}

void WorkbookBrowser::list(workbook::WorkbookReader& reader, const QString& path, const std::string& password) {
  const analysis::Limits bounds = analysis::LimitsOf(reader.Format());
  std::vector<WorkbookFormulasModel::Row> rows;
  workbook::FormulaRecord record;
  workbook::PartError error;
  workbook::ConstantBlock constants;
  analysis::Checker checker(bounds, false);
  // Rows of one sheet and one kind share those texts rather than copy them:
  // a sheet may hold a million formulas.
  std::string sheetName;
  QString sheet;
  std::map<workbook::FormulaKind, QString> kinds;
  std::map<std::pair<std::string, std::string>, std::size_t> cells;  // a cell's formula row
  analysis::GraphBuilder graph;
  // The workbook's tables, arrays and links: structured references are
  // their ranges in the graph, and a calculated column is checked as one.
  analysis::Layout layout(reader);
  analysis::TableColumnChecker tables(reader.Tables(), bounds);
  for (workbook::ReadEvent event; (event = reader.Next(record, error, constants)) != workbook::ReadEvent::End;) {
    if (event == workbook::ReadEvent::Constants) {
      checker.Add(constants);
      tables.Add(constants);
    }
    if (event != workbook::ReadEvent::Record) continue;
    checker.Add(record);
    tables.Add(record);
    layout.AddArray(record, bounds);
    graph.Add(analysis::GraphFormulaOf(record, layout, bounds));
    if (rows.empty() || record.Sheet != sheetName) {
      sheetName = record.Sheet;
      sheet = FromUtf8(sheetName);
    }
    QString& kind = kinds[record.Kind];
    if (kind.isNull()) kind = QString::fromLatin1(workbook::KindName(record.Kind));
    const analysis::Cell anchor = analysis::AnchorOf(record, bounds);
    const auto r1c1 = analysis::ToR1C1(record.Formula, anchor, bounds);
    if (!record.Cell.empty()) cells.emplace(std::pair{record.Sheet, record.Cell}, rows.size());
    rows.push_back({sheet, Place(record), kind, FromUtf16(record.Formula), r1c1 ? FromUtf16(*r1c1) : QString(), anchor,
                    {}, {}, {}});
  }
  const std::size_t formulaRows = rows.size();  // the graph's formulas, in order
  // Each cell of a finding is marked; a constant cell gets a row of its own.
  std::vector<WorkbookFormulasModel::Row> typed;
  std::vector<analysis::Finding> findings = checker.Findings();
  analysis::MergeTableFindings(findings, tables.Findings());
  for (const analysis::Finding& f : findings) {
    const QString finding =
        QString::fromLatin1(analysis::FindingKindName(f.Kind)) + QStringLiteral(" ") + QString::number(f.Score, 'f', 2);
    for (std::int32_t r = f.First.Row; r <= f.Last.Row; ++r) {
      for (std::int32_t c = f.First.Column; c <= f.Last.Column; ++c) {
        const std::string cell = analysis::Cell{r, c}.ToString();
        const auto it = cells.find({f.Sheet, cell});
        if (it == cells.end()) {
          typed.push_back({FromUtf8(f.Sheet), FromUtf8(cell), QStringLiteral("constant"), {}, {}, {r, c}, {}, {}, {}});
        }
        auto& row = it == cells.end() ? typed.back() : rows[it->second];
        row.Finding = finding;
        row.Reason = FromUtf8(f.Reason);
        row.Expected = r == f.First.Row && c == f.First.Column ? FromUtf16(f.Expected) : QString();
      }
    }
  }
  std::vector<std::string> sheets;
  for (const auto& info : reader.Sheets()) sheets.push_back(info.Name);
  graph.SetSheets(std::move(sheets));
  graph_ = std::make_unique<analysis::Graph>(graph.Build());
  // The cells of the graph's cycles, as it finds them.
  std::unordered_set<std::uint32_t> circular;
  for (const auto& cycle : graph_->Cycles()) circular.insert(cycle.begin(), cycle.end());
  std::vector<std::uint32_t> nodes;  // per row of rows
  nodes.reserve(formulaRows);
  circular_ = 0;
  for (std::size_t row = 0; row < formulaRows; ++row) {
    nodes.push_back(graph_->SourceNode(row));
    if (circular.contains(nodes.back())) {
      rows[row].Circular = true;
      ++circular_;
    }
  }
  // A constant's row goes among its sheet's cells in their order, row by
  // row: before the first formula cell after it, or after the sheet's last.
  const auto before = [](analysis::Cell a, analysis::Cell b) {
    return a.Row != b.Row ? a.Row < b.Row : a.Column < b.Column;
  };
  std::map<QString, std::vector<std::size_t>> pending;  // sheet -> its constants, last in its order first
  for (std::size_t k = 0; k < typed.size(); ++k) pending[typed[k].Sheet].push_back(k);
  for (auto& [name, which] : pending) {
    std::sort(which.begin(), which.end(), [&](std::size_t a, std::size_t b) {
      return before(typed[b].Anchor, typed[a].Anchor);
    });
  }
  std::vector<WorkbookFormulasModel::Row> ordered;
  ordered.reserve(rows.size() + typed.size());
  rowNodes_.clear();
  nodeRows_.clear();
  constantRows_.clear();
  const auto addConstant = [&](std::size_t k) {
    constantRows_.push_back(static_cast<int>(ordered.size()));
    ordered.push_back(std::move(typed[k]));
    rowNodes_.push_back(kNoNode);
  };
  // Until a cell comes that is not before it (or the sheet's cells end).
  const auto addConstantsBefore = [&](const QString& sheet, const analysis::Cell* cell) {
    const auto it = pending.find(sheet);
    if (it == pending.end()) return;
    auto& which = it->second;
    while (!which.empty() && (cell == nullptr || before(typed[which.back()].Anchor, *cell))) {
      addConstant(which.back());
      which.pop_back();
    }
  };
  QString cellSheet;  // the sheet of the last cell's row
  bool anyCell = false;
  for (std::size_t row = 0; row < formulaRows; ++row) {
    const WorkbookFormulasModel::Row& next = rows[row];
    const bool cell = !next.Cell.isEmpty() && next.Kind != QLatin1String("name") &&
                      next.Kind != QLatin1String("conditionalFormat") && next.Kind != QLatin1String("dataValidation");
    if (cell) {
      if (anyCell && next.Sheet != cellSheet) addConstantsBefore(cellSheet, nullptr);
      cellSheet = next.Sheet;
      anyCell = true;
      addConstantsBefore(next.Sheet, &next.Anchor);
    }
    nodeRows_.try_emplace(nodes[row], static_cast<int>(ordered.size()));
    rowNodes_.push_back(nodes[row]);
    ordered.push_back(std::move(rows[row]));
  }
  if (anyCell) addConstantsBefore(cellSheet, nullptr);
  for (auto& [sheet, which] : pending) addConstantsBefore(sheet, nullptr);
  rows = std::move(ordered);
  findings_ = checker.Findings().size();
  path_ = path;
  password_ = password;
  bounds_ = bounds;
  changesOnly_->setChecked(false);
  changesOnly_->hide();
  // The spreadsheet opens such a file without asking; it is said all the same.
  note_ = reader.Decrypted() == workbook::Decryption::DefaultPassword
              ? QStringLiteral(" (decrypted with the spreadsheet's built-in default password)")
              : QString();
  // Macro sheets and hidden sheets, where analysts look first.
  QStringList marks;
  for (const auto& info : reader.Sheets()) {
    QStringList what;
    if (info.Type == "macrosheet") what << QStringLiteral("macro sheet");
    if (info.Visibility == workbook::SheetVisibility::Hidden) what << QStringLiteral("hidden");
    if (info.Visibility == workbook::SheetVisibility::VeryHidden) what << QStringLiteral("very hidden");
    if (!what.isEmpty()) marks << FromUtf8(info.Name) + QStringLiteral(" (") + what.join(QStringLiteral(", ")) + u')';
  }
  if (!marks.isEmpty()) note_ += QStringLiteral("; sheets: ") + marks.join(QStringLiteral("; "));
  partErrors_ = reader.Errors();
  model_->SetRows(std::move(rows));
  setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" - Workbook"));
  if (proxy_->rowCount() > 0) view_->selectRow(0);
  // The current row may keep its number from the last workbook, and then no
  // change of row says that its links are another workbook's now.
  showLinks(view_->currentIndex());
}

void WorkbookBrowser::ThrowPartErrors() const {
  if (partErrors_.empty()) return;
  std::string message = "Parts of " + QFile::encodeName(QFileInfo(path_).fileName()).toStdString() +
                        " could not be read; the formulas of the others are listed:";
  for (const auto& error : partErrors_) message += "\n" + error.Message;
  throw std::runtime_error(message);
}

void WorkbookBrowser::showLinks(const QModelIndex& current) {
  precedents_->clear();
  dependents_->clear();
  if (!graph_ || !current.isValid()) return;
  const int row = proxy_->mapToSource(current).row();
  if (row < 0 || static_cast<std::size_t>(row) >= rowNodes_.size()) return;
  const std::uint32_t node = rowNodes_[static_cast<std::size_t>(row)];
  if (node == kNoNode) return;  // a constant: no formula, in no graph
  const std::uint32_t start[] = {node};
  analysis::QueryLimits direct;
  direct.MaxDepth = 1;
  direct.MaxNodes = 10000;  // a list to read, not the whole of a million-cell sheet
  for (auto [list, reached] : {std::pair{precedents_, graph_->Precedents(start, direct)},
                               std::pair{dependents_, graph_->Dependents(start, direct)}}) {
    for (const analysis::Reached& r : reached.Nodes) {
      QString text = QString::fromStdString(graph_->Label(r.Node));
      if (r.Dynamic) text += QStringLiteral("  (dynamic)");
      auto* item = new QListWidgetItem(text, list);
      item->setData(Qt::UserRole, r.Node);
      // Only what holds a formula can be followed; the rest is shown greyed.
      if (!nodeRows_.count(r.Node)) item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
    }
  }
}

void WorkbookBrowser::follow(QListWidgetItem* item) {
  const auto it = nodeRows_.find(item->data(Qt::UserRole).toUInt());
  if (it == nodeRows_.end()) return;
  QModelIndex target = proxy_->mapFromSource(model_->index(it->second, 0));
  if (!target.isValid()) {  // filtered out: show every row again
    filter_->clear();
    target = proxy_->mapFromSource(model_->index(it->second, 0));
  }
  view_->setCurrentIndex(target);
  view_->selectRow(target.row());
  view_->scrollTo(target);
}

void WorkbookBrowser::chooseRow(const QModelIndex& index) {
  if (!index.isValid()) return;
  const WorkbookFormulasModel::Row& row = model_->At(proxy_->mapToSource(index).row());
  emit FormulaChosenAt(row.Formula, row.Anchor, bounds_);
  emit FormulaChosen(row.Formula);
}

}  // namespace ftok
