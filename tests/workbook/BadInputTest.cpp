// Bad inputs: each gets a clear error naming the file and the part, never a
// crash and never a partial result passed off as complete.

#include <malloc.h>

#include <iostream>

#include <gtest/gtest.h>

#include <ftok/Workbook.h>

#include "FixtureErrors.h"
#include "TestZip.h"

namespace {

using namespace ftok::workbook;
using namespace ftok::workbook::test;

using ftok::support::kFixtureFormulas;

std::string OpenError(const std::string& path) {
  try {
    WorkbookReader reader(path);
  } catch (const WorkbookError& e) {
    return e.what() + (" [" + std::string(ReasonName(e.Reason())) + "]");
  }
  return "no error";
}

TEST(BadInput, FilesThatAreNoWorkbookAreRefused) {
  for (const auto& [file, message, reason] : ftok::support::kUnreadableFixtures) {
    const std::string fixture(file);
    const std::string error = OpenError(Fixture(fixture));
    EXPECT_TRUE(error.starts_with(Fixture(fixture) + ": ")) << error;
    EXPECT_NE(error.find(message), std::string::npos) << fixture << ": " << error;
    EXPECT_TRUE(error.ends_with(" [" + std::string(reason) + "]")) << fixture << ": " << error;
  }
  EXPECT_THROW(WorkbookReader::FromBytes("", "empty.xlsx"), WorkbookError);
}

// Web pages and text saved under a spreadsheet's name are common: the
// message says what the file seems to be.
TEST(BadInput, WhatAFileThatIsNoWorkbookSeemsToBe) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xEF\xBB\xBF<!DOCTYPE html><html><body><table><tr><td>1</td></tr></table>", "it seems to be an HTML page"},
      {"<table border=1><tr><td>=SUM(A1:A2)</td></tr></table>", "it seems to be an HTML page"},
      {"<?xml version=\"1.0\"?><note/>", "it seems to be an XML file of another kind"},
      {"Name;Value\r\nTotal;=SUM(B1:B9)\r\n", "it seems to be a text file"},
      {std::string_view("\x01\x02\x00\x03", 4), "not a zip archive, an OLE compound file or OpenDocument XML"},
  };
  for (const auto& [bytes, seems] : cases) {
    try {
      WorkbookReader::FromBytes(bytes, "book.xls");
      ADD_FAILURE() << "read: " << seems;
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.Reason(), ErrorReason::NotWorkbook);
      EXPECT_TRUE(std::string_view(e.what()).starts_with("book.xls: not a workbook: " + std::string(seems))) << e.what();
    }
  }
}

TEST(BadInput, ABadPartIsReportedAndTheRestIsRead) {
  for (const auto& c : ftok::support::kBrokenPartFixtures) {
    const std::string fixture(c.File);
    WorkbookReader reader(Fixture(fixture));
    FormulaRecord record;
    std::size_t records = 0, before = 0;
    while (reader.Next(record)) {
      if (reader.Errors().empty()) before = records + 1;
      ++records;
    }
    EXPECT_EQ(records, c.Records) << fixture;
    EXPECT_EQ(before, c.Before) << fixture;
    ASSERT_EQ(reader.Errors().size(), 1u) << fixture;
    EXPECT_EQ(reader.Errors()[0].Part, c.Part);
    EXPECT_EQ(ReasonName(reader.Errors()[0].Reason), c.Reason) << fixture;
    EXPECT_EQ(reader.Errors()[0].Message, Fixture(fixture) + ": " + std::string(c.Message));
  }
}

// A real-looking sheet: a column of numbers, a shared formula down the next
// one, an ordinary formula in the third.
std::string GeneratedSheet(int rows) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    xml += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\">";
    xml += r == 1 ? "<f t=\"shared\" ref=\"B1:B" + std::to_string(rows) + "\" si=\"0\">A1*2+$A$1</f>"
                  : "<f t=\"shared\" si=\"0\"/>";
    xml += "<v>0</v></c><c r=\"C" + n + "\"><f>SUM($A$1:A" + n + ")</f><v>0</v></c></row>";
  }
  return xml + "</sheetData></worksheet>";
}

