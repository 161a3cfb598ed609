// The binary formats' formula decompiler: token streams, written out byte by
// byte, against the texts the spreadsheet shows for them.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <ftok/Utf.h>

#include "biff/Decompiler.h"
#include "biff/Functions.h"

#include "HexBytes.h"

namespace {

using namespace ftok::workbook::detail::biff;

// Turns the spelled-out hex of a test row into raw bytes. The result holds zero bytes in many
// rows, so its length has to come from the string itself and not from a terminator.
std::string bytes(std::string_view hex) { return ftok::test::HexBytes(hex); }

// A workbook of three sheets, an external workbook, two names and an add-in.
class TestLookup : public Lookup {
 public:
  // Stands in for the workbook's table of sheet references. The text is appended to out, which may
  // already hold the start of a formula, so a prefix must not clear it. Entry 4 plays a deleted
  // sheet: it writes #REF! as it stands, so the token 3A 04 00 with an absolute A1 comes out as
  // =#REF!$A$1.
  bool SheetPrefix(std::uint32_t xti, std::u16string& out) const override {
    switch (xti) {
      // AppendSheetPrefix adds the exclamation mark, and the quotes where the name needs them, so
      // the names here are plain. Entry 1 becomes 'My Sheet'! and entry 2, with a second name,
      // Sheet1:Data!.
      case 0: AppendSheetPrefix(out, u"Sheet1"); return true;
      case 1: AppendSheetPrefix(out, u"My Sheet"); return true;
      case 2: AppendSheetPrefix(out, u"Sheet1", u"Data"); return true;
      // The fourth argument is the workbook part and the empty third one says that there is no
      // range of sheets, which gives [1]Prices!.
      case 3: AppendSheetPrefix(out, u"Prices", {}, u"[1]"); return true;
      case 4: out += u"#REF!"; return true;
    }
    return false;
  }
  // The BIFF5 form, where the token itself names the sheets. In the row starting 3A FF FF the
  // first two bytes are ixals, -1, then come eight zero bytes, then first and last. With first 0
  // and last 1 the result is 'Sheet1:My Sheet'!, one pair of quotes around the whole range.
  bool SheetPrefix5(std::int16_t ixals, std::uint16_t first, std::uint16_t last, std::u16string& out) const override {
    // Only negative ixals values are answered here. The bounds must be checked before names is
    // indexed, since it has two entries; the row that gives 5 for both sheets ends here and
    // expects the "reference entry" error. A third sheet would need both limits raised.
    if (ixals >= 0 || first > 1 || last > 1) return false;
    const char16_t* names[] = {u"Sheet1", u"My Sheet"};
    // Equal indices mean one sheet, so the second name is left empty. Passing the same name twice
    // would ask for a range from a sheet to itself.
    AppendSheetPrefix(out, names[first], first == last ? u"" : names[last]);
    return true;
  }
  // Defined names count from 1, so index 0 is refused like any other unknown one. Name 2 exists
  // for newer functions stored as calls through a name: its row pushes the name, A1 and 1, then
  // calls number 255 with three operands, and the first of them becomes the function's name in
  // =_xlfn.IFS(A1,1).
  bool Name(std::uint32_t index, std::u16string& out) const override {
    if (index == 1) out += u"Rate";
    else if (index == 2) out += u"_xlfn.IFS";
    else return false;
    return true;
  }
  // Only the pair 5 and 1 is known. Entry 5 is absent from SheetPrefix, so the add-in's function
  // can be reached as a name but not as a sheet. The bytes 39 05 00 01 00 carry exactly this pair.
  bool ExternalName(std::uint32_t xti, std::uint32_t index, std::u16string& out) const override {
    if (xti != 5 || index != 1) return false;
    out += u"EUROCONVERT";
    return true;
  }
};

// One row of the table below: the input as hex text, and the formula or error it must give. The
// last two fields have defaults because they matter only to relative references, so most rows stop
// after Expected.
struct Case {
  Version Format;
  const char* Tokens;
  // The bytes stored after the tokens, taken in the order of the tokens that need them. For an
  // array in BIFF8 they start with the columns and rows less one, so 01 01 00 is two by two; in
  // BIFF5 the counts are plain, and 03 01 00 is three columns by one row. A memory token may own a
  // part too: in the =SUM(A1,{1}) row its ten bytes come before the array's.
  const char* Extra;
  const char* Expected;  // the text, or (starting with "!") part of the error
  // The cell that holds the formula, row first and both counted from zero, so {4, 2} is C5. Tokens
  // 2C and 2D store offsets from it: FF FF as the row offset is -1, which makes the reference C4.
  Cell Base = {};
  // Marks the tokens as those of a shared formula. It changes how 3D references are read: with it,
  // the row FF FF in a 3A token is -1 from Base, so {2, 3} gives D2 on the named sheet. Without it
  // the row and column are plain positions, as in the 'My Sheet'!A1 row.
  bool Shared = false;
};

TEST(Decompiler, TurnsTokenStreamsIntoTheTextTheSpreadsheetShows) {
  // The same token has a different layout in each format. A relative A1 is 24 00 00 00 C0 in BIFF8
  // and 24 00 00 00 00 00 C0 in BIFF12, whose row takes four bytes. BIFF5 keeps the relative flags
  // in the row field and the column in one byte, so 24 00 C0 01 is B1. A row's bytes therefore
  // make sense only with its version.
  const auto b5 = Version::Biff5, b8 = Version::Biff8, b12 = Version::Biff12;
  // In a BIFF8 reference the second field holds the column and two flags: 0x4000 for a relative
  // column, 0x8000 for a relative row. So 24 02 00 01 40 has row 2, column 1 and only the column
  // relative, which is B$3. In a call, 42 01 76 80 has one argument and the number 0x8076: the top
  // bit marks a command and the rest, 118, is ALERT. The top bit of the count, as in 42 81, asks
  // for the dialog form and adds the question mark.
  const Case cases[] = {
      // Operands and operators, as recorded: parentheses only where stored.
      {b8, "1E 01 00 1E 02 00 03", "", "=1+2"},
      {b8, "1E 01 00 1E 02 00 03 15 13 14", "", "=-(1+2)%"},
      {b8, "1E 01 00 1E 02 00 1E 03 00 05 03", "", "=1+2*3"},
      {b8, "1E 02 00 1E 03 00 07 12", "", "=+2^3"},
      {b8, "17 01 00 61 17 01 00 62 08 17 00 00 0B", "", "=\"a\"&\"b\"=\"\""},
      {b8, "1E 01 00 1E 02 00 09 1E 01 00 1E 02 00 0E 1E 01 00 1E 02 00 0C 04 04", "", "=1<2-1<>2-1>=2"},
      {b8, "17 03 00 61 22 62", "", "=\"a\"\"b\""},
      {b8, "17 01 01 AC 20", "", "=\"\xE2\x82\xAC\""},
      {b8, "1D 01 1D 00 1C 2A 1C 07", "", "!leaves 4 values"},
      {b8, "1C 2A", "", "=#N/A"},
      {b8, "1D 00", "", "=FALSE"},
      // Numbers as the spreadsheet prints them.
      {b8, "1F 9A 99 99 99 99 99 B9 3F", "", "=0.1"},
      {b8, "1F 00 00 00 00 00 00 F0 BF", "", "=-1"},
      {b8, "1F 55 55 55 55 55 55 D5 3F", "", "=0.333333333333333"},
      {b8, "1F CA FF FF FF FF FF A3 44", "", "=4.7223664828696E+22"},
      {b8, "1F 00 00 00 00 00 00 00 00", "", "=0"},
      {b8, "1F 00 00 00 00 00 40 8F 40", "", "=1000"},
      {b8, "1F F1 68 E3 88 B5 F8 E4 3E", "", "=0.00001"},
      {b8, "1F BB BD D7 D9 DF 7C DB 3D", "", "=1E-10"},
      {b8, "1F 00 80 E0 37 79 C3 41 43", "", "=1E+16"},
      // References: relative and absolute parts, areas, whole rows and columns.
      {b8, "24 00 00 00 C0", "", "=A1"},
      {b8, "24 02 00 01 00", "", "=$B$3"},
      {b8, "24 02 00 01 40", "", "=B$3"},
      {b8, "24 FF FF FF 00", "", "=$IV$65536"},
      {b8, "25 00 00 01 00 00 C0 01 C0 19 10 00 00", "", "=SUM(A1:B2)"},
      {b8, "25 00 00 FF FF 00 00 01 00", "", "=$A:$B"},
      {b8, "25 00 00 FF FF 00 40 01 40", "", "=A:B"},
      {b8, "25 00 00 02 00 00 00 FF 00", "", "=$1:$3"},
      {b8, "24 00 00 FF 3F", "", "=$IV$1"},
      {b8, "25 09 00 09 00 00 00 FF 3F", "", "=$10:$10"},
      {b8, "2A 00 00 00 00", "", "=#REF!"},
      {b8, "24 00 00 00 C0 24 00 00 01 C0 0F", "", "=A1 B1"},
      {b8, "24 00 00 00 C0 24 00 00 01 C0 10 15", "", "=(A1,B1)"},
      {b8, "24 00 00 00 C0 24 00 00 01 C0 11", "", "=A1:B1"},
      // Relative tokens of shared formulas count from the cell, wrapping.
      {b8, "2C FF FF 00 C0", "", "=C4", {4, 2}},
      {b8, "2C 01 00 FF C0", "", "=B6", {4, 2}},
      {b8, "2C 00 00 FF C0", "", "=IV1", {0, 0}},
      {b8, "2D 00 00 01 00 00 C0 00 C0", "", "=C5:C6", {4, 2}},
      {b8, "2C 00 00 01 00", "", "=$B$1", {4, 2}},
      // A column to the left is a negative one-byte offset: =A2*2 in B2,
      // an area left of D5, a 3D reference left of B2 in a shared formula.
      {b8, "2C 00 00 FF C0 1E 02 00 05", "", "=A2*2", {1, 1}},
      {b8, "2D FF FF 00 00 FD C0 FF C0", "", "=A4:C5", {4, 3}},
      {b8, "3A 00 00 00 00 FE C0", "", "=Sheet1!A2", {1, 2}, true},
      // 3D references, to other workbooks, to deleted sheets and cells.
      {b8, "3A 01 00 00 00 00 C0", "", "='My Sheet'!A1"},
      {b8, "3B 02 00 00 00 01 00 00 C0 01 C0", "", "=Sheet1:Data!A1:B2"},
      {b8, "3A 03 00 00 00 00 00", "", "=[1]Prices!$A$1"},
      {b8, "3A 04 00 00 00 00 00", "", "=#REF!$A$1"},
      {b8, "3C 00 00 00 00 00 00", "", "=Sheet1!#REF!"},
      {b8, "3D 01 00 00 00 00 00 00 00 00 00", "", "='My Sheet'!#REF!"},
      {b8, "3A 09 00 00 00 00 00", "", "!reference entry"},
      {b8, "3A 00 00 FF FF 00 C0", "", "=Sheet1!D2", {2, 3}, true},
      // Functions: fixed and variable counts, SUM as an attribute, jumps skipped.
      {b8, "1E 01 00 13 21 18 00", "", "=ABS(-1)"},
      {b8, "21 13 00", "", "=PI()"},
      {b8, "24 00 00 00 C0 1E 00 00 0D 19 02 0A 00 17 03 00 79 65 73 19 08 06 00 17 02 00 6E 6F 19 08 03 00 42 03 01 00",
       "", "=IF(A1>0,\"yes\",\"no\")"},
      {b8, "24 00 00 00 C0 16 1E 01 00 42 03 01 00", "", "=IF(A1,,1)"},
      {b8, "1E 02 00 19 04 02 00 08 00 0B 00 0E 00 1E 0A 00 19 08 04 00 1E 14 00 19 08 01 00 42 03 64 00", "",
       "=CHOOSE(2,10,20)"},
      {b8, "1E 01 00 1E 02 00 42 02 E0 01", "", "!function number 480"},
      {b12, "1E 01 00 1E 02 00 22 02 E0 01", "", "=IFERROR(1,2)"},
      {b8, "21 04 00", "", "!without saying how many"},
      {b8, "21 FF 01", "", "!does not exist"},
      {b8, "23 01 00 00 00", "", "=Rate"},
      {b8, "23 07 00 00 00", "", "!defined name number 7"},
      {b8, "23 02 00 00 00 24 00 00 00 C0 1E 01 00 42 03 FF 00", "", "=_xlfn.IFS(A1,1)"},
      {b8, "39 05 00 01 00 00 00 1E 01 00 42 02 FF 00", "", "=EUROCONVERT(1)"},
      {b8, "42 00 FF 00", "", "!without its name"},
      // Commands of macro sheets: the flag on the number, "?" for the dialog form.
      {b8, "17 05 00 68 65 6C 6C 6F 42 01 76 80", "", "=ALERT(\"hello\")"},
      {b8, "17 05 00 68 65 6C 6C 6F 42 81 76 80", "", "=ALERT?(\"hello\")"},
      {b12, "17 01 00 78 00 24 00 00 00 00 00 C0 22 02 60 80", "", "=FORMULA(\"x\",A1)"},
      {b8, "42 01 04 80", "", "!calls SAVE with 1 arguments but has 0"},
      {Version::Biff3, "17 02 68 69 38 01 76", "", "=ALERT(\"hi\")"},
      {Version::Biff3, "38 00 12", "", "=_xlcmd18()"},
      // Spaces and line breaks where the file records them.
      {b8, "24 00 00 00 C0 19 40 00 01 24 00 00 01 C0 19 40 00 01 03", "", "=A1 + B1"},
      {b8, "19 40 01 01 24 00 00 00 C0 19 40 02 02 19 40 04 01 15", "", "=  (\nA1 )"},
      {b8, "24 00 00 00 C0 19 40 04 01 42 01 04 00", "", "=SUM(A1 )"},
      // Arrays, with their values after the tokens; memory tokens skipped.
      {b8, "20 00 00 00 00 00 00 00", "01 01 00  01 00 00 00 00 00 00 F0 3F  02 01 00 00 61  04 01 00 00 00 00 00 00 00  10 07 00 00 00 00 00 00 00",
       "={1,\"a\";TRUE,#DIV/0!}"},
      {b8, "26 00 00 00 00 05 00 24 00 00 00 C0 20 00 00 00 00 00 00 00 42 02 04 00",
       "01 00 00 00 00 00 00 00 00 00  00 00 00  01 00 00 00 00 00 00 F0 3F", "=SUM(A1,{1})"},
      {b8, "29 05 00 24 00 00 00 C0 42 01 04 00", "", "=SUM(A1)"},
      {b8, "20 00 00 00 00 00 00 00", "FF FF FF", "!array constant"},
      // Broken streams are reported, never read past.
      {b8, "", "", "!leaves no value"},
      {b8, "1E 01", "", "!runs past the end"},
      {b8, "1E 01 00 03", "", "!operator without"},
      {b8, "17 05 00 61", "", "!runs past the end"},
      {b8, "00", "", "!unknown token"},
      {b8, "01 00 00 00 00", "", "!points at another cell"},
      {b8, "15", "", "!parentheses around nothing"},
      {b8, "19 80 00 00", "", "!unknown attribute"},
      {b8, "18 01 00 00", "", "!not read"},
      // BIFF12: wider fields, UTF-16 strings, the larger sheet.
      {b12, "24 00 00 00 00 00 C0", "", "=A1"},
      {b12, "24 FF FF 0F 00 FF 3F", "", "=$XFD$1048576"},
      {b12, "24 00 00 10 00 00 C0", "", "!past the sheet's edge"},
      {b12, "25 00 00 00 00 FF FF 0F 00 02 00 02 00", "", "=$C:$C"},
      {b12, "2C FF FF FF FF FF FF", "", "=A1", {1, 1}},
      {b12, "17 02 00 68 00 69 00", "", "=\"hi\""},
      {b12, "23 01 00 00 00", "", "=Rate"},
      {b12, "3A 01 00 00 00 00 00 00 C0", "", "='My Sheet'!A1"},
      {b12, "39 05 00 01 00 00 00 1E 01 00 22 02 FF 00", "", "=EUROCONVERT(1)"},
      {b12, "20 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 F0 3F 02 01",
       "={1,TRUE}"},
      // BIFF5: narrow columns, sheet ranges named in the token, code-page text.
      {b5, "24 00 C0 01", "", "=B1"},
      {b5, "25 00 00 01 C0 00 01", "", "=$A$1:B2"},
      {b5, "17 02 68 69", "", "=\"hi\""},
      {b5, "3A FF FF 00 00 00 00 00 00 00 00 00 00 01 00 00 C0 00", "", "='Sheet1:My Sheet'!A1"},
      {b5, "3A FF FF 00 00 00 00 00 00 00 00 05 00 05 00 00 C0 00", "", "!reference entry"},
      {b5, "24 00 C0 01 19 10 00 00", "", "=SUM(B1)"},
      // Arrays count their columns and rows as they are, not less one.
      {b5, "40 00 00 00 00 00 00 00 41 05 01", "03 01 00  01 00 00 00 00 00 00 F0 3F  01 00 00 00 00 00 00 00 40  01 00 00 00 00 00 00 08 40",
       "=ERROR.TYPE({1,2,3})"},
      {b5, "60 00 00 00 00 00 00 00 42 01 A9 00", "01 02 00  02 02 61 62  02 00", "=COUNTA({\"ab\";\"\"})"},
      // Rows take 14 bits of the field: 8,192 and past it.
      {b5, "24 00 E0 01", "", "=B8193"},
      {b5, "24 FF 3F FF", "", "=$IV$16384"},
      {b5, "25 FF 1F 00 20 00 00", "", "=$A$8192:$A$8193"},
      {b5, "2C FF FF 00", "", "=A8192", {8192, 0}},
  };
  // The lookup has no state and its methods are const, so one object can serve all the rows.
  const TestLookup lookup;
  for (const Case& c : cases) {
    Decompiler decompiler(c.Format);
    const std::string tokens = bytes(c.Tokens), extra = bytes(c.Extra);
    std::u16string text;
    const bool ok = decompiler.Decompile({tokens, extra}, c.Base, lookup, text, c.Shared);
    const std::string expected = c.Expected;
    // A formula's text begins with an equals sign, so the exclamation mark cannot be mistaken for
    // one. Expected must not be left empty: such a row would take the other branch and fail
    // against any text.
    if (expected[0] == '!') {
      EXPECT_FALSE(ok) << c.Tokens << " gave " << ftok::ToUtf8(text);
      // Only a part of the message is compared, so the wording around it may change. The part has
      // to be specific, because a row with nothing after the exclamation mark would accept any
      // error at all.
      EXPECT_NE(decompiler.Error().find(expected.substr(1)), std::string::npos)
          << c.Tokens << ": " << decompiler.Error();
    } else {
      EXPECT_TRUE(ok) << c.Tokens << ": " << decompiler.Error();
      // Both sides are compared as UTF-8, so gtest prints a readable text on a mismatch. The row
      // with the euro sign spells its three UTF-8 bytes out for the same comparison.
      EXPECT_EQ(ftok::ToUtf8(text), expected) << c.Tokens;
    }
  }
}

// The command-equivalent functions by number, as the table holds them: each
// decompiles to its name, every other number to the placeholder. The names
// and counts are checked against the documentation below.
constexpr const char* kCommandTable =
    "0 BEEP\n"
    "1 OPEN\n"
    "2 OPEN.LINKS\n"
    "3 CLOSE.ALL\n"
    "4 SAVE\n"
    "5 SAVE.AS\n"
    "6 FILE.DELETE\n"
    "7 PAGE.SETUP\n"
    "8 PRINT\n"
    "9 PRINTER.SETUP\n"
    "10 QUIT\n"
    "11 NEW.WINDOW\n"
    "12 ARRANGE.ALL\n"
    "13 WINDOW.SIZE\n"
    "14 WINDOW.MOVE\n"
    "15 FULL\n"
    "16 CLOSE\n"
    "17 RUN\n"
    "22 SET.PRINT.AREA\n"
    "23 SET.PRINT.TITLES\n"
    "24 SET.PAGE.BREAK\n"
    "25 REMOVE.PAGE.BREAK\n"
    "26 FONT\n"
    "27 DISPLAY\n"
    "28 PROTECT.DOCUMENT\n"
    "29 PRECISION\n"
    "30 A1.R1C1\n"
    "31 CALCULATE.NOW\n"
    "32 CALCULATION\n"
    "34 DATA.FIND\n"
    "35 EXTRACT\n"
    "36 DATA.DELETE\n"
    "37 SET.DATABASE\n"
    "38 SET.CRITERIA\n"
    "39 SORT\n"
    "40 DATA.SERIES\n"
    "41 TABLE\n"
    "42 FORMAT.NUMBER\n"
    "43 ALIGNMENT\n"
    "44 STYLE\n"
    "45 BORDER\n"
    "46 CELL.PROTECTION\n"
    "47 COLUMN.WIDTH\n"
    "48 UNDO\n"
    "49 CUT\n"
    "50 COPY\n"
    "51 PASTE\n"
    "52 CLEAR\n"
    "53 PASTE.SPECIAL\n"
    "54 EDIT.DELETE\n"
    "55 INSERT\n"
    "56 FILL.RIGHT\n"
    "57 FILL.DOWN\n"
    "61 DEFINE.NAME\n"
    "62 CREATE.NAMES\n"
    "63 FORMULA.GOTO\n"
    "64 FORMULA.FIND\n"
    "65 SELECT.LAST.CELL\n"
    "66 SHOW.ACTIVE.CELL\n"
    "67 GALLERY.AREA\n"
    "68 GALLERY.BAR\n"
    "69 GALLERY.COLUMN\n"
    "70 GALLERY.LINE\n"
    "71 GALLERY.PIE\n"
    "72 GALLERY.SCATTER\n"
    "73 COMBINATION\n"
    "74 PREFERRED\n"
    "75 ADD.OVERLAY\n"
    "76 GRIDLINES\n"
    "77 SET.PREFERRED\n"
    "78 AXES\n"
    "79 LEGEND\n"
    "80 ATTACH.TEXT\n"
    "81 ADD.ARROW\n"
    "82 SELECT.CHART\n"
    "83 SELECT.PLOT.AREA\n"
    "84 PATTERNS\n"
    "85 MAIN.CHART\n"
    "86 OVERLAY\n"
    "87 SCALE\n"
    "88 FORMAT.LEGEND\n"
    "89 FORMAT.TEXT\n"
    "90 EDIT.REPEAT\n"
    "91 PARSE\n"
    "92 JUSTIFY\n"
    "93 HIDE\n"
    "94 UNHIDE\n"
    "95 WORKSPACE\n"
    "96 FORMULA\n"
    "97 FORMULA.FILL\n"
    "98 FORMULA.ARRAY\n"
    "99 DATA.FIND.NEXT\n"
    "100 DATA.FIND.PREV\n"
    "101 FORMULA.FIND.NEXT\n"
    "102 FORMULA.FIND.PREV\n"
    "103 ACTIVATE\n"
    "104 ACTIVATE.NEXT\n"
    "105 ACTIVATE.PREV\n"
    "106 UNLOCKED.NEXT\n"
    "107 UNLOCKED.PREV\n"
    "108 COPY.PICTURE\n"
    "109 SELECT\n"
    "110 DELETE.NAME\n"
    "111 DELETE.FORMAT\n"
    "112 VLINE\n"
    "113 HLINE\n"
    "114 VPAGE\n"
    "115 HPAGE\n"
    "116 VSCROLL\n"
    "117 HSCROLL\n"
    "118 ALERT\n"
    "119 NEW\n"
    "120 CANCEL.COPY\n"
    "121 SHOW.CLIPBOARD\n"
    "122 MESSAGE\n"
    "124 PASTE.LINK\n"
    "125 APP.ACTIVATE\n"
    "126 DELETE.ARROW\n"
    "127 ROW.HEIGHT\n"
    "128 FORMAT.MOVE\n"
    "129 FORMAT.SIZE\n"
    "130 FORMULA.REPLACE\n"
    "131 SEND.KEYS\n"
    "132 SELECT.SPECIAL\n"
    "133 APPLY.NAMES\n"
    "134 REPLACE.FONT\n"
    "135 FREEZE.PANES\n"
    "136 SHOW.INFO\n"
    "137 SPLIT\n"
    "138 ON.WINDOW\n"
    "139 ON.DATA\n"
    "140 DISABLE.INPUT\n"
    "142 OUTLINE\n"
    "143 LIST.NAMES\n"
    "144 FILE.CLOSE\n"
    "145 SAVE.WORKBOOK\n"
    "146 DATA.FORM\n"
    "147 COPY.CHART\n"
    "148 ON.TIME\n"
    "149 WAIT\n"
    "150 FORMAT.FONT\n"
    "151 FILL.UP\n"
    "152 FILL.LEFT\n"
    "153 DELETE.OVERLAY\n"
    "155 SHORT.MENUS\n"
    "159 SET.UPDATE.STATUS\n"
    "161 COLOR.PALETTE\n"
    "162 DELETE.STYLE\n"
    "163 WINDOW.RESTORE\n"
    "164 WINDOW.MAXIMIZE\n"
    "166 CHANGE.LINK\n"
    "167 CALCULATE.DOCUMENT\n"
    "168 ON.KEY\n"
    "169 APP.RESTORE\n"
    "170 APP.MOVE\n"
    "171 APP.SIZE\n"
    "172 APP.MINIMIZE\n"
    "173 APP.MAXIMIZE\n"
    "174 BRING.TO.FRONT\n"
    "175 SEND.TO.BACK\n"
    "185 MAIN.CHART.TYPE\n"
    "186 OVERLAY.CHART.TYPE\n"
    "187 SELECT.END\n"
    "188 OPEN.MAIL\n"
    "189 SEND.MAIL\n"
    "190 STANDARD.FONT\n"
    "191 CONSOLIDATE\n"
    "192 SORT.SPECIAL\n"
    "193 GALLERY.3D.AREA\n"
    "194 GALLERY.3D.COLUMN\n"
    "195 GALLERY.3D.LINE\n"
    "196 GALLERY.3D.PIE\n"
    "197 VIEW.3D\n"
    "198 GOAL.SEEK\n"
    "199 WORKGROUP\n"
    "200 FILL.GROUP\n"
    "201 UPDATE.LINK\n"
    "202 PROMOTE\n"
    "203 DEMOTE\n"
    "204 SHOW.DETAIL\n"
    "206 UNGROUP\n"
    "207 OBJECT.PROPERTIES\n"
    "208 SAVE.NEW.OBJECT\n"
    "209 SHARE\n"
    "210 SHARE.NAME\n"
    "211 DUPLICATE\n"
    "212 APPLY.STYLE\n"
    "213 ASSIGN.TO.OBJECT\n"
    "214 OBJECT.PROTECTION\n"
    "215 HIDE.OBJECT\n"
    "216 SET.EXTRACT\n"
    "217 CREATE.PUBLISHER\n"
    "218 SUBSCRIBE.TO\n"
    "219 ATTRIBUTES\n"
    "220 SHOW.TOOLBAR\n"
    "222 PRINT.PREVIEW\n"
    "223 EDIT.COLOR\n"
    "224 SHOW.LEVELS\n"
    "225 FORMAT.MAIN\n"
    "226 FORMAT.OVERLAY\n"
    "227 ON.RECALC\n"
    "228 EDIT.SERIES\n"
    "229 DEFINE.STYLE\n"
    "240 LINE.PRINT\n"
    "243 ENTER.DATA\n"
    "249 GALLERY.RADAR\n"
    "250 MERGE.STYLES\n"
    "251 EDITION.OPTIONS\n"
    "252 PASTE.PICTURE\n"
    "253 PASTE.PICTURE.LINK\n"
    "254 SPELLING\n"
    "256 ZOOM\n"
    "259 INSERT.OBJECT\n"
    "260 WINDOW.MINIMIZE\n"
    "265 SOUND.NOTE\n"
    "266 SOUND.PLAY\n"
    "267 FORMAT.SHAPE\n"
    "268 EXTEND.POLYGON\n"
    "269 FORMAT.AUTO\n"
    "272 GALLERY.3D.BAR\n"
    "273 GALLERY.3D.SURFACE\n"
    "274 FILL.AUTO\n"
    "276 CUSTOMIZE.TOOLBAR\n"
    "277 ADD.TOOL\n"
    "278 EDIT.OBJECT\n"
    "279 ON.DOUBLECLICK\n"
    "280 ON.ENTRY\n"
    "281 WORKBOOK.ADD\n"
    "282 WORKBOOK.MOVE\n"
    "283 WORKBOOK.COPY\n"
    "284 WORKBOOK.OPTIONS\n"
    "285 SAVE.WORKSPACE\n"
    "288 CHART.WIZARD\n"
    "289 DELETE.TOOL\n"
    "290 MOVE.TOOL\n"
    "291 WORKBOOK.SELECT\n"
    "292 WORKBOOK.ACTIVATE\n"
    "293 ASSIGN.TO.TOOL\n"
    "295 COPY.TOOL\n"
    "296 RESET.TOOL\n"
    "297 CONSTRAIN.NUMERIC\n"
    "298 PASTE.TOOL\n"
    "302 WORKBOOK.NEW\n"
    "305 SCENARIO.CELLS\n"
    "306 SCENARIO.DELETE\n"
    "307 SCENARIO.ADD\n"
    "308 SCENARIO.EDIT\n"
    "309 SCENARIO.SHOW\n"
    "310 SCENARIO.SHOW.NEXT\n"
    "311 SCENARIO.SUMMARY\n"
    "312 PIVOT.TABLE.WIZARD\n"
    "313 PIVOT.FIELD.PROPERTIES\n"
    "314 PIVOT.FIELD\n"
    "315 PIVOT.ITEM\n"
    "316 PIVOT.ADD.FIELDS\n"
    "318 OPTIONS.CALCULATION\n"
    "319 OPTIONS.EDIT\n"
    "320 OPTIONS.VIEW\n"
    "321 ADDIN.MANAGER\n"
    "322 MENU.EDITOR\n"
    "323 ATTACH.TOOLBARS\n"
    "324 VBAActivate\n"
    "325 OPTIONS.CHART\n"
    "328 VBA.INSERT.FILE\n"
    "330 VBA.PROCEDURE.DEFINITION\n"
    "336 ROUTING.SLIP\n"
    "338 ROUTE.DOCUMENT\n"
    "339 MAIL.LOGON\n"
    "342 INSERT.PICTURE\n"
    "343 EDIT.TOOL\n"
    "344 GALLERY.DOUGHNUT\n"
    "350 CHART.TREND\n"
    "352 PIVOT.ITEM.PROPERTIES\n"
    "354 WORKBOOK.INSERT\n"
    "355 OPTIONS.TRANSITION\n"
    "356 OPTIONS.GENERAL\n"
    "370 FILTER.ADVANCED\n"
    "373 MAIL.ADD.MAILER\n"
    "374 MAIL.DELETE.MAILER\n"
    "375 MAIL.REPLY\n"
    "376 MAIL.REPLY.ALL\n"
    "377 MAIL.FORWARD\n"
    "378 MAIL.NEXT.LETTER\n"
    "379 DATA.LABEL\n"
    "380 INSERT.TITLE\n"
    "381 FONT.PROPERTIES\n"
    "382 MACRO.OPTIONS\n"
    "383 WORKBOOK.HIDE\n"
    "384 WORKBOOK.UNHIDE\n"
    "385 WORKBOOK.DELETE\n"
    "386 WORKBOOK.NAME\n"
    "388 GALLERY.CUSTOM\n"
    "390 ADD.CHART.AUTOFORMAT\n"
    "391 DELETE.CHART.AUTOFORMAT\n"
    "392 CHART.ADD.DATA\n"
    "393 AUTO.OUTLINE\n"
    "394 TAB.ORDER\n"
    "395 SHOW.DIALOG\n"
    "396 SELECT.ALL\n"
    "397 UNGROUP.SHEETS\n"
    "398 SUBTOTAL.CREATE\n"
    "399 SUBTOTAL.REMOVE\n"
    "400 RENAME.OBJECT\n"
    "412 WORKBOOK.SCROLL\n"
    "413 WORKBOOK.NEXT\n"
    "414 WORKBOOK.PREV\n"
    "415 WORKBOOK.TAB.SPLIT\n"
    "416 FULL.SCREEN\n"
    "417 WORKBOOK.PROTECT\n"
    "420 SCROLLBAR.PROPERTIES\n"
    "421 PIVOT.SHOW.PAGES\n"
    "422 TEXT.TO.COLUMNS\n"
    "423 FORMAT.CHARTTYPE\n"
    "424 LINK.FORMAT\n"
    "425 TRACER.DISPLAY\n"
    "430 TRACER.NAVIGATE\n"
    "431 TRACER.CLEAR\n"
    "432 TRACER.ERROR\n"
    "433 PIVOT.FIELD.GROUP\n"
    "434 PIVOT.FIELD.UNGROUP\n"
    "435 CHECKBOX.PROPERTIES\n"
    "436 LABEL.PROPERTIES\n"
    "437 LISTBOX.PROPERTIES\n"
    "438 EDITBOX.PROPERTIES\n"
    "439 PIVOT.REFRESH\n"
    "440 LINK.COMBO\n"
    "441 OPEN.TEXT\n"
    "442 HIDE.DIALOG\n"
    "443 SET.DIALOG.FOCUS\n"
    "444 ENABLE.OBJECT\n"
    "445 PUSHBUTTON.PROPERTIES\n"
    "446 SET.DIALOG.DEFAULT\n"
    "447 FILTER\n"
    "448 FILTER.SHOW.ALL\n"
    "449 CLEAR.OUTLINE\n"
    "450 FUNCTION.WIZARD\n"
    "451 ADD.LIST.ITEM\n"
    "452 SET.LIST.ITEM\n"
    "453 REMOVE.LIST.ITEM\n"
    "454 SELECT.LIST.ITEM\n"
    "455 SET.CONTROL.VALUE\n"
    "456 SAVE.COPY.AS\n"
    "458 OPTIONS.LISTS.ADD\n"
    "459 OPTIONS.LISTS.DELETE\n"
    "460 SERIES.AXES\n"
    "461 SERIES.X\n"
    "462 SERIES.Y\n"
    "463 ERRORBAR.X\n"
    "464 ERRORBAR.Y\n"
    "465 FORMAT.CHART\n"
    "466 SERIES.ORDER\n"
    "467 MAIL.LOGOFF\n"
    "468 CLEAR.ROUTING.SLIP\n"
    "469 APP.ACTIVATE.MICROSOFT\n"
    "470 MAIL.EDIT.MAILER\n"
    "471 ON.SHEET\n"
    "472 STANDARD.WIDTH\n"
    "473 SCENARIO.MERGE\n"
    "474 SUMMARY.INFO\n"
    "475 FIND.FILE\n"
    "476 ACTIVE.CELL.FONT\n"
    "477 ENABLE.TIPWIZARD\n"
    "478 VBA.MAKE.ADDIN\n"
    "480 INSERTDATATABLE\n"
    "481 WORKGROUP.OPTIONS\n"
    "482 MAIL.SEND.MAILER\n"
    "485 AUTOCORRECT\n"
    "489 POST.DOCUMENT\n"
    "491 PICKLIST\n"
    "493 VIEW.SHOW\n"
    "494 VIEW.DEFINE\n"
    "495 VIEW.DELETE\n"
    "509 SHEET.BACKGROUND\n"
    "510 INSERT.MAP.OBJECT\n"
    "511 OPTIONS.MENONO\n"
    "517 MSOCHECKS\n"
    "518 NORMAL\n"
    "519 LAYOUT\n"
    "520 RM.PRINT.AREA\n"
    "521 CLEAR.PRINT.AREA\n"
    "522 ADD.PRINT.AREA\n"
    "523 MOVE.BRK\n"
    "545 HIDECURR.NOTE\n"
    "546 HIDEALL.NOTES\n"
    "547 DELETE.NOTE\n"
    "548 TRAVERSE.NOTES\n"
    "549 ACTIVATE.NOTES\n"
    "620 PROTECT.REVISIONS\n"
    "621 UNPROTECT.REVISIONS\n"
    "647 OPTIONS.ME\n"
    "653 WEB.PUBLISH\n"
    "667 NEWWEBQUERY\n"
    "673 PIVOT.TABLE.CHART\n"
    "753 OPTIONS.SAVE\n"
    "755 OPTIONS.SPELL\n"
    "808 HIDEALL.INKANNOTS\n"
;

TEST(Decompiler, NamesEveryCommandOfTheTableAndKeepsTheOthersByNumber) {
  std::map<unsigned, std::string> names;
  std::istringstream lines(kCommandTable);
  // Each line is a number, a space and a name, and the names have no spaces in them. The table
  // ends with a line break and has no blank lines; a blank one would hand stoul an empty string,
  // and stoul throws on that.
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    // The line "118 ALERT" becomes names[118] = "ALERT". A number listed twice would replace its
    // first name silently, which the count below then shows.
    names[static_cast<unsigned>(std::stoul(line.substr(0, space)))] = line.substr(space + 1);
  }
  // Counts distinct numbers, so a lost line and a repeated number both fail here, before the long
  // loop. Adding a command to the table means raising this count. It is one more than the
  // documented commands of the next test, where MSOCHECKS has no line.
  ASSERT_EQ(names.size(), 396u);
  const TestLookup lookup;
  // The integer token and the function call used here have the same bytes in all three formats, so
  // one stream serves them all.
  for (const Version format : {Version::Biff8, Version::Biff5, Version::Biff12}) {
    Decompiler decompiler(format);
    // The number has 15 bits, since the sixteenth is the flag that marks a command. For 118 the
    // last two bytes are 76 80 and the text is =ALERT(1); for 300, or 0x12C, they are 2C 81 and
    // the text is =_xlcmd300(1).
    for (unsigned number = 0; number < 0x8000; ++number) {
      // The command with one argument, 1, then the same number as an ordinary function.
      const std::string tokens = bytes("1E 01 00 42 01") + static_cast<char>(number & 0xFF) +
                                 static_cast<char>(number >> 8 | 0x80);
      std::u16string text;
      // The checks in this loop are ASSERTs, which end the test at the first failure. With 32,768
      // numbers in each of three formats, one broken rule could otherwise print tens of thousands
      // of messages.
      ASSERT_TRUE(decompiler.Decompile({tokens, {}}, {}, lookup, text)) << number << ": " << decompiler.Error();
      const auto known = names.find(number);
      const std::string name = known != names.end() ? known->second : "_xlcmd" + std::to_string(number);
      ASSERT_EQ(ftok::ToUtf8(text), "=" + name + "(1)") << number;
      if (known != names.end()) {
        ASSERT_EQ(decompiler.Notice(), "") << number;
      } else {
        // The comma after the number is part of the search. Without it a notice about command 180
        // would also pass for command 18.
        ASSERT_NE(decompiler.Notice().find("command number " + std::to_string(number) + ","), std::string::npos)
            << number << ": " << decompiler.Notice();
      }
    }
  }
  // A notice is the formula's own: the next formula starts without one.
  Decompiler decompiler(Version::Biff8);
  std::u16string text;
  // The largest number there is: FF FF without the command flag is 0x7FFF, 32767. The count byte
  // is 0, so this also covers a call with empty parentheses. Its purpose here is to leave a notice
  // behind for the next call to clear.
  ASSERT_TRUE(decompiler.Decompile({bytes("42 00 FF FF"), {}}, {}, lookup, text));
  EXPECT_EQ(ftok::ToUtf8(text), "=_xlcmd32767()");
  ASSERT_TRUE(decompiler.Decompile({bytes("42 00 76 80"), {}}, {}, lookup, text));
  EXPECT_EQ(ftok::ToUtf8(text), "=ALERT()");
  EXPECT_EQ(decompiler.Notice(), "");
}

