#include <ftok/References.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <ftok/ExcelFormula.h>
#include <ftok/R1C1.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

namespace {

using namespace ftok::analysis;

std::string utf8(std::u16string_view text) { return ftok::ToUtf8(text); }

std::string side(const std::optional<std::int32_t>& value, bool absolute) {
  if (!value) return "_";
  return (absolute ? "$" : "") + std::to_string(*value);
}

// One reference in one line: its text, kind, where it points and its marks,
// so a table row can say all of it at once.
std::string Describe(std::u16string_view text, const Reference& ref) {
  std::string out = utf8(text.substr(ref.Start, ref.End - ref.Start)) + " = " + std::string(KindName(ref.Kind));
  if (!ref.Book.empty() || !ref.Sheet.empty()) {
    out += " " + utf8(ref.Book) + "<" + utf8(ref.Sheet) + (ref.LastSheet.empty() ? "" : ":" + utf8(ref.LastSheet)) + ">";
  }
  switch (ref.Kind) {
    case RefKind::Cell:
    case RefKind::Area:
    case RefKind::Rows:
    case RefKind::Columns:
      out += " r" + side(ref.Top, ref.AbsTop) + "-" + side(ref.Bottom, ref.AbsBottom) + " c" + side(ref.Left, ref.AbsLeft) +
             "-" + side(ref.Right, ref.AbsRight);
      break;
    case RefKind::Name:
    case RefKind::ExternalName:
      out += " " + utf8(ref.Name);
      break;
    case RefKind::Table:
      out += " " + utf8(ref.Table) + "{";
      for (const auto& item : ref.Items) out += utf8(item) + ";";
      out += "}" + utf8(ref.FirstColumn) + (ref.LastColumn.empty() ? "" : ":" + utf8(ref.LastColumn));
      break;
    case RefKind::Dde:
      out += " " + utf8(ref.Name);
      break;
    case RefKind::Error:
      break;
  }
  if (ref.Spill) out += " spill";
  if (ref.ImplicitIntersection) out += " @";
  return out;
}

std::vector<std::string> DescribeAll(std::u16string_view text, Limits bounds = {}) {
  std::vector<std::string> out;
  for (const auto& ref : References(text, bounds)) out.push_back(Describe(text, ref));
  return out;
}

struct Case {
  const char* formula;
  std::vector<std::string> refs;
};

class ReferencesTable : public testing::TestWithParam<Case> {};

TEST_P(ReferencesTable, ReadsEveryReference) {
  const auto& c = GetParam();
  EXPECT_EQ(DescribeAll(*ftok::FromUtf8(c.formula)), c.refs) << c.formula;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReferencesTable,
    testing::Values(
        Case{"=A1", {"A1 = cell r1-1 c1-1"}},
        Case{"=SUM($A$1:b$2)", {"$A$1:b$2 = area r$1-$2 c$1-2"}},
        Case{"=3:$5+$B:D", {"3:$5 = rows r3-$5 c_-_", "$B:D = columns r_-_ c$2-4"}},
        Case{"='Q1 data'!$B$2:B", {"'Q1 data'!$B$2:B = area <Q1 data> r$2-_ c$2-2"}},
        Case{"=Name1 + Sheet2!Name2", {"Name1 = name Name1", "Sheet2!Name2 = name <Sheet2> Name2"}},
        Case{"=#REF!+Sheet1!#REF!*[1]Sheet1!#REF!",
             {"#REF! = error", "Sheet1!#REF! = error <Sheet1>", "[1]Sheet1!#REF! = error [1]<Sheet1>"}},
        Case{"=@A1:B2+A1#+Sheet1!C3#", {"@A1:B2 = area r1-2 c1-2 @", "A1# = cell r1-1 c1-1 spill",
                                        "Sheet1!C3# = cell <Sheet1> r3-3 c3-3 spill"}}));

INSTANTIATE_TEST_SUITE_P(
    Sheets, ReferencesTable,
    testing::Values(
        Case{"='It''s'!A1", {"'It''s'!A1 = cell <It's> r1-1 c1-1"}},
        Case{"=Sheet1:Sheet3!A1+'Jan 1:Dec 31'!B2",
             {"Sheet1:Sheet3!A1 = cell <Sheet1:Sheet3> r1-1 c1-1", "'Jan 1:Dec 31'!B2 = cell <Jan 1:Dec 31> r2-2 c2-2"}},
        Case{"=[1]Sheet1!A1+[Book.xlsx]S!B2", {"[1]Sheet1!A1 = cell [1]<Sheet1> r1-1 c1-1",
                                              "[Book.xlsx]S!B2 = cell [Book.xlsx]<S> r2-2 c2-2"}},
        Case{"='C:\\x\\[B 1.xlsx]S 1'!A1", {"'C:\\x\\[B 1.xlsx]S 1'!A1 = cell C:\\x\\[B 1.xlsx]<S 1> r1-1 c1-1"}},
        Case{"=[1]!Name+[2]!'NGH1,PRIM ACT 1'+[1]Sheet1!N",
             {"[1]!Name = externalName [1]<> Name", "[2]!'NGH1,PRIM ACT 1' = externalName [2]<> NGH1,PRIM ACT 1",
              "[1]Sheet1!N = externalName [1]<Sheet1> N"}}));

INSTANTIATE_TEST_SUITE_P(
    Tables, ReferencesTable,
    testing::Values(
        Case{"=Table1[[#This Row],[Col]]", {"Table1[[#This Row],[Col]] = table Table1{#This Row;}Col"}},
        Case{"=SUM(T[A])+T[#All]+T", {"T[A] = table T{}A", "T[#All] = table T{#All;}", "T = name T"}},
        Case{"=[@Col]*T[@[A]:[B]]", {"[@Col] = table {@;}Col", "T[@[A]:[B]] = table T{@;}A:B"}},
        Case{"=T[[#Headers],[#Data],[A]:[B]]", {"T[[#Headers],[#Data],[A]:[B]] = table T{#Headers;#Data;}A:B"}},
        Case{"=T[['#OfItems]]+T[ [A] ]", {"T[['#OfItems]] = table T{}#OfItems", "T[ [A] ] = table T{}A"}}));

INSTANTIATE_TEST_SUITE_P(
    Operators, ReferencesTable,
    testing::Values(
        Case{"=SUM(A1 B2,(C1,D1))",
             {"A1 = cell r1-1 c1-1", "B2 = cell r2-2 c2-2", "C1 = cell r1-1 c3-3", "D1 = cell r1-1 c4-4"}},
        Case{"=A1:B2 C:C", {"A1:B2 = area r1-2 c1-2", "C:C = columns r_-_ c3-3"}}));

INSTANTIATE_TEST_SUITE_P(
    LookAlikes, ReferencesTable,
    testing::Values(
        Case{"=LOG10(A1)", {"A1 = cell r1-1 c1-1"}},
        Case{"=R2C3+A1B+XFE1+A1048577+XFD1048576",
             {"R2C3 = name R2C3", "A1B = name A1B", "XFE1 = name XFE1", "A1048577 = name A1048577",
              "XFD1048576 = cell r1048576-1048576 c16384-16384"}},
        Case{"=\"A1\"&1.5&TRUE&A01", {"A01 = name A01"}},
        Case{"=LAMBDA(x,x+1)(B1)", {"x = name x", "x = name x", "B1 = cell r1-1 c2-2"}}));

// A formula of one character after "=" has no tokens (the tokenizer gives
// none for so short a text), yet its one operand is read.
INSTANTIATE_TEST_SUITE_P(
    Short, ReferencesTable,
    testing::Values(Case{"=Q", {"Q = name Q"}}, Case{"=A", {"A = name A"}}, Case{"=1", {}}, Case{"=#", {}},
                    Case{"=", {}}, Case{"Q", {}},
                    // The tokenizer trims blanks and control characters off both ends first.
                    Case{" =Q\t", {"Q = name Q"}}, Case{"\x01=B\x01", {"B = name B"}}, Case{"= Q", {"Q = name Q"}}));

// What stands before "!" is a sheet or a book, never a reference, even where
// nothing that reads follows it.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, ReferencesTable,
    testing::Values(Case{"=[A1]!", {}}, Case{"='A1'!+B1", {"B1 = cell r1-1 c2-2"}}, Case{"=A1:B2!", {}},
                    Case{"=[A1]!+[1]!B2:C1", {"[1]!B2:C1 = area [1]<> r2-1 c2-3"}}));

