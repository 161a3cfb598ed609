// Bare BIFF streams, built record by record at test time: the worksheets
// and workbooks of Excel 2, 3 and 4 (no writer on the machine makes them),
// BIFF5 and BIFF8 workbook streams without a compound file, and through
// them the code pages of BIFF5 strings and names of one sheet used on
// another. Each formula is decoded by hand from its tokens.

#include <gtest/gtest.h>

#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "HexBytes.h"

namespace {

using namespace ftok::workbook;

std::string bytes(std::string_view hex) { return ftok::test::HexBytes(hex); }
std::string u16(unsigned value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)}; }
std::string u32(unsigned value) { return u16(value & 0xFFFF) + u16(value >> 16); }
std::string zeros(std::size_t n) { return std::string(n, '\0'); }
// A byte string with a one-byte count.
std::string text(std::string_view s) { return static_cast<char>(s.size()) + std::string(s); }
std::string rec(unsigned id, const std::string& data) { return u16(id) + u16(static_cast<unsigned>(data.size())) + data; }
const std::string kEof = rec(0x000A, "");

// FORMULA records: BIFF2 (three bytes of attributes, one-byte flags and
// size), BIFF3 and BIFF4 (their own record numbers), BIFF5 and after (four
// unused bytes before the size). Extra data follows the tokens.
std::string formula2(unsigned row, unsigned column, const std::string& tokens, const std::string& extra = "") {
  return rec(0x0006, u16(row) + u16(column) + zeros(3 + 8 + 1) + static_cast<char>(tokens.size()) + tokens + extra);
}
std::string formula34(unsigned id, unsigned row, unsigned column, const std::string& tokens) {
  return rec(id, u16(row) + u16(column) + zeros(2 + 8 + 2) + u16(static_cast<unsigned>(tokens.size())) + tokens);
}
std::string formula(unsigned row, unsigned column, const std::string& tokens) {
  return rec(0x0006, u16(row) + u16(column) + zeros(2 + 8 + 2 + 4) + u16(static_cast<unsigned>(tokens.size())) + tokens);
}

struct Read {
  std::vector<std::string> Records, Errors;
};

Read ReadBytes(const std::string& data, const std::string& name) {
  Read read;
  auto reader = WorkbookReader::FromBytes(data, name);
  FormulaRecord r;
  while (reader->Next(r)) {
    std::string where = r.Kind == FormulaKind::Name ? "name " + (r.Sheet.empty() ? "" : r.Sheet + "!") + r.Name
                                                     : r.Sheet + "!" + r.Cell;
    if (r.Kind == FormulaKind::Array) where += " array " + r.Range;
    read.Records.push_back(where + ": " + ftok::ToUtf8(r.Formula));
  }
  for (const auto& e : reader->Errors()) read.Errors.push_back(e.Message);
  return read;
}

// A BIFF4 workbook: its globals list the sheets by their offsets.
std::string Biff4Workbook(const std::vector<std::pair<std::string, std::string>>& sheets) {
  std::string globals = rec(0x0409, bytes("00 04 00 01 00 00"));
  std::size_t size = globals.size() + kEof.size();
  for (const auto& [name, body] : sheets) size += 4 + 6 + 1 + name.size();
  std::string list, streams;
  for (const auto& [name, body] : sheets) {
    list += rec(0x008F, u32(static_cast<unsigned>(size + streams.size())) + zeros(2) + text(name));
    streams += rec(0x0409, bytes("00 04 10 00 00 00")) + body + kEof;
  }
  return globals + list + kEof + streams;
}

