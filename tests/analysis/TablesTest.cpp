// Structured references, spills and external books resolved against what a
// workbook declares: a table of cases per rule over a layout built here,
// and the fixture tables.xlsx read end to end.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include <ftok/Checks.h>
#include <ftok/ExcelFormula.h>
#include <ftok/GraphReader.h>
#include <ftok/Tables.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

namespace {

using namespace ftok::analysis;
using ftok::workbook::LinkInfo;
using ftok::workbook::LinkKind;

// Sales at B2:E7 on Data: a header row, data rows 3 to 6, a totals row.
// Bare at G3:H5: no header, no totals. Names that need escapes in Odd.
Layout Sample() {
  Layout layout;
  layout.AddTable({u"Sales", {u"Data", 2, 2, 7, 5}, 1, 1, {u"Region", u"Qty", u"Price", u"Amount"}});
  layout.AddTable({u"Bare", {u"Data", 3, 7, 5, 8}, 0, 0, {u"A", u"B"}});
  layout.AddTable({u"Odd", {u"Other", 1, 1, 4, 3}, 1, 0, {u"it's [x]", u"#hash", u"a'b"}});
  layout.AddSpill(u"Data", {2, 12}, {u"Data", 2, 12, 6, 13});
  LinkInfo prices;
  prices.Index = 1;
  prices.Target = "Prices.xlsx";
  prices.Sheets = {"Sheet1"};
  layout.AddLink(prices);
  LinkInfo dde;
  dde.Index = 2;
  dde.Kind = LinkKind::Dde;
  dde.Application = "MTX";
  dde.Topic = "DATA";
  dde.Names = {"GOLDS.SON"};
  layout.AddLink(dde);
  LinkInfo costs;
  costs.Index = 3;
  costs.Target = "file:///C:\\Books\\Costs.xlsx";
  layout.AddLink(costs);
  return layout;
}

std::string Range(const Reference& ref) {
  if (ref.Unresolved) return "unresolved";
  if (!ref.Top) return "-";
  return ftok::ToUtf8(ref.Sheet) + "!" + Cell{*ref.Top, *ref.Left}.ToString() + ":" +
         Cell{*ref.Bottom, *ref.Right}.ToString();
}

// The one reference of formula, at cell on sheet, resolved.
Reference Resolved(const std::u16string& formula, std::u16string_view sheet = u"Data", Cell cell = {20, 20}) {
  static const Layout layout = Sample();
  const TExcelFormula parsed(formula, u'.', TExcelFormulaSpans::Keep);
  const auto refs = References(formula, parsed, Limits::Excel(), layout, sheet, cell);
  EXPECT_EQ(refs.size(), 1u) << ftok::ToUtf8(formula);
  return refs.empty() ? Reference{} : refs[0];
}

TEST(Tables, ItemSpecifiersAndColumnsGiveTheirRanges) {
  const struct {
    const char16_t* Formula;
    const char* Range;
  } cases[] = {
      {u"=Sales", "Data!B3:E6"},                            // the data rows, every column
      {u"=Sales[Qty]", "Data!C3:C6"},
      {u"=sales[QTY]", "Data!C3:C6"},                       // names without regard to case
      {u"=Sales[[Qty]:[Amount]]", "Data!C3:E6"},
      {u"=Sales[[Amount]:[Qty]]", "Data!C3:E6"},            // a column range written backwards
      {u"=Sales[#All]", "Data!B2:E7"},
      {u"=Sales[#Data]", "Data!B3:E6"},
      {u"=Sales[#Headers]", "Data!B2:E2"},
      {u"=Sales[#Totals]", "Data!B7:E7"},
      {u"=Sales[[#Headers],[#Data]]", "Data!B2:E6"},
      {u"=Sales[[#Data],[#Totals],[Price]]", "Data!D3:D7"},
      {u"=Sales[[#Headers],[#Data],[Qty]:[Price]]", "Data!C2:D6"},
      {u"=Sales[[#All],[Region]]", "Data!B2:B7"},
      {u"=Sales[[#Totals],[Amount]]", "Data!E7:E7"},
      {u"=Bare[A]", "Data!G3:G5"},                          // no header row: data from the top
      {u"=Bare[#All]", "Data!G3:H5"},
      {u"=Bare[#Headers]", "unresolved"},                   // turned off
      {u"=Bare[#Totals]", "unresolved"},                    // none
      {u"=Odd[it''s '[x']]", "Other!A2:A4"},                // escapes undone before the lookup
      {u"=Odd['#hash]", "Other!B2:B4"},
      {u"=Odd[a''b]", "Other!C2:C4"},
      {u"=Missing[Qty]", "unresolved"},                     // no such table
      {u"=Sales[Nope]", "unresolved"},                      // no such column
      {u"=Sales[[Qty]:[Nope]]", "unresolved"},
  };
  for (const auto& c : cases) {
    const Reference ref = Resolved(c.Formula);
    EXPECT_EQ(Range(ref), c.Range) << ftok::ToUtf8(c.Formula);
    EXPECT_EQ(ref.Kind, RefKind::Table) << ftok::ToUtf8(c.Formula);  // the table fields stay
  }
}

TEST(Tables, ThisRowIsTheFormulasOwnRowInsideTheData) {
  const struct {
    const char16_t* Formula;
    std::int32_t Row;
    const char* Range;
  } cases[] = {
      {u"=Sales[@Qty]", 2, "unresolved"},  // the header row
      {u"=Sales[@Qty]", 3, "Data!C3:C3"},
      {u"=Sales[@Qty]", 6, "Data!C6:C6"},
      {u"=Sales[@Qty]", 7, "unresolved"},  // the totals row
      {u"=Sales[[#This Row],[Qty]:[Price]]", 4, "Data!C4:D4"},
      {u"=Sales[@]", 5, "Data!B5:E5"},
      {u"=Sales[@[Qty]:[Amount]]", 5, "Data!C5:E5"},
      {u"=Bare[@B]", 3, "Data!H3:H3"},     // without a header the first row is data
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Range(Resolved(c.Formula, u"Data", {c.Row, 20})), c.Range) << ftok::ToUtf8(c.Formula) << " row " << c.Row;
  }
}

