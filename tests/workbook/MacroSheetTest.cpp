// Macro sheets (Excel 4.0 macros) in every container: their commands by
// name, which sheets are macro sheets and which are hidden. The public
// sample macro saved in each container, and streams and packages built
// here.

#include <gtest/gtest.h>

#include <ftok/Utf.h>
#include <ftok/Workbook.h>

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
  });
  auto reader = WorkbookReader::FromBytes(book, "macro.xls");
  const Read read = ReadAll(*reader);
  EXPECT_EQ(read.Records, (std::vector<std::string>{"Shown!A1: =1", "Macro1!A1: =ALERT(\"hi\",2)",
                                                     "Macro1!A2: =_xlcmd28672(1)", "Macro1!A3: =HALT()"}));
  EXPECT_EQ(read.Sheets, (std::vector<std::string>{"Shown worksheet visible", "Macro1 macrosheet veryHidden",
                                                    "Tucked worksheet hidden"}));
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

}  // namespace
