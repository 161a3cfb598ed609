#include "JsonOutput.h"

#include "Text.h"

namespace ftok::cli {

using ftok::output::AppendJsonBytes;
using ftok::output::AppendJsonString;

JsonOutput::JsonOutput(std::FILE* out, std::FILE* err, std::string_view unit) : Output(out, err, unit) {
  // A formula of very many tokens goes out piece by piece.
  FWriter.SetDrain(kFlushAt, [this] { flushIfLarge(); });
}

void JsonOutput::Formula(std::size_t, std::u16string_view text, const TExcelFormula& formula) {
  FBuffer += "{\"formula\":";
  AppendJsonString(FBuffer, text);
  FWriter.Tokens(FBuffer, formula);
  if (const auto* analysis = analyse(text, &formula)) FWriter.Analysis(FBuffer, *analysis);
  FBuffer += "}\n";
  flushIfLarge();
}

void JsonOutput::EmptyFormula(std::size_t, std::string_view message) {
  // The shape of a formula object, with the tokenizer's own message.
  FBuffer += "{\"formula\":\"\",\"error\":";
  AppendJsonBytes(FBuffer, message);
  FBuffer += "}\n";
}

void JsonOutput::BadInput(std::size_t number, std::string_view message) {
  FBuffer += "{\"";
  FBuffer += FUnit;
  FBuffer += "\":";
  AppendNumber(FBuffer, number);
  FBuffer += ",\"error\":";
  AppendJsonBytes(FBuffer, message);
  FBuffer += "}\n";
}

void JsonOutput::Record(std::string_view file, std::size_t, const ftok::workbook::FormulaRecord& record,
                        std::u16string_view text, const TExcelFormula* formula) {
  FWriter.SetFile(file);
  const auto* analysis = analyse(text, formula, &record);
  FWriter.Record(FBuffer, record, text, FListOnly ? nullptr : formula, analysis);
  flushIfLarge();
}

void JsonOutput::WorkbookParts(std::string_view file, const ftok::workbook::WorkbookReader& reader) {
  FWriter.SetFile(file);
  for (const auto& table : reader.Tables()) FWriter.Table(FBuffer, table);
  for (const auto& link : reader.Links()) FWriter.Link(FBuffer, link);
  flushIfLarge();
}

void JsonOutput::RecordRefused(std::string_view file, std::size_t, const ftok::workbook::FormulaRecord& record,
                               std::u16string_view text, std::string_view message) {
  FWriter.SetFile(file);
  FWriter.RefusedRecord(FBuffer, record, text, message);
}

void JsonOutput::WorkbookFailed(std::string_view file, std::string_view part, std::string_view message,
                                std::optional<ftok::workbook::ErrorReason> reason) {
  FWriter.SetFile(file);
  FWriter.Failure(FBuffer, part, message, reason);
}

}  // namespace ftok::cli
