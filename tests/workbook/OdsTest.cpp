// The reader on OpenDocument spreadsheets: LibreOffice's copies of the .xlsx
// fixtures give the same formulas as the .xlsx files, cell for cell; what no
// writer at hand makes (repeated formula cells, covered cells with formulas,
// encrypted packages, damage) is written here as small documents.

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "Format.h"
#include "TestZip.h"
#include "ods/ContentHandler.h"

namespace {

using namespace ftok::workbook;
using namespace ftok::workbook::test;

using Result = ReadLines;  // errors as "reason: message"

Result ReadAll(WorkbookReader& reader) {
  return test::ReadAll(reader, [](const PartError& e) { return std::string(ReasonName(e.Reason)) + ": " + e.Message; });
}

Result ReadBytes(const std::string& bytes, const std::string& name = "book.fods") {
  auto reader = WorkbookReader::FromBytes(bytes, name);
  return ReadAll(*reader);
}

constexpr const char* kNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\"";

// A single-file spreadsheet around the body's elements.
std::string Flat(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document ") + kNamespaces +
         " office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body><office:spreadsheet>" +
         body + "</office:spreadsheet></office:body></office:document>";
}

// formulas.ods with its content.xml replaced by the body's, and other edits.
std::string Package(const std::string& body, const std::map<std::string, std::string>& replaced = {}) {
  return EditZip(Fixture("formulas.ods"), [&](const std::string& name, std::string data) -> std::optional<std::string> {
    if (const auto r = replaced.find(name); r != replaced.end()) {
      if (r->second.empty()) return std::nullopt;
      return r->second;
    }
    if (name == "content.xml") {
      return std::string("<?xml version=\"1.0\"?><office:document-content ") + kNamespaces +
             "><office:body><office:spreadsheet>" + body + "</office:spreadsheet></office:body></office:document-content>";
    }
    return data;
  });
}

const std::string kCounting = R"xml(
<table:content-validations>
 <table:content-validation table:name="v1" table:base-cell-address="S.A6"
   table:condition="of:cell-content-is-whole-number() and cell-content-is-between(1,[.$A$1])"/>
</table:content-validations>
<table:table table:name="S">
 <table:table-column table:number-columns-repeated="5"/>
 <table:table-header-rows>
  <table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell table:formula="of:=[.A1]+1"/></table:table-row>
 </table:table-header-rows>
 <table:table-row-group>
  <table:table-row table:number-rows-repeated="3"><table:table-cell/></table:table-row>
  <table:table-row><table:covered-table-cell table:number-columns-repeated="2"/>
   <table:table-cell table:formula="of:=SUM([.A1:.B1])" table:number-columns-repeated="3"/></table:table-row>
 </table:table-row-group>
 <table:table-row table:number-rows-repeated="2">
  <table:table-cell table:formula="of:=[.B6]*[.$A$1]" table:content-validation-name="v1"/>
  <table:table-cell table:number-columns-repeated="2" table:formula="of:=[.A6]"/>
 </table:table-row>
 <table:table-row>
  <table:table-cell table:formula="of:=[.A1:.A2]*2" table:number-matrix-columns-spanned="1" table:number-matrix-rows-spanned="2"><text:p>2</text:p></table:table-cell>
  <table:table-cell><table:table table:name="inner"><table:table-row><table:table-cell table:formula="of:=1"/></table:table-row></table:table></table:table-cell>
  <table:covered-table-cell table:formula="of:=COM.MICROSOFT.STDEV.S([.Z1])"/>
 </table:table-row>
 <table:table-row table:number-rows-repeated="1048566"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>
 <table:named-expressions>
  <table:named-expression table:name="Local" table:base-cell-address="$S.$A$1" table:expression="of:=[.A1]*2"/>
 </table:named-expressions>
 <calcext:conditional-formats>
  <calcext:conditional-format calcext:target-range-address="S.$A$5:S.A1 S.C:S.C">
   <calcext:condition calcext:value="formula-is([.$A1]&gt;2)" calcext:base-cell-address="S.A1"/>
   <calcext:condition calcext:value="between(1,[.B1])" calcext:base-cell-address="S.A1"/>
   <calcext:condition calcext:value="duplicate" calcext:base-cell-address="S.A1"/>
  </calcext:conditional-format>
 </calcext:conditional-formats>
</table:table>
<table:named-expressions>
 <table:named-range table:name="Whole" table:base-cell-address="$S.$A$1" table:cell-range-address="$S.$A$1:.$B$2 $S.$D$4"/>
</table:named-expressions>)xml";

