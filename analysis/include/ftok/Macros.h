#pragma once
// Excel 4.0 macros, read statically: nothing runs. From a workbook's
// records this finds the macro sheets and their formulas, the entry points
// (Auto_Open and its kin, names into macro sheets), the flow from each entry
// down its column and through constant jumps (GOTO, RUN, named cells), the
// text that constant parts fold to (CHAR chains, "&", MID of constants,
// FORMULA writing formulas into other cells), and the indicators that text
// holds: URLs, paths, command lines, CALL/REGISTER targets, EXEC arguments.
// Every walk is bounded in steps and text, so an obfuscation bomb or a loop
// is a finding, not a hang.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/Export.h>
#include <ftok/Workbook.h>

namespace ftok::analysis {

enum class MacroKind : std::uint8_t {
  Macro,      ///< a formula of a macro sheet, as stored
  Entry,      ///< an entry point: Text names it, From is the name
  Flow,       ///< a step of the static flow: a jump, an end, a loop, what cannot be followed
  Folded,     ///< constant text a formula folds to, or a formula written into a cell (Cell is where it lands)
  Indicator,  ///< a URL, path, command line, CALL/REGISTER target or EXEC argument; Detail says which
  Hidden,     ///< a hidden or very hidden sheet: Text is "hidden" or "veryHidden"
};

/// "macro", "entry", "flow", "folded", "indicator", "hidden".
FTOK_EXPORT std::string_view MacroKindName(MacroKind kind) noexcept;

struct MacroFinding {
  MacroKind Kind = MacroKind::Macro;
  std::string Sheet;
  std::string Cell;  ///< "B2"; empty for a workbook-wide entry or a sheet
  std::string Text;  ///< UTF-8
  std::string From;  ///< the cell ("Macro1!A3") or name it comes from; empty for a macro formula
  /// For an indicator: "url", "path", "command", "call", "register", "exec";
  /// for an entry: "auto" (run on its own: Auto_Open, ...) or "name"; for a
  /// flow step: "goto", "run", "end", "loop", "dynamic", "limit"; for a
  /// folded text: "text", "write", "bomb".
  std::string Detail;
};

/// Bounds of the static reading: past one the walk stops with a finding.
struct MacroOptions {
  std::uint64_t MaxSteps = 50000000;         ///< tokens folded, calls and cells visited, all walks together
  std::uint64_t MaxTextUnits = 1u << 20;     ///< UTF-16 units of one folded text
  std::uint64_t MaxKeptUnits = 8u << 20;     ///< UTF-16 units kept of each: macro-sheet formulas, written cells, cell values
  std::uint64_t MaxFindings = 1000000;       ///< findings given; the rest are counted
  std::uint64_t MaxFindingBytes = 32u << 20; ///< bytes the findings hold in all; the rest are counted
  std::uint32_t MaxDepth = 64;               ///< nesting of RUN calls and of cells read through references
};

struct MacroReport {
  std::vector<MacroFinding> Findings;
  std::vector<ftok::workbook::PartError> Errors;  ///< the reader's part errors
  std::uint64_t MacroSheets = 0;
  std::uint64_t AutoEntries = 0;  ///< entry points run on their own (Auto_Open, ...)
  std::uint64_t Indicators = 0;
  std::uint64_t FindingsLeftOut = 0;  ///< past MaxFindings or MaxFindingBytes
};

/// Reads the rest of the workbook from reader and analyses its macros.
FTOK_EXPORT MacroReport AnalyseMacros(ftok::workbook::WorkbookReader& reader, const MacroOptions& options = {});

/// Folds one formula's constant text (CHAR, "&", CONCATENATE, MID, LEFT,
/// RIGHT, LOWER, UPPER of constants) with no workbook around it: the text,
/// or an empty string when the formula is not constant text. For tests and
/// fuzzing.
FTOK_EXPORT std::u16string FoldConstantText(std::u16string_view formula, const MacroOptions& options = {});

}  // namespace ftok::analysis