// Every command of the macro-enabled format's grammar of command names,
// with the most arguments it takes there ("*N(argument)" after the first,
// "[argument]", or none for "*space"): the table must name each one with
// that count.
constexpr const char* kDocumentedCommands =
    "A1.R1C1 1\nACTIVATE 2\nACTIVATE.NEXT 1\nACTIVATE.NOTES 2\nACTIVATE.PREV 1\nACTIVE.CELL.FONT 14\nADD.ARROW 0\n"
    "ADD.CHART.AUTOFORMAT 2\nADD.LIST.ITEM 2\nADD.OVERLAY 0\nADD.PRINT.AREA 0\nADD.TOOL 3\nADDIN.MANAGER 3\n"
    "ALERT 3\nALIGNMENT 10\nAPP.ACTIVATE 2\nAPP.ACTIVATE.MICROSOFT 1\nAPP.MAXIMIZE 0\nAPP.MINIMIZE 0\nAPP.MOVE 2\n"
    "APP.RESTORE 0\nAPP.SIZE 2\nAPPLY.NAMES 7\nAPPLY.STYLE 1\nARRANGE.ALL 4\nASSIGN.TO.OBJECT 1\nASSIGN.TO.TOOL 3\n"
    "ATTACH.TEXT 3\nATTACH.TOOLBARS 0\nATTRIBUTES 2\nAUTO.OUTLINE 0\nAUTOCORRECT 2\nAXES 6\nBEEP 1\nBORDER 27\n"
    "BRING.TO.FRONT 0\nCALCULATE.DOCUMENT 0\nCALCULATE.NOW 0\nCALCULATION 11\nCANCEL.COPY 1\nCELL.PROTECTION 2\n"
    "CHANGE.LINK 3\nCHART.ADD.DATA 6\nCHART.TREND 8\nCHART.WIZARD 14\nCHECKBOX.PROPERTIES 5\nCLEAR 1\n"
    "CLEAR.OUTLINE 0\nCLEAR.PRINT.AREA 0\nCLEAR.ROUTING.SLIP 1\nCLOSE 2\nCLOSE.ALL 0\nCOLOR.PALETTE 1\n"
    "COLUMN.WIDTH 5\nCOMBINATION 1\nCONSOLIDATE 5\nCONSTRAIN.NUMERIC 1\nCOPY 2\nCOPY.CHART 1\nCOPY.PICTURE 3\n"
    "COPY.TOOL 2\nCREATE.NAMES 4\nCREATE.PUBLISHER 4\nCUSTOMIZE.TOOLBAR 1\nCUT 2\nDATA.DELETE 0\nDATA.FIND 1\n"
    "DATA.FIND.NEXT 0\nDATA.FIND.PREV 0\nDATA.FORM 0\nDATA.LABEL 10\nDATA.SERIES 6\nDEFINE.NAME 7\n"
    "DEFINE.STYLE 14\nDELETE.ARROW 0\nDELETE.CHART.AUTOFORMAT 1\nDELETE.FORMAT 1\nDELETE.NAME 1\nDELETE.NOTE 1\n"
    "DELETE.OVERLAY 0\nDELETE.STYLE 1\nDELETE.TOOL 2\nDEMOTE 1\nDISABLE.INPUT 1\nDISPLAY 9\nDUPLICATE 0\n"
    "EDIT.COLOR 4\nEDIT.DELETE 1\nEDIT.OBJECT 1\nEDIT.REPEAT 0\nEDIT.SERIES 7\nEDIT.TOOL 2\nEDITBOX.PROPERTIES 4\n"
    "EDITION.OPTIONS 7\nENABLE.OBJECT 2\nENABLE.TIPWIZARD 1\nENTER.DATA 1\nERRORBAR.X 4\nERRORBAR.Y 4\n"
    "EXTEND.POLYGON 1\nEXTRACT 1\nFILE.CLOSE 2\nFILE.DELETE 1\nFILL.AUTO 2\nFILL.DOWN 0\nFILL.GROUP 1\n"
    "FILL.LEFT 0\nFILL.RIGHT 0\nFILL.UP 0\nFILTER 6\nFILTER.ADVANCED 5\nFILTER.SHOW.ALL 0\nFIND.FILE 0\nFONT 2\n"
    "FONT.PROPERTIES 14\nFORMAT.AUTO 7\nFORMAT.CHART 18\nFORMAT.CHARTTYPE 4\nFORMAT.FONT 15\nFORMAT.LEGEND 1\n"
    "FORMAT.MAIN 14\nFORMAT.MOVE 3\nFORMAT.NUMBER 1\nFORMAT.OVERLAY 14\nFORMAT.SHAPE 5\nFORMAT.SIZE 3\n"
    "FORMAT.TEXT 11\nFORMULA 2\nFORMULA.ARRAY 2\nFORMULA.FILL 2\nFORMULA.FIND 12\nFORMULA.FIND.NEXT 0\n"
    "FORMULA.FIND.PREV 0\nFORMULA.GOTO 2\nFORMULA.REPLACE 11\nFREEZE.PANES 3\nFULL 1\nFULL.SCREEN 1\n"
    "FUNCTION.WIZARD 1\nGALLERY.3D.AREA 1\nGALLERY.3D.BAR 1\nGALLERY.3D.COLUMN 1\nGALLERY.3D.LINE 1\n"
    "GALLERY.3D.PIE 1\nGALLERY.3D.SURFACE 1\nGALLERY.AREA 2\nGALLERY.BAR 2\nGALLERY.COLUMN 2\nGALLERY.CUSTOM 1\n"
    "GALLERY.DOUGHNUT 2\nGALLERY.LINE 2\nGALLERY.PIE 2\nGALLERY.RADAR 2\nGALLERY.SCATTER 2\nGOAL.SEEK 3\n"
    "GRIDLINES 7\nHIDE 0\nHIDE.DIALOG 1\nHIDE.OBJECT 2\nHIDEALL.INKANNOTS 1\nHIDEALL.NOTES 1\nHIDECURR.NOTE 2\n"
    "HLINE 1\nHPAGE 1\nHSCROLL 2\nINSERT 2\nINSERT.MAP.OBJECT 0\nINSERT.OBJECT 13\nINSERT.PICTURE 2\n"
    "INSERT.TITLE 5\nINSERTDATATABLE 1\nJUSTIFY 0\nLABEL.PROPERTIES 3\nLAYOUT 0\nLEGEND 1\nLINE.PRINT 11\n"
    "LINK.COMBO 1\nLINK.FORMAT 0\nLIST.NAMES 0\nLISTBOX.PROPERTIES 5\nMACRO.OPTIONS 10\nMAIL.ADD.MAILER 0\n"
    "MAIL.DELETE.MAILER 0\nMAIL.EDIT.MAILER 6\nMAIL.FORWARD 0\nMAIL.LOGOFF 0\nMAIL.LOGON 3\nMAIL.NEXT.LETTER 0\n"
    "MAIL.REPLY 0\nMAIL.REPLY.ALL 0\nMAIL.SEND.MAILER 2\nMAIN.CHART 10\nMAIN.CHART.TYPE 1\nMENU.EDITOR 0\n"
    "MERGE.STYLES 1\nMESSAGE 2\nMOVE.BRK 4\nMOVE.TOOL 6\nNEW 3\nNEW.WINDOW 0\nNEWWEBQUERY 1\nNORMAL 0\n"
    "OBJECT.PROPERTIES 2\nOBJECT.PROTECTION 2\nON.DATA 2\nON.DOUBLECLICK 2\nON.ENTRY 2\nON.KEY 2\nON.RECALC 2\n"
    "ON.SHEET 3\nON.TIME 4\nON.WINDOW 2\nOPEN 17\nOPEN.LINKS 15\nOPEN.MAIL 2\nOPEN.TEXT 17\n"
    "OPTIONS.CALCULATION 10\nOPTIONS.CHART 3\nOPTIONS.EDIT 11\nOPTIONS.GENERAL 14\nOPTIONS.LISTS.ADD 2\n"
    "OPTIONS.LISTS.DELETE 1\nOPTIONS.ME 9\nOPTIONS.MENONO 5\nOPTIONS.SAVE 4\nOPTIONS.SPELL 12\n"
    "OPTIONS.TRANSITION 5\nOPTIONS.VIEW 18\nOUTLINE 4\nOVERLAY 12\nOVERLAY.CHART.TYPE 1\nPAGE.SETUP 30\nPARSE 2\n"
    "PASTE 1\nPASTE.LINK 0\nPASTE.PICTURE 0\nPASTE.PICTURE.LINK 0\nPASTE.SPECIAL 7\nPASTE.TOOL 2\nPATTERNS 13\n"
    "PICKLIST 0\nPIVOT.ADD.FIELDS 5\nPIVOT.FIELD 4\nPIVOT.FIELD.GROUP 4\nPIVOT.FIELD.PROPERTIES 7\n"
    "PIVOT.FIELD.UNGROUP 0\nPIVOT.ITEM 4\nPIVOT.ITEM.PROPERTIES 7\nPIVOT.REFRESH 1\nPIVOT.SHOW.PAGES 2\n"
    "PIVOT.TABLE.CHART 16\nPIVOT.TABLE.WIZARD 16\nPOST.DOCUMENT 1\nPRECISION 1\nPREFERRED 0\nPRINT 17\n"
    "PRINT.PREVIEW 1\nPRINTER.SETUP 1\nPROMOTE 1\nPROTECT.DOCUMENT 7\nPROTECT.REVISIONS 0\n"
    "PUSHBUTTON.PROPERTIES 6\nQUIT 0\nREMOVE.LIST.ITEM 2\nREMOVE.PAGE.BREAK 2\nRENAME.OBJECT 1\nREPLACE.FONT 10\n"
    "RESET.TOOL 2\nRM.PRINT.AREA 1\nROUTE.DOCUMENT 0\nROUTING.SLIP 6\nROW.HEIGHT 4\nRUN 2\nSAVE 0\nSAVE.AS 7\n"
    "SAVE.COPY.AS 1\nSAVE.NEW.OBJECT 1\nSAVE.WORKBOOK 6\nSAVE.WORKSPACE 1\nSCALE 10\nSCENARIO.ADD 6\n"
    "SCENARIO.CELLS 1\nSCENARIO.DELETE 1\nSCENARIO.EDIT 7\nSCENARIO.MERGE 1\nSCENARIO.SHOW 1\n"
    "SCENARIO.SHOW.NEXT 0\nSCENARIO.SUMMARY 2\nSCROLLBAR.PROPERTIES 7\nSELECT 2\nSELECT.ALL 0\nSELECT.CHART 0\n"
    "SELECT.END 1\nSELECT.LAST.CELL 0\nSELECT.LIST.ITEM 2\nSELECT.PLOT.AREA 0\nSELECT.SPECIAL 3\nSEND.KEYS 2\n"
    "SEND.MAIL 3\nSEND.TO.BACK 0\nSERIES.AXES 1\nSERIES.ORDER 3\nSERIES.X 1\nSERIES.Y 2\nSET.CONTROL.VALUE 1\n"
    "SET.CRITERIA 0\nSET.DATABASE 0\nSET.DIALOG.DEFAULT 1\nSET.DIALOG.FOCUS 1\nSET.EXTRACT 0\nSET.LIST.ITEM 2\n"
    "SET.PAGE.BREAK 0\nSET.PREFERRED 1\nSET.PRINT.AREA 1\nSET.PRINT.TITLES 2\nSET.UPDATE.STATUS 3\nSHARE 0\n"
    "SHARE.NAME 1\nSHEET.BACKGROUND 2\nSHORT.MENUS 1\nSHOW.ACTIVE.CELL 0\nSHOW.CLIPBOARD 0\nSHOW.DETAIL 4\n"
    "SHOW.DIALOG 1\nSHOW.INFO 1\nSHOW.LEVELS 2\nSHOW.TOOLBAR 10\nSORT 17\nSORT.SPECIAL 14\nSOUND.NOTE 3\n"
    "SOUND.PLAY 3\nSPELLING 6\nSPLIT 2\nSTANDARD.FONT 9\nSTANDARD.WIDTH 1\nSTYLE 2\nSUBSCRIBE.TO 2\n"
    "SUBTOTAL.CREATE 6\nSUBTOTAL.REMOVE 0\nSUMMARY.INFO 5\nTAB.ORDER 0\nTABLE 2\nTEXT.TO.COLUMNS 14\n"
    "TRACER.CLEAR 0\nTRACER.DISPLAY 2\nTRACER.ERROR 0\nTRACER.NAVIGATE 3\nTRAVERSE.NOTES 2\nUNDO 0\nUNGROUP 0\n"
    "UNGROUP.SHEETS 0\nUNHIDE 1\nUNLOCKED.NEXT 0\nUNLOCKED.PREV 0\nUNPROTECT.REVISIONS 0\nUPDATE.LINK 2\n"
    "VBA.INSERT.FILE 1\nVBA.MAKE.ADDIN 1\nVBA.PROCEDURE.DEFINITION 0\nVBAActivate 2\nVIEW.3D 6\nVIEW.DEFINE 3\n"
    "VIEW.DELETE 1\nVIEW.SHOW 1\nVLINE 1\nVPAGE 1\nVSCROLL 2\nWAIT 1\nWEB.PUBLISH 9\nWINDOW.MAXIMIZE 1\n"
    "WINDOW.MINIMIZE 1\nWINDOW.MOVE 3\nWINDOW.RESTORE 1\nWINDOW.SIZE 3\nWORKBOOK.ACTIVATE 2\nWORKBOOK.ADD 3\n"
    "WORKBOOK.COPY 3\nWORKBOOK.DELETE 1\nWORKBOOK.HIDE 2\nWORKBOOK.INSERT 1\nWORKBOOK.MOVE 3\nWORKBOOK.NAME 2\n"
    "WORKBOOK.NEW 3\nWORKBOOK.NEXT 0\nWORKBOOK.OPTIONS 3\nWORKBOOK.PREV 0\nWORKBOOK.PROTECT 3\nWORKBOOK.SCROLL 2\n"
    "WORKBOOK.SELECT 3\nWORKBOOK.TAB.SPLIT 1\nWORKBOOK.UNHIDE 1\nWORKGROUP 1\nWORKGROUP.OPTIONS 0\nWORKSPACE 16\n"
    "ZOOM 1\n";

