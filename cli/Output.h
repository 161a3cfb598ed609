#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class TExcelFormula;

namespace ftok::cli {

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

 private:
  void tableFormula(std::size_t Number, std::u16string_view Text, const TExcelFormula& Formula);
  void tsvFormula(std::size_t Number, const TExcelFormula& Formula);
  void jsonFormula(std::u16string_view Text, const TExcelFormula& Formula);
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
  // Table cells of the current formula, reused from formula to formula.
  std::vector<std::array<std::string, 4>> FRows;
  std::array<std::size_t, 4> FWidths{};
};

}  // namespace ftok::cli
