// What a workbook declares beside its formulas: its tables (tables.xlsx,
// make_tables.py) and its external links (formulas.xlsx given three link
// parts here: two books, by a relative and an absolute path, and a DDE
// link), and DDE formulas in the form the spreadsheet shows, the same from
// the public DDE workbook in each of its four containers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "TestZip.h"

namespace {

using namespace ftok::workbook;
using namespace ftok::workbook::test;

// The trailing slash lets a relationship type be made by appending its last word, as in kRel +
// "externalLink"; LinkPart has to take the slash off again.
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Wraps body in the root element of an external link part. The root declares the r prefix, so body
// can use r:id without declaring it.
std::string LinkPart(const std::string& body) {
  // Namespace names are compared character by character, so the slash at the end of kRel must go:
  // with it, r:id would belong to a different namespace.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><externalLink "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
         kRel.substr(0, kRel.size() - 1) + "\">" + body + "</externalLink>";
}

// The relationships of one link part. The single Id is rId1, which is what the externalBook
// elements below name in their r:id. The target goes into the attribute unescaped, so it must not
// hold a quote, & or <.
std::string TargetRels(const std::string& target) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
         kRel + "externalLinkPath\" Target=\"" + target + "\" TargetMode=\"External\"/></Relationships>";
}

// formulas.xlsx with three links, and Sheet1!B1 reading through each.
std::string LinkedWorkbook(bool dropSecondPart = false) {
  // Called with a part's name and contents, and returns the contents to write. A part that matches
  // no branch comes back unchanged.
  const auto edit = [](const std::string& name, std::string data) -> std::optional<std::string> {
    if (name == "xl/workbook.xml") {
      // The order of these elements, not their ids, gives the number in a formula: rId90 comes
      // first and is [1], rId92 is [3]. The schema wants externalReferences ahead of definedNames,
      // hence the place of insertion.
      return ReplaceAll(data, "<definedNames>",
                        "<externalReferences><externalReference r:id=\"rId90\"/><externalReference r:id=\"rId91\"/>"
                        "<externalReference r:id=\"rId92\"/></externalReferences><definedNames>");
    }
    if (name == "xl/_rels/workbook.xml.rels") {
      std::string rels;
      // The ids must match those put into workbook.xml: i = 0 ties rId90 to externalLink1.xml, i =
      // 2 ties rId92 to externalLink3.xml.
      for (int i = 0; i < 3; ++i) {
        rels += "<Relationship Id=\"rId9" + std::to_string(i) + "\" Type=\"" + kRel +
                "externalLink\" Target=\"externalLinks/externalLink" + std::to_string(i + 1) + ".xml\"/>";
      }
      return ReplaceAll(data, "</Relationships>", rels + "</Relationships>");
    }
    if (name == "xl/worksheets/sheet1.xml") {
      // One formula uses all three links, and ends in a string literal with the text of a link
      // reference in it, to show that replacement respects quotes.
      return ReplaceAll(data, "<f>SUM(A1:A5)</f>", "<f>[1]Prices!A1+[2]Sheet1!B2+[3]!'GOLDS.SON'+\"[3]!x\"</f>");
    }
    return data;
  };
  // Parts the fixture is given besides its own. The DDE part has no relationships part, since its
  // service and topic stand in the element itself.
  std::map<std::string, std::string> added = {
      {"xl/externalLinks/externalLink1.xml",
       LinkPart("<externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"Prices\"/><sheetName val=\"Q 2\"/>"
                "</sheetNames><definedNames><definedName name=\"Rate\" refersTo=\"=Prices!$A$1\"/></definedNames>"
                "</externalBook>")},
      {"xl/externalLinks/_rels/externalLink1.xml.rels", TargetRels("Prices.xlsx")},
      {"xl/externalLinks/externalLink3.xml",
       LinkPart("<ddeLink ddeService=\"MTX\" ddeTopic=\"DATA\"><ddeItems><ddeItem name=\"GOLDS.SON\" advise=\"1\"/>"
                "</ddeItems></ddeLink>")},
  };
  // Dropping the part leaves its externalReference and its relationship in place, so the workbook
  // still declares three links and the second leads to a part that isn't there.
  if (!dropSecondPart) {
    added["xl/externalLinks/externalLink2.xml"] =
        LinkPart("<externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"Sheet1\"/></sheetNames></externalBook>");
    added["xl/externalLinks/_rels/externalLink2.xml.rels"] = TargetRels("file:///C:\\Books\\Costs.xlsx");
  }
  return EditZip(Fixture("formulas.xlsx"), edit, added);
}

