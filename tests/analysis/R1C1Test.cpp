#include <ftok/R1C1.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <ftok/ExcelFormula.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

namespace {

using namespace ftok::analysis;

std::u16string u16(const char* text) { return *ftok::FromUtf8(text); }
std::string utf8(const std::optional<std::u16string>& text) { return text ? ftok::ToUtf8(*text) : "(none)"; }

void ExpectRoundTrip(const std::u16string& text, Cell anchor, Limits bounds, const std::string& where);

struct Conversion {
  const char* a1;
  const char* cell;
  const char* r1c1;
};

class ToR1C1Table : public testing::TestWithParam<Conversion> {};

TEST_P(ToR1C1Table, BothWays) {
  const auto& c = GetParam();
  const Cell anchor = *Cell::Parse(c.cell);
  EXPECT_EQ(utf8(ToR1C1(u16(c.a1), anchor)), c.r1c1) << c.a1;
  EXPECT_EQ(utf8(ToA1(u16(c.r1c1), anchor)), c.a1) << c.r1c1;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ToR1C1Table,
    testing::Values(Conversion{"=SUM(A1:B2)", "C5", "=SUM(R[-4]C[-2]:R[-3]C[-1])"},
                    Conversion{"=$A$1+C$3+$C5", "C5", "=R1C1+R3C+RC3"},
                    Conversion{"=4:4+6:$8+D:D+$A:$C", "C5", "=R[-1]+R[1]:R8+C[1]+C1:C3"},
                    Conversion{"='It''s'!A1+[1]Sheet1!B2+Sheet1:Sheet3!C3", "A1", "='It''s'!RC+[1]Sheet1!R[1]C[1]+Sheet1:Sheet3!R[2]C[2]"},
                    Conversion{"= sum( \"A1\" , A1 , Name , T[[#This Row],[A1]] , 1.5E+3 )", "B2",
                               "= sum( \"A1\" , R[-1]C[-1] , Name , T[[#This Row],[A1]] , 1.5E+3 )"},
                    Conversion{"=@A1:B2+A1#+LOG10(A1)", "A1", "=@RC:R[1]C[1]+RC#+LOG10(RC)"},
                    Conversion{"=$B$2:B", "A1", "=R2C2:C[1]"},
                    Conversion{"=SUM(A1 B2,(C1,D1))", "A1", "=SUM(RC R[1]C[1],(RC[2],RC[3]))"}));

// A single own column or row is one letter, a formula too short for tokens:
// it still reads back.
INSTANTIATE_TEST_SUITE_P(
    Short, ToR1C1Table,
    testing::Values(Conversion{"=A:A", "A1", "=C"}, Conversion{"=B:B", "B2", "=C"}, Conversion{"=2:2", "B2", "=R"},
                    Conversion{"=Q", "A1", "=Q"}, Conversion{"\x01=A:A\x01", "A1", "\x01=C\x01"},
                    Conversion{" =2:2 ", "B2", " =R "}));

// Malformed formulas whose form is given: a book's brackets hold no
// reference, so "[A1]" stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ToR1C1Table,
    testing::Values(Conversion{"=[A1]!", "C5", "=[A1]!"}, Conversion{"=[A1]!+B2", "C5", "=[A1]!+R[-3]C[-1]"}));

TEST(R1C1, NamesThatReadAsTheOtherStyleHaveNoForm) {
  EXPECT_EQ(ToR1C1(u"=RC+1", {1, 1}), std::nullopt);
  EXPECT_EQ(ToR1C1(u"=R2C3", {1, 1}), std::nullopt);
  EXPECT_EQ(ToA1(u"=B2+1", {1, 1}), std::nullopt);
  EXPECT_EQ(ToR1C1(u"=R.w+1", {1, 1}), std::nullopt);  // row R and its field w in R1C1
  EXPECT_EQ(ToA1(u"=A1.x+1", {1, 1}), std::nullopt);
  // A table named "C." or "A1.": its brackets make a field of a column or a cell in the other style.
  EXPECT_EQ(ToR1C1(u"=C.[x]", {5, 3}), std::nullopt);
  EXPECT_EQ(ToA1(u"=A1.[x]", {1, 1}), std::nullopt);
  EXPECT_EQ(utf8(ToR1C1(u"=A1B", {1, 1})), "=A1B");
}

