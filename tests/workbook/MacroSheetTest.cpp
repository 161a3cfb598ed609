// Macro sheets (Excel 4.0 macros) in every container: their commands by
// name, which sheets are macro sheets and which are hidden. The public
// sample macro saved in each container, and streams and packages built
// here.

#include <gtest/gtest.h>

#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "Format.h"
#include "HexBytes.h"
#include "MemoryZip.h"
#include "TestZip.h"

namespace {

using namespace ftok::workbook;

struct Read {
  std::vector<std::string> Sheets;  // name, type, visibility
  std::vector<std::string> Records, Errors;
};

Read ReadAll(WorkbookReader& reader) {
  Read read;
  FormulaRecord r;
  while (reader.Next(r)) {
    const std::string where = r.Kind == FormulaKind::Name ? "name " + r.Name : r.Sheet + "!" + r.Cell;
    read.Records.push_back(where + ": " + ftok::ToUtf8(r.Formula));
  }
  for (const SheetInfo& s : reader.Sheets()) {
    read.Sheets.push_back(s.Name + " " + s.Type + " " + std::string(SheetVisibilityName(s.Visibility)) +
                          (s.International ? " international" : ""));
  }
  for (const auto& e : reader.Errors()) read.Errors.push_back(e.Message);
  return read;
}

TEST(MacroSheets, TheSampleMacroReadsTheSameFromEveryContainer) {
  const char* files[] = {
      "oletools-excel4_sample_macro.xls",  "oletools-excel4_sample_macro.xlt",
      "oletools-excel4_sample_macro_excel5_format.xls", "oletools-excel4_sample_macro.xlsb",
      "oletools-excel4_sample_macro.xlsm", "oletools-excel4_sample_macro.xltm",
  };
  const std::vector<std::string> records = {
      "name _xlnm.Auto_Open: =Macro1!$A$1",
      "Macro1!A1: =ALERT(\"This is a sample Excel 4 macro\")",
      "Macro1!A2: =HALT()",
  };
  const std::vector<std::string> sheets = {"Macro1 macrosheet visible", "Sheet1 worksheet visible"};
  // SYLK holds one sheet and no sheet name: the spreadsheet names it after the file.
  const std::string slk = test::SharedWorkbook("oletools-excel4_sample_macro.slk");
  if (slk.empty()) GTEST_SKIP() << test::kNoSharedWorkbooks;
  {
    WorkbookReader reader(slk);
    const Read read = ReadAll(reader);
    EXPECT_EQ(read.Sheets, std::vector<std::string>{"oletools-excel4_sample_macro macrosheet visible"});
    std::vector<std::string> renamed;
    for (std::string r : records) {
      if (const auto at = r.find("Macro1!"); at != std::string::npos) r.replace(at, 7, "oletools-excel4_sample_macro!");
      if (r.starts_with("name _xlnm.Auto_Open")) r = "name Auto_Open: =$A$1";
      renamed.push_back(r);
    }
    EXPECT_EQ(read.Records, renamed);
    EXPECT_EQ(read.Errors, std::vector<std::string>{});
  }
  for (const char* name : files) {
    const std::string path = test::SharedWorkbook(name);
    if (path.empty()) GTEST_SKIP() << test::kNoSharedWorkbooks;
    WorkbookReader reader(path);
    const Read read = ReadAll(reader);
    EXPECT_EQ(read.Records, records) << name;
    EXPECT_EQ(read.Sheets, sheets) << name;
    EXPECT_EQ(read.Errors, std::vector<std::string>{}) << name;
  }
}

// ---- BIFF8 streams built record by record ----

std::string bytes(std::string_view hex) { return ftok::test::HexBytes(hex); }
std::string u16(unsigned value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)}; }
std::string u32(unsigned value) { return u16(value & 0xFFFF) + u16(value >> 16); }
std::string zeros(std::size_t n) { return std::string(n, '\0'); }
std::string rec(unsigned id, const std::string& data) { return u16(id) + u16(static_cast<unsigned>(data.size())) + data; }
std::string unicode(std::string_view s) { return static_cast<char>(s.size()) + std::string(1, '\0') + std::string(s); }
std::string formula(unsigned row, unsigned column, const std::string& tokens) {
  return rec(0x0006, u16(row) + u16(column) + zeros(2 + 8 + 2 + 4) + u16(static_cast<unsigned>(tokens.size())) + tokens);
}
const std::string kEof = rec(0x000A, "");