// The numbers the binary format's table of commands gives, from its start.
constexpr std::pair<unsigned, const char*> kDocumentedNumbers[] = {
    {0x00, "BEEP"},        {0x01, "OPEN"},      {0x02, "OPEN.LINKS"},  {0x03, "CLOSE.ALL"},    {0x04, "SAVE"},
    {0x05, "SAVE.AS"},     {0x06, "FILE.DELETE"}, {0x07, "PAGE.SETUP"}, {0x08, "PRINT"},       {0x09, "PRINTER.SETUP"},
    {0x0A, "QUIT"},        {0x0B, "NEW.WINDOW"}, {0x0C, "ARRANGE.ALL"}, {0x0D, "WINDOW.SIZE"}, {0x0E, "WINDOW.MOVE"},
    {0x0F, "FULL"},        {0x10, "CLOSE"},     {0x11, "RUN"},
};

// Compares the command table with the documented names in both directions. The first loop takes
// each number of the table and looks its name up; the later one takes each documented name and
// looks for a number. Together they require the two sets to be the same but for MSOCHECKS, and the
// argument counts to be equal.
TEST(Decompiler, TheTableOfCommandsAgreesWithTheDocumentation) {
  std::map<std::string, int> documented;
  std::istringstream lines(kDocumentedCommands);
  // Names contain no spaces, so reading by whitespace gives a name and then its count. The entry
  // is created by documented[name] and filled by the same read.
  for (std::string name; lines >> name;) lines >> documented[name];
  // Counts distinct names, so a name written twice would make the total fall short. It also
  // catches a bad count in the list, because a failed read stops the loop early.
  ASSERT_EQ(documented.size(), 395u);
  // The table turned round, from name to number. It serves to find a name held by two numbers and,
  // after the loop, documented names that were not met.
  std::map<std::string, unsigned> numbers;
  for (const std::uint16_t number : CommandNumbers()) {
    const FunctionInfo command = FindCommand(number);
    const std::string name = ftok::ToUtf8(std::u16string(command.Name));
    // This comes before MSOCHECKS is passed over, so that command too is held to having a single
    // number. When a name does come twice, emplace keeps the first number and returns false.
    EXPECT_TRUE(numbers.emplace(name, number).second) << name << " has two numbers";
    // Office's later checks command, which the grammar of names leaves out.
    if (name == "MSOCHECKS") continue;
    const auto known = documented.find(name);
    if (known == documented.end()) {
      // Reports the name and goes on to the next number. The continue is needed, since known
      // points past the end here and the comparison below would dereference it.
      ADD_FAILURE() << number << " " << name << " is no documented command";
      continue;
    }
    // The counts must be equal, not merely within the limit. The table holds the most arguments a
    // command takes, so SORT must have 17 even though a call may give fewer.
    EXPECT_EQ(command.Arguments, known->second) << name;
  }
  // The loop above sees only names that the table has, so a documented command without a number
  // would go unnoticed there. It is found here.
  for (const auto& [name, count] : documented) EXPECT_TRUE(numbers.count(name)) << name << " has no number";
  // The numbers the documentation gives, and the gap after RUN: 0x12 to
  // 0x15 are none; SET.PRINT.AREA comes at 0x16.
  for (const auto& [number, name] : kDocumentedNumbers) {
    // The names are compared by number as well, which the loops above do not do: two commands with
    // their numbers swapped would still agree in names and, if their counts are equal, in
    // arguments.
    EXPECT_EQ(ftok::ToUtf8(std::u16string(FindCommand(static_cast<std::uint16_t>(number)).Name)), name) << number;
  }
  // FindCommand answers a number that has no command with an empty Name. These four are 18 to 21,
  // the same gap that kCommandTable has between RUN at 17 and SET.PRINT.AREA at 22.
  for (unsigned number = 0x12; number < 0x16; ++number) EXPECT_TRUE(FindCommand(static_cast<std::uint16_t>(number)).Name.empty());
  // Only the first seven characters are compared, enough to show that the numbering resumes here.
  // The full name of command 22 is compared through kCommandTable.
  EXPECT_EQ(ftok::ToUtf8(std::u16string(FindCommand(0x16).Name)).substr(0, 7), "SET.PRI");
}