TEST(BiffStream, ReadsTheSheetsOfExcel2To4) {
  struct Case {
    std::string Name, Bytes;
    std::vector<std::string> Records, Errors;
  };
  const Case cases[] = {
      // Excel 2: a worksheet named after its file; one-byte function
      // numbers, attribute data and formula sizes; an array of two
      // columns counted as they are, after six unused bytes.
      {"old.xls",
       rec(0x0009, bytes("02 00 10 00")) + rec(0x0018, bytes("00 00 04 03") + "Rate" + bytes("1E 05 00 03")) +
           formula2(0, 1, bytes("25 00 C0 02 C0 00 00 42 01 04")) +
           formula2(1, 1,
                    bytes("24 00 C0 00 1E 00 00 0D 19 02 0B 24 01 C0 00 1E 01 00 21 1B 19 08 07 17 02 6E 6F 19 08 03 "
                          "42 03 01")) +
           formula2(2, 1, bytes("23 01 00 00 00 00 00 00 1E 02 00 05")) +
           formula2(3, 1, bytes("40 00 00 00 00 00 00 42 01 04"),
                    bytes("02 01 00 01 00 00 00 00 00 00 F0 3F 01 00 00 00 00 00 00 00 40")) +
           kEof,
       {"name Rate: =5", "old!B1: =SUM(A1:A3)", "old!B2: =IF(A1>0,ROUND(A2,1),\"no\")", "old!B3: =Rate*2",
        "old!B4: =SUM({1,2})"},
       {}},
      // Excel 3: two-byte attribute data and sizes, one-byte function
      // numbers; an array formula's ARRAY record without BIFF5's unused bytes.
      {"C:\\sheets\\THREE.XLS",
       rec(0x0209, bytes("00 03 10 00 00 00")) +
           formula34(0x0206, 0, 1, bytes("24 00 C0 00 19 10 00 00 1E 04 00 13 21 1A 03")) +
           formula34(0x0206, 0, 2, bytes("01 00 00 02 00")) +
           rec(0x0221, bytes("00 00 01 00 02 02 00 00 08 00 24 00 C0 00 1E 02 00 05")) + kEof,
       {"THREE!B1: =SUM(A1)+SIGN(-4)", "THREE!C1 array C1:C2: =A1*2"},
       {}},
      // Excel 4: two-byte function numbers; no 3D references yet.
      {"four.xls",
       rec(0x0409, bytes("00 04 10 00 00 00")) +
           formula34(0x0406, 0, 1, bytes("1E 01 00 1E 02 00 42 02 04 00 1E 04 00 21 1A 00 03")) +
           formula34(0x0406, 1, 1, bytes("3A FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")) + kEof,
       {"four!B1: =SUM(1,2)+SIGN(4)", "four!B2: =#N/A"},
       {"four.xls: sheet \"four\" has a formula in the cell B2 that holds the token 0x3A, which files of this version "
        "do not have, at byte 0"}},
      // An Excel 4 workbook: sheets found through their offsets.
      {"book.xlw",
       Biff4Workbook({{"First", formula34(0x0406, 0, 0, bytes("1E 07 00"))},
                      {"Second", formula34(0x0406, 2, 1, bytes("24 00 C0 00 1E 02 00 05"))}}),
       {"First!A1: =7", "Second!B3: =A1*2"},
       {}},
  };
  for (const Case& c : cases) {
    const Read read = ReadBytes(c.Bytes, c.Name);
    EXPECT_EQ(read.Records, c.Records) << c.Name;
    EXPECT_EQ(read.Errors, c.Errors) << c.Name;
  }
}

TEST(BiffStream, GivesTheConstantCellsOfExcel2To4) {
  // Excel 2's own records (three bytes of attributes) and the ones Excel 3
  // and 4 share with later versions (a two-byte format); a boolean and an
  // error told apart by the byte after the value.
  const auto at = [](unsigned row, unsigned column) { return u16(row) + u16(column); };
  const std::string biff2 = rec(0x0009, bytes("02 00 10 00")) + rec(0x0002, at(0, 0) + zeros(3) + u16(7)) +
                            rec(0x0003, at(1, 0) + zeros(3 + 8)) + rec(0x0004, at(2, 0) + zeros(3) + text("ab")) +
                            rec(0x0005, at(3, 0) + zeros(3) + bytes("01 00")) +
                            rec(0x0005, at(4, 0) + zeros(3) + bytes("07 01")) + formula2(5, 0, bytes("1E 01 00")) + kEof;
  const std::string biff3 = rec(0x0209, bytes("00 03 10 00 00 00")) + rec(0x0203, at(0, 1) + zeros(2 + 8)) +
                            rec(0x027E, at(1, 1) + zeros(2 + 4)) + rec(0x0204, at(2, 1) + zeros(2) + u16(1) + "x") +
                            rec(0x0205, at(3, 1) + zeros(2) + bytes("00 00")) +
                            rec(0x0205, at(4, 1) + zeros(2) + bytes("2A 01")) + kEof;
  // The numbers of Excel 2's records mean nothing to Excel 3.
  const std::string biff3Not2 = rec(0x0209, bytes("00 03 10 00 00 00")) + rec(0x0003, at(0, 0) + zeros(3 + 8)) + kEof;
  struct Case {
    std::string Name, Bytes;
    std::vector<std::string> Constants;
  };
  const Case cases[] = {
      {"two.xls", biff2, {"two!A1 number", "two!A2 number", "two!A3 text", "two!A4 boolean", "two!A5 error"}},
      {"three.xls", biff3, {"three!B1 number", "three!B2 number", "three!B3 text", "three!B4 boolean", "three!B5 error"}},
      {"other.xls", biff3Not2, {}},
  };
  for (const Case& c : cases) {
    ReadOptions options;
    options.Constants = true;
    auto reader = WorkbookReader::FromBytes(c.Bytes, c.Name, options);
    std::vector<std::string> got;
    FormulaRecord record;
    PartError error;
    ConstantBlock block;
    for (ReadEvent event; (event = reader->Next(record, error, block)) != ReadEvent::End;) {
      if (event != ReadEvent::Constants) continue;
      for (const ConstantCell& k : block.Cells) {
        got.push_back(block.Sheet + "!" + std::string(1, static_cast<char>('A' + k.Column - 1)) + std::to_string(k.Row) +
                      " " + std::string(ValueTypeName(k.Type)));
      }
    }
    EXPECT_EQ(got, c.Constants) << c.Name;
    EXPECT_TRUE(reader->Errors().empty()) << c.Name;
  }
}