// Wherever a form is given, from the text alone or from its tokens, it
// reads back; where none would, there is none.
TEST(R1C1, MalformedFormsReadBackOrAreNotGiven) {
  const std::vector<std::pair<const char*, Cell>> cases = {
      {"=[A1]!", {5, 3}}, {"=F!A9:R1C!", {1, 1}}, {"=A1:B2!", {1, 1}}, {"='A1'!", {1, 1}}, {"=C", {2, 2}},
      {"=R", {2, 2}},     {"=A", {1, 1}},         {"=[1]!A1:", {1, 1}}, {"=A1#+B2", {3, 3}},
  };
  for (const auto& [a1, anchor] : cases) {
    const std::u16string text = u16(a1);
    const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
    EXPECT_EQ(ToR1C1(text, anchor), ToR1C1(text, formula, anchor)) << a1;
    ExpectRoundTrip(text, anchor, {}, a1);
  }
  EXPECT_EQ(utf8(ToA1(u"=C", {2, 2})), "=B:B");
  EXPECT_EQ(utf8(ToA1(u"=R", {2, 2})), "=2:2");
  EXPECT_EQ(ToR1C1(u"=C", {2, 2}), std::nullopt);  // the name C is a column in R1C1
  EXPECT_EQ(ToR1C1(u"=F!A9:R1C!", {1, 1}), std::nullopt);
}

TEST(R1C1, PastTheEdgeWrapsOrIsRefError) {
  EXPECT_EQ(utf8(ToA1(u"=R[-2]C+C[-1]", {1, 1})), "=A1048575+XFD:XFD");
  EXPECT_EQ(utf8(ToA1(u"=R[-2]C+Sheet1!RC[-1]:RC", {1, 1}, {}, Edge::RefError)), "=#REF!+Sheet1!#REF!");
  EXPECT_EQ(utf8(ToA1(u"=R[-2]C", {1, 1}, Limits::Biff8())), "=A65535");
  EXPECT_EQ(utf8(ToA1(u"=R70000C", {1, 1}, Limits::Biff8())), "=R70000C");  // a name there
}

TEST(R1C1, KeyTellsCopiesApart) {
  EXPECT_EQ(R1C1Key(u"=sum( A1 , B1 )", {1, 3}), R1C1Key(u"=SUM(B2,C2)", {2, 4}));
  EXPECT_EQ(R1C1Key(u"=SUM(A1 B1)", {1, 3}), u"=SUM(RC[-2] RC[-1])");
  EXPECT_NE(R1C1Key(u"=SUM(A1)", {1, 3}), R1C1Key(u"=SUM($A$1)", {1, 3}));
  EXPECT_NE(R1C1Key(u"=\"a b\"&A1", {1, 1}), R1C1Key(u"=\"ab\"&A1", {1, 1}));
  EXPECT_NE(R1C1Key(u"=A1", {1, 1}), R1C1Key(u"=A1", {2, 1}));
  EXPECT_EQ(R1C1Key(u"='a b'!A1", {1, 1}), u"='a b'!RC");
}

// ReferencesAndR1C1 gives what References and ToR1C1 give, with storage
// kept from formula to formula: a formula after one with more references,
// longer sheet names, tables or a form gives its own and nothing left over.
TEST(R1C1, ReferencesAndR1C1GiveWhatEachGives) {
  std::vector<std::u16string> formulas = {
      u"='It''s a sheet'!A1:B2+[Book.xlsx]Sheet1:Sheet3!$C$3+T[[#This Row],[A]:[B]]+[1]!'Ext name'",
      u"=Rate*A1",
      u"=RC+A1",
      u"=SUM(A1#+B2",
      u"=Table1[@Col]+'Q1 data'!B:D",
      u"=1+2",
      u"=SUM('long sheet name'!A1,3:5,#REF!,Sheet2!#REF!)",
  };
  // And every formula of the corpus, when present.
  std::ifstream in(std::filesystem::path(CORPUS) / "real.txt");
  for (std::string line; std::getline(in, line);) {
    if (auto text = ftok::FromUtf8(line); text && !text->empty()) formulas.push_back(std::move(*text));
  }
  std::vector<Reference> refs;
  std::u16string r1c1 = u"left over";
  for (const Limits bounds : {Limits::Excel(), Limits::Biff8()}) {
    for (std::size_t i = 0; i < formulas.size(); ++i) {
      const auto& text = formulas[i];
      const Cell anchor{static_cast<std::int32_t>(i % 300) + 1, static_cast<std::int32_t>(i % 7) + 1};
      const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
      const bool given = ReferencesAndR1C1(text, formula, anchor, refs, r1c1, bounds);
      ASSERT_EQ(refs, References(text, formula, bounds)) << ftok::ToUtf8(text);
      const auto alone = ToR1C1(text, formula, anchor, bounds);
      ASSERT_EQ(given, alone.has_value()) << ftok::ToUtf8(text);
      ASSERT_EQ(r1c1, alone.value_or(u"")) << ftok::ToUtf8(text);
    }
  }
}