// The functions only macro sheets call, from the same grammar, each with
// the most arguments it takes there (255 for CALL and REGISTER).
constexpr const char* kDocumentedMacroFunctions =
    "ABSREF 2\nACTIVE.CELL 0\nCALL 255\nCALLER 0\nEVALUATE 1\nGET.DOCUMENT 2\nINPUT 7\nLAST.ERROR 0\n"
    "SCENARIO.GET 2\nSELECTION 0\nTEXTREF 2\nVIEW.GET 2\nADD.BAR 1\nADD.COMMAND 5\nADD.MENU 4\nADD.TOOLBAR 2\n"
    "APP.TITLE 1\nARGUMENT 3\nBREAK 0\nCANCEL.KEY 2\nCHECK.COMMAND 5\nCREATE.OBJECT 11\nCUSTOM.REPEAT 3\n"
    "CUSTOM.UNDO 2\nDELETE.BAR 1\nDELETE.COMMAND 4\nDELETE.MENU 3\nDELETE.TOOLBAR 1\nDEREF 1\nDIALOG.BOX 1\n"
    "DIRECTORY 1\nDOCUMENTS 2\nECHO 1\nELSE 0\nELSE.IF 1\nENABLE.COMMAND 5\nENABLE.TOOL 3\nEND.IF 0\nERROR 2\n"
    "EXEC 4\nEXECUTE 2\nFCLOSE 1\nFILES 2\nFOPEN 2\nFOR 4\nFOR.CELL 3\nFORMULA.CONVERT 5\nFPOS 2\nFREAD 2\n"
    "FREADLN 1\nFSIZE 1\nFWRITE 2\nFWRITELN 2\nGET.BAR 4\nGET.CELL 2\nGET.CHART.ITEM 3\nGET.DEF 3\nGET.FORMULA 1\n"
    "GET.LINK.INFO 4\nGET.MOVIE 3\nGET.NAME 2\nGET.NOTE 3\nGET.OBJECT 5\nGET.TOOL 3\nGET.TOOLBAR 2\nGET.WINDOW 2\n"
    "GET.WORKBOOK 2\nGET.WORKSPACE 1\nGOTO 1\nGROUP 0\nHALT 1\nHELP 1\nINITIATE 2\nLINKS 2\nMOVIE.COMMAND 4\n"
    "NAMES 3\nNEXT 0\nNOTE 4\nOPEN.DIALOG 4\nOPTIONS.LISTS.GET 1\nPAUSE 1\nPOKE 3\nPRESS.TOOL 3\nREFTEXT 2\n"
    "REGISTER 255\nREGISTER.ID 3\nRELREF 2\nRENAME.COMMAND 5\nREQUEST 2\nRESET.TOOLBAR 1\nRESTART 1\nRESULT 1\n"
    "RESUME 1\nRETURN 1\nSAVE.DIALOG 5\nSAVE.TOOLBAR 2\nSET.NAME 2\nSET.VALUE 2\nSHOW.BAR 1\nSPELLING.CHECK 3\n"
    "STEP 0\nTERMINATE 1\nTEXT.BOX 4\nUNREGISTER 1\nVOLATILE 1\nWHILE 1\nWINDOW.TITLE 1\nWINDOWS 2\n";