struct Sheet {
  std::string Name;
  unsigned Visibility, Type;  // as BOUNDSHEET stores them
  std::string Body;
};

std::string Biff8Workbook(const std::vector<Sheet>& sheets, const std::string& globals = {}) {
  const std::string bof = rec(0x0809, bytes("00 06 05 00") + zeros(12));
  std::size_t offset = bof.size() + globals.size() + kEof.size();
  for (const Sheet& s : sheets) offset += 4 + 6 + 2 + s.Name.size();
  std::string list, streams;
  for (const Sheet& s : sheets) {
    list += rec(0x0085, u32(static_cast<unsigned>(offset + streams.size())) + static_cast<char>(s.Visibility) +
                            static_cast<char>(s.Type) + unicode(s.Name));
    const unsigned dt = s.Type == 1 ? 0x40 : 0x10;
    streams += rec(0x0809, bytes("00 06") + u16(dt) + zeros(12)) + s.Body + kEof;
  }
  return bof + list + globals + kEof + streams;
}

TEST(MacroSheets, XlsCommandsAndSheetKinds) {
  // A1 =ALERT("hi",2); A2 a command number no table has, with one argument;
  // A3 =HALT(), read after it.
  const std::string alert = bytes("17 02 00 68 69 1E 02 00 42 02 76 80");
  const std::string unknown = bytes("1E 01 00 42 01 00 F0");
  const std::string halt = bytes("42 00 36 00");
  const std::string book = Biff8Workbook({
      {"Shown", 0, 0, formula(0, 0, bytes("1E 01 00"))},
      {"Macro1", 2, 1, formula(0, 0, alert) + formula(1, 0, unknown) + formula(2, 0, halt)},
      {"Tucked", 1, 0, ""},
      {"Intl", 0, 1, rec(0x0061, u16(0)) + formula(0, 0, halt)},  // INTL: an international macro sheet
  });
  auto reader = WorkbookReader::FromBytes(book, "macro.xls");
  const Read read = ReadAll(*reader);
  EXPECT_EQ(read.Records, (std::vector<std::string>{"Shown!A1: =1", "Macro1!A1: =ALERT(\"hi\",2)",
                                                     "Macro1!A2: =_xlcmd28672(1)", "Macro1!A3: =HALT()",
                                                     "Intl!A1: =HALT()"}));
  EXPECT_EQ(read.Sheets, (std::vector<std::string>{"Shown worksheet visible", "Macro1 macrosheet veryHidden",
                                                    "Tucked worksheet hidden", "Intl macrosheet visible international"}));
  EXPECT_EQ(read.Errors, (std::vector<std::string>{
                             "macro.xls: sheet \"Macro1\" has a formula in the cell A2 that calls the command number "
                             "28672, which the table of commands does not have; it is kept as _xlcmd28672"}));
}

// ---- Packages: .xlsx/.xlsm macro sheets and sheet states ----