TEST(Tables, AnUnqualifiedReferenceIsToTheTableThatHoldsTheFormula) {
  EXPECT_EQ(Range(Resolved(u"=[@Qty]*2", u"Data", {4, 5})), "Data!C4:C4");
  EXPECT_EQ(Range(Resolved(u"=SUM([Qty])", u"Data", {7, 3})), "Data!C3:C6");  // a totals row's formula
  EXPECT_EQ(Range(Resolved(u"=[@A]", u"Data", {5, 8})), "Data!G5:G5");
  EXPECT_EQ(Range(Resolved(u"=[@Qty]", u"Data", {4, 20})), "unresolved");   // outside every table
  EXPECT_EQ(Range(Resolved(u"=[@Qty]", u"Other", {4, 5})), "unresolved");   // the same cell, another sheet
}

TEST(Tables, ASpillIsTheRangeStoredForItsArray) {
  const Reference spill = Resolved(u"=SUM(L2#)");
  EXPECT_EQ(spill.Kind, RefKind::Area);
  EXPECT_TRUE(spill.Spill);
  EXPECT_EQ(Range(spill), "!L2:M6");  // the formula's own sheet
  EXPECT_EQ(Range(Resolved(u"=SUM(_xlfn.ANCHORARRAY(L2))")), "!L2:M6");  // as the XML formats store it
  EXPECT_EQ(Range(Resolved(u"=SUM(Data!L2#)", u"Other")), "Data!L2:M6");
  EXPECT_TRUE(Resolved(u"=SUM(L3#)").Unresolved);             // no array at L3
  EXPECT_TRUE(Resolved(u"=SUM(L2#)", u"Other").Unresolved);   // nor on another sheet
  EXPECT_FALSE(Resolved(u"=SUM(L2)").Unresolved);             // a plain cell is left as it is
}

TEST(Tables, ExternalBooksAndDdeLinks) {
  const Reference book = Resolved(u"=[1]Sheet1!A1");
  EXPECT_EQ(book.Kind, RefKind::Cell);
  EXPECT_EQ(book.Book, u"Prices.xlsx");
  EXPECT_EQ(book.BookIndex, 1u);
  EXPECT_EQ(book.Sheet, u"Sheet1");
  const Reference unknown = Resolved(u"=[7]Sheet1!A1");  // a link the workbook lacks keeps its number
  EXPECT_EQ(unknown.Book, u"[7]");
  EXPECT_EQ(unknown.BookIndex, 7u);
  const struct {
    const char16_t* Formula;
    const char16_t* Application;
    const char16_t* Topic;
    const char16_t* Item;
  } dde[] = {
      {u"=[2]!'GOLDS.SON'", u"MTX", u"DATA", u"GOLDS.SON"},   // stored through the link
      {u"=[2]!_xlbgnm.A1", u"MTX", u"DATA", u"A1"},           // the mark of a name like a cell dropped
      {u"=MTX|DATA!'GOLDS.SON'", u"MTX", u"DATA", u"GOLDS.SON"},  // as the spreadsheet shows it
      {u"=cmd|'/c calc.exe'!A1", u"cmd", u"/c calc.exe", u"A1"},
  };
  for (const auto& c : dde) {
    const Reference ref = Resolved(c.Formula);
    EXPECT_EQ(ref.Kind, RefKind::Dde) << ftok::ToUtf8(c.Formula);
    EXPECT_EQ(ref.Book, c.Application) << ftok::ToUtf8(c.Formula);
    EXPECT_EQ(ref.Sheet, c.Topic) << ftok::ToUtf8(c.Formula);
    EXPECT_EQ(ref.Name, c.Item) << ftok::ToUtf8(c.Formula);
    EXPECT_EQ(ref.Start, 1u);
    EXPECT_EQ(ref.End, std::u16string(c.Formula).size());
  }
}

