#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <ftok/ExcelFormula.h>
#include <ftok/JsonRecord.h>
#include <ftok/References.h>
#include <ftok/Workbook.h>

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

/// Writes results in one format (TableOutput, TsvOutput, JsonOutput) through
/// a buffer that goes out on Flush() or when it grows large, so memory stays
/// bounded however much is written.
///
/// Errors are reported in the output itself where the format can hold them
/// (table, JSON); TSV sends them to the error stream so its rows stay uniform.
class Output {
 public:
  virtual ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Whether the formulas given to this writer are to keep their spans.
  virtual TExcelFormulaSpans Spans() const { return TExcelFormulaSpans::Keep; }

  /// --refs and --r1c1, before Begin(): each formula's references (JSON) and
  /// its R1C1 form (JSON, a TSV column, a table line). Both need the tokens
  /// with their spans, also for a list.
  void SetAnalysis(bool Refs, bool R1C1) {
    FAnalysis.WithRefs = Refs;
    FAnalysis.WithR1C1 = R1C1;
  }
  bool Analysing() const noexcept { return FAnalysis.Any(); }
  /// --cell: the cell that formulas given as arguments or lines stand in.
  void SetAnchor(ftok::analysis::Cell Anchor) { FAnchor = Anchor; }
  /// The tables, arrays and links of the workbook whose records come next
  /// (lent; null for none): --refs resolves against them.
  void SetLayout(const ftok::analysis::Layout* Layout) { FAnalysis.Layout = Layout; }
  /// The sheet size of the workbook whose records come next.
  void SetBounds(ftok::analysis::Limits Bounds) { FBounds = Bounds; }

  /// The header row, for formats that have one.
  virtual void Begin() {}
  /// The tokens of Formula, which was made from Text.
  virtual void Formula(std::size_t Number, std::u16string_view Text, const TExcelFormula& Formula) = 0;
  /// The tokenizer refused Text because it is empty; Message is its reason.
  virtual void EmptyFormula(std::size_t Number, std::string_view Message) = 0;
  /// The input could not be decoded into a formula.
  virtual void BadInput(std::size_t Number, std::string_view Message) = 0;

  // Workbooks: each formula with the file, sheet and cell it comes from.

  /// The header row of workbook records, for formats that have one. With
  /// List, records come without tokens.
  virtual void BeginWorkbooks(bool List) { FListOnly = List; }
  /// Starts the records of one workbook (the table names the file).
  virtual void Workbook(std::string_view /*File*/) {}
  /// The tables and external links of File, once it is open (JSON writes a
  /// line for each; the other formats leave them out).
  virtual void WorkbookParts(std::string_view /*File*/, const ftok::workbook::WorkbookReader& /*Reader*/) {}
  /// Record number Number of File, shown as Text. Formula holds its tokens,
  /// or is null for a list without tokens.
  virtual void Record(std::string_view File, std::size_t Number, const ftok::workbook::FormulaRecord& Record,
                      std::u16string_view Text, const TExcelFormula* Formula) = 0;
  /// The tokenizer refused the record's text (Message is its reason).
  virtual void RecordRefused(std::string_view File, std::size_t Number, const ftok::workbook::FormulaRecord& Record,
                             std::u16string_view Text, std::string_view Message) = 0;
  /// A part of File could not be read, or with an empty Part the whole file;
  /// Reason is unknown for a failure the reader does not classify.
  virtual void WorkbookFailed(std::string_view File, std::string_view Part, std::string_view Message,
                              std::optional<ftok::workbook::ErrorReason> Reason) = 0;

  /// Writes what is buffered. Returns false once any write has failed.
  bool Flush();
  /// True once any write has failed.
  bool Failed() const noexcept { return FFailed; }

 protected:
  /// Large enough that a write costs little per formula, small enough to keep
  /// memory flat; a single huge formula is written out piece by piece.
  static constexpr std::size_t kFlushAt = 256 * 1024;

  /// Unit names what a formula number counts: "line", "argument" or "formula".
  Output(std::FILE* Out, std::FILE* Err, std::string_view Unit);
  void flushIfLarge();
  /// Message on the error stream, after what is already on the way out, so
  /// the two streams stay in order when they share a terminal.
  void reportToErr(std::string_view Message);
  /// FAnalysis filled for Text, tokenized as Formula (null: not tokenized),
  /// and lent; null when nothing was asked or there are no tokens. A record
  /// is read from its own cell (analysis::AnchorOf), a formula from FAnchor.
  const ftok::output::FormulaAnalysis* analyse(std::u16string_view Text, const TExcelFormula* Formula,
                                               const ftok::workbook::FormulaRecord* Record = nullptr);

  std::FILE* FOut;
  std::FILE* FErr;
  std::string FUnit;
  std::string FBuffer;
  bool FListOnly = false;
  ftok::output::FormulaAnalysis FAnalysis;
  ftok::analysis::Cell FAnchor;
  ftok::analysis::Limits FBounds;

 private:
  bool FFailed = false;
};

/// The writer of Format (a TableOutput, TsvOutput or JsonOutput), for the
/// whole run. Unit names what a formula number counts: "line", "argument" or
/// "formula".
std::unique_ptr<Output> MakeOutput(OutputFormat Format, std::FILE* Out, std::FILE* Err, std::string_view Unit);

}  // namespace ftok::cli