// The names of a formula, each marked "*" where LET or LAMBDA binds it.
struct Scoped {
  const char* formula;
  std::string names;
};

class LocalNamesTable : public testing::TestWithParam<Scoped> {};

TEST_P(LocalNamesTable, BindOnlyWhatIsDeclared) {
  const auto& c = GetParam();
  const std::u16string text = *ftok::FromUtf8(c.formula);
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  const auto refs = References(text, formula);
  const auto local = LocalNames(formula, refs);
  ASSERT_EQ(local.size(), refs.size());
  std::string names;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (refs[i].Kind != RefKind::Name) continue;
    names += (names.empty() ? "" : " ") + utf8(text.substr(refs[i].Start, refs[i].End - refs[i].Start));
    if (local[i]) names += "*";
  }
  EXPECT_EQ(names, c.names) << c.formula;
}

INSTANTIATE_TEST_SUITE_P(
    LetAndLambda, LocalNamesTable,
    testing::Values(
        // The body is no declaration, and the names in it that nothing binds are defined names.
        Scoped{"=LET(x,1,x+Rate)", "x* x* Rate"}, Scoped{"=LET(x,1,y,2,x+y+Rate)", "x* y* x* y* Rate"},
        Scoped{"=LAMBDA(p,p+Rate)(1)", "p* p* Rate"}, Scoped{"=LET(x,1,x)", "x* x*"},
        // A name's own value, and what follows the function, are out of its scope.
        Scoped{"=LET(x,x+1,x)+x", "x* x x* x"}, Scoped{"=LAMBDA(x,x)(1)+x", "x* x* x"},
        Scoped{"=LAMBDA(x)", "x"}, Scoped{"=LET(x)", "x"}, Scoped{"=LET(a+b,1,a)", "a b a"},
        // Scopes nest and shadow; case is not told apart; the stored text's prefixes are read past.
        Scoped{"=LET(x,1,LAMBDA(y,x+y+z)(x))+y", "x* y* x* y* z x* y"},
        Scoped{"=LET(X, 1, LET(x, 2, x) + x) + X", "X* x* x* x* X"},
        Scoped{"=_xlfn.LET(_xlpm.x,1,_xlpm.x+Rate)", "_xlpm.x* _xlpm.x* Rate"},
        Scoped{"=SUM(x,LET(x,1,x),x)", "x x* x* x"}, Scoped{"=Sheet1!x+LET(x,1,Sheet1!x)", "Sheet1!x x* Sheet1!x"},
        Scoped{"=LET(x,1,x", "x* x*"}));

