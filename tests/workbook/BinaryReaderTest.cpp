// The binary formats against the XML one: the same workbook saved as .xlsx
// and as .xlsb or .xls (by the spreadsheet itself, by LibreOffice, by
// Gnumeric in BIFF8 and BIFF5) gives the same formula texts cell for cell,
// where the older format can hold them. Then damaged files, made at test
// time by the smallest edit that breaks them.

#include <array>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "TestZip.h"

namespace {

using namespace ftok::workbook;
using namespace ftok::workbook::test;

// "where: text" per record: a cell by its place (whatever its kind, since a
// writer may store a group of like formulas as shared or as single cells),
// a name by its scope, a rule by its kind, range and order.
std::set<std::string> Texts(WorkbookReader& reader, std::vector<std::string>* errors = nullptr) {
  std::set<std::string> texts;
  std::map<std::string, int> rules;
  FormulaRecord r;
  while (reader.Next(r)) {
    std::string where;
    if (r.Kind == FormulaKind::Name) {
      where = "name " + r.Sheet + "!" + r.Name;
    } else if (r.Cell.empty()) {
      where = std::string(KindName(r.Kind)) + " " + r.Sheet + "!" + r.Range;
      where += " #" + std::to_string(rules[where]++);
    } else {
      where = r.Sheet + "!" + r.Cell;
      if (!r.Range.empty()) where += " range=" + r.Range;
    }
    texts.insert(where + ": " + ftok::ToUtf8(r.Formula));
  }
  if (errors != nullptr) {
    for (const auto& e : reader.Errors()) errors->push_back(e.Message);
  }
  return texts;
}

std::set<std::string> Texts(const std::string& fixture, std::vector<std::string>* errors = nullptr) {
  WorkbookReader reader(Workbook(fixture));
  return Texts(reader, errors);
}

std::vector<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  for (const auto& line : a) {
    if (!b.contains(line)) out.push_back(line);
  }
  return out;
}

struct Pair {
  const char* Binary;
  const char* Xml;
  // What only one of them has, and why.
  std::vector<std::string> OnlyBinary, OnlyXml;
};

