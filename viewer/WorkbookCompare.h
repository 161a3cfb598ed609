#pragma once
// The workbook browser's comparison with a second workbook: formula-diff's
// records laid onto the browser's rows (WorkbookBrowser::CompareWith).

#include <QVariant>

#include "WorkbookBrowser.h"

namespace ftok {

/// How a row's change shows: its colour (Qt::BackgroundRole: added green,
/// removed red, changed yellow) and its text (Qt::DisplayRole: the change,
/// the old formula, the note; Qt::ToolTipRole the same on lines).
QVariant ChangeData(const WorkbookFormulasModel::RowChange& change, int role);

}  // namespace ftok