TEST(MacroSheets, XmlPackagesSayWhichSheetsAreMacroSheetsAndHidden) {
  const std::string types =
      R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="xml" ContentType="application/xml"/></Types>)";
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
  const std::string workbook =
      R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
      R"(<sheet name="Macro1" sheetId="1" state="veryHidden" r:id="rId1"/>)"
      R"(<sheet name="Intl" sheetId="2" state="hidden" r:id="rId2"/>)"
      R"(<sheet name="Data" sheetId="3" r:id="rId3"/></sheets></workbook>)";
  const std::string workbookRels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet" Target="macrosheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.microsoft.com/office/2006/relationships/xlIntlMacrosheet" Target="macrosheets/intl.xml"/>)"
      R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(</Relationships>)";
  const auto sheet = [](std::string_view root, std::string_view formula) {
    return std::string(R"(<?xml version="1.0"?><)") + std::string(root) +
           R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">)"
           R"(<sheetData><row r="1"><c r="A1"><f>)" + std::string(formula) + "</f></c></row></sheetData></" +
           std::string(root.substr(0, root.find(' '))) + ">";
  };
  const std::string macro = sheet("xm:macrosheet", "EXEC(&quot;calc&quot;)"), intl = sheet("xm:macrosheet", "HALT()");
  const std::string data = sheet("worksheet", "1+1");
  const ftok::support::ZipMember members[] = {
      {"[Content_Types].xml", types},       {"_rels/.rels", rels},
      {"xl/workbook.xml", workbook},        {"xl/_rels/workbook.xml.rels", workbookRels},
      {"xl/macrosheets/sheet1.xml", macro}, {"xl/macrosheets/intl.xml", intl},
      {"xl/worksheets/sheet1.xml", data},
  };
  const std::string zip = ftok::support::MakeZip(members);
  auto reader = WorkbookReader::FromBytes(zip, "macro.xlsm");
  const Read read = ReadAll(*reader);
  EXPECT_EQ(read.Records,
            (std::vector<std::string>{"Macro1!A1: =EXEC(\"calc\")", "Intl!A1: =HALT()", "Data!A1: =1+1"}));
  EXPECT_EQ(read.Sheets, (std::vector<std::string>{"Macro1 macrosheet veryHidden", "Intl macrosheet hidden international",
                                                    "Data worksheet visible"}));
  EXPECT_EQ(read.Errors, std::vector<std::string>{});
}

// ---- SYLK ----