// Puts a link on one line, so that a whole list can be compared at once and a failure prints
// readably. A book shows its Target, a DDE link its Application|Topic: "3 dde MTX|DATA
// name:GOLDS.SON".
std::string Describe(const LinkInfo& link) {
  std::string out = std::to_string(link.Index) + " " + std::string(LinkKindName(link.Kind)) + " " + link.Target;
  if (!link.Application.empty()) out += link.Application + "|" + link.Topic;
  for (const auto& sheet : link.Sheets) out += " sheet:" + sheet;
  for (const auto& name : link.Names) out += " name:" + name;
  return out;
}

TEST(Links, XlsxLinkPartsGiveEachLinksFileSheetsAndNames) {
  const std::string bytes = LinkedWorkbook();
  const auto reader = WorkbookReader::FromBytes(bytes, "linked.xlsx");
  std::vector<std::string> links;
  for (const auto& link : reader->Links()) links.push_back(Describe(link));
  EXPECT_EQ(links, (std::vector<std::string>{"1 workbook Prices.xlsx sheet:Prices sheet:Q 2 name:Rate",
                                            "2 workbook file:///C:\\Books\\Costs.xlsx sheet:Sheet1",
                                            "3 dde MTX|DATA name:GOLDS.SON"}));
  FormulaRecord record;
  // Next has to run first, as it fills the record that the second test looks at. If no B1 turns
  // up, the loop ends with the records and the assertion below fails.
  while (reader->Next(record) && record.Cell != "B1") {
  }
  ASSERT_EQ(record.Cell, "B1");
  // The DDE link in the form the spreadsheet shows; the books stay [1] and
  // [2] as stored, and a string that only looks like a link is left alone.
  EXPECT_EQ(ftok::ToUtf8(record.Formula), "=[1]Prices!A1+[2]Sheet1!B2+MTX|DATA!'GOLDS.SON'+\"[3]!x\"");
  // Stored keeps the link number of the file where Formula has the service and topic.
  EXPECT_EQ(ftok::ToUtf8(record.Stored), "=[1]Prices!A1+[2]Sheet1!B2+[3]!'GOLDS.SON'+\"[3]!x\"");
  EXPECT_TRUE(reader->Errors().empty());
}

TEST(Links, AMissingLinkPartIsAPartErrorAndKeepsTheNumbersAfterIt) {
  const std::string bytes = LinkedWorkbook(true);
  const auto reader = WorkbookReader::FromBytes(bytes, "linked.xlsx");
  // The missing part still has its entry, with no target. Without it the DDE link would move up to
  // second place and [3] in a formula would name nothing. Index counts from 1, so Links()[1] has
  // Index 2.
  ASSERT_EQ(reader->Links().size(), 3u);
  EXPECT_EQ(reader->Links()[1].Index, 2u);
  EXPECT_TRUE(reader->Links()[1].Target.empty());
  EXPECT_EQ(reader->Links()[2].Kind, LinkKind::Dde);
  std::size_t records = 0;
  for (FormulaRecord record; reader->Next(record);) ++records;
  EXPECT_GT(records, 0u);  // the rest is read
  // Looked at after the last record, so an error raised while reading formulas would be counted
  // too.
  ASSERT_EQ(reader->Errors().size(), 1u);
  EXPECT_EQ(reader->Errors()[0].Reason, ErrorReason::MissingPart);
  EXPECT_EQ(reader->Errors()[0].Part, "xl/externalLinks/externalLink2.xml");
}