// A chain of LETs, each nested in the last one's body: the scopes are kept
// in a hashed table, so a megabyte of them is read in one pass.
TEST(References, LongLetChainsBindInOnePass) {
  std::u16string text = u"=";
  std::size_t lets = 0;
  for (; text.size() < (std::size_t{1} << 20) - 32; ++lets) {
    text += u"LET(v_" + *ftok::FromUtf8(std::to_string(lets)) + u",1,";
  }
  text += u"v_0+Rate";
  text.append(lets, u')');
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  const auto refs = References(text, formula);
  const auto local = LocalNames(formula, refs);
  ASSERT_EQ(refs.size(), lets + 2);
  EXPECT_EQ(static_cast<std::size_t>(std::count(local.begin(), local.end(), true)), lets + 1);
  EXPECT_FALSE(local.back());  // Rate
}

TEST(References, LimitsFollowTheFormat) {
  EXPECT_EQ(DescribeAll(u"=IV65536+IW1+A65537", Limits::Biff8()),
            (std::vector<std::string>{"IV65536 = cell r65536-65536 c256-256", "IW1 = name IW1", "A65537 = name A65537"}));
  EXPECT_EQ(DescribeAll(u"=IW1")[0], "IW1 = cell r1-1 c257-257");
}

TEST(References, UnbalancedFormulasGiveWhatReads) {
  for (const char* text : {"=SUM(A1,B2", "=A1+(", "='open!A1+B2", "=T[[#All],[A", "=\"x&A1", "=A1:", "=)A1(",
                           "=[1", "=[", "=@", "=#", "=!A1", "='It''s'", "=Sheet1!", "=A1##"}) {
    const std::u16string formula = *ftok::FromUtf8(text);
    std::size_t last = 0;
    for (const auto& ref : References(formula)) {
      EXPECT_LE(last, ref.Start) << text;
      EXPECT_LT(ref.Start, ref.End) << text;
      EXPECT_LE(ref.End, formula.size()) << text;
      last = ref.End;
    }
  }
  EXPECT_EQ(DescribeAll(u"=SUM(A1,B2"), (std::vector<std::string>{"A1 = cell r1-1 c1-1", "B2 = cell r2-2 c2-2"}));
  EXPECT_EQ(DescribeAll(u"=T[[#All],[A"), (std::vector<std::string>{"T[[#All],[A = table T{#All;}A"}));
}