TEST(Tables, TheFixtureWorkbookResolvesAsItsTablesDeclare) {
  ftok::workbook::WorkbookReader reader(std::string(FIXTURES) + "/tables.xlsx");
  Layout layout(reader);
  ASSERT_EQ(layout.Tables().size(), 2u);
  ftok::workbook::FormulaRecord record;
  std::vector<std::string> seen;
  while (reader.Next(record)) {
    layout.AddArray(record);
    if (record.Cell != "J5" && record.Cell != "J8" && record.Cell != "J12" && record.Cell != "J13" &&
        !(record.Sheet == "Other" && record.Cell == "A1")) {
      continue;
    }
    const TExcelFormula parsed(record.Formula, u'.', TExcelFormulaSpans::Keep);
    const auto refs = References(record.Formula, parsed, Limits::Excel(), layout, ftok::FromUtf8(record.Sheet).value(),
                                 AnchorOf(record));
    ASSERT_EQ(refs.size(), 1u) << record.Cell;
    seen.push_back(record.Sheet + "!" + record.Cell + " " + Range(refs[0]));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Data!J5 Data!C2:D6", "Data!J8 Data!H3:H5", "Data!J12 !L2:L6",
                                            "Data!J13 unresolved", "Other!A1 Data!C3:C6"}));
}

TEST(Tables, TheGraphsDependentsOfATableEqualABruteForceOverResolvedRanges) {
  const std::string path = std::string(FIXTURES) + "/tables.xlsx";
  std::vector<ftok::workbook::PartError> errors;
  ftok::workbook::WorkbookReader graphReader(path);
  const Graph graph = ReadGraph(graphReader, errors);
  // Every formula with its references resolved, as brute force reads them.
  struct Formula {
    std::string Label;
    std::vector<Reference> Refs;
  };
  std::vector<Formula> formulas;
  ftok::workbook::WorkbookReader reader(path);
  Layout layout(reader);
  ftok::workbook::FormulaRecord record;
  while (reader.Next(record)) {
    layout.AddArray(record);
    if (record.Cell.empty()) continue;
    const TExcelFormula parsed(record.Formula, u'.', TExcelFormulaSpans::Keep);
    const auto refs = References(record.Formula, parsed, Limits::Excel(), layout,
                                 ftok::FromUtf8(record.Sheet).value(), AnchorOf(record));
    // An array formula stands at every cell of its block.
    Cell first = AnchorOf(record), last = first;
    if (record.Kind == ftok::workbook::FormulaKind::Array) {
      const auto colon = record.Range.find(':');
      if (colon != std::string::npos) last = *Cell::Parse(record.Range.substr(colon + 1));
    }
    for (std::int32_t r = first.Row; r <= last.Row; ++r) {
      for (std::int32_t c = first.Column; c <= last.Column; ++c) {
        formulas.push_back({record.Sheet + "!" + Cell{r, c}.ToString(), refs});
      }
    }
  }
  for (std::int32_t row = 1; row <= 8; ++row) {
    for (std::int32_t column = 2; column <= 13; ++column) {
      std::vector<std::string> brute;
      for (const auto& f : formulas) {
        for (const auto& ref : f.Refs) {
          const std::u16string sheet = ref.Sheet.empty() ? u"Data" : ref.Sheet;
          // An unresolved spill keeps its cell (the graph reads it so);
          // an unresolved structured reference has no corners.
          if (!ref.Top || !ref.Left || sheet != u"Data" || row < *ref.Top ||
              row > ref.Bottom.value_or(*ref.Top) || column < *ref.Left || column > ref.Right.value_or(*ref.Left)) {
            continue;
          }
          if (f.Label.starts_with("Data!") || !ref.Sheet.empty()) brute.push_back(f.Label);
        }
      }
      std::sort(brute.begin(), brute.end());
      brute.erase(std::unique(brute.begin(), brute.end()), brute.end());
      GraphTarget start;
      start.Sheet = "Data";
      start.Top = start.Bottom = static_cast<std::uint32_t>(row);
      start.Left = start.Right = static_cast<std::uint32_t>(column);
      QueryLimits limits;
      limits.MaxDepth = 1;
      std::vector<std::string> found;
      for (const Reached& r : graph.Dependents(graph.Locate(start, true), limits).Nodes) {
        if (graph.Node(r.Node).Kind == NodeKind::Cell) found.push_back(graph.Label(r.Node));
      }
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, brute) << "dependents of Data!" << Cell{row, column}.ToString();
    }
  }
}