// Checks that each documented macro function has a number, and that a fixed argument count agrees
// with the documented one. Unlike the test of commands it goes in one direction only, because the
// table of functions also holds ordinary worksheet functions such as SUM, which this list does not
// name.
TEST(Decompiler, TheMacroFunctionsAgreeWithTheDocumentation) {
  // Keyed by name, since the documented list has no numbers. If several numbers share a name,
  // emplace keeps the lowest, because the loop below counts upwards.
  std::map<std::string, std::pair<std::uint16_t, FunctionInfo>> table;
  // The limit 0x8000 still fits in 16 bits, so the counter reaches it and the loop ends. A limit
  // of 0x10000 would not work with this type: the counter would wrap to 0 and go on.
  for (std::uint16_t number = 0; number < 0x8000; ++number) {
    const FunctionInfo function = FindFunction(number);
    // An empty Name means that the number has no function; such numbers are left out so that they
    // do not share one empty key.
    if (!function.Name.empty()) table.emplace(ftok::ToUtf8(std::u16string(function.Name)), std::pair{number, function});
  }
  std::istringstream lines(kDocumentedMacroFunctions);
  std::size_t count = 0;
  // The count is raised in the loop's header, so it also rises when the body leaves through
  // continue. A function without a number is therefore reported once, and does not upset the total
  // as well.
  for (std::string name; lines >> name; ++count) {
    int most = 0;
    lines >> most;
    const auto known = table.find(name);
    if (known == table.end()) {
      ADD_FAILURE() << name << " has no number";
      continue;
    }
    // A count of its own is one the call always stores; ERROR's 0 is what
    // some writers give a formula they could not read.
    const int fixed = known->second.second.Arguments;
    // A negative Arguments stands for a count that varies from call to call and is stored with the
    // call. The table then holds no number that could be compared with the documented one.
    if (fixed >= 0 && name != "ERROR") {
      EXPECT_EQ(fixed, most) << name;
    }
  }
  // Counts the lines read, not distinct names, so this total would rise with a repeated line. A
  // count that cannot be read stops the loop, and the total then falls short.
  EXPECT_EQ(count, 108u);
  // The start of the binary format's table of functions.
  const std::pair<std::uint16_t, const char*> numbers[] = {
      {0x00, "COUNT"}, {0x01, "IF"},   {0x02, "ISNA"}, {0x03, "ISERROR"}, {0x04, "SUM"},    {0x05, "AVERAGE"},
      {0x06, "MIN"},   {0x07, "MAX"},  {0x08, "ROW"},  {0x09, "COLUMN"},  {0x0A, "NA"},     {0x0B, "NPV"},
      {0x0C, "STDEV"}, {0x0D, "DOLLAR"}, {0x0E, "FIXED"}, {0x0F, "SIN"},  {0x10, "COS"},    {0x11, "TAN"},
      {0x12, "ATAN"},
  };
  // Fixes the numbers themselves, because the list above matches by name alone and would not
  // notice functions that had changed places.
  for (const auto& [number, name] : numbers) EXPECT_EQ(ftok::ToUtf8(std::u16string(FindFunction(number).Name)), name);
  for (const std::uint16_t one : {0x02, 0x03, 0x0F, 0x10, 0x11, 0x12}) EXPECT_EQ(FindFunction(one).Arguments, 1) << one;
  // NA takes none. Zero is a fixed count like any other and must stay distinct from the negative
  // value for a varying one, or a call stored without a count could not be written out.
  EXPECT_EQ(FindFunction(0x0A).Arguments, 0);
}

