/*
 * Writes formulas as tab-separated rows under a header that is put out first, by one method for
 * plain formulas and by another for workbooks. Both kinds of formula end up in the same loop,
 * which writes a row per token; a record that is only listed gets a single row with its text. The
 * rows are pieced together from helpers that agree on who writes the tabs: the leading record
 * columns end with one, and the optional R1C1 column starts with one. Header and row code spell
 * out the same column order separately, so a change to one needs the same change in the other.
 */
#include "TsvOutput.h"

#include <ftok/TokenTree.h>

#include "Text.h"

namespace ftok::cli {

using ftok::workbook::FormulaKind;
using ftok::workbook::FormulaRecord;

void TsvOutput::Begin() {
  // There is no tab or line end here, because the next line adds either the last heading or just
  // the line break.
  FBuffer += "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend";
  FBuffer += FAnalysis.WithR1C1 ? "\tr1c1\n" : "\n";
}

void TsvOutput::Formula(std::size_t number, std::u16string_view text, const TExcelFormula& formula) {
  rows(number, formula, analyse(text, &formula));
  flushIfLarge();
}

void TsvOutput::EmptyFormula(std::size_t number, std::string_view) { lineError(number, "the formula is empty"); }

void TsvOutput::BadInput(std::size_t number, std::string_view message) { lineError(number, message); }

void TsvOutput::BeginWorkbooks(bool list) {
  Output::BeginWorkbooks(list);
  // A list has one text column where the token rows have the formula number and seven token
  // columns.
  FBuffer += list ? "file\tsheet\tcell\trange\tkind\ttext"
                  : "file\tsheet\tcell\trange\tkind\tformula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend";
  FBuffer += FAnalysis.WithR1C1 ? "\tr1c1\n" : "\n";
}

void TsvOutput::Record(std::string_view file, std::size_t number, const FormulaRecord& record,
                       std::u16string_view text, const TExcelFormula* formula) {
  // Analysed once per record, before any row, since the same R1C1 form is repeated on each token's
  // row.
  const auto* analysis = analyse(text, formula, &record);
  if (formula && !FListOnly) {
    rows(number, *formula, analysis, &record, file);
  } else {
    recordColumns(file, record);
    AppendTsvField(FBuffer, text);
    r1c1Column(analysis);
    FBuffer += '\n';
  }
  flushIfLarge();
}

void TsvOutput::RecordRefused(std::string_view file, std::size_t number, const FormulaRecord&, std::u16string_view,
                              std::string_view) {
  // Gives a message such as "book.xlsx: formula 3: the formula is empty". The file name is escaped
  // as raw bytes, as it need not be valid UTF-8.
  std::string message;
  AppendVisibleBytes(message, file);
  message += ": formula ";
  AppendNumber(message, number);
  message += ": the formula is empty";
  reportToErr(message);
}

void TsvOutput::WorkbookFailed(std::string_view, std::string_view, std::string_view message,
                               std::optional<ftok::workbook::ErrorReason>) {
  std::string visible;
  AppendVisibleBytes(visible, message);
  reportToErr(visible);
}

void TsvOutput::rows(std::size_t number, const TExcelFormula& formula, const ftok::output::FormulaAnalysis* analysis,
                     const FormulaRecord* record, std::string_view file) {
  // One object serves the whole formula and is asked exactly once per token, in order, because a
  // token's depth depends on those before it. A new formula starts with a new one.
  ftok::TokenTreeLevels levels;
  for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    // Every token of a parse that keeps spans has one.
    const TExcelFormulaTokenSpan span = formula.GetTokenSpan(i).value_or(TExcelFormulaTokenSpan{});
    if (record) recordColumns(file, *record);
    AppendNumber(FBuffer, number);
    FBuffer += '\t';
    // Tokens are numbered from 1 in the output, while GetToken counts from 0.
    AppendNumber(FBuffer, static_cast<std::size_t>(i) + 1);
    FBuffer += '\t';
    AppendAscii(FBuffer, token.GetTokenTypeString());
    FBuffer += '\t';
    AppendAscii(FBuffer, token.GetTokenSubTypeString());
    FBuffer += '\t';
    AppendTsvField(FBuffer, token.TokValue());
    FBuffer += '\t';
    AppendNumber(FBuffer, static_cast<std::size_t>(levels.next(token)));
    FBuffer += '\t';
    AppendNumber(FBuffer, span.Start);
    FBuffer += '\t';
    AppendNumber(FBuffer, span.End);
    r1c1Column(analysis);
    FBuffer += '\n';
    // Checked after each finished row as well as after the formula, so a formula with many tokens
    // need not gather whole in the buffer.
    flushIfLarge();
  }
}

void TsvOutput::recordColumns(std::string_view file, const FormulaRecord& record) {
  AppendTsvField(FBuffer, file);
  FBuffer += '\t';
  AppendTsvField(FBuffer, std::string_view(record.Sheet));
  FBuffer += '\t';
  // A defined name has its name in the cell column; other kinds have their cell there.
  AppendTsvField(FBuffer, std::string_view(record.Kind == FormulaKind::Name ? record.Name : record.Cell));
  FBuffer += '\t';
  AppendTsvField(FBuffer, std::string_view(record.Range));
  FBuffer += '\t';
  FBuffer += ftok::workbook::KindName(record.Kind);
  // The closing tab lets the caller go straight on with its next field.
  FBuffer += '\t';
}

// The R1C1 form, as asked: a field of its own, empty for a formula that has
// none.
void TsvOutput::r1c1Column(const ftok::output::FormulaAnalysis* analysis) {
  if (!analysis || !analysis->WithR1C1) return;
  FBuffer += '\t';
  // The tab is already out, so a formula without an R1C1 form still has the same number of fields
  // as its neighbours.
  if (analysis->R1C1) AppendTsvField(FBuffer, *analysis->R1C1);
}

// "line 3: ..." (or "argument 3: ...").
void TsvOutput::lineError(std::size_t number, std::string_view message) {
  std::string line = FUnit + ' ';
  AppendNumber(line, number);
  line += ": ";
  AppendVisible(line, message);
  reportToErr(line);
}

}  // namespace ftok::cli