// A BIFF5 workbook stream in a code page: every byte string of the file (a
// sheet's name, a defined name, an add-in function's name, string
// constants of no, one and 255 bytes) read through it.
std::string Biff5Workbook(unsigned codePage, const std::string& word) {
  const std::string globalsHead = rec(0x0809, bytes("00 05 05 00 00 00 00 00")) + rec(0x0042, u16(codePage));
  const std::string rest = rec(0x0017, bytes("01 3A")) + rec(0x0023, zeros(6) + text("F" + word)) +
                           rec(0x0018, bytes("00 00 00") + static_cast<char>(word.size() + 1) + bytes("03 00 00 00 00 00 00 00 00 00") +
                                           "N" + word + bytes("1E 01 00")) +
                           kEof;
  const std::string sheetRecord = rec(0x0085, u32(0) + zeros(2) + text(word));
  const std::size_t offset = globalsHead.size() + sheetRecord.size() + rest.size();
  const std::string longText = std::string(255 - word.size(), 'x') + word;
  const std::string sheet =
      rec(0x0809, bytes("00 05 10 00 00 00 00 00")) + formula(0, 0, bytes("17 00")) + formula(1, 0, bytes("17 01 61")) +
      formula(2, 0, bytes("17") + text(longText)) +
      formula(3, 0, bytes("39 01 00") + zeros(8) + bytes("01 00") + zeros(12) + bytes("24 01 C0 01 42 02 FF 00")) +
      formula(4, 0, bytes("23 01 00") + zeros(12)) +
      formula(5, 0, bytes("3A FF FF") + zeros(8) + bytes("00 00 00 00 00 C0 00")) + kEof;
  return globalsHead + rec(0x0085, u32(static_cast<unsigned>(offset)) + zeros(2) + text(word)) + rest + sheet;
}

TEST(BiffStream, ReadsByteStringsInTheFilesCodePage) {
  struct Case {
    unsigned CodePage;
    std::string Word;  // in the code page
    std::string Text;  // in UTF-8
  };
  const Case cases[] = {
      {1252, "Caf\xE9", "Café"},
      // The Vietnamese converter holds a character back in case a
      // combining mark follows (0xF2: a dot below).
      {1258, "Implied", "Implied"},
      {1258, "Vi\xEA\xF2t", "Vi\xE1\xBB\x87t"},
      {932, "\x93\xFA\x96\x7B", "日本"},
  };
  for (const Case& c : cases) {
    const Read read = ReadBytes(Biff5Workbook(c.CodePage, c.Word), "book.xls");
    const std::string sheet = c.Text + "!";
    const std::vector<std::string> expected = {
        "name N" + c.Text + ": =1",
        sheet + "A1: =\"\"",
        sheet + "A2: =\"a\"",
        sheet + "A3: =\"" + std::string(255 - c.Word.size(), 'x') + c.Text + "\"",
        sheet + "A4: =F" + c.Text + "(B2)",
        sheet + "A5: =N" + c.Text,
        sheet + "A6: =" + c.Text + "!A1",
    };
    EXPECT_EQ(read.Records, expected) << c.CodePage << " " << c.Text;
    EXPECT_EQ(read.Errors, std::vector<std::string>{}) << c.CodePage;
  }
}