TEST(BinaryReader, GivesTheXlsxFormulasCellForCell) {
  const std::vector<std::string> pastBiff8 = {
      // Row 1048576 and column XFD are past BIFF8's 65536 rows and 256
      // columns: the writers leave those cells out.
      "Shared!J1048575: =J1048576*2", "Shared!J1048576: =#REF!*2", "Shared!XFC1: =XFD1+1", "Shared!XFD1: =#REF!+1"};
  // Gnumeric writes print areas and sheet titles as names for every sheet,
  // and no conditional formats; it has no STDEV.S, no LET and no line
  // breaks in formulas, and stores what it cannot write as ERROR(). It
  // writes the add-in name of SORT in capitals.
  const std::vector<std::string> gnumericOnly = {
      "Sheet1!B2: =STDEV(A1:A5)", "Sheet1!B3: =ERROR()", "Sheet1!D1 range=D1:D5: =_XLWS.SORT(A1:A5)",
      "Sheet1!E1 range=E1: =ERROR()", "Shared!I1: =STDEV(A1,$A$1:$A$5,B1:B5)", "Shared!I2: =STDEV(A2,$A$1:$A$5,B2:B6)",
      "Shared!K1: =ERROR()", "Shared!K2: =ERROR()", "name Sheet1!_xlnm.Sheet_Title: =\"Sheet1\"",
      "name Sheet 2 ü!_xlnm.Sheet_Title: =\"Sheet 2 ü\"", "name Sheet 2 ü!_xlnm.Print_Area: =#REF!",
      "name Shared!_xlnm.Sheet_Title: =\"Shared\"", "name Shared!_xlnm.Print_Area: =#REF!",
      "name Chart 1!_xlnm.Sheet_Title: =\"Chart 1\"", "name Chart 1!_xlnm.Print_Area: =#REF!"};
  std::vector<std::string> gnumericXml = {
      "Sheet1!B2: =STDEV.S(A1:A5)", "Sheet1!B3: =SUM(A1,\n  A2)", "Sheet1!D1 range=D1:D5: =SORT(A1:A5)",
      "Sheet1!E1 range=E1: =LET(x,A1,x*2)", "Shared!I1: =STDEV.S(A1,$A$1:$A$5,B1:B5)",
      "Shared!I2: =STDEV.S(A2,$A$1:$A$5,B2:B6)", "Shared!K1: =SUM( A1 ,\n A2 )", "Shared!K2: =SUM( A2 ,\n A3 )",
      "conditionalFormat Sheet1!A1:A5 #0: =$A1>2", "conditionalFormat Sheet1!B1:B5 #0: =$A$1",
      "conditionalFormat Sheet1!B1:B5 #1: =$A$2*2",
      // Text escapes: the XML decodes them; the writers copied the text.
      "Sheet1!B4: =\"tab\t\"&A1&\"_x0041_\""};
  gnumericXml.insert(gnumericXml.end(), pastBiff8.begin(), pastBiff8.end());
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Pair> pairs = {
      // Saved by the spreadsheet itself: identical.
      {"formula_stress_test.xls", "formula_stress_test.xlsx", {}, {}},
      {"formula_stress_test.xlsb", "formula_stress_test.xlsx", {}, {}},
      {"poi-MatrixFormulaEvalTestData.xls", "poi-MatrixFormulaEvalTestData.xlsx", {}, {}},
      // LibreOffice's .xls of formulas and rules that refer to the left.
      {"leftward.xls", "leftward.xlsx", {}, {}},
      // LibreOffice's .xls against its own .xlsx of the same workbook: it
      // writes a line break in a formula as a space in BIFF8.
      {"legacy.xls", "libreoffice.xlsx",
       {"Sheet1!B3: =SUM(A1,   A2)", "Shared!K1: =SUM( A1,  A2 )", "Shared!K2: =SUM( A2,  A3 )",
        "Sheet1!B4: =\"tab_x0009_\"&A1&\"_x005F_x0041_\"", "Sheet1!D1 range=D1:D5: =#N/A", "Sheet1!E1 range=E1: =#N/A",
        "Shared!B1: =#N/A"},
       with({"Sheet1!B3: =SUM(A1,\n  A2)", "Shared!K1: =SUM( A1 ,\n A2 )", "Shared!K2: =SUM( A2 ,\n A3 )",
             "Sheet1!B4: =\"tab_x0009_\"&A1&\"_x0041_\"", "Sheet1!D1 range=D1:D5: =sort(A1:A5)",
             "Sheet1!E1 range=E1:E1: =let(x,A1,x*2)", "Shared!B1: =#REF!*2+$A$1"},
            pastBiff8)},
      {"gnumeric.xls", "formulas.xlsx", with(gnumericOnly, {"Sheet1!B4: =\"tab_x0009_\"&A1&\"_x005F_x0041_\""}),
       gnumericXml},
      // BIFF5 in code page 1252, which has no check mark; Excel 95 has no
      // _xlnm. prefix for the filter's name.
      {"gnumeric-biff5.xls", "formulas.xlsx",
       with(gnumericOnly, {"Sheet1!B4: =\"tab_x0009_\"&A1&\"_x005F_x0041_\"", "Sheet1!E2: =IF(A1>0,\"yes ?\",\"no\")",
                           "Sheet 2 ü!A3: =\"héllo ? \"&A1", "name Sheet1!_FilterDatabase: =Sheet1!$A$1:$A$5"}),
       with(gnumericXml, {"Sheet1!E2: =IF(A1>0,\"yes ✓\",\"no\")", "Sheet 2 ü!A3: =\"héllo ✓ \"&A1",
                          "name Sheet1!_xlnm._FilterDatabase: =Sheet1!$A$1:$A$5"})},
  };
  for (const Pair& pair : pairs) {
    if (Workbook(pair.Binary).empty() || Workbook(pair.Xml).empty()) {
      std::cout << pair.Binary << " against " << pair.Xml << ": " << kNoSharedWorkbooks << "\n";
      continue;
    }
    std::vector<std::string> errors;
    const auto binary = Texts(pair.Binary, &errors), xml = Texts(pair.Xml);
    EXPECT_GT(binary.size(), 10u) << pair.Binary;
    auto onlyBinary = Minus(binary, xml), onlyXml = Minus(xml, binary);
    std::vector<std::string> expectedBinary = pair.OnlyBinary, expectedXml = pair.OnlyXml;
    for (auto* list : {&onlyBinary, &onlyXml, &expectedBinary, &expectedXml}) std::sort(list->begin(), list->end());
    EXPECT_EQ(onlyBinary, expectedBinary) << pair.Binary << " against " << pair.Xml;
    EXPECT_EQ(onlyXml, expectedXml) << pair.Binary << " against " << pair.Xml;
    EXPECT_EQ(errors, std::vector<std::string>{}) << pair.Binary;
  }
}