const std::vector<std::string> kCounted = {
    "cell S!C1 =A1+1",
    // A cell repeated over three columns: one shared group.
    "shared S!C5 master=C5 =SUM(A1:B1)",
    "shared S!D5 master=C5 =SUM(B1:C1)",
    "shared S!E5 master=C5 =SUM(C1:D1)",
    // A row repeated twice: each of its formula cells is a group over both rows.
    "shared S!A6 master=A6 =B6*$A$1",
    "shared S!B6 master=B6 =A6",
    "shared S!C6 master=B6 =B6",
    "shared S!A7 master=A6 =B7*$A$1",
    "shared S!B7 master=B6 =A7",
    "shared S!C7 master=B6 =B7",
    "array S!A8 range=A8:A9 =A1:A2*2",
    // The table inside B8 holds no cell of the sheet; a covered cell counts.
    "cell S!C8 =STDEV.S(Z1) stored:=_xlfn.STDEV.S(Z1)",
    "name S!Local =A1*2",
    // The rules' ranges as the other formats give them: no absolute marks,
    // corners in order, a whole column as its cells.
    "conditionalFormat S range=A1:A5 C1:C1048576 =$A1>2",
    "conditionalFormat S range=A1:A5 C1:C1048576 =1",
    "conditionalFormat S range=A1:A5 C1:C1048576 =B1",
    "dataValidation S range=A6:A7 =1",
    "dataValidation S range=A6:A7 =$A$1",
    "name Whole =S!$A$1:$B$2,S!$D$4",
};

TEST(Ods, CountsRowsAndCellsExactly) {
  const Result flat = ReadBytes(Flat(kCounting));
  EXPECT_EQ(flat.Records, kCounted);
  EXPECT_EQ(flat.Errors, std::vector<std::string>{});
  const Result packaged = ReadBytes(Package(kCounting), "book.ods");
  EXPECT_EQ(packaged.Records, kCounted);
  EXPECT_EQ(packaged.Errors, std::vector<std::string>{});
  const std::string bytes = Package(kCounting);
  auto reader = WorkbookReader::FromBytes(bytes, "book.ods");
  ReadAll(*reader);
  ASSERT_EQ(reader->Sheets().size(), 1u);
  EXPECT_EQ(reader->Sheets()[0].Name, "S");
  EXPECT_EQ(reader->Sheets()[0].Part, "content.xml");
}

// The formula texts of cell records by sheet and cell.
std::map<std::string, std::string> CellFormulas(const std::string& path) {
  WorkbookReader reader(path);
  std::map<std::string, std::string> cells;
  FormulaRecord r;
  while (reader.Next(r)) {
    if (r.Kind == FormulaKind::Cell || r.Kind == FormulaKind::Array || r.Kind == FormulaKind::Shared) {
      cells[r.Sheet + "!" + r.Cell] = ftok::ToUtf8(r.Formula);
    }
  }
  EXPECT_EQ(reader.Errors().size(), 0u) << path << ": " << reader.Errors().front().Message;
  return cells;
}

// Cells whose formula the spreadsheet program changed when it saved the
// workbook as OpenDocument. .xlsx escapes control characters in text as
// _xHHHH_, which the .xlsx reader decodes; LibreOffice keeps the escape as
// text in the .ods, where nothing decodes it.
const std::set<std::string> kChangedByLibreOffice = {"Sheet1!B4"};
// LibreOffice writes the functions it does not know in lower case
// (_xlfn._xlws.sort) when it saves .xlsx; the .ods reads them in capitals, as
// Excel spells them and as formulas.xlsx has them.
const std::set<std::string> kLowerCaseInLibreOfficeXlsx = {"Sheet1!D1", "Sheet1!E1"};