// A BIFF8 workbook stream: two sheets, a workbook name and two names of the
// sheet "Defines" (one of them named as the workbook's), used from both
// sheets and from a name.
TEST(BiffStream, ShowsANameOfAnotherSheetWithItsSheet) {
  const auto unicode = [](std::string_view s) { return static_cast<char>(s.size()) + std::string(1, '\0') + std::string(s); };
  const auto name = [](const std::string& n, unsigned sheet, const std::string& tokens) {
    return rec(0x0018, bytes("00 00 00") + static_cast<char>(n.size()) + u16(static_cast<unsigned>(tokens.size())) +
                           u16(0) + u16(sheet) + zeros(4) + std::string(1, '\0') + n + tokens);
  };
  const std::string head = rec(0x0809, bytes("00 06 05 00") + zeros(12));
  const std::string names = name("SHEETjs", 0, bytes("1E 01 00")) + name("SHEETjs", 1, bytes("1E 02 00")) +
                            name("NR_To_A1", 1, bytes("23 02 00 00 00")) + name("Twice", 2, bytes("23 03 00 00 00")) + kEof;
  const std::string sheetRecords = rec(0x0085, u32(0) + zeros(2) + unicode("Defines")) +
                                   rec(0x0085, u32(0) + zeros(2) + unicode("Uses"));
  const std::string defines = rec(0x0809, bytes("00 06 10 00") + zeros(12)) + formula(0, 0, bytes("23 03 00 00 00")) + kEof;
  const std::string uses = rec(0x0809, bytes("00 06 10 00") + zeros(12)) + formula(0, 0, bytes("23 03 00 00 00")) +
                           formula(1, 0, bytes("23 01 00 00 00 23 02 00 00 00 04")) + kEof;
  const std::size_t first = head.size() + sheetRecords.size() + names.size();
  const std::string workbook = head + rec(0x0085, u32(static_cast<unsigned>(first)) + zeros(2) + unicode("Defines")) +
                               rec(0x0085, u32(static_cast<unsigned>(first + defines.size())) + zeros(2) + unicode("Uses")) +
                               names + defines + uses;
  const Read read = ReadBytes(workbook, "names.xls");
  const std::vector<std::string> expected = {
      "name SHEETjs: =1",
      "name Defines!SHEETjs: =2",
      "name Defines!NR_To_A1: =SHEETjs",
      "name Uses!Twice: =Defines!NR_To_A1",
      "Defines!A1: =NR_To_A1",
      "Uses!A1: =Defines!NR_To_A1",
      "Uses!A2: =SHEETjs-Defines!SHEETjs",
  };
  EXPECT_EQ(read.Records, expected);
  EXPECT_EQ(read.Errors, std::vector<std::string>{});
}

// ---- Hostile BIFF8 streams ----

std::string unicode(std::string_view s) { return static_cast<char>(s.size()) + std::string(1, '\0') + std::string(s); }
const std::string kBof8Globals = rec(0x0809, bytes("00 06 05 00") + zeros(12));
const std::string kBof8Sheet = rec(0x0809, bytes("00 06 10 00") + zeros(12));
// A FORMULA record with its flags (0x0008: part of a shared formula).
std::string formula(unsigned row, unsigned column, unsigned flags, const std::string& tokens) {
  return rec(0x0006, u16(row) + u16(column) + zeros(2 + 8) + u16(flags) + zeros(4) +
                         u16(static_cast<unsigned>(tokens.size())) + tokens);
}
// ptgExp: the cell of the shared or array formula this cell is part of.
std::string pointer(unsigned row, unsigned column) { return bytes("01") + u16(row) + u16(column); }
// A SHRFMLA record over rows first..last of one column.
std::string sharedFormula(unsigned first, unsigned last, unsigned column, const std::string& tokens) {
  return rec(0x04BC, u16(first) + u16(last) + static_cast<char>(column) + static_cast<char>(column) + zeros(2) +
                         u16(static_cast<unsigned>(tokens.size())) + tokens);
}

// A BIFF8 workbook stream of these sheets, each body between its BOF and EOF.
std::string Biff8Workbook(const std::vector<std::pair<std::string, std::string>>& sheets) {
  std::size_t offset = kBof8Globals.size() + kEof.size();
  for (const auto& [name, body] : sheets) offset += 4 + 6 + 2 + name.size();
  std::string list, streams;
  for (const auto& [name, body] : sheets) {
    list += rec(0x0085, u32(static_cast<unsigned>(offset + streams.size())) + zeros(2) + unicode(name));
    streams += kBof8Sheet + body + kEof;
  }
  return kBof8Globals + list + kEof + streams;
}