TEST(BinaryReader, ReadsSharedArrayAndRuleFormulasWithTheirKinds) {
  WorkbookReader reader(Fixture("legacy.xls"));
  std::map<std::string, std::string> kinds;
  FormulaRecord r;
  while (reader.Next(r)) {
    if (!r.Cell.empty()) kinds[r.Sheet + "!" + r.Cell] = std::string(KindName(r.Kind)) + " " + r.Master + r.Range;
  }
  EXPECT_EQ(kinds["Shared!B2"], "shared B2");
  EXPECT_EQ(kinds["Shared!B4"], "shared B2");
  EXPECT_EQ(kinds["Shared!F3"], "shared F1");
  EXPECT_EQ(kinds["Sheet1!C1"], "array C1:C3");
  EXPECT_EQ(kinds["Sheet1!B1"], "cell ");
  EXPECT_FALSE(kinds.contains("Sheet1!C2"));  // the array's other cells
  EXPECT_TRUE(reader.Errors().empty());
  // Groups whose references stand left of their cells.
  WorkbookReader left(Fixture("leftward.xls"));
  kinds.clear();
  while (left.Next(r)) kinds[r.Cell] = std::string(KindName(r.Kind)) + " " + r.Master;
  for (const char* cell : {"B10", "C9", "D10"}) EXPECT_EQ(kinds[cell], std::string("shared ") + cell[0] + "2") << cell;
}

TEST(BinaryReader, ReadsXlsbSharedFormulasGroupByGroup) {
  const std::string path = Workbook("poi-62815.xlsb");
  if (path.empty()) GTEST_SKIP() << kNoSharedWorkbooks;
  WorkbookReader reader(path);
  std::map<std::string, std::string> cells;
  FormulaRecord r;
  while (reader.Next(r)) cells[r.Cell] = std::string(KindName(r.Kind)) + " " + r.Master + " " + ftok::ToUtf8(r.Formula);
  EXPECT_EQ(cells["A17"], "cell  =A16+1");
  EXPECT_EQ(cells["A18"], "shared A18 =A17+1");
  EXPECT_EQ(cells["A81"], "shared A18 =A80+1");
  EXPECT_EQ(cells["A82"], "shared A82 =A81+1");
  EXPECT_EQ(cells["A273"], "shared A210 =A272+1");
  EXPECT_EQ(cells["A282"], "cell  =A281/300000");
  EXPECT_TRUE(reader.Errors().empty());
}