// The spreadsheet program that saved formula_stress_test.ods wrote Excel
// 2010's statistical functions under the OpenDocument function of the same
// meaning (STDEV.P as STDEVP, BETA.DIST as BETADIST with its bounds given,
// BINOM.INV as CRITBINOM): the .ods holds the older name, so the .ods reads
// as the older name.
const std::set<std::string> kChangedInStressTest = {
    "Math!B25",        "Statistical!B100", "Statistical!B104", "Statistical!B105", "Statistical!B111",
    "Statistical!B112", "Statistical!B118", "Statistical!B12",  "Statistical!B124", "Statistical!B14",
    "Statistical!B16",  "Statistical!B19",  "Statistical!B2",   "Statistical!B21",  "Statistical!B22",
    "Statistical!B23",  "Statistical!B24",  "Statistical!B29",  "Statistical!B3",   "Statistical!B30",
    "Statistical!B33",  "Statistical!B36",  "Statistical!B37",  "Statistical!B41",  "Statistical!B42",
    "Statistical!B44",  "Statistical!B50",  "Statistical!B55",  "Statistical!B59",  "Statistical!B6",
    "Statistical!B7",   "Statistical!B74",  "Statistical!B88",  "Statistical!B91",  "Statistical!B94",
    "Statistical!B97",
};

TEST(Ods, GivesTheFormulasOfTheXlsxCellForCell) {
  const struct {
    const char* Xlsx;
    const char* Ods;
  } pairs[] = {
      {"formulas.xlsx", "formulas.ods"},         {"formulas.xlsx", "formulas.fods"},
      {"formulas.xlsx", "formulas.ots"},         {"shared.xlsx", "shared.ods"},
      {"libreoffice.xlsx", "libreoffice.ods"},   {"formula_stress_test.xlsx", "formula_stress_test.ods"},
  };
  for (const auto& pair : pairs) {
    if (Workbook(pair.Xlsx).empty() || Workbook(pair.Ods).empty()) {
      std::cout << pair.Ods << ": " << kNoSharedWorkbooks << "\n";
      continue;
    }
    const auto xlsx = CellFormulas(Workbook(pair.Xlsx));
    const auto ods = CellFormulas(Workbook(pair.Ods));
    ASSERT_GT(xlsx.size(), 30u);
    std::set<std::string> keys;
    for (const auto& [cell, text] : xlsx) keys.insert(cell);
    for (const auto& [cell, text] : ods) keys.insert(cell);
    for (const auto& cell : keys) {
      const std::string name = pair.Ods;
      const bool changed = (!name.starts_with("formula_stress") && kChangedByLibreOffice.contains(cell)) ||
                           (name.starts_with("libreoffice") && kLowerCaseInLibreOfficeXlsx.contains(cell)) ||
                           (name.starts_with("formula_stress") && kChangedInStressTest.contains(cell));
      const auto a = xlsx.find(cell), b = ods.find(cell);
      ASSERT_TRUE(a != xlsx.end() && b != ods.end()) << pair.Ods << " " << cell << " is only in one of the two";
      if (changed) {
        EXPECT_NE(a->second, b->second) << pair.Ods << " " << cell << " is listed as changed but is not";
      } else {
        EXPECT_EQ(a->second, b->second) << pair.Ods << " " << cell;
      }
    }
  }
}

