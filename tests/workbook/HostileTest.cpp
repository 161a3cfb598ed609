// Small, well-formed workbooks built to exhaust memory or time: each is read
// with bounded memory, or stopped at a named limit with the rest still read.

#include <malloc.h>

#include <gtest/gtest.h>

#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "MemoryZip.h"
#include "TestZip.h"

namespace {

using namespace ftok::workbook;
using namespace ftok::workbook::test;

constexpr std::string_view kSheetHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";

// formulas.xlsx with its third sheet's part replaced.
std::string WithSheet(const std::string& body) {
  const std::string sheet = std::string(kSheetHead) + body + "</worksheet>";
  return EditZip(Fixture("formulas.xlsx"), [&](const std::string& name, std::string data) {
    return name == "xl/worksheets/sheet3.xml" ? sheet : data;
  });
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

struct Reading {
  std::size_t Records = 0;
  std::size_t Peak = 0;  // heap held beyond what was held once open
  std::vector<PartError> Errors;
  std::vector<FormulaRecord> Kept;  // the first records of the part under test
  std::size_t Longest = 0;          // the longest formula text, in UTF-16 units
};

Reading Read(const std::string& bytes, const ReadOptions& options = {}, const std::string& name = "hostile.xlsx",
             const std::string& keep = {}) {
  auto reader = WorkbookReader::FromBytes(bytes, name, options);
  const std::size_t base = HeapInUse();
  Reading reading;
  FormulaRecord record;
  PartError error;
  for (ReadEvent event; (event = reader->Next(record, error)) != ReadEvent::End;) {
    if (event == ReadEvent::Error) {
      reading.Errors.push_back(error);
      continue;
    }
    ++reading.Records;
    reading.Longest = std::max(reading.Longest, record.Stored.size());
    if (record.Sheet == keep && reading.Kept.size() < 4) reading.Kept.push_back(record);
    // Now and then: mallinfo2 walks the heap's free lists, slow once they are long.
    if (reading.Records % 32 == 1) reading.Peak = std::max(reading.Peak, HeapInUse() - std::min(base, HeapInUse()));
  }
  return reading;
}

// The records of formulas.xlsx outside its third sheet.
constexpr std::size_t kOtherRecords = 45 - 24;

TEST(Hostile, ALongSharedFormulaGivenToManyCellsIsHandedOutOneAtATime) {
  // 100 KB of master text given to 400 cells: 400 records of 200 KB of
  // UTF-16 each, twice over (stored and displayed) if they were all queued.
  // The dependents come after the master, or before it (in column A, the
  // master in B1).
  const std::string master = "<f t=\"shared\" si=\"0\">" + Repeat("B1+", 33000) + "1</f>";
  for (const bool before : {false, true}) {
    std::string body = "<sheetData>";
    for (int r = 1; r <= 400; ++r) {
      const std::string n = std::to_string(r);
      body += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><f t=\"shared\" si=\"0\"/></c>";
      if (r == (before ? 400 : 1)) body += "<c r=\"B" + n + "\">" + master + "</c>";
      body += "</row>";
    }
    const Reading reading = Read(WithSheet(body + "</sheetData>"));
    EXPECT_EQ(reading.Records, kOtherRecords + 401) << before;
    EXPECT_TRUE(reading.Errors.empty()) << before;
    // A few records' worth, and what parsing the master once holds; all 400
    // at once would be 160 MB.
    EXPECT_LT(reading.Peak, std::size_t{16} << 20) << before;
  }
}

TEST(Hostile, SharedTextKeptForLaterCellsIsBounded) {
  // Masters without a range are kept to the sheet's end.
  std::string body = "<sheetData>";
  for (int r = 1; r <= 40; ++r) {
    body += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><f t=\"shared\" si=\"" +
            std::to_string(r) + "\">" + Repeat("A1+", 10000) + "1</f></c></row>";
  }
  ReadOptions options;
  options.MaxKeptBytes = 1 << 20;
  const Reading reading = Read(WithSheet(body + "</sheetData>"), options);
  ASSERT_EQ(reading.Errors.size(), 1u);
  EXPECT_EQ(reading.Errors[0].Reason, ErrorReason::TooLarge);
  EXPECT_EQ(reading.Errors[0].Message,
            "hostile.xlsx: xl/worksheets/sheet3.xml keeps more than 1048576 bytes of shared formulas for the cells "
            "after them, which is refused; the formulas after that point are missing");
  // Each master costs in proportion to its text (60 KB of UTF-16, and its
  // 10,000 references): some went out first.
  EXPECT_GE(reading.Records, kOtherRecords + 3);
  EXPECT_LT(reading.Records, kOtherRecords + 40);
}

TEST(Hostile, RulesAreHandedOutAsTheyAreRead) {
  const std::string rules =
      "<dataValidations>" + Repeat("<dataValidation sqref=\"A1\"><formula1>1</formula1></dataValidation>", 200000) +
      "</dataValidations>";
  const Reading reading = Read(WithSheet("<sheetData/>" + rules));
  EXPECT_EQ(reading.Records, kOtherRecords + 200000);
  EXPECT_TRUE(reading.Errors.empty());
  EXPECT_LT(reading.Peak, std::size_t{4} << 20);
}

// formulas.xlsx whose workbook part names `sheets` more sheets, each with
// the relationship id that relationship(i) gives.
std::string WithMoreSheets(int sheets, const std::function<std::string(int)>& relationship,
                           const std::string& extraRelationships = {}) {
  return EditZip(Fixture("formulas.xlsx"), [&](const std::string& name, std::string data) {
    if (name == "xl/workbook.xml") {
      std::string more;
      for (int i = 0; i < sheets; ++i) {
        more += "<sheet name=\"More" + std::to_string(i) + "\" sheetId=\"" + std::to_string(100 + i) + "\" r:id=\"" +
                relationship(i) + "\"/>";
      }
      return ReplaceAll(data, "</sheets>", more + "</sheets>");
    }
    if (name == "xl/_rels/workbook.xml.rels") return ReplaceAll(data, "</Relationships>", extraRelationships + "</Relationships>");
    return data;
  });
}

TEST(Hostile, APartIsReadOnceHoweverManySheetsNameIt) {
  const Reading reading = Read(WithMoreSheets(500, [](int) { return "rId3"; }));
  EXPECT_EQ(reading.Records, 45u);
  // A part's first errors, then how many more it had.
  ASSERT_EQ(reading.Errors.size(), 201u);
  EXPECT_EQ(reading.Errors[0].Reason, ErrorReason::BadReference);
  EXPECT_EQ(reading.Errors[0].Message,
            "hostile.xlsx: xl/workbook.xml names the sheet \"More0\" with the part xl/worksheets/sheet3.xml, which an "
            "earlier sheet has; it is not read again");
  EXPECT_EQ(reading.Errors[200].Reason, ErrorReason::BadReference);
  EXPECT_EQ(reading.Errors[200].Message,
            "hostile.xlsx: xl/workbook.xml has 300 more errors, not listed (the first 200 are)");
}

TEST(Hostile, ManySheetsAndRelationshipsThatDoNotMatch) {
  std::string relationships;
  for (int i = 0; i < 20000; ++i) {
    relationships += "<Relationship Id=\"y" + std::to_string(i) +
                     "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                     "Target=\"worksheets/sheet1.xml\"/>";
  }
  const Reading reading = Read(WithMoreSheets(20000, [](int i) { return "x" + std::to_string(i); }, relationships));
  EXPECT_EQ(reading.Records, 45u);
  ASSERT_EQ(reading.Errors.size(), 201u);
  EXPECT_EQ(reading.Errors[0].Reason, ErrorReason::MissingPart);
  EXPECT_EQ(reading.Errors[200].Message,
            "hostile.xlsx: xl/workbook.xml has 19800 more errors, not listed (the first 200 are)");
}

TEST(Hostile, TheWholeWorkbookHasAnInflateLimit) {
  // The third sheet inflates to about 2 MB; each part alone is under the
  // part limit, all of them together are over the workbook's.
  const std::string bytes = WithSheet("<sheetData>" + Repeat("<row/>", 350000) +
                                      "<row><c><f>1+1</f></c></row></sheetData>");
  ReadOptions options;
  options.MaxPartBytes = 4 << 20;
  options.MaxWorkbookBytes = 2 << 20;
  const Reading reading = Read(bytes, options);
  // The chart sheet after it is past the limit too.
  ASSERT_EQ(reading.Errors.size(), 2u);
  EXPECT_EQ(reading.Errors[0].Reason, ErrorReason::TooLarge);
  EXPECT_EQ(reading.Errors[0].Message,
            "hostile.xlsx: xl/worksheets/sheet3.xml takes the workbook past 2097152 inflated bytes, the limit for all "
            "its parts; reading stopped (a zip bomb?); the formulas after that point are missing");
  EXPECT_EQ(reading.Records, kOtherRecords);
}

TEST(Hostile, CommentsAndInstructionsAreNoOverlongTag) {
  // 40 MB between two rows, past the 32 MB an unfinished tag may hold.
  for (const std::string_view piece : {"<!--c-->", "<?p?>"}) {
    const std::string bytes = WithSheet("<sheetData>" + Repeat(piece, (std::size_t{40} << 20) / piece.size()) +
                                        "<row><c><f>1+1</f></c></row></sheetData>");
    const Reading reading = Read(bytes);
    EXPECT_TRUE(reading.Errors.empty()) << piece << ": " << reading.Errors[0].Message;
    EXPECT_EQ(reading.Records, kOtherRecords + 1) << piece;
  }
}

TEST(Hostile, ARowPastTheLastIsAPartError) {
  const std::string bytes =
      WithSheet("<sheetData><row r=\"1048576\"/><row><c><f>1+1</f></c></row></sheetData>");
  const Reading reading = Read(bytes);
  ASSERT_EQ(reading.Errors.size(), 1u);
  EXPECT_EQ(reading.Errors[0].Reason, ErrorReason::BadReference);
  EXPECT_EQ(reading.Errors[0].Message,
            "hostile.xlsx: xl/worksheets/sheet3.xml has a row past row 1048576, the last a sheet has; the formulas "
            "after that point are missing");
  EXPECT_EQ(reading.Records, kOtherRecords);
}

TEST(Hostile, ElementsNestedWithoutEndAreRefused) {
  // expat holds every open element: millions nested were gigabytes before
  // the part could be found malformed.
  const std::string nested = Repeat("<x>", 1000000);
  std::string fods = ReadFile(Fixture("formulas.fods"));
  fods = ReplaceAll(fods, "</office:spreadsheet>", nested + "</office:spreadsheet>");
  const std::pair<std::string, std::string> cases[] = {
      {WithSheet("<sheetData>" + nested + "</sheetData>"), "hostile.xlsx"},
      {fods, "hostile.fods"},
  };
  for (const auto& [bytes, name] : cases) {
    const Reading reading = Read(bytes, {}, name);
    ASSERT_FALSE(reading.Errors.empty()) << name;
    EXPECT_EQ(reading.Errors.back().Reason, ErrorReason::MalformedXml) << name;
    EXPECT_NE(reading.Errors.back().Message.find("nests elements more than 256 deep, which is refused"), std::string::npos)
        << reading.Errors.back().Message;
    EXPECT_LT(reading.Peak, std::size_t{16} << 20) << name;
  }
}

// ---- .xlsb: formula_stress_test.xlsb with its first sheet's records replaced ----

std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// A BIFF12 record: its type and length in 7-bit groups, then its data.
std::string XlsbRecord(std::uint32_t type, const std::string& data) {
  std::string out;
  for (std::uint64_t n : {std::uint64_t{type}, std::uint64_t{data.size()}}) {
    do {
      out += static_cast<char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
      n >>= 7;
    } while (n > 0);
  }
  return out + data;
}

std::string XlsbRow(std::uint32_t row) { return XlsbRecord(0x0000, Le(row, 4) + std::string(13, '\0')); }

// A formula cell (BrtFmlaNum) in the row before it.
std::string XlsbFormula(std::uint32_t column, const std::string& tokens, const std::string& extra = {}) {
  return XlsbRecord(0x0009, Le(column, 4) + Le(0, 4) + Le(0, 8) + Le(0, 2) + Le(tokens.size(), 4) + tokens +
                                Le(extra.size(), 4) + extra);
}

constexpr std::string_view kXlsbSheet = "Database";

// A workbook of one sheet, "Database", whose part holds these records; the
// workbook part's own records after the sheet's.
std::string WithXlsbSheet(const std::string& records, const std::string& workbookRecords = {}) {
  const std::string relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + relationships + "officeDocument\" Target=\"xl/workbook.bin\"/>"
      "</Relationships>";
  const std::string workbookRels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + relationships + "worksheet\" Target=\"worksheets/sheet1.bin\"/>"
      "</Relationships>";
  const auto wide = [](std::string_view text) {
    std::string out = Le(text.size(), 4);
    for (const char c : text) out += std::string(1, c) + '\0';
    return out;
  };
  const std::string workbook = XlsbRecord(0x009C, Le(0, 4) + Le(1, 4) + wide("rId1") + wide(kXlsbSheet)) + workbookRecords;
  const ftok::support::ZipMember members[] = {
      {"_rels/.rels", rels},
      {"xl/workbook.bin", workbook},
      {"xl/_rels/workbook.bin.rels", workbookRels},
      {"xl/worksheets/sheet1.bin", records},
  };
  return ftok::support::MakeZip(members);
}

Reading ReadXlsb(const std::string& records, const ReadOptions& options = {}) {
  return Read(WithXlsbSheet(records), options, "hostile.xlsb", std::string(kXlsbSheet));
}

const std::string kInt1("\x1E\x01\x00", 3);  // ptgInt 1

TEST(Hostile, BinaryFormulaTextIsBoundedWhileItIsBuilt) {
  // Runs of 255 spaces (ptgAttrSpace), 4 bytes of tokens each, make 255 MB
  // of text before the number they stand before; so do long strings joined.
  const std::string wideString = std::string("\x17") + Le(65535, 2) + std::string(65535 * 2, 'a');
  std::string joined = wideString;
  for (int i = 0; i < 40; ++i) joined += wideString + "\x08";  // ptgConcat
  const std::string cases[] = {Repeat(std::string("\x19\x40\x00\xFF", 4), 1000000) + kInt1, joined};
  const std::size_t others = ReadXlsb({}).Records;
  for (const std::string& tokens : cases) {
    const Reading reading = ReadXlsb(XlsbRow(0) + XlsbFormula(0, tokens));
    EXPECT_EQ(reading.Records, others + 1);
    ASSERT_EQ(reading.Errors.size(), 1u);
    EXPECT_EQ(reading.Errors[0].Reason, ErrorReason::FormulaTooLong);
    EXPECT_EQ(reading.Errors[0].Message,
              "hostile.xlsb: xl/worksheets/sheet1.bin has a formula in the cell A1 that is longer than 1048576 bytes, "
              "which is refused");
    ASSERT_FALSE(reading.Kept.empty());
    EXPECT_EQ(reading.Kept[0].Formula, u"=#N/A");
    EXPECT_LT(reading.Peak, std::size_t{32} << 20);
  }
}

TEST(Hostile, DeepBinaryFormulasAreBuiltWithoutCopyingTheirOperands) {
  // Each level once copied the text inside it: 200,000 levels were 10^10
  // characters copied for a formula of 400 KB.
  constexpr std::size_t kLevels = 200000;
  struct Case {
    std::string Tokens;
    std::u16string Expected;
  };
  const std::u16string one = u"1";
  const Case cases[] = {
      {kInt1 + std::string(kLevels, '\x13'), std::u16string(kLevels, u'-') + one},
      {kInt1 + std::string(kLevels, '\x15'), std::u16string(kLevels, u'(') + one + std::u16string(kLevels, u')')},
      // ABS (function 24) around ABS around ... 1
      {kInt1 + Repeat(std::string("\x41\x18\x00", 3), kLevels / 4),
       [] {
         std::u16string text;
         for (std::size_t i = 0; i < kLevels / 4; ++i) text += u"ABS(";
         return text + u"1" + std::u16string(kLevels / 4, u')');
       }()},
  };
  for (const Case& c : cases) {
    const Reading reading = ReadXlsb(XlsbRow(0) + XlsbFormula(0, c.Tokens));
    EXPECT_TRUE(reading.Errors.empty()) << reading.Errors[0].Message;
    ASSERT_FALSE(reading.Kept.empty());
    EXPECT_TRUE(reading.Kept[0].Formula == u"=" + c.Expected) << reading.Kept[0].Formula.size();
  }
}

TEST(Hostile, ASharedBinaryFormulaIsDecompiledOnceForAllItsCells) {
  // A megabyte of tokens that make no text (volatile marks) before one
  // relative reference, given to 3,000 cells: decompiled for each cell it
  // was 3 * 10^9 tokens.
  const std::string shared = Repeat(std::string("\x19\x01\x00\x00", 4), 250000) +
                             std::string("\x2C") + Le(0, 4) + Le(0xC001, 2);  // ptgRefN: one column right
  std::string records = XlsbRow(0) + XlsbFormula(0, std::string("\x01") + Le(0, 4), Le(0, 4)) +
                        XlsbRecord(0x01AB, Le(0, 4) + Le(2999, 4) + Le(0, 4) + Le(0, 4) + Le(shared.size(), 4) +
                                               shared + Le(0, 4));
  for (std::uint32_t row = 1; row < 3000; ++row) {
    records += XlsbRow(row) + XlsbFormula(0, std::string("\x01") + Le(0, 4), Le(0, 4));
  }
  const Reading reading = ReadXlsb(records);
  EXPECT_TRUE(reading.Errors.empty()) << reading.Errors[0].Message;
  EXPECT_EQ(reading.Records, ReadXlsb({}).Records + 3000);
  ASSERT_EQ(reading.Kept.size(), 4u);
  EXPECT_EQ(reading.Kept[0].Formula, u"=B1");
  EXPECT_EQ(reading.Kept[3].Formula, u"=B4");
}

// A conditional format over `count` ranges (A1 A3 A5 ...) with `rules` rules.
std::string XlsbRules(std::uint32_t count, std::size_t rules) {
  std::string ranges = Le(count, 4);
  for (std::uint32_t i = 0; i < count; ++i) ranges += Le(2 * i, 4) + Le(2 * i, 4) + Le(0, 4) + Le(0, 4);
  const std::string formula = Le(kInt1.size(), 4) + kInt1 + Le(0, 4);
  const std::string rule =
      XlsbRecord(0x01CF, std::string(30, '\0') + Le(formula.size(), 4) + Le(0, 4) + Le(0, 4) + Le(0, 4) + formula);
  return XlsbRecord(0x01CD, Le(rules, 4) + Le(0, 4) + ranges) + Repeat(rule, rules) + XlsbRecord(0x01CE, {});
}

TEST(Hostile, ARangeListRepeatedInEveryRuleCountsInTheQueue) {
  // 9,000 ranges (57 KB of text) and 1,000 rules: each rule's record
  // carries the list, which the queue once did not count (256 records
  // waiting were 15 MB).
  const Reading reading = ReadXlsb(XlsbRules(9000, 1000));
  EXPECT_TRUE(reading.Errors.empty()) << reading.Errors[0].Message;
  EXPECT_EQ(reading.Records, ReadXlsb({}).Records + 1000);
  ASSERT_FALSE(reading.Kept.empty());
  EXPECT_TRUE(reading.Kept[0].Range.starts_with("A1 A3 A5 "));
  EXPECT_LT(reading.Peak, std::size_t{4} << 20);
}

TEST(Hostile, RangeListsRepeatedAcrossRulesAreBoundedInAll) {
  // 57 KB given to each of 1,300 rules: 75 MB of records from 80 KB; the
  // rules within 64 MB are read.
  const Reading reading = ReadXlsb(XlsbRules(9000, 1300));
  ASSERT_EQ(reading.Errors.size(), 1u);
  EXPECT_EQ(reading.Errors[0].Reason, ErrorReason::TooLarge);
  EXPECT_EQ(reading.Errors[0].Message,
            "hostile.xlsb: xl/worksheets/sheet1.bin repeats more than 67108864 bytes of range lists across its "
            "conditional-format rules, which is refused; the rules after that point are not read");
  EXPECT_EQ(reading.Records, ReadXlsb({}).Records + (std::size_t{64} << 20) / 57444);
}

TEST(Hostile, ARangeListLongerThanAnyFileHoldsIsRefused) {
  // 60,000 ranges, 360 KB of text, which each of 1,000 rules would carry.
  const Reading reading = ReadXlsb(XlsbRules(60000, 1000));
  EXPECT_EQ(reading.Records, ReadXlsb({}).Records);
  ASSERT_FALSE(reading.Errors.empty());
  EXPECT_EQ(reading.Errors[0].Message,
            "hostile.xlsb: xl/worksheets/sheet1.bin has a conditional-format record whose ranges are cut short or "
            "out of the sheet");
}

TEST(Hostile, XlsbExternalReferencesAreBounded) {
  // A million self-reference records (BrtSupSelf, three bytes each): each
  // was a link held for the whole reading, 30 million of them 2 GB.
  const std::string bytes = WithXlsbSheet(XlsbRow(0) + XlsbFormula(0, kInt1), Repeat(XlsbRecord(0x0164, {}), 1000000));
  // Large blocks (the list of links) are mapped apart from the heap.
  const auto held = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
  const std::size_t before = held();
  auto reader = WorkbookReader::FromBytes(bytes, "hostile.xlsb");
  EXPECT_LT(held() - std::min(before, held()), std::size_t{24} << 20);
  FormulaRecord record;
  PartError error;
  std::vector<std::string> read;
  for (ReadEvent event; (event = reader->Next(record, error)) != ReadEvent::End;) {
    read.push_back(event == ReadEvent::Error ? error.Message : record.Cell + ": " + ftok::ToUtf8(record.Formula));
  }
  const std::vector<std::string> expected = {
      "hostile.xlsb: xl/workbook.bin holds more than 262144 external references (links, reference entries and "
      "their sheets' names) or 16777216 bytes of their sheets' names, which is refused; the rest are not kept, and "
      "formulas that use them cannot be read",
      "A1: =1",
  };
  EXPECT_EQ(read, expected);
}

TEST(Hostile, XlsbSheetsSayWhetherTheyAreHidden) {
  // BrtBundleSh's first field: 0 visible, 1 hidden, 2 very hidden; another
  // value is no state the format has, and reads as visible.
  const auto wide = [](std::string_view text) {
    std::string out = Le(text.size(), 4);
    for (const char c : text) out += std::string(1, c) + '\0';
    return out;
  };
  std::string more;
  for (const unsigned state : {1u, 2u, 7u}) {
    more += XlsbRecord(0x009C, Le(state, 4) + Le(2 + state, 4) + wide("rIdNone") + wide("S" + std::to_string(state)));
  }
  const std::string bytes = WithXlsbSheet(XlsbRow(0) + XlsbFormula(0, kInt1), more);
  auto reader = WorkbookReader::FromBytes(bytes, "hidden.xlsb");
  std::vector<std::string> states;
  for (const SheetInfo& sheet : reader->Sheets()) {
    states.push_back(sheet.Name + " " + std::string(SheetVisibilityName(sheet.Visibility)));
  }
  EXPECT_EQ(states, (std::vector<std::string>{std::string(kXlsbSheet) + " visible", "S1 hidden", "S2 veryHidden",
                                               "S7 visible"}));
}

TEST(Hostile, XlsbSheetsPastTheLimitAreCountedNotKept) {
  // Two million sheets without parts, 60 MB of records inflated from a
  // small file: each was kept (its name three times, its part, its type),
  // half a gigabyte in all.
  const auto wide = [](std::string_view text) {
    std::string out = Le(text.size(), 4);
    for (const char c : text) out += std::string(1, c) + '\0';
    return out;
  };
  const std::string bytes =
      WithXlsbSheet(XlsbRow(0) + XlsbFormula(0, kInt1),
                    Repeat(XlsbRecord(0x009C, Le(0, 4) + Le(2, 4) + wide("rIdNone") + wide("Nowhere")), 1999999));
  const auto held = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
  const std::size_t before = held();
  auto reader = WorkbookReader::FromBytes(bytes, "hostile.xlsb");
  EXPECT_LT(held() - std::min(before, held()), std::size_t{64} << 20);
  EXPECT_EQ(reader->Sheets().size(), 65536u);
  FormulaRecord record;
  PartError error;
  ASSERT_EQ(reader->Next(record, error), ReadEvent::Error);
  EXPECT_EQ(error.Reason, ErrorReason::TooLarge);
  EXPECT_EQ(error.Message,
            "hostile.xlsb: xl/workbook.bin lists 1934464 sheets past the first 65536, which are refused; they are not "
            "read");
  ASSERT_EQ(reader->Next(record, error), ReadEvent::Record);
  EXPECT_EQ(record.Cell + ": " + ftok::ToUtf8(record.Formula), "A1: =1");
}

// ---- OpenDocument ----

// A single-file OpenDocument spreadsheet: automatic styles, then the body.
std::string Fods(const std::string& body, const std::string& styles = {}) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
         "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:automatic-styles>" +
         styles + "</office:automatic-styles><office:body><office:spreadsheet>" + body +
         "</office:spreadsheet></office:body></office:document>";
}

// A sheet of one formula cell, to show the rest is read.
const std::string kGoodTable =
    "<table:table table:name=\"Good\"><table:table-row><table:table-cell table:formula=\"of:=1+1\"/>"
    "</table:table-row></table:table>";

TEST(Hostile, OpenDocumentRepetitionIsBoundedBySheetsThatCouldExist) {
  // Rows and columns repeated 2^31-1 times: 10^10 copies of a formula cell
  // from a few hundred bytes. Past the sheet's edge none of them can exist.
  const std::string repeated =
      "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"2147483647\">"
      "<table:table-cell table:number-columns-repeated=\"2147483647\" table:formula=\"of:=[.A1]\"/>"
      "</table:table-row></table:table>";
  const Reading reading = Read(Fods(repeated + kGoodTable), {}, "hostile.fods");
  EXPECT_EQ(reading.Records, 1u);
  ASSERT_EQ(reading.Errors.size(), 1u);
  EXPECT_EQ(reading.Errors[0].Message,
            "hostile.fods: at S!A1 has a formula cell repeated past the sheet's last row or column; it is left out");
}

TEST(Hostile, OpenDocumentNamesAndListsPastAnyFileAreRefused) {
  struct Case {
    std::string Bytes, Error;
    std::size_t Records;
  };
  const Case cases[] = {
      // A sheet name of 2 MB, which every record of the sheet would carry.
      {Fods("<table:table table:name=\"" + std::string(2 << 20, 'n') + "\"/>" + kGoodTable),
       "hostile.fods: the document names a sheet longer than 1024 bytes, which is refused; the formulas after that "
       "point are missing",
       0},
      // 100,000 empty sheets, each a sheet in the list.
      {Fods(Repeat("<table:table/>", 100000) + kGoodTable),
       "hostile.fods: the document has more than 65536 sheets, which is refused; the formulas after that point are "
       "missing",
       0},
  };
  for (const Case& c : cases) {
    const Reading reading = Read(c.Bytes, {}, "hostile.fods");
    EXPECT_EQ(reading.Records, c.Records) << c.Error;
    ASSERT_EQ(reading.Errors.size(), 1u) << c.Error;
    EXPECT_EQ(reading.Errors[0].Message, c.Error);
    EXPECT_LT(reading.Peak, std::size_t{64} << 20) << c.Error;
  }
}

TEST(Hostile, OpenDocumentAddressesPastTheSheet) {
  // A reference past the last column or row was kept as it stood (XFE1,
  // A1048577), and a rule's range past it gave rules with no range.
  const std::string table =
      "<table:table table:name=\"S\"><table:table-row><table:table-cell "
      "table:formula=\"of:=[.XFE1]+[$Good.A1048577]\"/></table:table-row><calcext:conditional-formats>"
      "<calcext:conditional-format calcext:target-range-address=\"S.A1:S.XFE5\"><calcext:condition "
      "calcext:value=\"formula-is([.A1]&gt;2)\" calcext:base-cell-address=\"S.A1\"/></calcext:conditional-format>"
      "</calcext:conditional-formats></table:table>";
  const std::string document =
      ReplaceAll(Fods(table + kGoodTable), "<office:document ",
                 "<office:document xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" ");
  const Reading reading = Read(document, {}, "hostile.fods", "S");
  ASSERT_EQ(reading.Kept.size(), 1u);
  EXPECT_EQ(reading.Kept[0].Formula, u"=#REF!+Good!#REF!");
  EXPECT_EQ(reading.Records, 2u);
  ASSERT_EQ(reading.Errors.size(), 1u);
  EXPECT_EQ(reading.Errors[0].Reason, ErrorReason::BadReference);
  EXPECT_EQ(reading.Errors[0].Message,
            "hostile.fods: the document has a conditional format on S whose range list does not read or is past the "
            "sheet's edge: S.A1:S.XFE5; its conditions are not read");
}

TEST(Hostile, ManyStyleConditionsAreHandedOutAsRoomAllows) {
  // 20,000 conditions of one cell style: once compared each with every
  // other (2 * 10^8 comparisons) and queued all at once at the end.
  std::string maps;
  for (int i = 0; i < 20000; ++i) {
    maps += "<style:map style:condition=\"cell-content()=" + std::to_string(i) +
            "\" style:apply-style-name=\"x\" style:base-cell-address=\"Good.A1\"/>";
  }
  const Reading reading = Read(Fods(kGoodTable, "<style:style style:name=\"ce1\">" + maps + "</style:style>"), {},
                               "hostile.fods", "Good");
  EXPECT_TRUE(reading.Errors.empty()) << reading.Errors[0].Message;
  EXPECT_EQ(reading.Records, 1u + 20000u);
  EXPECT_LT(reading.Peak, std::size_t{8} << 20);
}

TEST(Hostile, PrefixesBoundAgainAndAgainCostNoResolving) {
  // 3,000 prefixes on the body, then a cell on each of 100,000 rows that
  // binds one more: each binding once resolved all of them against all.
  std::string prefixes;
  for (int i = 0; i < 3000; ++i) prefixes += " xmlns:p" + std::to_string(i) + "=\"urn:example:" + std::to_string(i) + "\"";
  std::string document = Fods("<table:table table:name=\"S\">" +
                              Repeat("<table:table-row xmlns:q=\"urn:example:q\"><table:table-cell "
                                     "table:formula=\"of:=1\"/></table:table-row>",
                                     100000) +
                              "</table:table>");
  document = ReplaceAll(document, "<office:body>", "<office:body" + prefixes + ">");
  const Reading reading = Read(document, {}, "hostile.fods");
  EXPECT_TRUE(reading.Errors.empty()) << reading.Errors[0].Message;
  EXPECT_EQ(reading.Records, 100000u);
}

// ---- Addresses past the sheet ----

std::string EditedFixture(const std::string& fixture, const std::string& from, const std::string& to) {
  std::string bytes = ReadFile(Fixture(fixture));
  const auto at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << fixture;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

TEST(Hostile, CellsAndRangesPastTheSheetArePartErrors) {
  // A BIFF8 sheet has 256 columns; a FORMULA record at column 301 once
  // came out as "KO1".
  const std::string formulaB1("\x06\x00\x23\x00\x00\x00\x01\x00", 8);  // FORMULA, row 0, column 1
  const std::string xlsPast = EditedFixture("legacy.xls", formulaB1, std::string("\x06\x00\x23\x00\x00\x00\x2C\x01", 8));
  const std::string selfPointer = std::string("\x01") + Le(0, 4);  // ptgExp at A1, the column in the extra data
  const auto xlsbArray = [&](std::uint32_t firstRow, std::uint32_t lastRow, std::uint32_t firstColumn,
                             std::uint32_t lastColumn) {
    const std::string formula = Le(kInt1.size(), 4) + kInt1 + Le(0, 4);
    return WithXlsbSheet(XlsbRow(0) + XlsbFormula(0, selfPointer, Le(0, 4)) +
                         XlsbRecord(0x01AA, Le(firstRow, 4) + Le(lastRow, 4) + Le(firstColumn, 4) + Le(lastColumn, 4) +
                                                std::string(1, '\0') + formula));
  };
  const std::string arrayError =
      "hostile.xlsb: xl/worksheets/sheet1.bin has a shared or array formula (cell A1) whose range is out of order or "
      "past the sheet's edge";
  struct Case {
    std::string Bytes, Name, Error;
    std::size_t Missing;  // records of the unedited file not read
  };
  const Case cases[] = {
      {xlsPast, "hostile.xls",
       "hostile.xls: sheet \"Sheet1\" has a FORMULA record at row 1, column 301, past the sheet's edge (IV65536); it "
       "is not read",
       1},
      {xlsbArray(9, 0, 5, 0), "hostile.xlsb", arrayError, 0},          // F10:A1, backwards
      {xlsbArray(0, 0xFFFFFFFF, 0, 0), "hostile.xlsb", arrayError, 0},  // A1:A4294967296
      {xlsbArray(0, 0, 0, 16384), "hostile.xlsb", arrayError, 0},       // A1:XFE1
  };
  const std::size_t xlsRecords = Read(ReadFile(Fixture("legacy.xls")), {}, "hostile.xls").Records;
  const std::size_t xlsbRecords = ReadXlsb({}).Records;
  for (const Case& c : cases) {
    const Reading reading = Read(c.Bytes, {}, c.Name);
    ASSERT_EQ(reading.Errors.size(), 1u) << c.Error;
    EXPECT_EQ(reading.Errors[0].Message, c.Error);
    EXPECT_EQ(reading.Records, (c.Name.ends_with(".xls") ? xlsRecords : xlsbRecords) - c.Missing) << c.Error;
  }
}

TEST(Hostile, ASharedFormulaStartingPastTheSheetIsAPartError) {
  // K1 heads a shared formula that K2 uses; its pointer is edited to say
  // the group starts at column 301, which once became the group's master.
  const std::string xls = EditedFixture("legacy.xls", std::string("\x01\x00\x00\x0A\x00", 5),
                                        std::string("\x01\x00\x00\x2C\x01", 5));
  const Reading reading = Read(xls, {}, "hostile.xls");
  ASSERT_FALSE(reading.Errors.empty());
  EXPECT_EQ(reading.Errors[0].Message,
            "hostile.xls: sheet \"Shared\" has a formula cell (K1) whose shared or array formula starts past the "
            "sheet's edge; it is not read");
  EXPECT_EQ(reading.Records, Read(ReadFile(Fixture("legacy.xls")), {}, "hostile.xls").Records - 2);  // K1 and K2
}

TEST(Hostile, ADamagedDirectoryEntryIsSaidToBeDamagedAndLibgsfStaysQuiet) {
  // The workbook stream's entry says it is larger than the whole file.
  const std::string name("W\0o\0r\0k\0b\0o\0o\0k\0", 16);
  std::string bytes = ReadFile(Fixture("legacy.xls"));
  const auto entry = bytes.find(name);
  ASSERT_NE(entry, std::string::npos);
  bytes.replace(entry + 120, 4, Le(0x7FFFFFFF, 4));
  testing::internal::CaptureStderr();
  std::string error;
  try {
    WorkbookReader::FromBytes(bytes, "hostile.xls");
  } catch (const WorkbookError& e) {
    error = std::string(ReasonName(e.Reason())) + ": " + e.what();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(error.starts_with("damagedRecord: hostile.xls: damaged OLE compound file (the container of .xls files): "
                                "its directory is damaged ("))
      << error;
}

}  // namespace