// The file's bytes with the first occurrence of from replaced.
std::string Edited(const std::string& fixture, const std::string& from, const std::string& to) {
  std::string bytes = ReadFile(Fixture(fixture));
  const auto at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << fixture;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

std::string OpenError(const std::string& bytes) {
  try {
    auto reader = WorkbookReader::FromBytes(bytes, "damaged.xls");
    return "no error";
  } catch (const WorkbookError& e) {
    return std::string(ReasonName(e.Reason())) + ": " + e.what();
  }
}

const std::string kFormulaB1("\x06\x00\x23\x00\x00\x00\x01\x00", 8);  // FORMULA, 34 bytes, row 0 column 1

TEST(BinaryReader, RefusesDamagedXlsFiles) {
  const std::string legacy = ReadFile(Fixture("legacy.xls"));
  const std::pair<std::string, const char*> cases[] = {
      // The compound file cut short: its sectors are missing.
      {legacy.substr(0, 1000), "damagedRecord: damaged.xls: damaged OLE compound file"},
      // The workbook stream renamed in the directory: another OLE document.
      {Edited("legacy.xls", std::string("W\0o\0r\0k\0b\0o\0o\0k\0", 16), std::string("W\0x\0r\0k\0b\0o\0o\0k\0", 16)),
       "notWorkbook: damaged.xls: not a workbook: an OLE compound file without a workbook stream"},
      // The code page record turned into a FILEPASS: an encrypted file.
      {Edited("legacy.xls", std::string("\x42\x00\x02\x00", 4), std::string("\x2F\x00\x02\x00", 4)),
       "encrypted: damaged.xls: encrypted workbook: give its password"},
      // The first record is no BOF.
      {Edited("legacy.xls", std::string("\x09\x08\x10\x00\x00\x06\x05\x00", 8), std::string("\x09\x09\x10\x00\x00\x06\x05\x00", 8)),
       "damagedRecord: damaged.xls: the workbook stream does not start with a BOF record"},
      // A BOF of an unknown version.
      {Edited("legacy.xls", std::string("\x09\x08\x10\x00\x00\x06\x05\x00", 8), std::string("\x09\x08\x10\x00\x00\x07\x05\x00", 8)),
       "unsupportedFormat: damaged.xls: an Excel file of an unknown BIFF version"},
      // The encrypted .xlsx fixture: an OLE file with an EncryptionInfo stream.
      {ReadFile(Fixture("encrypted.xlsx")), "encrypted: damaged.xls: encrypted workbook"},
  };
  for (const auto& [bytes, expected] : cases) {
    const std::string error = OpenError(bytes);
    EXPECT_TRUE(error.starts_with(expected)) << error;
  }
}

TEST(BinaryReader, ReportsADamagedSheetAndReadsTheOthers) {
  struct Case {
    std::string Bytes;
    const char* Error;
    std::size_t Missing;  // records of legacy.xls not read
  };
  const std::size_t all = Texts("legacy.xls").size();
  const Case cases[] = {
      // A record length past the largest a record can be: the sheet stops.
      {Edited("legacy.xls", kFormulaB1, std::string("\x06\x00\x23\x70\x00\x00\x01\x00", 8)),
       "damaged.xls: sheet \"Sheet1\" holds a record longer than any BIFF record can be; the formulas after that point "
       "are missing",
       16},
      // A formula whose tokens are longer than its record: that cell alone.
      {Edited("legacy.xls", std::string("\x0d\x00\x25\x00\x00\x04\x00", 7), std::string("\xff\x00\x25\x00\x00\x04\x00", 7)),
       "damaged.xls: sheet \"Sheet1\" has a FORMULA record (cell B1) shorter than its formula", 1},
      // The second sheet's BOUNDSHEET given the first sheet's place: read once.
      {Edited("legacy.xls", std::string("\x14\x0e\x00\x00", 4), std::string("\xca\x06\x00\x00", 4)),
       "damaged.xls: sheet \"Sheet 2 ü\" starts where an earlier sheet starts in the workbook stream; it is not read "
       "again",
       2},
      // SUM turned into function number 0x1FF, which does not exist.
      {Edited("legacy.xls", std::string("\xc0\x19\x10\x00\x00", 5), std::string("\xc0\x21\xff\x01\x00", 5)),
       "damaged.xls: sheet \"Sheet1\" has a formula in the cell B1 that calls the function number 511, which does not "
       "exist",
       0},
      // Its tokens leave two values: the end of the stream cut off an operator.
      {Edited("legacy.xls", std::string("\x0b\x00\x5a\x00\x00\x00\x00\x00\xc0\x1e\x01\x00\x03", 13),
              std::string("\x0a\x00\x5a\x00\x00\x00\x00\x00\xc0\x1e\x01\x00\x03", 13)),
       "damaged.xls: sheet \"Sheet 2 ü\" has a formula in the cell A2 that leaves 2 values where one belongs", 0},
  };
  for (const auto& c : cases) {
    auto reader = WorkbookReader::FromBytes(c.Bytes, "damaged.xls");
    std::vector<std::string> errors;
    const auto texts = Texts(*reader, &errors);
    ASSERT_EQ(errors.size(), 1u) << c.Error;
    EXPECT_EQ(errors[0], c.Error);
    EXPECT_EQ(texts.size(), all - c.Missing) << c.Error;
  }
}

TEST(BinaryReader, HonoursTheReadOptions) {
  struct Case {
    const char* Fixture;
    ReadOptions Options;
    const char* FirstError;
    ErrorReason Reason;
  };
  ReadOptions shortFormulas, smallParts, littleKept, smallWorkbook;
  shortFormulas.MaxFormulaBytes = 12;
  smallParts.MaxPartBytes = 1800;  // more than the globals, less than the first sheet
  littleKept.MaxKeptBytes = 8;
  smallWorkbook.MaxWorkbookBytes = 4000;  // passed in the second sheet
  const Case cases[] = {
      {"legacy.xls", shortFormulas,
       "x: has a defined name \"_xlnm.Print_Area\" whose formula is longer than 12 bytes, which is refused",
       ErrorReason::FormulaTooLong},
      {"legacy.xls", smallParts,
       "x: sheet \"Sheet1\" passes the part limit of 1800 bytes; the formulas after that point are missing",
       ErrorReason::TooLarge},
      {"legacy.xls", littleKept,
       "x: sheet \"Shared\" keeps more than 8 bytes of shared formulas for the cells after them; the group at F1 is "
       "not read",
       ErrorReason::TooLarge},
      {"legacy.xls", smallWorkbook,
       "x: sheet \"Sheet 2 ü\" passes the limit of 4000 bytes read for the whole workbook; the formulas after that "
       "point are missing",
       ErrorReason::TooLarge},
      {"formula_stress_test.xlsb", shortFormulas,
       "x: xl/worksheets/sheet1.bin has a formula in the cell B2 that is longer than 12 bytes, which is refused",
       ErrorReason::FormulaTooLong},
  };
  for (const auto& c : cases) {
    if (Workbook(c.Fixture).empty()) {
      std::cout << c.Fixture << ": " << kNoSharedWorkbooks << "\n";
      continue;
    }
    const std::string bytes = ReadFile(Workbook(c.Fixture));
    auto reader = WorkbookReader::FromBytes(bytes, "x", c.Options);
    FormulaRecord record;
    while (reader->Next(record)) {
    }
    ASSERT_FALSE(reader->Errors().empty()) << c.FirstError;
    if (c.Options.MaxWorkbookBytes < ReadOptions{}.MaxWorkbookBytes) {
      EXPECT_EQ(reader->Errors().size(), 1u);
    }
    EXPECT_EQ(reader->Errors()[0].Message, c.FirstError);
    EXPECT_EQ(reader->Errors()[0].Reason, c.Reason) << c.FirstError;
  }
}

TEST(BinaryReader, ReportsADamagedXlsbSheetAndReadsTheOthers) {
  if (Workbook("formula_stress_test.xlsb").empty()) GTEST_SKIP() << kNoSharedWorkbooks;
  const std::size_t all = Texts("formula_stress_test.xlsb").size();
  struct Case {
    std::function<std::string(std::string)> Edit;  // of xl/worksheets/sheet1.bin
    const char* Error;
    std::size_t Read;
  };
  const Case cases[] = {
      // Cut inside a record: the sheet's formulas, all in its first half, are read.
      {[](std::string data) { return data.substr(0, data.size() / 2); },
       "damaged.xlsb: xl/worksheets/sheet1.bin ends inside a record; the formulas after that point are missing",
       all},
      // A record whose length has no end.
      {[](std::string data) { return data + std::string("\x09\xFF\xFF\xFF\xFF", 5); },
       "damaged.xlsb: xl/worksheets/sheet1.bin has a record header that does not end; the formulas after that point "
       "are missing",
       all},
      // A formula cell whose token count runs past its record.
      {[](std::string data) {
         const auto at = data.find(std::string("\x24\x00\x00\x00\x25", 5));
         return at == std::string::npos ? data : data.replace(at, 1, "\x7F");
       },
       "damaged.xlsb: xl/worksheets/sheet1.bin has a formula record (cell B2) that is cut short or out of the sheet",
       all - 1},
  };
  for (const auto& c : cases) {
    const std::string bytes = EditZip(Workbook("formula_stress_test.xlsb"), [&](const std::string& name, std::string data) {
      return name == "xl/worksheets/sheet1.bin" ? c.Edit(std::move(data)) : data;
    });
    auto reader = WorkbookReader::FromBytes(bytes, "damaged.xlsb");
    std::vector<std::string> errors;
    const auto texts = Texts(*reader, &errors);
    ASSERT_EQ(errors.size(), 1u) << c.Error;
    EXPECT_EQ(errors[0], c.Error);
    EXPECT_EQ(texts.size(), c.Read) << c.Error;
  }
}

}  // namespace