TEST(Ods, ReadsNamesAndRulesLibreOfficeWrote) {
  WorkbookReader reader(Fixture("formulas.ods"));
  std::vector<std::string> rest;
  FormulaRecord r;
  while (reader.Next(r)) {
    if (r.Kind == FormulaKind::Name || r.Kind == FormulaKind::ConditionalFormat ||
        r.Kind == FormulaKind::DataValidation) {
      rest.push_back(RecordLine(r));
    }
  }
  // As formulas.xlsx has them, less the autofilter's hidden name (LibreOffice
  // keeps an autofilter as a database range), and in the file's order: the
  // workbook's names after the sheets.
  const std::vector<std::string> expected = {
      "name Sheet1!_xlnm.Print_Area =Sheet1!$A$1:$E$5",
      "conditionalFormat Sheet1 range=A1:A5 =$A1>2",
      "conditionalFormat Sheet1 range=B1:B5 =$A$1",
      "conditionalFormat Sheet1 range=B1:B5 =$A$2*2",
      "dataValidation Sheet1 range=B1:B5 =A1",
      "dataValidation Sheet1 range=B1:B5 =10",
      "dataValidation Sheet1 range=F1 =$A$1:$A$5",
      "name Sheet 2 ü!Local ='Sheet 2 ü'!$A$1*Rate",
      "name Rate =0.05",
  };
  EXPECT_EQ(rest, expected);
}

// The sheets a package's settings list are known before the content: a
// name of a later sheet used on an earlier one takes its sheet.
TEST(Ods, NamesOfALaterSheetTakeTheirSheet) {
  const std::string body = R"xml(
<table:table table:name="Uses"><table:table-row><table:table-cell table:formula="of:=Defines.Rate*2"/></table:table-row></table:table>
<table:table table:name="Defines"><table:table-row><table:table-cell table:formula="of:=Rate"/></table:table-row>
 <table:named-expressions><table:named-expression table:name="Rate" table:expression="of:=0.5"/></table:named-expressions>
</table:table>)xml";
  const std::string settings = R"xml(<?xml version="1.0"?><office:document-settings
 xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0">
 <office:settings><config:config-item-set config:name="ooo:view-settings"><config:config-item-map-indexed config:name="Views">
 <config:config-item-map-entry><config:config-item-map-named config:name="Tables">
 <config:config-item-map-entry config:name="Uses"><config:config-item config:name="CursorPositionX">0</config:config-item></config:config-item-map-entry>
 <config:config-item-map-entry config:name="Defines"/>
 </config:config-item-map-named></config:config-item-map-entry></config:config-item-map-indexed></config:config-item-set></office:settings>
</office:document-settings>)xml";
  const std::vector<std::string> named = {"cell Uses!A1 =Defines!Rate*2", "cell Defines!A1 =Rate",
                                          "name Defines!Rate =0.5"};
  EXPECT_EQ(ReadBytes(Package(body, {{"settings.xml", settings}}), "book.ods").Records, named);
  // Without the settings the later sheet is not known yet.
  EXPECT_EQ(ReadBytes(Package(body, {{"settings.xml", ""}}), "book.ods").Records[0], "cell Uses!A1 =Defines.Rate*2");
}

// Database ranges are the document's tables, known once its content is
// read; the range a sheet's filter alone makes is none.
TEST(Ods, DatabaseRangesAreTables) {
  const std::string body = R"xml(
<table:table table:name="My Sheet"><table:table-row><table:table-cell table:formula="of:=1"/></table:table-row></table:table>
<table:table table:name="Data"><table:table-row><table:table-cell/></table:table-row></table:table>
<table:database-ranges>
 <table:database-range table:name="Sales" table:target-range-address="'My Sheet'.B2:'My Sheet'.E7" table:contains-footer="true"/>
 <table:database-range table:name="__Anonymous_Sheet_DB__0" table:target-range-address="Data.A1:Data.A9"/>
 <table:database-range table:name="NoHead" table:target-range-address="$Data.$A$1:.$B$3" table:contains-header="false"/>
</table:database-ranges>)xml";
  const std::string bytes = Flat(body);
  auto reader = WorkbookReader::FromBytes(bytes, "book.fods");
  for (FormulaRecord record; reader->Next(record);) {
  }
  std::vector<std::string> tables;
  for (const auto& t : reader->Tables()) {
    tables.push_back(t.Name + " " + t.Sheet + " " + t.Range + " " + std::to_string(t.HeaderRows) + " " +
                     std::to_string(t.TotalsRows));
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"Sales My Sheet B2:E7 1 1", "NoHead Data A1:B3 0 0"}));
  EXPECT_TRUE(reader->Errors().empty());
}

