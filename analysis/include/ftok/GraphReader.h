#pragma once
// The dependency graph of a workbook from its formula records: each formula's
// references become the graph's edges.

#include <optional>
#include <string_view>
#include <vector>

#include <ftok/Export.h>
#include <ftok/Graph.h>
#include <ftok/Tables.h>
#include <ftok/References.h>
#include <ftok/Workbook.h>

class TExcelFormula;

namespace ftok::analysis {

/// What one record's formula refers to, in order: areas, names, #REF!, and
/// INDIRECT as a dynamic target; OFFSET's base and INDEX used as a reference
/// (A1:INDEX(...)) are marked dynamic. A conditional-format or validation
/// rule reads its relative references from every cell it applies to
/// (=A1>0 over A1:A5 reads A1:A5); an array formula stands at every cell of
/// its block. Bounds: the workbook's sheet size (LimitsOf its format), which
/// decides what reads as a cell.
FTOK_EXPORT GraphFormula GraphFormulaOf(const workbook::FormulaRecord& record, Limits bounds = {});
/// The same from the record's formula already tokenized (with
/// TExcelFormulaSpans::Keep): `text` is the text `parsed` was made from, the
/// record's Formula or Stored. A null `parsed` gives no targets.
/// layout, when given, resolves the references first (<ftok/Tables.h>): a
/// structured reference becomes the range it stands for, A1# its spill, an
/// external book its linked file, and a DDE reference a dynamic target.
FTOK_EXPORT GraphFormula GraphFormulaOf(const workbook::FormulaRecord& record, std::u16string_view text,
                                        const TExcelFormula* parsed, Limits bounds = {},
                                        const Layout* layout = nullptr);
/// As the first form, resolving against layout: a structured reference
/// becomes the range it stands for, A1# its spill, an external book its
/// linked file, and a DDE reference a dynamic target.
FTOK_EXPORT GraphFormula GraphFormulaOf(const workbook::FormulaRecord& record, const Layout& layout,
                                        Limits bounds = {});

/// Reads every formula of the workbook into a graph, with the sheet size of
/// the reader's format, its references resolved against the workbook's
/// tables, arrays and links. Part errors go to `errors` (the rest is still
/// read).
FTOK_EXPORT Graph ReadGraph(workbook::WorkbookReader& reader, std::vector<workbook::PartError>& errors);

/// A reference as a user writes one to ask about it: "A5", "'My Sheet'!B2:C9",
/// "Sheet1:Sheet3!A1", "D:D", "3:5", "[Book.xlsx]Sheet1!A1", "Rate",
/// "Sheet1!Rate". Nothing when the text is neither a reference nor a name.
/// Bounds as for GraphFormulaOf: "IW1" is a name in a .xls file.
FTOK_EXPORT std::optional<GraphTarget> ParseReference(std::string_view text, Limits bounds = {});

}  // namespace ftok::analysis