// The round trip: A1 -> R1C1 -> A1 is the text itself, but for the case of
// the references' letters, which the R1C1 form does not keep.
void ExpectRoundTrip(const std::u16string& text, Cell anchor, Limits bounds, const std::string& where) {
  const auto r1c1 = ToR1C1(text, anchor, bounds);
  if (!r1c1) return;
  const auto back = ToA1(*r1c1, anchor, bounds);
  ASSERT_TRUE(back) << where << ": " << ftok::ToUtf8(text) << " -> " << ftok::ToUtf8(*r1c1);
  if (*back == text) return;
  bool same = back->size() == text.size();
  const auto refs = References(text, bounds);
  for (std::size_t i = 0; same && i < text.size(); ++i) {
    if ((*back)[i] == text[i]) continue;
    const bool inRef = std::ranges::any_of(refs, [&](const Reference& r) { return r.Start <= i && i < r.End; });
    same = inRef && (text[i] | 0x20) == ((*back)[i] | 0x20);
  }
  EXPECT_TRUE(same) << where << ": " << ftok::ToUtf8(text) << " -> " << ftok::ToUtf8(*r1c1) << " -> "
                    << ftok::ToUtf8(*back);
}

TEST(R1C1, RoundTripOverTheCorpus) {
  const std::filesystem::path corpus = CORPUS;
  if (!std::filesystem::exists(corpus / "real.txt")) GTEST_SKIP() << "no corpus at " << corpus << " (../shared absent)";
  for (const char* file : {"real.txt", "structured-refs.txt"}) {
    std::ifstream in(corpus / file);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const auto text = ftok::FromUtf8(line);
      if (!text || text->empty()) continue;
      const std::string where = std::string(file) + ":" + std::to_string(n);
      ExpectRoundTrip(*text, {7, 3}, {}, where);
      ExpectRoundTrip(*text, {1048576, 16384}, {}, where);
    }
  }
  // The R1C1 corpus reads as A1, and back to the same R1C1 text.
  std::ifstream in(corpus / "r1c1.txt");
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    const auto text = ftok::FromUtf8(line);
    if (!text || text->empty()) continue;
    const auto a1 = ToA1(*text, {500000, 8000});
    ASSERT_TRUE(a1) << "r1c1.txt:" << n << ": " << line;
    EXPECT_EQ(utf8(ToR1C1(*a1, {500000, 8000})), line) << "r1c1.txt:" << n << " via " << utf8(a1);
  }
}

TEST(R1C1, RoundTripOverTheFixtureWorkbooks) {
  int formulas = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FIXTURES)) {
    const auto path = entry.path();
    const Limits bounds = path.extension() == ".xls" ? Limits::Biff8() : Limits::Excel();
    try {
      ftok::workbook::WorkbookReader reader(path.string());
      ftok::workbook::FormulaRecord record;
      while (reader.Next(record)) {
        const Cell anchor = AnchorOf(record, bounds);
        ExpectRoundTrip(record.Formula, anchor, bounds, path.filename().string() + " " + record.Sheet + "!" + anchor.ToString());
        ++formulas;
      }
    } catch (const ftok::workbook::WorkbookError&) {
      // The fixtures that are no workbook at all.
    }
  }
  EXPECT_GT(formulas, 100);
}

}  // namespace