TEST(Tables, TheCheckerFlagsTheOddRowAndTheValueOfACalculatedColumn) {
  // Every finding, whatever its score: the table's column alone stands out.
  const CheckResult result = CheckWorkbook(std::string(FIXTURES) + "/tables.xlsx", 0);
  std::vector<std::string> findings;
  for (const Finding& f : result.Findings) {
    findings.push_back(f.Sheet + "!" + f.Place() + " " + std::string(FindingKindName(f.Kind)) + " " +
                       ftok::ToUtf8(f.Expected));
  }
  const std::string column = "=Sales[[#This Row],[Qty]]*Sales[[#This Row],[Price]]";
  EXPECT_EQ(findings, (std::vector<std::string>{"Data!E5 inconsistentColumn " + column,
                                                "Data!E6 constantInRegion " + column}));
  EXPECT_EQ(ParseFindingKind("inconsistentColumn"), FindingKind::InconsistentColumn);
}

TEST(Tables, LinksAreWrittenByTheirFilesOnRequest) {
  const Layout layout = Sample();
  const struct {
    const char16_t* Formula;
    const char16_t* Shown;
  } cases[] = {
      {u"=[1]Sheet1!A1", u"='[Prices.xlsx]Sheet1'!A1"},
      {u"=SUM('[1]My Sheet'!B2:C3)", u"=SUM('[Prices.xlsx]My Sheet'!B2:C3)"},
      {u"=[1]Sheet1:Sheet2!A1", u"='[Prices.xlsx]Sheet1:Sheet2'!A1"},
      {u"=[1]!Rate*2", u"=Prices.xlsx!Rate*2"},
      {u"=[3]Sheet1!A1+[7]Sheet1!A1", u"='C:\\Books\\[Costs.xlsx]Sheet1'!A1+[7]Sheet1!A1"},  // [7]: no such link
      {u"=[3]!Rate", u"='C:\\Books\\Costs.xlsx'!Rate"},
      {u"=[2]!'GOLDS.SON'", u"=[2]!'GOLDS.SON'"},  // a DDE link has no file
      {u"=\"[1]Sheet1!A1\"&A1", u"=\"[1]Sheet1!A1\"&A1"},
  };
  for (const auto& c : cases) {
    const std::u16string formula = c.Formula;
    const TExcelFormula parsed(formula, u'.', TExcelFormulaSpans::Keep);
    const auto refs = References(formula, parsed, Limits::Excel(), layout, u"Data", {1, 1});
    EXPECT_EQ(ftok::ToUtf8(ShowLinks(formula, refs, layout)), ftok::ToUtf8(c.Shown)) << ftok::ToUtf8(formula);
  }
}

TEST(Tables, TheGraphNamesABookByItsFileAndMakesDdeDynamic) {
  const Layout layout = Sample();
  ftok::workbook::FormulaRecord record;
  record.Sheet = "Data";
  record.Cell = "J20";
  record.Formula = u"=[1]Sheet1!A1+MTX|DATA!'GOLDS.SON'+Sales[@Qty]";
  const GraphFormula formula = GraphFormulaOf(record, layout);
  ASSERT_EQ(formula.Targets.size(), 3u);
  EXPECT_EQ(formula.Targets[0].Book, "Prices.xlsx");
  EXPECT_EQ(formula.Targets[0].Sheet, "Sheet1");
  EXPECT_EQ(formula.Targets[1].TargetKind, GraphTarget::Kind::Dynamic);
  // Row 20 is outside Sales: the reference stays a node of its own.
  EXPECT_EQ(formula.Targets[2].TargetKind, GraphTarget::Kind::Table);
  record.Cell = "J4";
  const GraphTarget row = GraphFormulaOf(record, layout).Targets[2];
  EXPECT_EQ(row.TargetKind, GraphTarget::Kind::Area);
  EXPECT_EQ(row.Sheet, "Data");
  EXPECT_EQ(std::vector<std::uint32_t>({row.Top, row.Left, row.Bottom, row.Right}),
            std::vector<std::uint32_t>({4, 3, 4, 3}));
}

}  // namespace