TEST(Decompiler, FindsThePointerThatStandsForAWholeFormula) {
  // In BIFF8 the pointer is the token, a two-byte row and a two-byte column: 01 04 00 02 00 is row
  // 4, column 2. BIFF12 has a four-byte row after the token and puts the column in the extra
  // bytes, which is why column is a string apart. The stream called longer is the first one with
  // an addition after it.
  const std::string biff8 = bytes("01 04 00 02 00"), table = bytes("02 04 00 02 00"), biff12 = bytes("01 05 00 00 00"),
                    column = bytes("03 00 00 00"), longer = bytes("01 04 00 02 00 03");
  const auto shared = FindPointer(Version::Biff8, {biff8, {}});
  // An ASSERT, because the lines below read through shared and must not run when no pointer was
  // found.
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->Target.Row, 4u);
  EXPECT_EQ(shared->Target.Column, 2u);
  EXPECT_FALSE(shared->Table);
  // The first byte alone tells the two kinds apart: the same row and column after 02 in place of
  // 01 mean a table.
  EXPECT_TRUE(FindPointer(Version::Biff8, {table, {}})->Table);
  const auto wide = FindPointer(Version::Biff12, {biff12, column});
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->Target.Row, 5u);
  EXPECT_EQ(wide->Target.Column, 3u);
  // Without the extra bytes a BIFF12 pointer has no column. The answer is then no pointer at all,
  // not one with a column of 0.
  EXPECT_FALSE(FindPointer(Version::Biff12, {biff12, {}}));
  // The pointer must be the whole stream. With one more byte after it the tokens are something
  // else, even though the first five bytes match.
  EXPECT_FALSE(FindPointer(Version::Biff8, {longer, {}}));
  // Excel 2 to 4 may write the column in one byte.
  const std::string narrow = bytes("01 04 00 02");
  ASSERT_TRUE(FindPointer(Version::Biff2, {narrow, {}}));
  EXPECT_EQ(FindPointer(Version::Biff2, {narrow, {}})->Target.Column, 2u);
  // The same four bytes that are complete for BIFF2 are one short for BIFF8, so the one-byte
  // column is accepted by version and not merely by length.
  EXPECT_FALSE(FindPointer(Version::Biff8, {narrow, {}}));
}