std::string WithSheet(const std::string& sheet) {
  return EditZip(Fixture("formulas.xlsx"), [&](const std::string& name, std::string data) {
    return name == "xl/worksheets/sheet3.xml" ? sheet : data;
  });
}

// Rows as repetitive as real sheets get: writers may leave out the r
// attributes, and a shared formula's dependents are all alike.
std::string RepetitiveSheet(int rows) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\"><c r=\"A1\"><f "
      "t=\"shared\" ref=\"A1:A" + std::to_string(rows) + "\" si=\"0\">B1*2</f><v>0</v></c></row>";
  for (int r = 2; r <= rows; ++r) xml += "<row><c><f t=\"shared\" si=\"0\"/><v>0</v></c></row>";
  return xml + "</sheetData></worksheet>";
}

TEST(BadInput, APartPastTheSizeLimitIsStopped) {
  // About 8 MB of sheet that deflates to a few hundredth of that: a ratio is
  // no proof of a bomb, so the default limit reads it all.
  const std::string bytes = WithSheet(RepetitiveSheet(150000));
  ASSERT_LT(bytes.size(), 100u * 1024);
  ReadOptions small;
  small.MaxPartBytes = 1 << 20;
  for (const ReadOptions& options : {small, ReadOptions{}}) {
    auto reader = WorkbookReader::FromBytes(bytes, "bomb.xlsx", options);
    FormulaRecord record;
    std::size_t records = 0;
    while (reader->Next(record)) ++records;
    if (options.MaxPartBytes == small.MaxPartBytes) {
      EXPECT_LT(records, 30000u);
      ASSERT_EQ(reader->Errors().size(), 1u);
      EXPECT_EQ(reader->Errors()[0].Message,
                "bomb.xlsx: xl/worksheets/sheet3.xml inflates to more than 1048576 bytes, the limit for one part; "
                "reading stopped (a zip bomb?); the formulas after that point are missing");
    } else {
      EXPECT_EQ(records, kFixtureFormulas - 24 + 150000u);  // the Shared sheet replaced
      EXPECT_TRUE(reader->Errors().empty());
    }
  }
}

TEST(BadInput, AFormulaPastTheTextLimitIsRefused) {
  ReadOptions options;
  options.MaxFormulaBytes = 24;
  const std::string bytes = ReadFile(Fixture("formulas.xlsx"));  // lent to the reader
  auto reader = WorkbookReader::FromBytes(bytes, "long.xlsx", options);
  FormulaRecord record;
  while (reader->Next(record)) {
  }
  ASSERT_FALSE(reader->Errors().empty());
  EXPECT_EQ(reader->Errors()[0].Message,
            "long.xlsx: xl/worksheets/sheet1.xml holds a formula longer than 24 bytes, which is refused; the "
            "formulas after that point are missing");
}

// The heap in use now, as the allocator counts it.
std::size_t HeapInUse() { return mallinfo2().uordblks; }

// The most heap the reader holds at once beyond what it held when opened,
// sampled as the records come.
std::size_t ReadingPeak(const std::string& bytes, std::size_t& records) {
  auto reader = WorkbookReader::FromBytes(bytes, "large.xlsx");
  const std::size_t base = HeapInUse();
  std::size_t peak = 0;
  FormulaRecord record;
  records = 0;
  while (reader->Next(record)) {
    if (++records % 64 == 0) peak = std::max(peak, HeapInUse() - std::min(base, HeapInUse()));
  }
  EXPECT_TRUE(reader->Errors().empty());
  return peak;
}

TEST(Memory, StaysFlatAsTheSheetGrowsTenfold) {
  std::size_t smallRecords = 0, largeRecords = 0;
  const std::size_t small = ReadingPeak(WithSheet(GeneratedSheet(20000)), smallRecords);
  const std::size_t large = ReadingPeak(WithSheet(GeneratedSheet(200000)), largeRecords);
  std::cout << "reader's heap high-water mark: " << smallRecords << " records " << small << " bytes, "
            << largeRecords << " records " << large << " bytes\n";
  EXPECT_GT(largeRecords, 9 * smallRecords);
  EXPECT_LT(large, small + small / 2 + 64 * 1024);
}

}  // namespace
