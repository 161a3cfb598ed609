#include "MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cstddef>
#include <limits>

#include "Application.h"
#include <ftok/ExcelFormula.h>
#include "LayoutScale.h"
#include "ReferenceText.h"
#include "TokenGrid.h"
#include "TokenSelection.h"
#include <ftok/R1C1.h>
#include <ftok/TokenTree.h>
#include "WorkbookBrowser.h"

// Positions and sizes are pixels of a 96 dpi screen, scaled to the screen the
// window opens on; fonts are sized in points, so they scale with them.

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// Sets the colour of a widget's label text, typed text and button text;
// children without colours of their own take it over.
void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(role, colour);
  widget->setPalette(palette);
}

// The workbook among the files of a drag, or an empty text.
QString DroppedWorkbook(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && ftok::IsWorkbookPath(url.toLocalFile())) return url.toLocalFile();
  }
  return {};
}

QFrame* NewPanel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  return panel;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      Panel1(NewPanel(this)),
      Panel2(NewPanel(this)),
      btnParse(new QPushButton(QStringLiteral("Parse Formula"), Panel2)),
      txfExcelFormula(new QLineEdit(Panel2)),
      Label1(new QLabel(QStringLiteral("Excel Formula"), Panel2)),
      m_sGridParse(new ftok::TokenGrid(Panel1)),
      Label2(new QLabel(QStringLiteral("Splits a spreadsheet formula into its tokens"), Panel2)),
      chkR1C1(new QCheckBox(Panel2)),
      txfR1C1(new QLineEdit(Panel2)),
      lblReference(new QLabel(Panel2)),
      fileMenu_(new QMenu(QStringLiteral("&File"), this)),
      recentMenu_(new QMenu(QStringLiteral("Open &recent"), this)) {
  setObjectName(QStringLiteral("Form1"));
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel2->setObjectName(QStringLiteral("Panel2"));
  btnParse->setObjectName(QStringLiteral("btnParse"));
  txfExcelFormula->setObjectName(QStringLiteral("txfExcelFormula"));
  Label1->setObjectName(QStringLiteral("Label1"));
  m_sGridParse->setObjectName(QStringLiteral("m_sGridParse"));
  Label2->setObjectName(QStringLiteral("Label2"));

  setWindowTitle(QStringLiteral("Formula Tokenizer"));
  const ftok::LayoutScale scale(*this);
  setFont(ftok::SansFace(8));
  resize(scale(QSize(699, 810)));

  // Panel2 spans the top at a fixed height; Panel1 takes the rest, and the
  // grid fills Panel1 inside its bevel.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel2);
  layout->addWidget(Panel1, 1);
  Panel2->setFixedHeight(scale(153));
  for (QFrame* panel : {Panel1, Panel2}) panel->setLineWidth(scale(1));  // the bevel
  // A frame keeps its layout inside its bevel already: no margin of its own.
  auto* gridLayout = new QVBoxLayout(Panel1);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  gridLayout->addWidget(m_sGridParse);

  // Panel2's children keep their place at the top left whatever the size.
  Panel2->setFont(ftok::SansFace(8));
  SetTextColour(Panel2, kRed);
  Label1->setFont(ftok::SansFace(8));
  SetTextColour(Label1, kBlack);
  Label1->move(scale(QPoint(24, 25)));
  Label1->adjustSize();
  Label2->move(scale(QPoint(208, 8)));
  Label2->adjustSize();
  txfExcelFormula->setGeometry(scale(QRect(24, 40, 641, 21)));
  txfExcelFormula->setMaxLength(std::numeric_limits<int>::max());
  btnParse->setGeometry(scale(QRect(272, 80, 153, 49)));
  btnParse->setFont(ftok::SansFace(12, true));
  btnParse->setAutoDefault(false);  // Enter in the edit box must not press it
  btnParse->setDefault(false);

  m_sGridParse->setFont(ftok::FixedFace(8));

  // Below and beside the button: the R1C1 toggle, the R1C1 form (shown while
  // it is on), and what the selected token refers to.
  chkR1C1->setObjectName(QStringLiteral("chkR1C1"));
  txfR1C1->setObjectName(QStringLiteral("txfR1C1"));
  lblReference->setObjectName(QStringLiteral("lblReference"));
  SetTextColour(chkR1C1, kBlack);
  SetTextColour(txfR1C1, kBlack);
  SetTextColour(lblReference, kBlack);
  chkR1C1->move(scale(QPoint(24, 96)));
  txfR1C1->setGeometry(scale(QRect(24, 131, 641, 18)));
  txfR1C1->setReadOnly(true);
  txfR1C1->hide();
  lblReference->setGeometry(scale(QRect(440, 80, 225, 49)));
  lblReference->setWordWrap(true);
  lblReference->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblReference->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ShowR1C1();
  connect(chkR1C1, &QCheckBox::toggled, this, [this](bool on) { txfR1C1->setVisible(on); });
  connect(m_sGridParse->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { ShowReference(current.isValid() ? current.row() : -1); });
  // A formula typed here has no cell of its own: its R1C1 form is from A1.
  connect(txfExcelFormula, &QLineEdit::textEdited, this, [this] {
    anchor_ = {};
    bounds_ = {};
  });

  // Keyboard order: grid, button, edit box; the grid has the focus first.
  setTabOrder(m_sGridParse, btnParse);
  setTabOrder(btnParse, txfExcelFormula);
  m_sGridParse->setFocus();

  connect(btnParse, &QPushButton::clicked, this,
          [this] { ftok::HandleEvent([this] { btnParseClick(); }); });
  selection_ = new ftok::TokenSelection(txfExcelFormula, m_sGridParse, this);
  ftok::HandleEvent([this] { FormCreate(); });

  // Workbooks come in by Ctrl+O, the File menu or a drop anywhere on the
  // window; the edit box would otherwise take a dropped file as text.
  auto* open = new QShortcut(QKeySequence::Open, this);
  open->setContext(Qt::ApplicationShortcut);  // from the workbook browser too
  connect(open, &QShortcut::activated, this, [this] { ftok::HandleEvent([this] { ChooseWorkbook(); }); });
  auto* quit = new QShortcut(QKeySequence::Quit, this);
  quit->setContext(Qt::ApplicationShortcut);
  connect(quit, &QShortcut::activated, this, &QWidget::close);
  // The menus' items name the shortcuts after a tab, as menus show them; the
  // shortcuts themselves are the ones above, so no key is claimed twice.
  fileMenu_->setObjectName(QStringLiteral("mnuFile"));
  recentMenu_->setObjectName(QStringLiteral("mnuRecent"));
  fileMenu_->addAction(QStringLiteral("&Open workbook...\t") + QKeySequence(QKeySequence::Open).toString(
                                                                     QKeySequence::NativeText),
                       this, [this] { ftok::HandleEvent([this] { ChooseWorkbook(); }); });
  fileMenu_->addMenu(recentMenu_);
  fileMenu_->addSeparator();
  fileMenu_->addAction(QStringLiteral("&Quit\t") + QKeySequence(QKeySequence::Quit).toString(QKeySequence::NativeText),
                       this, &QWidget::close);
  connect(recentMenu_, &QMenu::aboutToShow, this, &TForm1::FillRecent);
  FillRecent();
  setContextMenuPolicy(Qt::ActionsContextMenu);
  addActions(fileMenu_->actions());
  Panel2->setToolTip(QStringLiteral("Ctrl+O, a right click or a workbook dropped here opens a workbook"));
  setAcceptDrops(true);
  txfExcelFormula->installEventFilter(this);
}