TEST(Links, ThePublicDdeWorkbookGivesOneFormulaInEachContainer) {
  const char* const files[] = {"oletools-dde-test-encrypt-standardpassword.xls",
                               "oletools-dde-test-encrypt-standardpassword.xlsb",
                               "oletools-dde-test-encrypt-standardpassword.xlsm",
                               "oletools-dde-test-encrypt-standardpassword.xlsx"};
  for (const char* name : files) {
    const std::string path = SharedWorkbook(name);
    // GTEST_SKIP returns from the whole test, so the first file not found ends the loop for those
    // after it as well.
    if (path.empty()) GTEST_SKIP() << kNoSharedWorkbooks;
    // Adds the file name to a failure message; the checks below are the same for each container
    // and would not tell which one failed.
    SCOPED_TRACE(name);
    WorkbookReader reader(path);  // encrypted with the default password, which the reader tries
    EXPECT_EQ(reader.Decrypted(), Decryption::DefaultPassword);
    ASSERT_EQ(reader.Links().size(), 1u);
    EXPECT_EQ(reader.Links()[0].Kind, LinkKind::Dde);
    EXPECT_EQ(reader.Links()[0].Application, "cmd");
    EXPECT_EQ(reader.Links()[0].Topic, "/c calc.exe");
    std::vector<std::string> formulas;
    for (FormulaRecord record; reader.Next(record);) formulas.push_back(record.Sheet + "!" + record.Cell + " " + ftok::ToUtf8(record.Formula));
    // Comparing the whole list also shows that no second formula is reported. The topic is quoted
    // here, but bare in Links().
    EXPECT_EQ(formulas, std::vector<std::string>{"Tabelle1!B4 =cmd|'/c calc.exe'!A1"});
    EXPECT_TRUE(reader.Errors().empty());
  }
}

TEST(Tables, XlsxTablePartsGiveRangesRowsColumnsAndCalculatedFormulas) {
  WorkbookReader reader(Fixture("tables.xlsx"));
  ASSERT_EQ(reader.Tables().size(), 2u);
  const TableInfo& sales = reader.Tables()[0];
  EXPECT_EQ(sales.Name, "Sales");
  EXPECT_EQ(sales.Sheet, "Data");
  // The range takes in the header and totals rows: of rows 2 to 7, row 2 is the header and row 7
  // the totals, which leaves 3 to 6 for data. Columns B to E match the four names below.
  EXPECT_EQ(sales.Range, "B2:E7");
  EXPECT_EQ(sales.HeaderRows, 1u);
  EXPECT_EQ(sales.TotalsRows, 1u);
  std::vector<std::string> columns;
  // The formula is added only where a column has one, so a plain column is just its name.
  for (const auto& c : sales.Columns) columns.push_back(c.Name + (c.Formula.empty() ? "" : " " + ftok::ToUtf8(c.Formula)));
  EXPECT_EQ(columns, (std::vector<std::string>{"Region", "Qty", "Price",
                                              "Amount =Sales[[#This Row],[Qty]]*Sales[[#This Row],[Price]]"}));
  const TableInfo& odd = reader.Tables()[1];
  EXPECT_EQ(odd.Name, "Odd");
  EXPECT_EQ(odd.HeaderRows, 0u);
  EXPECT_EQ(odd.TotalsRows, 0u);
  ASSERT_EQ(odd.Columns.size(), 2u);
  // Names come as plain text. In a structured reference the characters ', [, ] and # would need an
  // apostrophe before them; here there is none.
  EXPECT_EQ(odd.Columns[0].Name, "it's [x]");
  EXPECT_EQ(odd.Columns[1].Name, "#hash");
}

TEST(Tables, ArrayRecordsTellDynamicFromLegacy) {
  WorkbookReader reader(Fixture("tables.xlsx"));
  std::vector<std::string> arrays;
  for (FormulaRecord record; reader.Next(record);) {
    // The colon keeps arrays of more than one cell, such as L2:L6, and passes over those whose
    // range is a single cell.
    if (record.Kind == FormulaKind::Array && record.Range.find(':') != std::string::npos) {
      arrays.push_back(record.Cell + " " + record.Range + (record.Dynamic ? " dynamic" : " legacy"));
    }
  }
  EXPECT_EQ(arrays, (std::vector<std::string>{"L2 L2:L6 dynamic", "M2 M2:M3 legacy"}));
}

