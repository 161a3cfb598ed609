// The checks: the planted errors of the fixture workbooks found in every
// format and nothing else, the clean model giving nothing, and small sheets
// made here for the layouts that must not be flagged.

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <ftok/Checks.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

namespace {

using namespace ftok::analysis;
using ftok::workbook::ConstantBlock;
using ftok::workbook::FormulaKind;
using ftok::workbook::FormulaRecord;
using ftok::workbook::ValueType;

std::string Fixture(const std::string& name) { return std::string(CHECK_FIXTURES) + "/" + name; }

// "Sheet!D7 kind" (or "Sheet!D6:D7 kind") per finding.
std::set<std::string> Found(const std::vector<Finding>& findings) {
  std::set<std::string> found;
  for (const auto& f : findings) {
    std::string where = f.Sheet + "!" + f.First.ToString();
    if (!(f.First == f.Last)) where += ":" + f.Last.ToString();
    found.insert(where + " " + std::string(FindingKindName(f.Kind)));
  }
  return found;
}

// The findings planted.xlsx must give (make_fixtures.py, PLANTED), and the
// formula the neighbours suggest for each.
const std::map<std::string, std::string> kPlanted = {
    {"Edited!D7 inconsistent", "=B7*C7"},   {"Totals!G12 outlier", "=SUM(G2:G11)"},
    {"Short!B10 omitsAdjacent", "=SUM(B2:B9)"}, {"Typed!D6 constantInRegion", "=B6*C6"},
    {"LastRow!D11 outlier", "=B11+C11"},    {"Pair!D6 inconsistent", "=B6*C6"},
    {"Pair!D7 inconsistent", "=B7*C7"},
    // Rate!D8 (=C8*1.5 among =C*1.05) is a number that differs: parameters
    // vary from row to row, so it is no evidence of a slip.
};

TEST(Checks, ThePlantedErrorsAreFoundInEveryFormatAndNothingElse) {
  for (const char* file : {"planted.xlsx", "planted.ods", "planted.xls"}) {
    SCOPED_TRACE(file);
    const CheckResult result = CheckWorkbook(Fixture(file));
    EXPECT_TRUE(result.Errors.empty());
    std::set<std::string> expected;
    for (const auto& [finding, formula] : kPlanted) expected.insert(finding);
    EXPECT_EQ(Found(result.Findings), expected);
    for (const auto& f : result.Findings) {
      const auto key = *Found({f}).begin();
      EXPECT_EQ(ftok::ToUtf8(f.Expected), kPlanted.count(key) ? kPlanted.at(key) : "") << key;
      EXPECT_GE(f.Score, kDefaultMinScore);
      EXPECT_LE(f.Score, 1.0);
      EXPECT_FALSE(f.Reason.empty());
      EXPECT_EQ(f.Formula.empty(), f.Kind == FindingKind::ConstantInRegion) << key;
    }
    for (std::size_t i = 1; i < result.Findings.size(); ++i) {
      EXPECT_GE(result.Findings[i - 1].Score, result.Findings[i].Score);
    }
  }
}

TEST(Checks, AWellBuiltModelGivesNothing) {
  for (const char* file : {"clean.xlsx", "clean.ods", "clean.xls"}) {
    SCOPED_TRACE(file);
    const CheckResult result = CheckWorkbook(Fixture(file));
    EXPECT_TRUE(result.Errors.empty());
    EXPECT_EQ(Found(result.Findings), std::set<std::string>());
  }
}

// A sheet made here: "B2" -> "=A2*2" for a formula, "7" for a number, "'x"
// for a text.
CheckResult CheckCells(const std::map<std::string, std::string>& cells, double minScore = kDefaultMinScore,
                       bool review = false) {
  Checker checker({}, true, review);
  ConstantBlock numbers{"S", {}};
  for (const auto& [cell, content] : cells) {
    if (content.starts_with("'")) {
      const auto at = Cell::Parse(cell);
      numbers.Cells.push_back(
          {static_cast<std::uint32_t>(at->Row), static_cast<std::uint32_t>(at->Column), ValueType::Text});
    } else if (content.starts_with("=")) {
      FormulaRecord record;
      record.Kind = FormulaKind::Cell;
      record.Sheet = "S";
      record.Cell = cell;
      record.Formula = record.Stored = *ftok::FromUtf8(content);
      checker.Add(record);
    } else {
      const auto at = Cell::Parse(cell);
      numbers.Cells.push_back(
          {static_cast<std::uint32_t>(at->Row), static_cast<std::uint32_t>(at->Column), ValueType::Number});
    }
  }
  checker.Add(numbers);
  return {checker.Findings(minScore), checker.Regions(), {}};
}

// "=B{r}*C{r}" in column D for rows first to last, then the changes.
std::map<std::string, std::string> Column(int first, int last, std::map<std::string, std::string> changes = {}) {
  std::map<std::string, std::string> cells;
  for (int r = first; r <= last; ++r) {
    cells["B" + std::to_string(r)] = "1";
    cells["C" + std::to_string(r)] = "2";
    cells["D" + std::to_string(r)] = "=B" + std::to_string(r) + "*C" + std::to_string(r);
  }
  for (auto& [cell, content] : changes) cells[cell] = content;
  return cells;
}

TEST(Checks, LayoutsThatAreNoErrors) {
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Cells;
  };
  const Case cases[] = {
      {"a copy written the other way round counts alike", Column(2, 10, {{"D6", "=C6*B6"}})},
      {"a reference anchored otherwise that reaches the same cell", Column(2, 10, {{"D6", "=B6*C$6"}})},
      {"a subtotal inside the column", Column(2, 10, {{"D6", "=SUM(D2:D5)"}})},
      {"a running total and its start",
       {{"E2", "=D2"}, {"E3", "=E2+D3"}, {"E4", "=E3+D4"}, {"E5", "=E4+D5"}, {"E6", "=E5+D6"}}},
      {"another formula altogether in the middle", Column(2, 12, {{"D7", "=IF(B7>0,B7*C7*0.9,0)"}})},
      {"a formula that comes back every third cell",
       {{"D2", "=B2*C2"}, {"D3", "=B3*C3"}, {"D4", "=D2/D3"}, {"D5", "=B5*C5"}, {"D6", "=B6*C6"}, {"D7", "=D5/D6"},
        {"D8", "=B8*C8"}, {"D9", "=B9*C9"}, {"D10", "=D8/D9"}}},
      {"a row of totals under a column, copied across",
       {{"B2", "1"}, {"B3", "2"}, {"C2", "3"}, {"C3", "4"}, {"B4", "=SUM(B2:B3)"}, {"C4", "=SUM(C2:C3)"},
        {"B5", "5"}, {"C5", "6"}}},
      {"a number typed before the first formula of a run", Column(3, 10, {{"D2", "100"}})},
      {"a number that differs: a parameter per row",
       {{"C2", "1"}, {"C3", "2"}, {"C4", "3"}, {"C5", "4"}, {"C6", "5"}, {"D2", "=C2*1.05"}, {"D3", "=C3*1.05"},
        {"D4", "=C4*1.5"}, {"D5", "=C5*1.05"}, {"D6", "=C6*1.05"}}},
      {"an operator changed: the same cells worked otherwise is reported low", Column(2, 10, {{"D6", "=B6+C6"}})},
      {"a count started again by a number typed in its chain",
       {{"A2", "1"}, {"A3", "=A2+1"}, {"A4", "=A3+1"}, {"A5", "=A4+1"}, {"A6", "1"}, {"A7", "=A6+1"}, {"A8", "=A7+1"},
        {"A9", "=A8+1"}}},
      {"a grand total of items and subtotals halved on purpose",
       {{"B2", "1"}, {"B3", "2"}, {"B4", "=SUM(B2:B3)"}, {"B5", "3"}, {"B6", "4"}, {"B7", "=SUM(B5:B6)"},
        {"B9", "=SUM(B2:B7)/2"}}},
      {"a text label between two halves ends the stretch",
       Column(2, 10, {{"D6", "'note"}, {"D7", "=B6*C6"}, {"D8", "=B7*C7"}, {"D9", "=B8*C8"}, {"D10", "=B9*C9"}})},
      {"another function over the same cells in a row of totals",
       {{"B9", "=SUM(B2:B8)"}, {"C9", "=SUM(C2:C8)"}, {"D9", "=AVERAGE(D2:D8)"}, {"E9", "=SUM(E2:E8)"},
        {"F9", "=SUM(F2:F8)"}}},
      {"a number just before a range, alone (a heading)",
       {{"B1", "2024"}, {"B2", "1"}, {"B3", "2"}, {"B4", "3"}, {"B5", "=SUM(B2:B4)"}}},
      {"columns copied down, the middle one unlike its neighbours",
       {{"D2", "=B2*C2"}, {"E2", "=D2*2"}, {"F2", "=D2*E2"}, {"D3", "=B3*C3"}, {"E3", "=D3*2"}, {"F3", "=D3*E3"},
        {"D4", "=B4*C4"}, {"E4", "=D4*2"}, {"F4", "=D4*E4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Found(CheckCells(c.Cells).Findings), std::set<std::string>());
  }
}

TEST(Checks, SlipsInSmallSheets) {
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Cells;
    std::string Found;
    std::string Expected;
  };
  std::map<std::string, std::string> table;  // =$A{r}*{c}$1 over B2:E5, one cell edited
  for (const char* c : {"B", "C", "D", "E"}) {
    for (int r = 2; r <= 5; ++r) table[c + std::to_string(r)] = "=$A" + std::to_string(r) + "*" + c + "$1";
  }
  table["C3"] = "=$A3*C$2";
  std::map<std::string, std::string> block;  // =B{r}*(1+$A{r}) over C2:F6, row 4 anchored on row 2
  for (const char* c : {"C", "D", "E", "F"}) {
    const std::string p(1, static_cast<char>(c[0] - 1));
    for (int r = 2; r <= 6; ++r) {
      block[c + std::to_string(r)] = "=" + p + std::to_string(r) + "*(1+$A" + (r == 4 ? "$2" : std::to_string(r)) + ")";
    }
  }
  for (const char* c : {"B", "C", "D", "E"}) table[c + std::string("1")] = "3";
  for (int r = 2; r <= 5; ++r) table["A" + std::to_string(r)] = "2";
  const Case cases[] = {
      {"an edited cell of a two-way table", table, "S!C3 inconsistent", "=$A3*C$1"},
      {"a reference one row off", Column(2, 10, {{"D6", "=B5*C5"}}), "S!D6 inconsistent", "=B6*C6"},
      {"the last of a long column pointing a row up", Column(2, 10, {{"D10", "=B9*C9"}}), "S!D10 outlier", "=B10*C10"},
      {"the last of a short column pointing a row up", Column(2, 5, {{"D5", "=B4*C4"}}), "S!D5 outlier", "=B5*C5"},
      {"a term dropped, spelt with a unary plus", Column(2, 10, {{"D6", "=+B6"}}), "S!D6 inconsistent", "=B6*C6"},
      {"a number typed in a row of copies",
       {{"B2", "1"}, {"C2", "2"}, {"D2", "3"}, {"E2", "4"}, {"F2", "5"}, {"B3", "=B2*2"}, {"C3", "=C2*2"}, {"D3", "5"},
        {"E3", "=E2*2"}, {"F3", "=F2*2"}},
       "S!D3 constantInRegion", "=D2*2"},

      {"a total stopping short, across a row",
       {{"B2", "1"}, {"C2", "2"}, {"D2", "3"}, {"E2", "4"}, {"F2", "=SUM(B2:D2)"}}, "S!F2 omitsAdjacent",
       "=SUM(B2:E2)"},
      {"a total whose range stops above a formula of its kind",
       {{"B2", "=A2"}, {"B3", "=A3"}, {"B4", "=A4"}, {"B5", "=A5"}, {"B7", "=SUM(B2:B4)"}}, "S!B7 omitsAdjacent",
       "=SUM(B2:B5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto result = CheckCells(c.Cells);
    EXPECT_EQ(Found(result.Findings), std::set<std::string>{c.Found});
    if (!result.Findings.empty()) {
      EXPECT_EQ(ftok::ToUtf8(result.Findings[0].Expected), c.Expected);
    }
  }
  // A line of a two-way block edited, then copied along: its own form is
  // copied across the line, a parallel block, judged along its row alone,
  // where it is all copies.
  EXPECT_EQ(Found(CheckCells(block).Findings), std::set<std::string>());
}

// What each sheet of rules.xlsx (make_rules.py) must give, and nothing else:
// a sheet per rule, and per layout that looks like a slip but is none.
TEST(Checks, EachRuleAndEachExclusionOnItsOwnSheet) {
  const std::map<std::string, std::set<std::string>> expected = {
      {"Moved", {"D7 inconsistent"}},
      {"TwoMoved", {"D6 inconsistent", "D7 inconsistent"}},
      {"Block", {"E4 inconsistent", "E5 inconsistent", "E6 inconsistent"}},
      // The run's end stops a row short: rules 1 and 3 agree, and the
      // likelier finding of each cell is given.
      {"RunEnd", {"F12 outlier", "G12 omitsAdjacent"}},
      {"Split", {"E12 splitLine", "F12 splitLine", "G12 splitLine"}},
      {"SplitEnds", {"H12 splitLine", "I12 splitLine", "J12 splitLine", "K12 splitLine", "L12 splitLine"}},
      {"Spacer", {"H12 outlier"}},
      {"RowSums", {"F6 inconsistent"}},  // F12, the grand total at the end, is none
      {"Terms", {"E7 inconsistent", "F9 inconsistent"}},
      {"Double", {"B11 doubleCounting"}},
      {"DoubleAmounts", {"D11 doubleCounting"}},  // E11 adds the subtotals alone
      {"DoubleTerms", {"B11 doubleCounting"}},    // C11 and D11 are right
      {"StopsShort", {"B13 omitsAdjacent", "C13 omitsAdjacent", "D13 omitsAdjacent", "E13 omitsAdjacent"}},
      {"Typed", {"D6 constantInRegion"}},
      {"Balance", {"D7 constantInRegion"}},  // a running balance typed in
      {"TypedTotal", {"G12 constantInRegion"}},
      {"Links", {"B6 inconsistent"}},
      {"Headings", {}},  // a review kind: only when asked for
      {"Weeks", {}},     // periodic
      {"Percent", {}},   // a parallel block
      {"Pull", {}},      // offsets into another sheet that shift part of the way
      {"Numbers", {}},
      {"Sections", {}},  // each subtotal row's corner sums the row totals above it
      {"Stats", {"D10 constantInRegion"}},  // and no average stops short of the typed total
      {"Corner", {"F12 inconsistent"}},  // G12, the corner, sums its column past a blank row
      {"Spellings", {}},
      {"Differences", {}},  // the fix check: the first difference has nothing above to take away
      // Each table's totals start where its data starts, under a row of
      // years (a header counting up by one) or of labels.
      {"Years", {}},
      {"YearsBeside", {}},
  };
  for (const bool review : {false, true}) {
    const CheckResult result = CheckWorkbook(Fixture("rules.xlsx"), kDefaultMinScore, false, {}, review);
    EXPECT_TRUE(result.Errors.empty());
    std::map<std::string, std::set<std::string>> found;
    for (const auto& [sheet, cells] : expected) found[sheet];
    for (const Finding& f : result.Findings) {
      found[f.Sheet].insert(f.Place() + " " + std::string(FindingKindName(f.Kind)));
      EXPECT_FALSE(f.Reason.empty());
    }
    auto want = expected;
    if (review) want["Headings"] = {"B16 takesInLabels"};
    EXPECT_EQ(found, want) << (review ? "with the review" : "without the review");
  }
  // The suggestions: the majority's formula for the cell, the range that
  // leaves the subtotals out, the widened range.
  std::map<std::string, std::string> expectedFormula;
  for (const Finding& f : CheckWorkbook(Fixture("rules.xlsx")).Findings) {
    expectedFormula[f.Sheet + "!" + f.Place()] = ftok::ToUtf8(f.Expected);
  }
  EXPECT_EQ(expectedFormula["Moved!D7"], "=B7*C7");
  EXPECT_EQ(expectedFormula["Terms!E7"], "=+B7+C7+D7");
  EXPECT_EQ(expectedFormula["Double!B11"], "=SUM(B6,B10)");
  EXPECT_EQ(expectedFormula["DoubleAmounts!D11"], "=SUM(D6,D10)");
  EXPECT_EQ(expectedFormula["RunEnd!G12"], "=SUM(G2:G11)");
  EXPECT_EQ(expectedFormula["Split!E12"], "=SUM(E2:E11)");
  EXPECT_EQ(expectedFormula["SplitEnds!H12"], "=SUM(H2:H11)");
  EXPECT_EQ(expectedFormula["Links!B6"], "=Moved!D6");
}

// Numbers typed among copies: one, or two side by side, with copies on
// both sides; not a chain started again, not three or more (a block of
// inputs), not numbers where the formula would read nothing.
TEST(Checks, NumbersTypedAmongCopies) {
  std::map<std::string, std::string> chain;  // =D{r-1}+1 down D2:D12, D6 and D7 typed
  for (int r = 2; r <= 12; ++r) chain["D" + std::to_string(r)] = "=D" + std::to_string(r - 1) + "+1";
  chain["D6"] = chain["D7"] = "1";
  std::map<std::string, std::string> empty;  // =B*C over rows without data
  for (int r = 2; r <= 12; ++r) empty["D" + std::to_string(r)] = "=B" + std::to_string(r) + "*C" + std::to_string(r);
  empty["D6"] = empty["D7"] = "1";
  const struct {
    const char* Name;
    std::map<std::string, std::string> Cells;
    std::set<std::string> Found;
  } cases[] = {
      {"one", Column(2, 12, {{"D6", "5"}}), {"S!D6 constantInRegion"}},
      {"two side by side", Column(2, 12, {{"D6", "5"}, {"D7", "6"}}),
       {"S!D6 constantInRegion", "S!D7 constantInRegion"}},
      {"three side by side", Column(2, 12, {{"D6", "5"}, {"D7", "6"}, {"D8", "7"}}), {}},
      {"a chain started again", chain, {}},
      {"two columns of inputs between computed columns",
       {{"A2", "1"}, {"A3", "2"}, {"B2", "=A2*2"}, {"B3", "=A3*2"}, {"C2", "=B2*2"}, {"C3", "=B3*2"}, {"D2", "4"},
        {"D3", "5"}, {"E2", "6"}, {"E3", "7"}, {"F2", "=E2*2"}, {"F3", "=E3*2"}, {"G2", "=F2*2"}, {"G3", "=F3*2"}},
       {}},
      {"a row of inputs between computed columns",
       {{"B2", "=A2*2"}, {"C2", "5"}, {"D2", "=C2*2"}, {"E2", "6"}, {"F2", "=E2*2"}, {"G2", "7"}, {"H2", "=G2*2"},
        {"A2", "1"}},
       {}},
      {"a column of inputs between computed columns",
       {{"A2", "1"}, {"A3", "2"}, {"A4", "3"}, {"B2", "=A2*2"}, {"B3", "=A3*2"}, {"B4", "=A4*2"}, {"C2", "4"},
        {"C3", "5"}, {"C4", "6"}, {"D2", "=C2*2"}, {"D3", "=C3*2"}, {"D4", "=C4*2"}, {"F2", "=E2*2"}, {"F3", "=E3*2"},
        {"F4", "=E4*2"}, {"E2", "7"}, {"E3", "8"}, {"E4", "9"}},
       {}},
      {"where the formula would read nothing", empty, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Found(CheckCells(c.Cells).Findings), c.Found);
  }
}

// A totals row split between two forms, one cell apart: the half that
// leaves out the first data row is found, whichever is longer; when each
// half leaves out something the other takes in, nothing is.
TEST(Checks, SplitLinesNearlyHalfAndHalf) {
  std::map<std::string, std::string> longer, shorter, crossed;
  for (int c = 0; c < 7; ++c) {
    const std::string column(1, static_cast<char>('B' + c));
    for (int r = 2; r <= 11; ++r) {
      longer[column + std::to_string(r)] = shorter[column + std::to_string(r)] = crossed[column + std::to_string(r)] =
          std::to_string(r + c);
    }
    longer[column + "12"] = "=SUM(" + column + (c >= 4 ? "3" : "2") + ":" + column + "11)";   // 4 full, 3 short
    shorter[column + "12"] = "=SUM(" + column + (c >= 3 ? "3" : "2") + ":" + column + "11)";  // 3 full, 4 short
    crossed[column + "12"] = "=SUM(" + column + (c >= 4 ? "3:" : "2:") + column + (c >= 4 ? "11)" : "10)");
  }
  EXPECT_EQ(Found(CheckCells(longer).Findings),
            (std::set<std::string>{"S!F12 splitLine", "S!G12 splitLine", "S!H12 splitLine"}));
  EXPECT_EQ(Found(CheckCells(shorter).Findings),
            (std::set<std::string>{"S!E12 splitLine", "S!F12 splitLine", "S!G12 splitLine", "S!H12 splitLine"}));
  // (The half that stops short of row 11 is rule 3's.)
  for (const Finding& f : CheckCells(crossed).Findings) EXPECT_NE(f.Kind, FindingKind::SplitLine) << f.Place();
}

// Relations that are weak evidence are given, below the default threshold.
TEST(Checks, WeakRelationsScoreLow) {
  for (const auto& cells : {Column(2, 10, {{"D6", "=B6+C6"}}), Column(2, 10, {{"D6", "=$B$6*C6"}})}) {
    const auto result = CheckCells(cells, 0.3);
    ASSERT_EQ(result.Findings.size(), 1u);
    EXPECT_LT(result.Findings[0].Score, kDefaultMinScore);
    EXPECT_EQ(result.Findings[0].First.ToString(), "D6");
  }
}

// A shared formula whose master holds a name the R1C1 style reads as a
// reference has no R1C1 form: its copies keep their own text, and nothing
// throws.
TEST(Checks, ASharedFormulaWithoutAnR1C1FormKeepsItsCopiesText) {
  Checker checker;
  ConstantBlock numbers{"S", {}};
  for (std::uint32_t c = 2; c <= 5; ++c) {
    for (std::uint32_t r = 2; r <= 9; ++r) numbers.Cells.push_back({r, c, ValueType::Number});
  }
  checker.Add(numbers);
  for (const char* column : {"B", "C", "D", "E"}) {
    FormulaRecord record;
    record.Kind = FormulaKind::Shared;
    record.Sheet = "S";
    record.Master = "B10";
    record.Cell = std::string(column) + "10";
    record.Formula = record.Stored = *ftok::FromUtf8("=SUM(" + std::string(column) + "2:" + column + "8)+RC");
    checker.Add(record);
  }
  const auto findings = checker.Findings(0.0);
  for (const Finding& f : findings) {
    EXPECT_FALSE(f.Formula.empty()) << f.Place();
    EXPECT_NE(ftok::ToUtf8(f.Formula).find("+RC"), std::string::npos) << f.Place();
  }
  EXPECT_EQ(Found(findings).size(), 4u);  // each stops one short of row 9
  const auto regions = checker.Regions();
  ASSERT_FALSE(regions.empty());
  EXPECT_EQ(ftok::ToUtf8(regions[0].Formula), "=SUM(B2:B8)+RC");
}

// In a .xls, IW1 (past column IV) is a name: eight copies of =IW1*A1 are one
// formula copied, not eight.
TEST(Checks, TheSheetSizeIsTheFormatsSize) {
  const auto regionsWith = [](Limits bounds) {
    Checker checker(bounds);
    for (int r = 1; r <= 8; ++r) {
      FormulaRecord record;
      record.Kind = FormulaKind::Cell;
      record.Sheet = "S";
      record.Cell = "B" + std::to_string(r);
      record.Formula = record.Stored = *ftok::FromUtf8("=IW1*A" + std::to_string(r));
      checker.Add(record);
    }
    return checker.Regions().size();
  };
  EXPECT_EQ(regionsWith(Limits::Biff8()), 1u);
  EXPECT_EQ(regionsWith(Limits::Excel()), 8u);
}

TEST(Checks, RegionsAreRectanglesOfOneCopiedFormula) {
  const auto result = CheckCells({{"B2", "=A2*2"}, {"B3", "=A3*2"}, {"C2", "=B2*2"}, {"C3", "=B3*2"}, {"B4", "=A4+1"},
                                  {"D2", "=$A$1"}, {"D3", "=$A$1"}, {"E2", "=$A$1"}});
  std::vector<std::string> regions;
  for (const Region& r : result.Regions) {
    regions.push_back(r.First.ToString() + ":" + r.Last.ToString() + " " + ftok::ToUtf8(r.Formula) + " " +
                      ftok::ToUtf8(r.Key));
  }
  EXPECT_EQ(regions, (std::vector<std::string>{"B2:C3 =A2*2 =RC[-1]*2", "D2:D3 =$A$1 =R1C1", "E2:E2 =$A$1 =R1C1",
                                               "B4:B4 =A4+1 =RC[-1]+1"}));
}

TEST(Checks, KindNamesReadBack) {
  for (const auto kind : kFindingKinds) {
    EXPECT_EQ(ParseFindingKind(FindingKindName(kind)), kind);
    EXPECT_FALSE(HelpOf(kind).Short.empty());
    EXPECT_FALSE(HelpOf(kind).Full.empty());
    EXPECT_FALSE(HelpOf(kind).Fix.empty());
  }
  EXPECT_EQ(ParseFindingKind("Outlier"), std::nullopt);
}

}  // namespace
