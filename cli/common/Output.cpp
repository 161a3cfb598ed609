#include "Output.h"

#include <ftok/Utf.h>

#include <algorithm>

#include "JsonOutput.h"
#include "TableOutput.h"
#include "TsvOutput.h"

namespace ftok::cli {

namespace {

using ftok::workbook::FormulaKind;
using ftok::workbook::FormulaRecord;

}  // namespace

std::string SheetPrefix(std::string_view sheet) {
  if (sheet.empty()) return {};
  // The reader's rule, the one its formulas follow.
  if (!ftok::workbook::SheetNameNeedsQuotes(sheet)) return std::string(sheet) + '!';
  std::string quoted = "'";
  for (const char c : sheet) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'!";
}

std::string RecordLocation(const FormulaRecord& record) {
  std::string where = SheetPrefix(record.Sheet);
  switch (record.Kind) {
    case FormulaKind::Name: return where + record.Name;
    case FormulaKind::ConditionalFormat:
    case FormulaKind::DataValidation: return where + record.Range;
    default: return where + record.Cell;
  }
}

std::unique_ptr<Output> MakeOutput(OutputFormat format, std::FILE* out, std::FILE* err, std::string_view unit) {
  switch (format) {
    case OutputFormat::Tsv: return std::make_unique<TsvOutput>(out, err, unit);
    case OutputFormat::Json: return std::make_unique<JsonOutput>(out, err, unit);
    case OutputFormat::Table: break;
  }
  return std::make_unique<TableOutput>(out, err, unit);
}

Output::Output(std::FILE* out, std::FILE* err, std::string_view unit) : FOut(out), FErr(err), FUnit(unit) {
  FBuffer.reserve(kFlushAt + kFlushAt / 4);
}

Output::~Output() { Flush(); }

bool Output::Flush() {
  if (!FBuffer.empty() && !FFailed) {
    if (std::fwrite(FBuffer.data(), 1, FBuffer.size(), FOut) != FBuffer.size()) FFailed = true;
  }
  FBuffer.clear();
  if (std::fflush(FOut) != 0) FFailed = true;
  return !FFailed;
}

void Output::flushIfLarge() {
  if (FBuffer.size() >= kFlushAt) Flush();
}

const ftok::output::FormulaAnalysis* Output::analyse(std::u16string_view text, const TExcelFormula* formula,
                                                     const FormulaRecord* record) {
  if (!formula || !FAnalysis.Any()) return nullptr;
  const ftok::analysis::Cell anchor = record ? ftok::analysis::AnchorOf(*record, FBounds) : FAnchor;
  if (FAnalysis.Layout) FAnalysis.Sheet = record ? ftok::FromUtf8(record->Sheet).value_or(u"") : u"";
  FAnalysis.Fill(text, *formula, anchor, FBounds);
  return &FAnalysis;
}

void Output::reportToErr(std::string_view message) {
  Flush();
  std::fprintf(FErr, "formula-tokenize: %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace ftok::cli
