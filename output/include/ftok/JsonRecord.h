#pragma once
// The JSON Lines that formula-tokenize --format json writes: one object per
// formula record, per token list and per failure. The tool, the Python module
// and the corpus scan all write through here, so the shape exists once.
//
// Every function appends to a caller's std::string, so the caller decides
// when bytes go out (a stream, a file, a Python bytes object).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/Checks.h>
#include <ftok/Diff.h>
#include <ftok/Export.h>
#include <ftok/References.h>
#include <ftok/Workbook.h>

class TExcelFormula;

namespace ftok::analysis {
class Layout;
}

namespace ftok::output {

/// Appends text as a JSON string literal, quotes included. Every UTF-16 unit
/// round-trips: paired surrogates become UTF-8, lone ones \u escapes, control
/// characters \u escapes (or their short forms).
FTOK_EXPORT void AppendJsonString(std::string& out, std::u16string_view text);

/// Appends text, which is valid UTF-8 (the reader's names are), as a JSON
/// string literal.
FTOK_EXPORT void AppendJsonString(std::string& out, std::string_view text);

/// Appends bytes from outside, such as a file name or a message that quotes
/// one, as a JSON string literal: bytes that are not UTF-8 become U+FFFD.
FTOK_EXPORT void AppendJsonBytes(std::string& out, std::string_view bytes);

/// {"file", "sheet", "cell" (or "range"), "kind", "score", "formula",
/// "expected", "reason"} and "\n": one finding as formula-check --format json
/// writes it, the score with two decimals, null for no formula or no
/// suggestion. file is bytes from outside, as AppendJsonBytes takes them.
FTOK_EXPORT void AppendFindingJson(std::string& out, std::string_view file, const ftok::analysis::Finding& finding);

/// One change as formula-diff --format json writes it, and "\n":
/// {"sheet", "oldSheet", "kind", "change", then the place: "rows" or
/// "columns" (the span, in the new workbook for inserted ones, the old for
/// deleted ones), "name" (a defined name), "rule" with "range" and
/// "oldRange", "cell"/"range" and "oldCell"/"oldRange"; "type" of a sheet
/// that is not a worksheet; "old", "new", "cells", "copies" and "copiesRange"
/// (part of a run of copies), "detail", "dependents"}. Keys without a value
/// are left out.
FTOK_EXPORT void AppendDiffJson(std::string& out, const ftok::analysis::DiffRecord& record);

/// {"summary": {"changes": N, KIND: {CHANGE: n, ...}, ...}} and "\n": the
/// records counted by kind and change, after the last of them.
FTOK_EXPORT void AppendDiffSummaryJson(std::string& out, const std::vector<ftok::analysis::DiffRecord>& records);

/// What --refs and --r1c1 add to a formula's line: its references and its
/// R1C1 form, each when asked. Made once and filled again for each formula,
/// so its buffers serve formula after formula.
struct FTOK_EXPORT FormulaAnalysis {
  bool WithRefs = false;  ///< write "refs"
  bool WithR1C1 = false;  ///< write "r1c1"
  std::vector<ftok::analysis::Reference> Refs;
  /// Empty when the formula has no R1C1 form (a name that reads as one).
  std::optional<std::u16string> R1C1;
  /// The workbook's tables, arrays and links, lent, and the sheet of the
  /// formula: with both, the references are resolved against them
  /// (analysis::Resolve).
  const ftok::analysis::Layout* Layout = nullptr;
  std::u16string Sheet;

  bool Any() const noexcept { return WithRefs || WithR1C1; }
  /// Fills what is asked for text, tokenized with spans as formula, its
  /// relative references counted from anchor.
  void Fill(std::u16string_view text, const TExcelFormula& formula, ftok::analysis::Cell anchor,
            ftok::analysis::Limits bounds);
};

/// Writes the JSON lines of records, token lists and failures for one
/// workbook file at a time. Cheap to make; the file's name is encoded once.
class FTOK_EXPORT JsonRecordWriter {
 public:
  /// file is how every line names its workbook: a path as given, or the
  /// display name of a workbook read from memory (bytes; not UTF-8 -> U+FFFD).
  explicit JsonRecordWriter(std::string_view file = {});

  /// Names another file; encodes it only when it changed.
  void SetFile(std::string_view file);
  const std::string& File() const noexcept { return FFile; }

  /// While a token list is written, calls drain() each time out has grown to
  /// at least `at` bytes, so a caller that streams can write out and clear it:
  /// a formula of a million tokens is never held whole as JSON.
  void SetDrain(std::size_t at, std::function<void()> drain);

  /// {"file", "sheet", "cell"|"name", "range", "master", "inputs", "hidden",
  /// "dynamic", "kind", "formula", "stored", "tokens"} and "\n". text is the
  /// text that was tokenized (record.Formula, or record.Stored); formula holds
  /// its tokens, made with TExcelFormulaSpans::Keep, or is null to list the
  /// record without tokens.
  /// analysis, when given, adds its "refs" and "r1c1" after the tokens.
  void Record(std::string& out, const ftok::workbook::FormulaRecord& record, std::u16string_view text,
              const TExcelFormula* formula, const FormulaAnalysis* analysis = nullptr) const;