// Checks when AppendSheetPrefix puts a name in quotes. A1 and R1C1 are made of plain letters and
// digits but would read as cell references, so they are quoted, and an apostrophe inside a name is
// doubled: it's becomes 'it''s'!. An underscore or a full stop inside a name needs no quotes.
TEST(Decompiler, QuotesSheetNamesAsTheSpreadsheetDoes) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"Sheet1", "Sheet1!"}, {u"My Sheet", "'My Sheet'!"}, {u"A1", "'A1'!"},     {u"R1C1", "'R1C1'!"},
      {u"1st", "'1st'!"},     {u"it's", "'it''s'!"},        {u"Übersicht", "Übersicht!"}, {u"a.b_c", "a.b_c!"},
      // Letters, marks and digits of any script are bare; symbols,
      // punctuation and spaces of any block are quoted, as is a digit first.
      {u"データ2", "データ2!"}, {u"Данные", "Данные!"}, {u"مبيعات", "مبيعات!"}, {u"हिन्दी", "हिन्दी!"},
      {u"数据_表", "数据_表!"}, {u"a٪b", "'a٪b'!"}, {u"☃️", "'☃️'!"}, {u"€uro", "'€uro'!"},
      {u"a–b", "'a–b'!"}, {u"a\u00A0b", "'a\u00A0b'!"}, {u"٣abc", "'٣abc'!"}, {u"😀", "'😀'!"},
      {u"Ω1", "Ω1!"}, {u"a\u00B7b", "'a\u00B7b'!"},
  };
  for (const auto& [name, expected] : cases) {
    // Has to start empty for each name, because AppendSheetPrefix adds to what the string already
    // holds.
    std::u16string out;
    AppendSheetPrefix(out, name);
    // The expected texts are ordinary narrow literals, so they match only where the compiler
    // stores those as UTF-8.
    EXPECT_EQ(ftok::ToUtf8(out), expected);
  }
  std::u16string external;
  // The quotes go around the workbook and the sheet together, not around the sheet alone. It is
  // the space in the name that calls for them; the brackets by themselves do not, as [1]Prices! in
  // the first test shows.
  AppendSheetPrefix(external, u"My Sheet", {}, u"[2]");
  EXPECT_EQ(ftok::ToUtf8(external), "'[2]My Sheet'!");
}

}  // namespace