namespace {

// Sheet-part records built at test time: the type and the length as
// 7-bit groups, then the data.
std::string Varint(std::uint32_t value) {
  std::string out;
  do {
    out += static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
    value >>= 7;
  } while (value != 0);
  return out;
}
std::string U32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}
std::string Record(std::uint32_t type, const std::string& data) { return Varint(type) + Varint(data.size()) + data; }
// A count, then ranges of rows and columns (0-based: first row, last row,
// first column, last column).
std::string Ranges(const std::vector<std::array<std::uint32_t, 4>>& ranges) {
  std::string out = U32(ranges.size());
  for (const auto& r : ranges) out += U32(r[0]) + U32(r[1]) + U32(r[2]) + U32(r[3]);
  return out;
}
// A formula: the tokens' length, the tokens, no extra data.
std::string Formula(const std::string& tokens) { return U32(tokens.size()) + tokens + U32(0); }
const std::string kMissingText = U32(0xFFFFFFFF);
// A relative reference to the base cell itself (row and column offsets 0),
// a reference to $A$1, the integer 2, a comparison.
const std::string kRelative("\x2C\x00\x00\x00\x00\x00\xC0", 7), kAbsolute("\x24\x00\x00\x00\x00\x00\x00", 7),
    kTwo("\x1E\x02\x00", 3), kGreater("\x0D", 1);

