// Formula texts of a workbook: escapes, display prefixes and the shifting of
// shared formulas.

#include <gtest/gtest.h>

#include <ftok/Utf.h>

#include "FormulaText.h"

namespace {

using ftok::workbook::detail::DecodeEscapes;
using ftok::workbook::detail::DisplayText;
using ftok::workbook::detail::FormulaTemplate;

std::string Shift(std::string_view formula, int rows, int columns, bool display = false) {
  const FormulaTemplate formulaTemplate(*ftok::FromUtf8(formula));
  EXPECT_TRUE(formulaTemplate.Located()) << formula;
  return ftok::ToUtf8(formulaTemplate.Render(rows, columns, display));
}

struct ShiftCase {
  const char* Formula;
  int Rows, Columns;
  const char* Expected;
};

TEST(Shift, MovesRelativePartsAsTheSpreadsheetDoes) {
  const ShiftCase cases[] = {
      {"=A1", 1, 1, "=B2"},
      {"=$A1+A$1+$A$1", 2, 3, "=$A3+D$1+$A$1"},
      {"=SUM(A1:B2)", 2, 0, "=SUM(A3:B4)"},
      {"=SUM($A$1:A1)", 4, 0, "=SUM($A$1:A5)"},
      {"=a1*2", 1, 1, "=B2*2"},
      {"=Z1+AZ1+ZZ1", 0, 1, "=AA1+BA1+AAA1"},
      // Whole columns and rows move in their one dimension only.
      {"=SUM(A:C)", 5, 1, "=SUM(B:D)"},
      {"=SUM($A:C)", 0, 1, "=SUM($A:D)"},
      {"=SUM(3:5)", 2, 3, "=SUM(5:7)"},
      {"=SUM($3:5)", 1, 0, "=SUM($3:6)"},
      // Past the sheet's edge the whole reference is gone; a sheet prefix stays.
      {"=A1+1", -1, 0, "=#REF!+1"},
      {"=XFD1", 0, 1, "=#REF!"},
      {"=A1048576", 1, 0, "=#REF!"},
      {"=SUM(A1:XFD1)", 0, 1, "=SUM(#REF!)"},
      {"=SUM(1:1048576)", 1, 0, "=SUM(#REF!)"},
      {"=Sheet1!A1", -1, 0, "=Sheet1!#REF!"},
      {"='Sheet 1'!B2:C3", 0, -2, "='Sheet 1'!#REF!"},
      {"=XFC1048575", 1, 1, "=XFD1048576"},
      // Sheet prefixes, quoted or not, 3-D and external, are kept.
      {"='Sheet 1'!A1:B2", 1, 0, "='Sheet 1'!A2:B3"},
      {"='It''s'!A1+'a!b'!A1", 0, 1, "='It''s'!B1+'a!b'!B1"},
      {"=Sheet1:Sheet3!A1", 1, 0, "=Sheet1:Sheet3!A2"},
      {"=[1]Sheet1!A1", 1, 0, "=[1]Sheet1!A2"},
      {"=Sheet1!A1:Sheet1!B2+A1", 1, 0, "=Sheet1!A1:Sheet1!B2+A2"},
      {"='Ünïcode ✓'!C3", 1, 0, "='Ünïcode ✓'!C4"},
      // Text in quotes, functions, names and structured references stay.
      {"=\"A1\"&A1&\"B\"\"2\"", 1, 0, "=\"A1\"&A2&\"B\"\"2\""},
      {"=LOG10(A1)", 1, 0, "=LOG10(A2)"},
      {"=TAXES2023+A1", 1, 0, "=TAXES2023+A2"},
      {"=XFE1+A1", 1, 0, "=XFE1+A2"},
      {"=Table1[Col]+A1", 1, 0, "=Table1[Col]+A2"},
      {"=Table1[[#This Row],[Col]]+A1", 1, 0, "=Table1[[#This Row],[Col]]+A2"},
      {"=SUM(Table1[@[A1]:[B1]])", 1, 0, "=SUM(Table1[@[A1]:[B1]])"},
      // Names and cells look alike; the A1 grammar decides: up to XFD, rows
      // from 1 to 1048576. TAX2023 and LOG10 are cells, R1C1 is a name.
      {"=TAX2023+LOG10", 1, 0, "=TAX2024+LOG11"},
      {"=R1C1+R2+RC", 1, 0, "=R1C1+R3+RC"},
      {"=A01+A0+A1048577", 1, 0, "=A01+A0+A1048577"},
      {"=R[1]C[1]", 1, 0, "=R[1]C[1]"},
      // Spacing and line breaks are kept exactly.
      {"=SUM( A1 ,\n  B1 )", 1, 0, "=SUM( A2 ,\n  B2 )"},
      {"=A1  +\r\n B1", 0, 1, "=B1  +\r\n C1"},
      {"=A1:B2 C3", 1, 0, "=A2:B3 C4"},
      {"=(A1,B1)", 0, 2, "=(C1,D1)"},
      {"={1,2;3,4}+A1", 1, 0, "={1,2;3,4}+A2"},
      {"=#REF!+A1", 1, 0, "=#REF!+A2"},
      {"=ARRAY(A1)+ARRAYROW(B1)", 1, 0, "=ARRAY(A2)+ARRAYROW(B2)"},
      {"=_xlfn.XLOOKUP(A1,B:B,C:C)", 1, 1, "=_xlfn.XLOOKUP(B2,C:C,D:D)"},
      {"=A1", 0, 0, "=A1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shift(c.Formula, c.Rows, c.Columns), c.Expected) << c.Formula << " by " << c.Rows << "," << c.Columns;
  }
}

TEST(Shift, LeavesMalformedFormulasWhole) {
  for (const char* formula : {"=", "=(", "=\"A1", "=A1)", "='A1", "=[A1", "=#A1", "=SUM(A1", "==A1", "=A1''B1",
                              "=< \"a\"\"b", "=A1&\"x\"\"y", "='a''b", "=[a'b", "=#REF\"a\"\"b"}) {
    const FormulaTemplate formulaTemplate(*ftok::FromUtf8(formula));
    EXPECT_TRUE(formulaTemplate.Located()) << formula;
    EXPECT_EQ(ftok::ToUtf8(formulaTemplate.Render(0, 0, false)), formula);
  }
}

TEST(DisplayText, DropsPrefixesOfFunctionAndParameterNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"=_xlfn.XLOOKUP(1,A:A,B:B)", "=XLOOKUP(1,A:A,B:B)"},
      {"=_xlfn._xlws.SORT(A1:A3)", "=SORT(A1:A3)"},
      {"=_xlfn.LET(_xlpm.x,1,_xlpm.x+A1)", "=LET(x,1,x+A1)"},
      {"=\"_xlfn.\"&_xlfn.CONCAT(\"_xlpm.\")", "=\"_xlfn.\"&CONCAT(\"_xlpm.\")"},
      {"=SUM(A1)", "=SUM(A1)"},
  };
  for (const auto& [stored, display] : cases) {
    EXPECT_EQ(ftok::ToUtf8(DisplayText(*ftok::FromUtf8(stored))), display) << stored;
  }
  EXPECT_EQ(Shift("=_xlfn.IFS(A1>0,_xlfn.XLOOKUP(A1,B:B,C:C))", 1, 0, true), "=IFS(A2>0,XLOOKUP(A2,B:B,C:C))");
}

TEST(DecodeEscapes, DecodesEveryEscapeOnce) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"a_x000D__x000A_b", u"a\r\nb"},
      {u"_x005F_x0041_", u"_x0041_"},
      {u"_x00e9_", u"é"},
      {u"_xD83D__xDE00_", u"😀"},
      {u"_x12_ _xZZZZ_ _x0041", u"_x12_ _xZZZZ_ _x0041"},
      {u"", u""},
  };
  for (const auto& [stored, decoded] : cases) EXPECT_EQ(DecodeEscapes(stored), decoded);
}

}  // namespace
