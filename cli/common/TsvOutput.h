#pragma once

#include "Output.h"

namespace ftok::cli {

/// For machines: a header row, then one row per token (or per record with a
/// list), every field escaped so it holds no tab, line break or other control
/// character. Errors go to the error stream so the rows stay uniform.
class TsvOutput final : public Output {
 public:
  TsvOutput(std::FILE* Out, std::FILE* Err, std::string_view Unit) : Output(Out, Err, Unit) {}

  void Begin() override;
  void Formula(std::size_t Number, std::u16string_view Text, const TExcelFormula& Formula) override;
  void EmptyFormula(std::size_t Number, std::string_view Message) override;
  void BadInput(std::size_t Number, std::string_view Message) override;
  void BeginWorkbooks(bool List) override;
  void Record(std::string_view File, std::size_t Number, const ftok::workbook::FormulaRecord& Record,
              std::u16string_view Text, const TExcelFormula* Formula) override;
  void RecordRefused(std::string_view File, std::size_t Number, const ftok::workbook::FormulaRecord& Record,
                     std::u16string_view Text, std::string_view Message) override;
  void WorkbookFailed(std::string_view File, std::string_view Part, std::string_view Message,
                      std::optional<ftok::workbook::ErrorReason> Reason) override;

 private:
  // One row per token; a workbook record's columns lead each row.
  void rows(std::size_t Number, const TExcelFormula& Formula, const ftok::output::FormulaAnalysis* Analysis,
            const ftok::workbook::FormulaRecord* Record = nullptr, std::string_view File = {});
  void r1c1Column(const ftok::output::FormulaAnalysis* Analysis);
  void recordColumns(std::string_view File, const ftok::workbook::FormulaRecord& Record);
  void lineError(std::size_t Number, std::string_view Message);
};

}  // namespace ftok::cli