TEST(BiffStream, HostileSheetsAreReadAsTheirOwn) {
  const std::string one = bytes("1E 01 00");  // ptgInt 1
  struct Case {
    std::string What, Bytes;
    std::vector<std::string> Records, Errors;
  };
  const Case cases[] = {
      // Sheet One's last cell points at its own shared formula, which never
      // comes; sheet Two opens with a SHRFMLA that follows no cell of its
      // own. The pointer once outlived its sheet: One lost E5 without a
      // word and Two was given a shared E5.
      {"shared pointer",
       Biff8Workbook({{"One", formula(3, 4, 0, one) +
                                  formula(4, 4, 0x0008, pointer(4, 4))},
                      {"Two", sharedFormula(4, 4, 4, bytes("1E 02 00")) + formula(0, 0, 0, one)}}),
       {"One!E4: =1", "Two!A1: =1"},
       {"book.xls: sheet \"One\" has a shared-formula cell (E5) whose SHRFMLA or ARRAY record is missing; it is not "
        "read",
        "book.xls: sheet \"Two\" has a SHRFMLA record that follows no shared-formula cell"}},
      // The last sheet ends on a cell that points at itself, and the stream
      // ends there, without its EOF: the cell is said to be lost, as when
      // another sheet follows.
      {"shared pointer at the stream's end",
       [&] {
         const std::string book = Biff8Workbook({{"One", formula(0, 0, 0, one) + formula(4, 4, 0x0008, pointer(4, 4))}});
         return book.substr(0, book.size() - kEof.size());
       }(),
       {"One!A1: =1"},
       {"book.xls: sheet \"One\" has a shared-formula cell (E5) whose SHRFMLA or ARRAY record is missing; it is not "
        "read"}},
      // A data table's first cell (ptgTbl at itself) without the TABLE
      // record that should follow it was dropped without a word.
      {"table pointer",
       Biff8Workbook({{"One", formula(4, 4, 0, bytes("02") + u16(4) + u16(4)) + formula(5, 0, 0, one)}}),
       {"One!A6: =1"},
       {"book.xls: sheet \"One\" has a data table's first cell (E5) whose TABLE record is missing; it is not read"}},
      // A CF record with no CONDFMT before it once came out as a rule with
      // no range ("a rule for  that ...").
      {"rule without range",
       Biff8Workbook({{"One", rec(0x01B1, bytes("02 03") + u16(3) + u16(0) + zeros(6) + one) + formula(0, 0, 0, one)}}),
       {"One!A1: =1"},
       {"book.xls: sheet \"One\" has a conditional-format rule (CF record) with no conditional format's range before "
        "it; it is not read"}},
  };
  for (const Case& c : cases) {
    const Read read = ReadBytes(c.Bytes, "book.xls");
    EXPECT_EQ(read.Records, c.Records) << c.What;
    EXPECT_EQ(read.Errors, c.Errors) << c.What;
  }
}

TEST(BiffStream, NestedBofRecordsEndTheirSheets) {
  // 40,000 sheets, each starting at one of 40,000 nested BOF records: every
  // sheet once read the rest of the run again (68 s, no error). A sheet
  // holds a chart's substream and none deeper.
  constexpr unsigned kSheets = 40000;
  std::size_t offset = kBof8Globals.size() + kEof.size();
  for (unsigned i = 0; i < kSheets; ++i) offset += 4 + 6 + 2 + ("S" + std::to_string(i)).size();
  std::string list;
  for (unsigned i = 0; i < kSheets; ++i) {
    list += rec(0x0085, u32(static_cast<unsigned>(offset + i * kBof8Sheet.size())) + zeros(2) +
                            unicode("S" + std::to_string(i)));
  }
  std::string stream = kBof8Globals + list + kEof;
  for (unsigned i = 0; i < kSheets; ++i) stream += kBof8Sheet;
  stream += formula(0, 0, 0, bytes("1E 01 00"));
  for (unsigned i = 0; i < kSheets; ++i) stream += kEof;
  const Read read = ReadBytes(stream, "book.xls");
  // The last sheet holds the formula; the one before holds it in its chart.
  EXPECT_EQ(read.Records, std::vector<std::string>{"S39999!A1: =1"});
  ASSERT_EQ(read.Errors.size(), kSheets - 2);
  EXPECT_EQ(read.Errors[0],
            "book.xls: sheet \"S0\" has BOF records nested deeper than a chart in a sheet; the formulas after that "
            "point are missing");
}

}  // namespace