std::string ConditionalFormat(const std::string& ranges) { return Record(0x01CD, U32(1) + U32(0) + ranges); }
std::string Rule(const std::vector<std::string>& formulas) {
  std::string data(7 * 4 + 2, '\0'), texts;
  for (int i = 0; i < 3; ++i) {
    const std::string formula = i < static_cast<int>(formulas.size()) ? Formula(formulas[i]) : "";
    data += U32(formula.size());
    texts += formula;
  }
  return Record(0x01CF, data + kMissingText + texts);
}
std::string Validation(std::uint32_t type, const std::string& ranges, const std::string& formula1,
                       const std::string& formula2) {
  std::string data = U32(type) + ranges;
  for (int i = 0; i < 4; ++i) data += kMissingText;
  return Record(0x0040, data + Formula(formula1) + Formula(formula2));
}

// The BrtName records already in a workbook part (records: a type and a
// length as 7-bit groups, then the data).
std::uint32_t NameRecords(const std::string& part) {
  std::uint32_t names = 0;
  for (std::size_t at = 0; at < part.size();) {
    const auto varint = [&](int most) {
      std::uint32_t value = 0;
      for (int i = 0; i < most && at < part.size(); ++i) {
        const auto byte = static_cast<unsigned char>(part[at++]);
        value |= std::uint32_t{byte & 0x7Fu} << (7 * i);
        if (!(byte & 0x80)) break;
      }
      return value;
    };
    const std::uint32_t type = varint(2), size = varint(4);
    if (type == 0x27) ++names;
    at += size;
  }
  return names;
}