TEST(Tables, ADamagedTablePartIsAPartErrorAndTheRestIsRead) {
  const std::string bytes = EditZip(Fixture("tables.xlsx"), [](const std::string& name, std::string data) -> std::optional<std::string> {
    // Half of the part ends before its root element is closed, so it is no longer well-formed XML.
    if (name == "xl/tables/table2.xml") return data.substr(0, data.size() / 2);
    return data;
  });
  const auto reader = WorkbookReader::FromBytes(bytes, "tables.xlsx");
  // Unlike a link whose part is missing, a table that can't be read leaves no entry behind.
  ASSERT_EQ(reader->Tables().size(), 1u);
  EXPECT_EQ(reader->Tables()[0].Name, "Sales");
  std::size_t records = 0;
  for (FormulaRecord record; reader->Next(record);) ++records;
  EXPECT_GT(records, 10u);
  ASSERT_EQ(reader->Errors().size(), 1u);
  EXPECT_EQ(reader->Errors()[0].Part, "xl/tables/table2.xml");
}

TEST(Tables, TablesAndLinksPastTheirBoundsAreRefusedAndTheRestIsRead) {
  // A table of 20,000 columns, and a link of 300,000 sheet names: each a
  // part refused as too large, the formulas read all the same.
  std::string columns, sheets;
  // A sheet has at most 16,384 columns, so no real table can have 20,000. They take the place of
  // one column element, and the rest of the part stays as it was.
  for (int i = 0; i < 20000; ++i) columns += "<tableColumn id=\"1\" name=\"c\"/>";
  for (int i = 0; i < 300000; ++i) sheets += "<sheetName val=\"s\"/>";
  const auto edit = [&](const std::string& name, std::string data) -> std::optional<std::string> {
    if (name == "xl/tables/table2.xml") return ReplaceAll(data, "<tableColumn id=\"1\" name=\"it's [x]\"/>", columns);
    if (name == "xl/workbook.xml") {
      return ReplaceAll(data, "</sheets>", "</sheets><externalReferences><externalReference r:id=\"rId90\"/>"
                                           "</externalReferences>");
    }
    if (name == "xl/_rels/workbook.xml.rels") {
      return ReplaceAll(data, "</Relationships>", "<Relationship Id=\"rId90\" Type=\"" + kRel +
                                                      "externalLink\" Target=\"externalLinks/externalLink1.xml\"/>"
                                                      "</Relationships>");
    }
    return data;
  };
  const std::string bytes = EditZip(Fixture("tables.xlsx"), edit,
                                    {{"xl/externalLinks/externalLink1.xml",
                                      LinkPart("<externalBook><sheetNames>" + sheets + "</sheetNames></externalBook>")}});
  const auto reader = WorkbookReader::FromBytes(bytes, "big.xlsx");
  ASSERT_EQ(reader->Tables().size(), 1u);
  ASSERT_EQ(reader->Links().size(), 1u);
  // The refused link keeps its entry, as its number must hold, but with no more than 262,144 of
  // the 300,000 sheet names. The refused table is left out altogether.
  EXPECT_LE(reader->Links()[0].Sheets.size(), std::size_t{1} << 18);
  std::size_t records = 0;
  for (FormulaRecord record; reader->Next(record);) ++records;
  EXPECT_GT(records, 10u);
  std::vector<std::string> parts;
  for (const auto& e : reader->Errors()) {
    EXPECT_EQ(e.Reason, ErrorReason::TooLarge) << e.Message;
    parts.push_back(e.Part);
  }
  // The order counts as well: the table's error comes before the link's.
  EXPECT_EQ(parts, (std::vector<std::string>{"xl/tables/table2.xml", "xl/externalLinks/externalLink1.xml"}));
}

}  // namespace