// Formulas of a megabyte that try a reference at every step: the reading
// of sheet prefixes and quoted names that are not there is done once, not
// once a position, so each is read in milliseconds (read again at every
// position, they took minutes, past the test's timeout).
TEST(References, LongFormulasAreReadInOnePass) {
  struct Long {
    std::u16string unit;  // repeated to a megabyte
    std::size_t refs;
  };
  for (const auto& [unit, expected] : {
           Long{u"A1:", 174763},    // A1:A1, ":", A1:A1, ...
           Long{u"a:", 262144},     // a:a, ":", a:a, ...
           Long{u"'", 0},           // one quoted name, or none
           Long{u"[a]b", 262144},   // the tables [a], b[a], ... and the name b
           Long{u"$A$1 ", 209715},  // cells
           Long{u"'a''", 262143},   // the names a between quotes no "!" follows
       }) {
    std::u16string text = u"=";
    while (text.size() + unit.size() <= (std::size_t{1} << 20)) text += unit;
    const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
    EXPECT_EQ(References(text, formula).size(), expected) << utf8(unit);
    (void)ToR1C1(text, formula, {5, 3});
    (void)R1C1Key(text, formula, {5, 3});
  }
}

TEST(References, TokensAndSpansPointBack) {
  const std::u16string text = u"= SUM( 'a b'!A1 , T[[#This Row],[C]] )";
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  const auto refs = References(text, formula);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(text.substr(refs[0].Start, refs[0].End - refs[0].Start), u"'a b'!A1");
  EXPECT_EQ(refs[0].FirstToken, refs[0].LastToken);
  EXPECT_EQ(formula.GetTokenSpan(static_cast<std::ptrdiff_t>(refs[0].FirstToken))->Start, refs[0].Start);
  EXPECT_EQ(text.substr(refs[1].Start, refs[1].End - refs[1].Start), u"T[[#This Row],[C]]");
  EXPECT_LT(refs[1].FirstToken, refs[1].LastToken);  // the tokenizer cuts it at the comma
}

