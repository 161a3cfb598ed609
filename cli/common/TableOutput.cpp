#include "TableOutput.h"

#include <algorithm>

#include <ftok/TokenTree.h>

#include "Text.h"

namespace ftok::cli {

namespace {

using ftok::workbook::FormulaKind;
using ftok::workbook::FormulaRecord;

constexpr std::array<std::string_view, 4> kHeader{"Index", "Type", "Subtype", "Token"};
constexpr std::string_view kTreeHeader = "Token Tree";
constexpr std::string_view kColumnGap = "  ";

// "Sheet1!B2", then what the kind adds: "Sheet1!B3 (shared, master B2)".
// Names come from the workbook and may hold anything: the heading escapes
// their control characters so it stays on one line.
void appendLabel(std::string& out, const FormulaRecord& record) {
  std::string label = RecordLocation(record);
  switch (record.Kind) {
    case FormulaKind::Cell: break;
    case FormulaKind::Array: label += (record.Dynamic ? " (dynamic array " : " (array ") + record.Range + ')'; break;
    case FormulaKind::Shared: label += " (shared, master " + record.Master + ')'; break;
    case FormulaKind::DataTable: label += " (dataTable " + record.Range + ", " + record.Inputs + ')'; break;
    case FormulaKind::Name: label += record.Hidden ? " (name, hidden)" : " (name)"; break;
    default: label += " (" + std::string(ftok::workbook::KindName(record.Kind)) + ')';
  }
  AppendVisible(out, label);
}

}  // namespace

void TableOutput::Formula(std::size_t number, std::u16string_view text, const TExcelFormula& formula) {
  title(number);
  FBuffer += ' ';
  AppendVisible(FBuffer, text);
  FBuffer += '\n';
  r1c1Line(analyse(text, &formula));
  tokens(formula);
  flushIfLarge();
}

void TableOutput::EmptyFormula(std::size_t number, std::string_view) {
  title(number);
  FBuffer += "\nerror: the formula is empty\n";
}

void TableOutput::BadInput(std::size_t number, std::string_view message) {
  title(number);
  FBuffer += "\nerror: ";
  AppendVisible(FBuffer, message);
  FBuffer += '\n';
}

void TableOutput::Workbook(std::string_view file) {
  if (!FFirstBlock) FBuffer += '\n';
  FFirstBlock = false;
  FBuffer += "Workbook: ";
  AppendVisibleBytes(FBuffer, file);
  FBuffer += '\n';
}

void TableOutput::Record(std::string_view, std::size_t, const FormulaRecord& record, std::u16string_view text,
                         const TExcelFormula* formula) {
  const bool withTokens = formula && !FListOnly;
  if (withTokens) FBuffer += '\n';
  appendLabel(FBuffer, record);
  FBuffer += ": ";
  AppendVisible(FBuffer, text);
  FBuffer += '\n';
  r1c1Line(analyse(text, formula, &record));
  if (withTokens) tokens(*formula);
  flushIfLarge();
}

void TableOutput::RecordRefused(std::string_view, std::size_t, const FormulaRecord& record, std::u16string_view,
                                std::string_view) {
  FBuffer += '\n';
  appendLabel(FBuffer, record);
  FBuffer += ":\nerror: the formula is empty\n";
}

// A file or part that cannot be read is no formula: it goes to standard
// error, after the formulas read before it, as for TSV.
void TableOutput::WorkbookFailed(std::string_view, std::string_view, std::string_view message,
                                 std::optional<ftok::workbook::ErrorReason>) {
  std::string visible;
  AppendVisibleBytes(visible, message);
  reportToErr(visible);
}

void TableOutput::tokens(const TExcelFormula& formula) {
  // The columns are as wide as their widest cell, so the cells of the whole
  // formula come first; the tree column is last and needs no width.
  const std::ptrdiff_t count = formula.GetCount();
  FRows.resize(static_cast<std::size_t>(count));
  for (std::size_t c = 0; c < FWidths.size(); ++c) FWidths[c] = kHeader[c].size();
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    auto& cells = FRows[static_cast<std::size_t>(i)];
    for (auto& cell : cells) cell.clear();
    AppendNumber(cells[0], static_cast<std::size_t>(i) + 1);
    AppendAscii(cells[1], token.GetTokenTypeString());
    AppendAscii(cells[2], token.GetTokenSubTypeString());
    AppendVisible(cells[3], token.TokValue());
    for (std::size_t c = 0; c < cells.size(); ++c) FWidths[c] = std::max(FWidths[c], DisplayWidth(cells[c]));
  }
  std::array<std::string, 4> header;
  std::copy(kHeader.begin(), kHeader.end(), header.begin());
  row(header);
  FBuffer.append(kTreeHeader);
  FBuffer += '\n';
  ftok::TokenTreeLevels levels;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    row(FRows[static_cast<std::size_t>(i)]);
    AppendVisible(FBuffer, ftok::BoundedTreeText(levels.next(token), token.TokValue()));
    FBuffer += '\n';
    flushIfLarge();
  }
}

// "R1C1: =SUM(R[-4]C[-2])", under the formula it is the form of.
void TableOutput::r1c1Line(const ftok::output::FormulaAnalysis* analysis) {
  if (!analysis || !analysis->WithR1C1) return;
  if (analysis->R1C1) {
    FBuffer += "R1C1: ";
    AppendVisible(FBuffer, *analysis->R1C1);
    FBuffer += '\n';
  } else {
    FBuffer += "R1C1: none (a name in it reads as an R1C1 reference)\n";
  }
}

// "Line 3:" (or "Argument 3:"), after a blank line between blocks.
void TableOutput::title(std::size_t number) {
  if (!FFirstBlock) FBuffer += '\n';
  FFirstBlock = false;
  FBuffer += static_cast<char>(FUnit[0] - 'a' + 'A');
  FBuffer.append(FUnit, 1);
  FBuffer += ' ';
  AppendNumber(FBuffer, number);
  FBuffer += ':';
}

void TableOutput::row(const std::array<std::string, 4>& cells) {
  for (std::size_t c = 0; c < cells.size(); ++c) {
    FBuffer += cells[c];
    FBuffer.append(FWidths[c] - DisplayWidth(cells[c]), ' ');
    FBuffer += kColumnGap;
  }
}

}  // namespace ftok::cli
