#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class TExcelFormula;

namespace ftok::workbook {
struct FormulaRecord;
}

namespace ftok::cli {

/// The sheet part of a reference: "Sheet1!", or "'My Sheet'!" where the
/// spreadsheet would quote the name; empty for no sheet.
std::string SheetPrefix(std::string_view Sheet);

/// Where a workbook formula stands: "Sheet1!B2", "'My Sheet'!Total" for a
/// name, "Sheet1!A1:A9" for a rule.
std::string RecordLocation(const ftok::workbook::FormulaRecord& Record);

enum class OutputFormat {
  Table,  ///< For a person: the window's five columns, one block per formula.
  Tsv,    ///< For machines: one row per token, nesting as a number, and span.
  Json,   ///< JSON Lines: one object per formula, with each token's span.
};

/// Writes results in one format through a buffer that goes out on Flush() or
/// when it grows large, so memory stays bounded however much is written.
///
/// Errors are reported in the output itself where the format can hold them
/// (table, JSON); TSV sends them to the error stream so its rows stay uniform.
class Output {
 public:
  /// Unit names what a formula number counts: "line" or "argument".
  Output(OutputFormat Format, std::FILE* Out, std::FILE* Err, std::string_view Unit);
  ~Output();

  /// The header row, for formats that have one.
  void Begin();
  /// The tokens of Formula, which was made from Text.
  void Formula(std::size_t Number, std::u16string_view Text, const TExcelFormula& Formula);
  /// The tokenizer refused Text because it is empty; Message is its reason.
  void EmptyFormula(std::size_t Number, std::string_view Message);
  /// The input could not be decoded into a formula.
  void BadInput(std::size_t Number, std::string_view Message);
  /// Writes what is buffered. Returns false once any write has failed.
  bool Flush();
  /// True once any write has failed.
  bool Failed() const noexcept { return FFailed; }

  // Workbooks: each formula with the file, sheet and cell it comes from.

  /// The header row of workbook records, for formats that have one. With
  /// List, records come without tokens.
  void BeginWorkbooks(bool List);
  /// Starts the records of one workbook (the table names the file).
  void Workbook(std::string_view File);
  /// Record number Number of File, shown as Text. Formula holds its tokens,
  /// or is null for a list without tokens.
  void Record(std::string_view File, std::size_t Number, const ftok::workbook::FormulaRecord& Record,
              std::u16string_view Text, const TExcelFormula* Formula);
  /// The tokenizer refused the record's text (Message is its reason).
  void RecordRefused(std::string_view File, std::size_t Number, const ftok::workbook::FormulaRecord& Record,
                     std::u16string_view Text, std::string_view Message);
  /// A part of File could not be read, or with an empty Part the whole file.
  void WorkbookFailed(std::string_view File, std::string_view Part, std::string_view Message);

 private:
  void tableFormula(std::size_t Number, std::u16string_view Text, const TExcelFormula& Formula);
  // One row per token; a workbook record's columns lead each row.
  void tsvFormula(std::size_t Number, const TExcelFormula& Formula,
                  const ftok::workbook::FormulaRecord* Record = nullptr,
                  std::string_view File = {});
  void jsonFormula(std::u16string_view Text, const TExcelFormula& Formula);
  void jsonTokens(const TExcelFormula& Formula);
  void jsonRecordKeys(std::string_view File, const ftok::workbook::FormulaRecord& Record, std::u16string_view Text);
  void tableTokens(const TExcelFormula& Formula);
  void tsvRecordColumns(std::string_view File, const ftok::workbook::FormulaRecord& Record);
  void flushIfLarge();
  void tableTitle(std::size_t Number);
  void tableRow(const std::array<std::string, 4>& Cells);
  void reportToErr(std::size_t Number, std::string_view Message);

  OutputFormat FFormat;
  std::FILE* FOut;
  std::FILE* FErr;
  std::string FUnit;
  std::string FBuffer;
  bool FFailed = false;
  bool FFirstBlock = true;
  bool FListOnly = false;
  // The file name of the last workbook record, and the same as JSON text.
  std::string FFileName;
  std::string FFileJson;
  // Table cells of the current formula, reused from formula to formula.
  std::vector<std::array<std::string, 4>> FRows;
  std::array<std::size_t, 4> FWidths{};
};

}  // namespace ftok::cli
