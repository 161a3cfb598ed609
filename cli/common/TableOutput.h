#pragma once

#include <array>
#include <vector>

#include "Output.h"

namespace ftok::cli {

/// For a person: a block per formula headed by its line, argument or place,
/// then the window's five columns. Control characters are shown escaped.
class TableOutput final : public Output {
 public:
  TableOutput(std::FILE* Out, std::FILE* Err, std::string_view Unit) : Output(Out, Err, Unit) {}

  /// The table shows no positions; the R1C1 form needs them.
  TExcelFormulaSpans Spans() const override {
    return Analysing() ? TExcelFormulaSpans::Keep : TExcelFormulaSpans::Skip;
  }
  void Formula(std::size_t Number, std::u16string_view Text, const TExcelFormula& Formula) override;
  void EmptyFormula(std::size_t Number, std::string_view Message) override;
  void BadInput(std::size_t Number, std::string_view Message) override;
  void Workbook(std::string_view File) override;
  void Record(std::string_view File, std::size_t Number, const ftok::workbook::FormulaRecord& Record,
              std::u16string_view Text, const TExcelFormula* Formula) override;
  void RecordRefused(std::string_view File, std::size_t Number, const ftok::workbook::FormulaRecord& Record,
                     std::u16string_view Text, std::string_view Message) override;
  void WorkbookFailed(std::string_view File, std::string_view Part, std::string_view Message,
                      std::optional<ftok::workbook::ErrorReason> Reason) override;

 private:
  void title(std::size_t Number);
  void r1c1Line(const ftok::output::FormulaAnalysis* Analysis);
  void tokens(const TExcelFormula& Formula);
  void row(const std::array<std::string, 4>& Cells);

  bool FFirstBlock = true;
  // The cells of the current formula, reused from formula to formula.
  std::vector<std::array<std::string, 4>> FRows;
  std::array<std::size_t, 4> FWidths{};
};

}  // namespace ftok::cli