TEST(References, CellsParse) {
  EXPECT_EQ(Cell::Parse("B2"), (Cell{2, 2}));
  EXPECT_EQ(Cell::Parse(u"xfd1048576"), (Cell{1048576, 16384}));
  for (const char* bad : {"", "B", "2", "$B$2", "B0", "XFE1", "A1048577", "B2C", "AAAA1"}) {
    EXPECT_EQ(Cell::Parse(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(Cell::Parse("IW1", Limits::Biff8()), std::nullopt);
  EXPECT_EQ((Cell{5, 28}).ToString(), "AB5");
}

TEST(References, RecordsGiveTheirAnchorAndName) {
  ftok::workbook::FormulaRecord record;
  record.Kind = ftok::workbook::FormulaKind::ConditionalFormat;
  record.Range = "C3:D9 F1";
  EXPECT_EQ(AnchorOf(record), (Cell{3, 3}));
  EXPECT_EQ(NameOf(record), std::nullopt);
  record.Kind = ftok::workbook::FormulaKind::Name;
  record.Range.clear();
  record.Name = "Rate";
  record.Sheet = "Sheet 1";
  record.Formula = u"='Sheet 1'!$A$1";
  EXPECT_EQ(AnchorOf(record), (Cell{1, 1}));  // a name has no cell: A1
  const auto name = NameOf(record);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->Name + u"|" + name->Sheet + u"|" + name->Formula, u"Rate|Sheet 1|='Sheet 1'!$A$1");
  record.Kind = ftok::workbook::FormulaKind::Shared;
  record.Cell = "B7";
  EXPECT_EQ(AnchorOf(record), (Cell{7, 2}));
}

TEST(References, NamesResolve) {
  const NameTable names({
      {u"Rate", u"", u"=Sheet1!$A$1"},
      {u"Rate", u"Sheet2", u"=Sheet2!$B$1"},
      {u"Both", u"", u"=Rate+Data!C1:C9"},
      {u"Loop1", u"", u"=Loop2+A1"},
      {u"Loop2", u"", u"=Loop1"},
  });
  const auto resolve = [&](std::u16string_view text, std::u16string_view sheet) {
    std::vector<std::string> out;
    for (const auto& r : names.Resolve(References(text), sheet)) {
      std::string line = std::string(KindName(r.Ref.Kind)) + " " + utf8(r.Ref.Sheet) + " " + utf8(r.Ref.Name);
      for (const auto& v : r.Via) line += " <" + utf8(v);
      if (r.Unresolved) line += " unresolved";
      if (r.Cycle) line += " cycle";
      out.push_back(line);
    }
    return out;
  };
  EXPECT_EQ(resolve(u"=rate", u"Sheet1"), (std::vector<std::string>{"cell Sheet1  <Rate"}));
  EXPECT_EQ(resolve(u"=Rate", u"Sheet2"), (std::vector<std::string>{"cell Sheet2  <Rate"}));
  // The workbook-wide name beside the sheet's own, as the binary formats'
  // formulas write it where the sheet's name hides it.
  EXPECT_EQ(resolve(u"=[0]!Rate-Rate", u"Sheet2"),
            (std::vector<std::string>{"cell Sheet1  <Rate", "cell Sheet2  <Rate"}));
  EXPECT_EQ(resolve(u"=Both+Nope", u"Sheet2"),
            (std::vector<std::string>{"cell Sheet2  <Both <Rate", "area Data  <Both", "name  Nope unresolved"}));
  EXPECT_EQ(resolve(u"=Loop1", u""),
            (std::vector<std::string>{"name  Loop1 <Loop1 <Loop2 cycle", "cell   <Loop1"}));
}

// Names made at test time that would cost 2^40 steps, or a stack 200,000
// frames deep, or a quadratic output: a call stays within its budget, says
// where it cut, and still follows what is cheap.
TEST(References, NamesResolveWithinABudget) {
  const auto name = [](const char* stem, std::size_t i) { return *ftok::FromUtf8(stem + std::to_string(i)); };
  std::vector<DefinedName> doubling;  // D0 uses D1 twice, D1 uses D2 twice, ...
  for (std::size_t i = 0; i < 40; ++i) {
    doubling.push_back({name("d_", i), u"", u"=" + name("d_", i + 1) + u"+" + name("d_", i + 1)});
  }
  doubling.push_back({u"d_40", u"", u"=A1"});
  const NameTable doubled(std::move(doubling));
  const auto twice = doubled.Resolve(References(u"=d_0+B2+Nope"), u"");
  ASSERT_GE(twice.size(), 3u);
  EXPECT_LE(twice.size(), NameTable::kMaxOut + 3);
  EXPECT_EQ(twice[0].Via.size(), 41u);  // the first leaf is followed to its end
  const auto cut = std::ranges::find_if(twice, [](const ResolvedReference& r) { return r.Cut; });
  ASSERT_NE(cut, twice.end());
  EXPECT_EQ(cut->Ref.Name, u"d_0");
  EXPECT_TRUE(cut->Via.empty());
  EXPECT_EQ(utf8(twice[twice.size() - 2].Ref.Sheet) + std::string(KindName(twice[twice.size() - 2].Ref.Kind)), "cell");
  EXPECT_TRUE(twice.back().Unresolved);  // Nope, after the cut
  for (std::size_t cells : {0, 1}) {
    // A chain of 200,000 names, each one a cell more or not: no deep stack,
    // and the names followed, or the Via lists given, stay within budget.
    std::vector<DefinedName> chain;
    for (std::size_t i = 0; i < 200000; ++i) {
      chain.push_back({name("n_", i), u"", u"=" + name("n_", i + 1) + (cells ? u"+A1" : u"")});
    }
    chain.push_back({u"n_200000", u"", u"=n_0"});  // and back: a cycle
    const NameTable table(std::move(chain));
    const auto out = table.Resolve(References(u"=n_0+C3"), u"");
    std::size_t via = 0;
    for (const auto& r : out) via += r.Via.size();
    EXPECT_LE(via, NameTable::kMaxVia + 200001);
    EXPECT_EQ(std::string(KindName(out.back().Ref.Kind)), "cell");  // C3, past the chain
    EXPECT_TRUE(out.back().Via.empty());
    if (cells) {
      EXPECT_TRUE(std::ranges::any_of(out, [](const ResolvedReference& r) { return r.Cut; }));
    } else {
      ASSERT_EQ(out.size(), 2u);  // followed to its end, then C3
      EXPECT_TRUE(out[0].Cycle);
      EXPECT_EQ(out[0].Via.size(), 200001u);
    }
  }
  // A chain of 30,000 names that comes back to its start.
  std::vector<DefinedName> shortChain;
  for (std::size_t i = 0; i < 30000; ++i) {
    shortChain.push_back({name("s_", i), u"", u"=" + name("s_", i + 1)});
  }
  shortChain.push_back({u"s_30000", u"", u"=s_0"});
  const auto loop = NameTable(std::move(shortChain)).Resolve(References(u"=s_0"), u"");
  ASSERT_EQ(loop.size(), 1u);
  EXPECT_TRUE(loop[0].Cycle);
  EXPECT_EQ(loop[0].Via.size(), 30001u);
}

}  // namespace