// A workbook-wide name used on a sheet that has a name of the same
// spelling: written as the XML formats write it, so the two stay apart.
TEST(BinaryReader, WritesAShadowedWorkbookNameAsTheXmlFormatsDo) {
  const auto wide = [](std::u16string_view text) {
    std::string out = U32(static_cast<std::uint32_t>(text.size()));
    for (const char16_t c : text) out += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return out;
  };
  const auto name = [&](std::u16string_view text, std::uint32_t sheet, const std::string& tokens) {
    return Record(0x27, U32(0) + std::string(1, '\0') + U32(sheet) + wide(text) + Formula(tokens) + kMissingText +
                            kMissingText + kMissingText + kMissingText);
  };
  if (Workbook("formula_stress_test.xlsb").empty()) GTEST_SKIP() << kNoSharedWorkbooks;
  std::uint32_t before = 0;
  const std::string bytes = EditZip(Workbook("formula_stress_test.xlsb"), [&](const std::string& part, std::string data) {
    if (part != "xl/workbook.bin") return data;
    before = NameRecords(data);
    const std::string global = "\x23" + U32(before + 1), local = "\x23" + U32(before + 2);
    return data + name(u"SHEETjs", 0xFFFFFFFF, std::string("\x1E\x05\x00", 3)) +
           name(u"sheetjs", 0, std::string("\x1E\x07\x00", 3)) + name(u"Both", 0, global + local + "\x04") +
           name(u"Elsewhere", 1, global);
  });
  auto reader = WorkbookReader::FromBytes(bytes, "names.xlsb");
  std::vector<std::string> names;
  FormulaRecord r;
  while (reader->Next(r)) {
    if (r.Kind == FormulaKind::Name && (r.Name == "Both" || r.Name == "Elsewhere")) {
      names.push_back(r.Name + " " + ftok::ToUtf8(r.Formula));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Both =[0]!SHEETjs-sheetjs", "Elsewhere =SHEETjs"}));
}

// A name of the first sheet used in a name of the second: with its sheet.
TEST(BinaryReader, ShowsAnXlsbNameOfAnotherSheetWithItsSheet) {
  const auto wide = [](std::u16string_view text) {
    std::string out = U32(static_cast<std::uint32_t>(text.size()));
    for (const char16_t c : text) out += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return out;
  };
  const auto name = [&](std::u16string_view text, std::uint32_t sheet, const std::string& tokens) {
    return Record(0x27, U32(0) + std::string(1, '\0') + U32(sheet) + wide(text) + Formula(tokens) + kMissingText +
                            kMissingText + kMissingText + kMissingText);
  };
  if (Workbook("formula_stress_test.xlsb").empty()) GTEST_SKIP() << kNoSharedWorkbooks;
  std::uint32_t before = 0;
  const std::string bytes = EditZip(Workbook("formula_stress_test.xlsb"), [&](const std::string& part, std::string data) {
    if (part != "xl/workbook.bin") return data;
    before = NameRecords(data);
    return data + name(u"Loc", 0, std::string("\x1E\x07\x00", 3)) + name(u"Use", 1, "\x23" + U32(before + 1)) +
           name(u"Again", 0, "\x23" + U32(before + 1));
  });
  auto reader = WorkbookReader::FromBytes(bytes, "names.xlsb");
  std::vector<std::string> names;
  FormulaRecord r;
  while (reader->Next(r)) {
    if (r.Kind == FormulaKind::Name) names.push_back(r.Sheet + "!" + r.Name + " " + ftok::ToUtf8(r.Formula));
  }
  ASSERT_GE(reader->Sheets().size(), 2u);
  const std::string first = reader->Sheets()[0].Name, second = reader->Sheets()[1].Name;
  const std::vector<std::string> expected = {first + "!Loc =7", second + "!Use =" + first + "!Loc",
                                             first + "!Again =Loc"};
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(reader->Errors().empty());
}

TEST(BinaryReader, ReadsXlsbConditionalFormatsAndValidations) {
  // The spreadsheet's own .xlsb holds the sheet records written here.
  if (Workbook("formula_stress_test.xlsb").empty()) GTEST_SKIP() << kNoSharedWorkbooks;
  const std::string conditional = ConditionalFormat(Ranges({{2, 4, 2, 2}, {0, 0, 5, 6}}));
  const std::string list{'\x17', 3, 0, 'a', 0, 0, 0, 'b', 0};  // the string "a", NUL, "b"
  struct Case {
    std::string Sheet;  // records of xl/worksheets/sheet1.bin
    std::vector<std::string> Records, Errors;
  };
  const Case cases[] = {
      // Two rules on two ranges: relative references count from the first
      // range's first cell (C3); a rule without formulas gives nothing.
      {conditional + Rule({kRelative + kTwo + kGreater}) + Rule({kAbsolute, kAbsolute + kTwo + kGreater}) + Rule({}) +
           Record(0x01D0, "") + Record(0x01CE, ""),
       {"conditionalFormat C3:C5 F1:G1: =C3>2", "conditionalFormat C3:C5 F1:G1: =$A$1",
        "conditionalFormat C3:C5 F1:G1: =$A$1>2"},
       {}},
      // Validations: between two formulas; a list, whose NULs are commas.
      {Validation(1, Ranges({{1, 1, 1, 1}}), kRelative, kAbsolute + kTwo + kGreater) +
           Validation(3, Ranges({{0, 9, 0, 0}}), list, ""),
       {"dataValidation B2: =B2", "dataValidation B2: =$A$1>2", "dataValidation A1:A10: =\"a,b\""},
       {}},
      // Damage: a rule after its format ended, a rule whose formula runs
      // past it, ranges past the sheet, a validation cut inside its formulas.
      {conditional + Record(0x01CE, "") + Rule({kAbsolute}), {},
       {"x.xlsb: xl/worksheets/sheet1.bin has a conditional-format rule outside any conditional format"}},
      {conditional + Rule({kAbsolute}).substr(0, 40), {},
       {"x.xlsb: xl/worksheets/sheet1.bin ends inside a record; the formulas after that point are missing"}},
      {conditional + Record(0x01CF, Rule({kAbsolute}).substr(3, 40)), {},
       {"x.xlsb: xl/worksheets/sheet1.bin has a conditional-format rule for C3:C5 F1:G1 that is cut short"}},
      {ConditionalFormat(Ranges({{0, 1048576, 0, 0}})) + Rule({kAbsolute}) +
           Validation(1, Ranges({{0, 0, 0, 0}}), kAbsolute, "").substr(0, 30),
       {},
       {"x.xlsb: xl/worksheets/sheet1.bin has a conditional-format record whose ranges are cut short or out of the sheet",
        "x.xlsb: xl/worksheets/sheet1.bin has a conditional-format rule outside any conditional format",
        "x.xlsb: xl/worksheets/sheet1.bin ends inside a record; the formulas after that point are missing"}},
      // A rule whose tokens cannot be read keeps its record, with the error value.
      {conditional + Rule({kGreater}),
       {"conditionalFormat C3:C5 F1:G1: =#N/A"},
       {"x.xlsb: xl/worksheets/sheet1.bin has a formula in a rule for C3:C5 F1:G1 that has an operator without its two "
        "operands"}},
      {Record(0x0040, Validation(1, Ranges({{0, 0, 0, 0}}), kAbsolute, "").substr(2, 40)), {},
       {"x.xlsb: xl/worksheets/sheet1.bin has a data-validation record that is cut short"}},
  };
  for (const Case& c : cases) {
    const std::string bytes = EditZip(Workbook("formula_stress_test.xlsb"), [&](const std::string& name, std::string data) {
      return name == "xl/worksheets/sheet1.bin" ? c.Sheet : data;
    });
    auto reader = WorkbookReader::FromBytes(bytes, "x.xlsb");
    std::vector<std::string> records;
    FormulaRecord r;
    while (reader->Next(r)) {
      if (r.Kind == FormulaKind::ConditionalFormat || r.Kind == FormulaKind::DataValidation) {
        EXPECT_TRUE(r.Cell.empty());
        records.push_back(std::string(KindName(r.Kind)) + " " + r.Range + ": " + ftok::ToUtf8(r.Formula));
      }
    }
    std::vector<std::string> errors;
    for (const auto& e : reader->Errors()) errors.push_back(e.Message);
    EXPECT_EQ(records, c.Records);
    EXPECT_EQ(errors, c.Errors);
  }
}

}  // namespace