void TForm1::ChooseWorkbook() {
  const QStringList recent = RecentWorkbooks();
  const QString folder = recent.isEmpty() ? QString() : QFileInfo(recent.front()).absolutePath();
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Open Workbook"), folder, ftok::WorkbookFileFilter());
  if (!path.isEmpty()) OpenWorkbook(path);
}

QStringList TForm1::RecentWorkbooks() {
  return ftok::ViewerSettings()->value(QStringLiteral("recentWorkbooks")).toStringList();
}

void TForm1::FillRecent() {
  recentMenu_->clear();
  const QStringList recent = RecentWorkbooks();
  for (const QString& path : recent) {
    recentMenu_->addAction(QFileInfo(path).fileName() + QStringLiteral("  (") + QFileInfo(path).absolutePath() +
                               QStringLiteral(")"),
                           this, [this, path] { ftok::HandleEvent([this, &path] { OpenWorkbook(path); }); });
  }
  recentMenu_->setEnabled(!recent.isEmpty());
}

void TForm1::OpenWorkbook(const QString& path) {
  if (!browser_) {
    browser_ = new ftok::WorkbookBrowser(this);
    browser_->MenuBar()->addMenu(fileMenu_);
    connect(browser_, &ftok::WorkbookBrowser::FormulaChosenAt, this,
            [this](const QString& text, ftok::analysis::Cell anchor, ftok::analysis::Limits bounds) {
              anchor_ = anchor;
              bounds_ = bounds;
              txfExcelFormula->setText(text);
              ftok::HandleEvent([this] { btnParseClick(); });
            });
  }
  // An encrypted workbook asks for its password until one opens it or the
  // user gives up, which leaves the last list as it was. The password stays
  // in memory only.
  // "-": the workbook's bytes on standard input, read once, before the
  // first password is asked for.
  const bool standardInput = path == QStringLiteral("-");
  const QString shown = standardInput ? QString::fromUtf8(ftok::workbook::kStandardInputName) : path;
  std::shared_ptr<const std::string> bytes;
  if (standardInput) bytes = std::make_shared<const std::string>(ftok::workbook::ReadStandardInput({}));
  std::string password;
  for (;;) {
    try {
      if (bytes) browser_->OpenBytes(bytes, shown, password);
      else browser_->Open(path, password);
      break;
    } catch (const ftok::workbook::WorkbookError& error) {
      const bool wrong = error.Reason() == ftok::workbook::ErrorReason::WrongPassword;
      if (!wrong && error.Reason() != ftok::workbook::ErrorReason::Encrypted) throw;
      const QString name = QFileInfo(shown).fileName();
      const QString question = wrong ? QStringLiteral("The password does not open %1. Password:").arg(name)
                                     : QStringLiteral("%1 is encrypted. Password:").arg(name);
      bool given = false;
      const QString text = QInputDialog::getText(this, QStringLiteral("Encrypted Workbook"), question,
                                                 QLineEdit::Password, QString(), &given);
      if (!given) return;
      password = text.toStdString();
    }
  }
  // Remembered once it opened: the latest first, each once, eight at most.
  // Standard input cannot be opened again.
  if (!standardInput) {
    QStringList recent = RecentWorkbooks();
    const QString full = QFileInfo(path).absoluteFilePath();
    recent.removeAll(full);
    recent.prepend(full);
    while (recent.size() > 8) recent.removeLast();
    ftok::ViewerSettings()->setValue(QStringLiteral("recentWorkbooks"), recent);
    FillRecent();
  }
  browser_->show();
  browser_->raise();
  browser_->activateWindow();
  browser_->ThrowPartErrors();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedWorkbook(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QString path = DroppedWorkbook(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  ftok::HandleEvent([this, &path] { OpenWorkbook(path); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txfExcelFormula) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);  // QDragEnterEvent and QDragMoveEvent derive from it
        if (DroppedWorkbook(drop->mimeData()).isEmpty()) break;
        if (event->type() == QEvent::Drop) {
          dropEvent(drop);
        } else {
          drop->acceptProposedAction();
        }
        return true;
      }
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // the window manager restoring it is no new show
  if (!shown_) {
    if (const QScreen* desktop = screen())
      move(desktop->availableGeometry().center() - rect().center());
    shown_ = true;
  }
  ftok::HandleEvent([this] { FormShow(); });
}

void TForm1::FormCreate() {}

void TForm1::FormShow() {
  const QString headers[ftok::TokenGridModel::ColCount] = {
      QStringLiteral("Index"), QStringLiteral("Type"), QStringLiteral("Subtype"),
      QStringLiteral("Token"), QStringLiteral("Token Tree")};
  for (int col = 0; col < ftok::TokenGridModel::ColCount; ++col)
    m_sGridParse->Cells().SetHeaderText(col, headers[col]);
}

void TForm1::btnParseClick() {
  ftok::TokenGridModel& cells = m_sGridParse->Cells();
  tokenReferences_.clear();
  r1c1_.clear();
  ShowR1C1();
  ShowReference(-1);
  cells.EmptyDataRows();
  selection_->Forget();
  const QString text = txfExcelFormula->text();
  const std::u16string units = text.toStdU16String();
  const TExcelFormula formula(units, std::nullopt, TExcelFormulaSpans::Keep);
  tokenReferences_.resize(static_cast<std::size_t>(formula.GetCount()));
  for (const auto& ref : ftok::analysis::References(units, formula, bounds_)) {
    for (std::size_t t = ref.FirstToken; t <= ref.LastToken && t < tokenReferences_.size(); ++t) {
      QString& line = tokenReferences_[t];
      line += (line.isEmpty() ? QString() : QStringLiteral("\n")) + ftok::DescribeReference(ref);
    }
  }
  const auto r1c1 = ftok::analysis::ToR1C1(units, formula, anchor_, bounds_);
  r1c1_ = r1c1 ? QString::fromStdU16String(*r1c1) : QStringLiteral("(none: a name in it reads as an R1C1 reference)");
  ShowR1C1();
  const std::ptrdiff_t n = formula.GetCount();
  cells.SetRowCount(static_cast<int>(n + 1));
  const ftok::TokenGridModel::Update update(cells);
  ftok::TokenTreeLevels levels;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    cells.SetTokenRow(static_cast<int>(i + 1), token, levels.next(token));
  }
  selection_->Parsed(text, formula);
  if (const QModelIndex current = m_sGridParse->currentIndex(); current.isValid()) ShowReference(current.row());
}

// The reference of the token on the view's row Token, or nothing.
void TForm1::ShowReference(int token) {
  const QString line = token >= 0 && static_cast<std::size_t>(token) < tokenReferences_.size()
                           ? tokenReferences_[static_cast<std::size_t>(token)]
                           : QString();
  lblReference->setText(line);
  lblReference->setToolTip(line);
}

void TForm1::ShowR1C1() {
  chkR1C1->setText(QStringLiteral("R1C1 form, in ") + QString::fromStdString(anchor_.ToString()));
  chkR1C1->adjustSize();
  txfR1C1->setText(r1c1_);
  txfR1C1->setCursorPosition(0);
}  // destroying the formula releases its tokens; the grid keeps copies of what it shows