  /// A record whose text the tokenizer refused: its keys up to "stored", then
  /// "error" with the tokenizer's message ("formula").
  void RefusedRecord(std::string& out, const ftok::workbook::FormulaRecord& record, std::u16string_view text,
                     std::string_view message) const;

  /// {"file", "part", "error", "reason"}: a part of the file could not be
  /// read; with an empty part {"file", "error", "reason"}, the file as a
  /// whole. Without a reason (a failure the reader does not classify, such as
  /// running out of memory) "reason" is left out.
  void Failure(std::string& out, std::string_view part, std::string_view message,
               std::optional<ftok::workbook::ErrorReason> reason) const;
  void Failure(std::string& out, const ftok::workbook::PartError& error) const {
    Failure(out, error.Part, error.Message, error.Reason);
  }

  /// {"file", "kind": "table", "name", "displayName", "sheet", "range",
  /// "headerRows", "totalsRows", "columns": [{"name", "formula"}]} and "\n":
  /// a table of the workbook, "formula" only for a calculated column.
  void Table(std::string& out, const ftok::workbook::TableInfo& table) const;
  /// {"file", "kind": "link", "index", "link" (workbook, dde, ole),
  /// "target", "application", "topic" (each left out when empty), "sheets",
  /// "names"} and "\n": an external link of the workbook.
  void Link(std::string& out, const ftok::workbook::LinkInfo& link) const;

  /// ",\"tokens\":[...]": each token's type, subtype, value, tree (the
  /// window's Token Tree text, the levels past kTreeLevelsDrawn elided), depth
  /// and span. formula was made with TExcelFormulaSpans::Keep.
  void Tokens(std::string& out, const TExcelFormula& formula) const;

  /// ",\"refs\":[...]" and ",\"r1c1\":..." as analysis asks: each
  /// reference's "start", "end", "kind", "book", "sheet" and "lastSheet"
  /// (left out for none), and as its kind has them the corners "top",
  /// "left", "bottom", "right" (1-based, null for an open side) with
  /// "absTop", "absLeft", "absBottom", "absRight"; "name"; "table" (null
  /// inside the table itself), "items" and "columns"; "spill" and
  /// "implicitIntersection" when true. "r1c1" is null for a formula that has
  /// no R1C1 form.
  void Analysis(std::string& out, const FormulaAnalysis& analysis) const;

 private:
  void recordKeys(std::string& out, const ftok::workbook::FormulaRecord& record, std::u16string_view text) const;

  std::string FFile;
  std::string FFileJson;  // FFile as a JSON string literal
  std::size_t FDrainAt = 0;
  std::function<void()> FDrain;
};

/// What WriteJsonLines reads and tokenizes.
struct JsonLinesOptions {
  /// Tokenize and show the text as stored ("_xlfn." prefixes kept) rather
  /// than as the spreadsheet displays it.
  bool Stored = false;
  /// False: the records without tokens, as formula-tokenize --list writes them.
  bool Tokens = true;
  /// Each record's "refs" and its "r1c1" (relative to analysis::AnchorOf),
  /// as formula-tokenize --refs and --r1c1 write them, with the sheet size
  /// of the workbook's format.
  bool Refs = false;
  bool R1C1 = false;
};

/// Sees each record after its line is written: the text tokenized and its
/// tokens (null without tokens, or when the tokenizer refused the text).
using RecordVisitor = std::function<void(const ftok::workbook::FormulaRecord& record, std::u16string_view text,
                                         const TExcelFormula* formula)>;

/// What WriteJsonLines read.
struct JsonLinesCount {
  std::size_t Records = 0;  ///< records written, refused ones included
  std::size_t Refused = 0;  ///< records whose text the tokenizer refused (written with "error")
};

/// Sees each block of constant cells (a reader opened with
/// ReadOptions::Constants).
using ConstantVisitor = std::function<void(const ftok::workbook::ConstantBlock& block)>;

/// Reads the rest of reader and appends each record's line to lines, exactly
/// as `formula-tokenize --workbook FILE --format json` writes it for file,
/// and each part that failed to errors (the tool writes those lines too;
/// JsonRecordWriter::Failure makes them). Numbers are read with ".", as
/// files store them. visit, when given, sees every record; constants, when
/// given, every block of constant cells in its place among them.
/// @throws ftok::workbook::WorkbookError as WorkbookReader::Next does.
FTOK_EXPORT JsonLinesCount WriteJsonLines(ftok::workbook::WorkbookReader& reader, std::string_view file,
                                          const JsonLinesOptions& options, std::string& lines,
                                          std::vector<ftok::workbook::PartError>& errors,
                                          const RecordVisitor& visit = nullptr,
                                          const ConstantVisitor& constants = nullptr);

}  // namespace ftok::output