TEST(Ods, ValidationListsOfTextsAreOneText) {
  const Result result = ReadBytes(Flat(R"xml(
<table:content-validations>
 <table:content-validation table:name="v" table:condition="of:cell-content-is-in-list(&quot;a&quot;;&quot;b c&quot;)"/>
 <table:content-validation table:name="w" table:condition="of:cell-content()&lt;=[.$A$1]+1 and cell-content-text-length-is-not-between(1,3)"/>
</table:content-validations>
<table:table table:name="S"><table:table-row>
 <table:table-cell table:content-validation-name="v" table:number-columns-repeated="2"/>
 <table:table-cell table:content-validation-name="w"/><table:table-cell table:content-validation-name="v"/>
</table:table-row></table:table>)xml"));
  EXPECT_EQ(result.Records, (std::vector<std::string>{
                                "dataValidation S range=A1:B1 D1 =\"a,b c\"",
                                "dataValidation S range=C1 =$A$1+1",
                                "dataValidation S range=C1 =1",
                                "dataValidation S range=C1 =3",
                            }));
}

// The older form of conditional formats, conditions of cell styles, is read
// when a document has nothing of the newer form; LibreOffice writes both.
TEST(Ods, ReadsStyleConditionsWhenThereAreNoOthers) {
  const std::string styles =
      "<office:automatic-styles xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\">"
      "<style:style style:name=\"ce1\"><style:map style:condition=\"is-true-formula([.$A1]&gt;2)\" "
      "style:base-cell-address=\"'My ''S'.A1\"/></style:style>"
      "<style:style style:name=\"ce2\"><style:map style:condition=\"is-true-formula([.$A1]&gt;2)\" "
      "style:base-cell-address=\"'My ''S'.A1\"/><style:map style:condition=\"cell-content()!=[.B1]\" "
      "style:base-cell-address=\"S.B1\"/></style:style></office:automatic-styles>";
  const std::string table = "<table:table table:name=\"S\"/>";
  const Result older = ReadBytes(ReplaceAll(Flat(table), "<office:body>", styles + "<office:body>"));
  EXPECT_EQ(older.Records, (std::vector<std::string>{"conditionalFormat My 'S =$A1>2", "conditionalFormat S =B1"}));
  const Result newer = ReadBytes(ReplaceAll(
      Flat("<table:table table:name=\"S\"><calcext:conditional-formats><calcext:conditional-format "
           "calcext:target-range-address=\"S.A1:S.A2\"><calcext:condition calcext:value=\"formula-is(1)\"/>"
           "</calcext:conditional-format></calcext:conditional-formats></table:table>"),
      "<office:body>", styles + "<office:body>"));
  EXPECT_EQ(newer.Records, std::vector<std::string>{"conditionalFormat S range=A1:A2 =1"});
}

// Prefixes are the document's: any prefix bound to the namespaces, the
// default namespace for elements, a prefix bound again further in.
TEST(Ods, ResolvesTheDocumentsOwnPrefixes) {
  const std::string document =
      "<?xml version=\"1.0\"?><document xmlns=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><body><spreadsheet>"
      "<t:table t:name=\"S\"><t:table-row><t:table-cell t:formula=\"of:=1\"/>"
      "<t:table-cell xmlns:t=\"urn:example:other\" t:formula=\"of:=2\"/>"
      "<t:table-cell table:formula=\"of:=3\"/>"
      "<x:table-cell xmlns:x=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" x:formula=\"of:=4\"/>"
      "</t:table-row></t:table></spreadsheet></body></document>";
  const Result result = ReadBytes(document);
  // The second "cell" is of another namespace and no cell; the third is B1,
  // its attribute in no namespace the document declares.
  EXPECT_EQ(result.Records, (std::vector<std::string>{"cell S!A1 =1", "cell S!C1 =4"}));
  EXPECT_EQ(result.Errors, std::vector<std::string>{});
}

// Records go out as the queue makes room: a formula cell repeated over a
// thousand columns in a row repeated a thousand times never has more than
// a queue's worth waiting.
TEST(Ods, RepeatedCellsWaitForRoom) {
  using namespace ftok::workbook::detail;
  const std::string content = Flat(
      "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"1000\">"
      "<table:table-cell table:formula=\"of:=[.A1]+1\" table:number-columns-repeated=\"1000\"/>"
      "</table:table-row></table:table>");
  Context context;
  context.File = "book.fods";
  Events events(context);
  std::vector<SheetInfo> sheets;
  ContentHandler handler("", events, context.Options, sheets);
  PartStream stream(BytesInput(content), context, handler, false);
  std::size_t most = 0, records = 0;
  FormulaRecord record;
  PartError error;
  std::string last;
  for (bool more = true; more;) {
    more = !handler.Drain() || stream.Pump();
    most = std::max(most, events.Waiting());
    for (ReadEvent e; (e = events.Take(record, error)) != ReadEvent::End;) {
      ASSERT_EQ(e, ReadEvent::Record) << error.Message;
      ++records;
      last = RecordLine(record);
    }
  }
  EXPECT_EQ(records, 1000000u);
  EXPECT_LE(most, 257u);
  EXPECT_EQ(last, "shared S!ALL1000 master=A1 =ALL1000+1");
}

TEST(Ods, BadFilesAreRefused) {
  const std::string manifest =
      "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
      "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"x\"/>"
      "</manifest:file-entry></manifest:manifest>";
  const struct {
    const char* What;
    std::string Bytes;
    ErrorReason Reason;
    const char* Message;
  } cases[] = {
      {"encrypted", Package("", {{"META-INF/manifest.xml", manifest}}), ErrorReason::Encrypted,
       "book.ods: encrypted OpenDocument spreadsheet: remove its password (save a copy without one) to read its "
       "formulas"},
      {"a text document", Package("", {{"mimetype", "application/vnd.oasis.opendocument.text"}}),
       ErrorReason::UnsupportedFormat,
       "book.ods: an OpenDocument file of another kind (application/vnd.oasis.opendocument.text), not a spreadsheet"},
      {"a flat text document",
       ReplaceAll(Flat(""), "opendocument.spreadsheet\"", "opendocument.text\""), ErrorReason::UnsupportedFormat,
       "book.ods: an OpenDocument file of another kind (application/vnd.oasis.opendocument.text), not a spreadsheet"},
      {"no content", Package("", {{"content.xml", ""}}), ErrorReason::MissingPart,
       "book.ods: OpenDocument package without content.xml, its sheets"},
  };
  for (const auto& c : cases) {
    try {
      WorkbookReader::FromBytes(c.Bytes, "book.ods");
      ADD_FAILURE() << c.What << " was read";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.Reason(), c.Reason) << c.What;
      EXPECT_EQ(std::string(e.what()), c.Message) << c.What;
    }
  }
}

