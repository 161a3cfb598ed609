// Constant cells (ReadOptions::Constants): where they are and what they hold,
// the same in every format, and a record stream that does not change when
// they are asked for.

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "TestZip.h"

namespace {

using namespace ftok::workbook;
using namespace ftok::workbook::test;

std::string Column(std::uint32_t column) {
  std::string name;
  for (; column > 0; column = (column - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
  return name;
}

struct Read {
  std::map<std::string, std::string> Constants;  // "Sheet!B2" -> "number"
  std::vector<std::string> Records;               // "Sheet!B2 =A1" in order, errors too
};

Read ReadAll(const std::string& file, bool constants) {
  ReadOptions options;
  options.Constants = constants;
  WorkbookReader reader(file, options);
  Read read;
  FormulaRecord record;
  PartError error;
  ConstantBlock block;
  for (ReadEvent event; (event = reader.Next(record, error, block)) != ReadEvent::End;) {
    if (event == ReadEvent::Constants) {
      EXPECT_TRUE(constants);
      for (const ConstantCell& c : block.Cells) {
        const std::string where = block.Sheet + "!" + Column(c.Column) + std::to_string(c.Row);
        EXPECT_TRUE(read.Constants.emplace(where, ValueTypeName(c.Type)).second) << where << " twice";
      }
    } else if (event == ReadEvent::Record) {
      read.Records.push_back(record.Sheet + "!" + record.Cell + record.Range + " " + ftok::ToUtf8(record.Formula));
    } else {
      read.Records.push_back("error " + error.Message);
    }
  }
  return read;
}

// The constants of constants.xlsx's sheet (make_fixtures.py, CONSTANTS).
std::map<std::string, std::string> Expected() {
  std::map<std::string, std::string> expected;
  for (const char* text : {"A1", "B1", "C1", "B6"}) expected[std::string("Values!") + text] = "text";
  for (const char* number : {"A2", "B2", "A3", "B3", "A4", "A6"}) expected[std::string("Values!") + number] = "number";
  for (const char* boolean : {"D2", "D3"}) expected[std::string("Values!") + boolean] = "boolean";
  for (const char* error : {"E2", "E3"}) expected[std::string("Values!") + error] = "error";
  for (const char column : {'A', 'B', 'C'}) {
    for (const int row : {8, 9, 10}) expected["Values!" + std::string(1, column) + std::to_string(row)] = "number";
  }
  return expected;
}

TEST(Constants, EachFormatGivesThePlacesAndTypesOfTheValuesTypedIn) {
  struct Case {
    const char* File;
    std::vector<std::string> Differ;  // cells whose type the writer changed, and why
  };
  const Case cases[] = {
      {"constants.xlsx", {}},
      // LibreOffice keeps booleans and errors typed in as formulas (=TRUE(),
      // =#N/A): D2:E3 are formula cells there.
      {"constants.xls", {"Values!D2", "Values!D3", "Values!E2", "Values!E3"}},  // RK, NUMBER, LABELSST
      {"constants-biff5.xls", {}},  // Gnumeric: BIFF5's LABEL, BOOLERR
      {"constants.ods", {"Values!D2", "Values!D3", "Values!E2", "Values!E3"}},  // a cell repeated over columns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const Read read = ReadAll(Fixture(c.File), true);
    auto expected = Expected();
    for (const auto& cell : c.Differ) expected.erase(cell);
    auto got = read.Constants;
    for (const auto& cell : c.Differ) got.erase(cell);
    EXPECT_EQ(got, expected);
  }
}

TEST(Constants, OffOrPassedOverTheRecordsAreTheSame) {
  for (const char* file : {"constants.xlsx", "constants.xls", "constants.ods", "formula_stress_test.xlsb",
                           "formulas.ods", "shared.xlsx"}) {
    SCOPED_TRACE(file);
    const std::string path = Workbook(file);
    if (path.empty()) continue;  // a public workbook, absent
    const Read off = ReadAll(path, false);
    EXPECT_TRUE(off.Constants.empty());
    EXPECT_EQ(ReadAll(path, true).Records, off.Records);
    // The two-argument Next passes over the blocks.
    ReadOptions options;
    options.Constants = true;
    WorkbookReader reader(path, options);
    FormulaRecord record;
    PartError error;
    std::size_t records = 0;
    for (ReadEvent event; (event = reader.Next(record, error)) != ReadEvent::End;) {
      ASSERT_NE(event, ReadEvent::Constants);
      ++records;
    }
    EXPECT_EQ(records, off.Records.size());
  }
}

// The spreadsheet saved one workbook as .xlsx, .xlsb and .xls: the same
// constant cells in each.
TEST(Constants, TheSpreadsheetsOwnBinaryFormatsAgreeWithItsXml) {
  if (Workbook("formula_stress_test.xlsx").empty()) GTEST_SKIP() << kNoSharedWorkbooks;
  const auto xlsx = ReadAll(Workbook("formula_stress_test.xlsx"), true).Constants;
  EXPECT_GT(xlsx.size(), 50u);
  for (const char* file : {"formula_stress_test.xlsb", "formula_stress_test.xls", "formula_stress_test.ods"}) {
    SCOPED_TRACE(file);
    const auto other = ReadAll(Workbook(file), true).Constants;
    for (const auto& [cell, type] : xlsx) {
      EXPECT_EQ(other.contains(cell) ? other.at(cell) : "none", type) << cell;
    }
    for (const auto& [cell, type] : other) EXPECT_TRUE(xlsx.contains(cell)) << cell << " " << type;
  }
}

}  // namespace

TEST(Constants, NumbersAndBooleansComeWithTheirValues) {
  // constants.xlsx's numbers, the same in every format; the date in A6 is a
  // number but in OpenDocument, which keeps it as a date; booleans where the
  // format keeps them typed in; text and errors without a value.
  const std::map<std::string, double> numbers = {{"A2", 3},   {"B2", 1.5}, {"A3", 4},   {"B3", 2.5},
                                                 {"A4", 5},   {"A8", 7},   {"C10", 7}, {"A6", 45352}};
  for (const char* file : {"constants.xlsx", "constants.xls", "constants-biff5.xls", "constants.ods"}) {
    SCOPED_TRACE(file);
    ReadOptions options;
    options.Constants = true;
    WorkbookReader reader(Fixture(file), options);
    std::map<std::string, double> values;
    std::map<std::string, ValueType> types;
    FormulaRecord record;
    PartError error;
    ConstantBlock block;
    for (ReadEvent event; (event = reader.Next(record, error, block)) != ReadEvent::End;) {
      if (event != ReadEvent::Constants) continue;
      for (const ConstantCell& c : block.Cells) {
        const std::string where = Column(c.Column) + std::to_string(c.Row);
        values[where] = c.Value;
        types[where] = c.Type;
      }
    }
    const bool ods = std::string(file).ends_with(".ods");
    for (const auto& [cell, value] : numbers) {
      if (ods && cell == "A6") {
        EXPECT_TRUE(std::isnan(values.at(cell)));
      } else {
        EXPECT_EQ(values.at(cell), value) << cell;
      }
    }
    for (const auto& [cell, type] : types) {
      if (type == ValueType::Text || type == ValueType::Error) {
        EXPECT_TRUE(std::isnan(values[cell])) << cell;
      }
      if (type == ValueType::Boolean) {
        EXPECT_EQ(values[cell], cell == "D2" ? 1.0 : 0.0) << cell;
      }
    }
  }
}

// The spreadsheet's own .xlsb and .xls of one workbook give the values its
// .xlsx gives (RK numbers, doubles, booleans), cell by cell.
TEST(Constants, TheSpreadsheetsOwnBinaryFormatsGiveTheValuesOfItsXml) {
  if (Workbook("formula_stress_test.xlsx").empty()) GTEST_SKIP() << kNoSharedWorkbooks;
  const auto values = [](const std::string& path) {
    ReadOptions options;
    options.Constants = true;
    WorkbookReader reader(path, options);
    std::map<std::string, double> out;
    FormulaRecord record;
    PartError error;
    ConstantBlock block;
    for (ReadEvent event; (event = reader.Next(record, error, block)) != ReadEvent::End;) {
      if (event != ReadEvent::Constants) continue;
      for (const ConstantCell& c : block.Cells) {
        if (!std::isnan(c.Value)) out[block.Sheet + "!" + Column(c.Column) + std::to_string(c.Row)] = c.Value;
      }
    }
    return out;
  };
  const auto xlsx = values(Workbook("formula_stress_test.xlsx"));
  EXPECT_GT(xlsx.size(), 500u);
  for (const char* file : {"formula_stress_test.xlsb", "formula_stress_test.xls"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(values(Workbook(file)), xlsx);
  }
}