TEST(Sylk, GivesR1C1FormulasInA1Form) {
  struct Case {
    const char16_t* Formula;
    std::uint32_t Row, Column;  // 0-based
    const char* A1;
  };
  const Case cases[] = {
      {u"R1C1", 0, 0, "=$A$1"},
      {u"RC", 4, 2, "=C5"},
      {u"R[-1]C[2]+R[1]C[-1]", 4, 2, "=E4+B6"},
      {u"SUM(R1C1:R[2]C)", 0, 1, "=SUM($A$1:B3)"},
      {u"R2+C3", 0, 0, "=$2:$2+$C:$C"},
      {u"SUM(R[1]:R[3])", 0, 0, "=SUM(2:4)"},
      {u"SUM(C[1]:C2)", 0, 0, "=SUM(B:$B)"},
      {u"CHAR(65)&COUNT(R1C1)&RATE(1,2,3)", 0, 0, "=CHAR(65)&COUNT($A$1)&RATE(1,2,3)"},
      {u"Sheet2!R1C2&'My Sheet'!R[1]C", 0, 0, "=Sheet2!$B$1&'My Sheet'!A2"},
      {u"\"R1C1\"&R1C1x", 0, 0, "=\"R1C1\"&R1C1x"},
      {u"R[-1]C", 0, 0, "=#REF!"},
      {u"R1048577C1", 0, 0, "=#REF!"},
      {u"ALERT?(\"a;b\")", 0, 0, "=ALERT?(\"a;b\")"},
      {u"1E+5*RC[1]", 0, 0, "=1E+5*B1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ftok::ToUtf8(detail::SylkToA1(c.Formula, c.Row, c.Column)), c.A1) << ftok::ToUtf8(c.Formula);
  }
}

TEST(Sylk, ReadsCellsNamesAndSharedFormulasWithinBounds) {
  const std::string file =
      "ID;PWXL;N;E\r\n"
      "O;L;E;D;V0\r\n"
      "NN;NStart;ER1C1\r\n"
      "F;Y3;X2\r\n"
      "C;K\"typed\"\r\n"  // B3, a constant
      "C;Y1;X1;EFORMULA(\"=1;;2\",R[1]C)\r\n"
      "C;X3;ER[1]C[-1]*2\r\n"  // C1, the next column of row 1
      "C;Y2;X3;S;R1;C3\r\n"   // C2 shares C1's formula
      "C;Y4;X1;S;R9;C9\r\n"   // a cell with no formula to share
      "C;Y99999999;X1;E1\r\n"
      "C;Y5;X1;E" + std::string(300, 'x') + "\r\n"
      "C;Y7;X1;E" + std::string(5000, 'y') + "\r\n"
      "E\r\n"
      "C;Y6;X1;E2\r\n";  // after the end record: not read
  ReadOptions options;
  options.MaxFormulaBytes = 200;
  auto reader = WorkbookReader::FromBytes(file, "dir/Book 1.slk", options);
  EXPECT_EQ(reader->Format(), WorkbookFormat::Sylk);
  const Read read = ReadAll(*reader);
  EXPECT_EQ(read.Sheets, std::vector<std::string>{"Book 1 macrosheet visible"});
  EXPECT_EQ(read.Records, (std::vector<std::string>{"name Start: =$A$1", "Book 1!A1: =FORMULA(\"=1;2\",A2)",
                                                     "Book 1!C1: =B2*2", "Book 1!C2: =B3*2", "Book 1!A5: =#N/A"}));
  EXPECT_EQ(read.Errors,
            (std::vector<std::string>{
                "dir/Book 1.slk: sheet \"Book 1\" has a cell (A4) that shares the formula of a cell that has none; it "
                "is not read",
                "dir/Book 1.slk: sheet \"Book 1\" has a record (line 10) whose cell is past the sheet's edge or not a "
                "number; it is not read",
                "dir/Book 1.slk: sheet \"Book 1\" has a formula in the cell A5 that is longer than 200 bytes, which is "
                "refused",
                "dir/Book 1.slk: sheet \"Book 1\" has a line (12) longer than 4296 bytes, which is refused"}));
}


// The cell fields the format's own summary describes beyond E: an array
// formula kept with its top left cell (M, the other corner at R and C), the
// cells inside it (I), and a value shared from the cell that marks it (G)
// as well as a formula.
TEST(Sylk, ReadsArraysAndSharedValues) {
  const std::string file =
      "ID;PWXL;N;E\r\n"
      "C;Y1;X1;K1;G\r\n"                  // A1, a value others share
      "C;Y2;S;R1;C1\r\n"                  // A2 shares it: a constant
      "C;Y1;X2;K6;MR1C1*2+RC[-1];R2;C3\r\n"  // B1:C2, an array
      "C;Y2;X3;K6;I\r\n"                  // C2, inside it
      "C;Y3;X1;MSUM(R1C1);R2;C1\r\n"      // its other corner above it
      "C;Y4;X1;S;R2;C2\r\n"               // B2 has no formula nor shared value
      "C;Y5;X1;ER[-4]C\r\n"
      "C;X2;S;R5;C1\r\n"                  // B5: X alone, the row kept
      "E\r\n";
  ReadOptions options;
  options.Constants = true;
  auto reader = WorkbookReader::FromBytes(file, "s.slk", options);
  std::vector<std::string> records, constants;
  FormulaRecord record;
  PartError error;
  ConstantBlock block;
  for (ReadEvent event; (event = reader->Next(record, error, block)) != ReadEvent::End;) {
    if (event == ReadEvent::Record) {
      records.push_back(std::string(KindName(record.Kind)) + " " + record.Cell + " " + record.Range + " " +
                        ftok::ToUtf8(record.Formula));
    } else if (event == ReadEvent::Error) {
      records.push_back("error " + error.Message);
    } else {
      for (const ConstantCell& c : block.Cells) {
        constants.push_back(std::to_string(c.Row) + "," + std::to_string(c.Column) + " " +
                            std::string(ValueTypeName(c.Type)));
      }
    }
  }
  EXPECT_EQ(records, (std::vector<std::string>{
                         "array B1 B1:C2 =$A$1*2+A1",
                         "error s.slk: sheet \"s\" has an array formula in the cell A3 whose other corner is not "
                         "after it on the sheet; it is not read",
                         "error s.slk: sheet \"s\" has a cell (A4) that shares the formula of a cell that has none; "
                         "it is not read",
                         "cell A5  =A1",
                         "cell B5  =B1",
                     }));
  EXPECT_EQ(constants, (std::vector<std::string>{"1,1 number", "2,1 number"}));
}

}  // namespace