TEST(Ods, ABadPartOrFormulaIsReportedAndTheRestIsRead) {
  const std::string row = "<table:table-row><table:table-cell table:formula=\"of:=[.A2]\"/></table:table-row>";
  const struct {
    const char* What;
    std::string Body;
    std::vector<std::string> Records;
    std::vector<std::string> Errors;
  } cases[] = {
      {"a formula that does not translate",
       "<table:table table:name=\"S\"><table:table-row><table:table-cell table:formula=\"of:=SUM([.A1\"/>"
       "<table:table-cell table:formula=\"of:=1\"/></table:table-row></table:table>",
       {"cell S!B1 =1"},
       {"badFormula: book.ods: content.xml at S!A1 holds a formula that does not translate (a reference is not "
        "closed): of:=SUM([.A1"}},
      {"cut short", "<table:table table:name=\"S\">" + row + "<table:table-row><table:table-cell",
       {"cell S!A1 =A2"},
       {"malformedXml: book.ods: content.xml is not well-formed XML (line 1, column 492): not well-formed (invalid token); the "
        "formulas after that point are missing"}},
      {"a name whose range does not read",
       "<table:named-expressions><table:named-range table:name=\"N\" table:cell-range-address=\"$S.A1:\"/>"
       "</table:named-expressions><table:table table:name=\"S\">" + row + "</table:table>",
       {"cell S!A1 =A2"},
       {"badFormula: book.ods: content.xml at the name \"N\" has a cell range address that does not read: $S.A1:"}},
      {"a formula cell past the last column",
       "<table:table table:name=\"S\"><table:table-row><table:table-cell table:number-columns-repeated=\"16384\"/>"
       "<table:table-cell table:formula=\"of:=1\"/></table:table-row></table:table>",
       {},
       {"badReference: book.ods: content.xml at S!row 1, column 16385 has a formula cell past the sheet's last row or column; it "
        "is left out"}},
  };
  for (const auto& c : cases) {
    const Result result = ReadBytes(Package(c.Body), "book.ods");
    EXPECT_EQ(result.Records, c.Records) << c.What;
    EXPECT_EQ(result.Errors, c.Errors) << c.What;
  }
}

