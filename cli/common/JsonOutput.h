#pragma once

#include <ftok/JsonRecord.h>

#include "Output.h"

namespace ftok::cli {

/// JSON Lines: one object per formula, record or failure. Workbook records
/// and failures are the record writer's lines (<ftok/JsonRecord.h>), the
/// ones the Python module and the scan write too.
class JsonOutput final : public Output {
 public:
  JsonOutput(std::FILE* Out, std::FILE* Err, std::string_view Unit);

  void Formula(std::size_t Number, std::u16string_view Text, const TExcelFormula& Formula) override;
  void EmptyFormula(std::size_t Number, std::string_view Message) override;
  void BadInput(std::size_t Number, std::string_view Message) override;
  void Record(std::string_view File, std::size_t Number, const ftok::workbook::FormulaRecord& Record,
              std::u16string_view Text, const TExcelFormula* Formula) override;
  void WorkbookParts(std::string_view File, const ftok::workbook::WorkbookReader& Reader) override;
  void RecordRefused(std::string_view File, std::size_t Number, const ftok::workbook::FormulaRecord& Record,
                     std::u16string_view Text, std::string_view Message) override;
  void WorkbookFailed(std::string_view File, std::string_view Part, std::string_view Message,
                      std::optional<ftok::workbook::ErrorReason> Reason) override;

 private:
  ftok::output::JsonRecordWriter FWriter;
};

}  // namespace ftok::cli