TEST(Ods, DocumentTypesAndLongFormulasAreRefused) {
  const std::string doctype = ReplaceAll(Flat("<table:table table:name=\"S\"/>"), "<office:document ",
                                         "<!DOCTYPE office:document [<!ENTITY a \"aaaa\">]><office:document ");
  const Result refused = ReadBytes(doctype);
  EXPECT_EQ(refused.Records, std::vector<std::string>{});
  ASSERT_EQ(refused.Errors.size(), 1u);
  EXPECT_TRUE(refused.Errors[0].starts_with("entityRefused: book.fods: the document has a document type declaration"))
      << refused.Errors[0];

  ReadOptions options;
  options.MaxFormulaBytes = 10;
  const std::string bytes =
      Flat("<table:table table:name=\"S\"><table:table-row><table:table-cell table:formula=\"of:=[.A2]+[.A3]\"/>"
           "<table:table-cell table:formula=\"of:=1\"/></table:table-row></table:table>");
  auto reader = WorkbookReader::FromBytes(bytes, "book.fods", options);
  const Result result = ReadAll(*reader);
  EXPECT_EQ(result.Records, std::vector<std::string>{"cell S!B1 =1"});
  EXPECT_EQ(result.Errors, std::vector<std::string>{
                               "formulaTooLong: book.fods: at S!A1 holds a formula longer than 10 bytes, which is refused"});
}

TEST(Ods, LimitsStopAPart) {
  const std::string repeated = Package(
      "<table:table table:name=\"S\"><table:table-row><table:table-cell table:formula=\"of:=1\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell table:number-columns-repeated=\"2\" "
      "table:formula=\"of:=SUM([.A1:.A2])\"/></table:table-row></table:table>");
  ReadOptions kept;
  kept.MaxKeptBytes = 50;
  auto reader = WorkbookReader::FromBytes(repeated, "book.ods", kept);
  const Result result = ReadAll(*reader);
  EXPECT_EQ(result.Records, std::vector<std::string>{"cell S!A1 =1"});
  EXPECT_EQ(result.Errors, std::vector<std::string>{
                               "tooLarge: book.ods: content.xml keeps more than 50 bytes of repeated formulas for the "
                               "rows that repeat them, which is refused; the formulas after that point are missing"});

  ReadOptions small;
  small.MaxPartBytes = 5000;
  const std::string big = Package(std::string(10000, ' ') + "<table:table table:name=\"S\"/>");
  auto bomb = WorkbookReader::FromBytes(big, "book.ods", small);
  const Result stopped = ReadAll(*bomb);
  ASSERT_EQ(stopped.Errors.size(), 1u);
  EXPECT_TRUE(stopped.Errors[0].starts_with("tooLarge: book.ods: content.xml inflates to more than 5000 bytes"))
      << stopped.Errors[0];
}

}  // namespace
