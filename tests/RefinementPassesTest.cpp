// Whole formulas through all three passes: intersections, dropped plus signs,
// final types and subtypes, the number test and the decimal separator.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "Passes.h"
#include "TokenDump.h"

namespace {

std::string Final(std::u16string_view formula, char16_t separator = u'.') {
  return Dump(TExcelFormula(formula, separator).Tokens());
}

const Case kFinalCases[] = {
    // Whitespace
    {"Intersection", u"=A1 B1", "[A1] Operand/Range | [] OperatorInfix/Intersection | [B1] Operand/Range"},
    {"RoadOfOneRequest", u"=SUM(A1:B2, -3)",
     "[SUM] Function/Start | [A1:B2] Operand/Range | [,] Argument | [-] OperatorPrefix | [3] Operand/Number"
     " | [] Function/Stop"},
    {"IntersectionBeforeGroup", u"=A1 (B1)",
     "[A1] Operand/Range | [] OperatorInfix/Intersection | [] Subexpression/Start | [B1] Operand/Range"
     " | [] Subexpression/Stop"},
    {"IntersectionAfterStop", u"=SUM(A1) B1",
     "[SUM] Function/Start | [A1] Operand/Range | [] Function/Stop | [] OperatorInfix/Intersection"
     " | [B1] Operand/Range"},
    {"BlanksBesideOperator", u"=1 + 2", "[1] Operand/Number | [+] OperatorInfix/Math | [2] Operand/Number"},
    {"BlankBeforeMinus", u"=A1 -B1", "[A1] Operand/Range | [-] OperatorInfix/Math | [B1] Operand/Range"},
    {"NoIntersectionAfterPostfix", u"=A1% B1", "[A1] Operand/Range | [%] OperatorPostfix | [B1] Operand/Range"},
    {"TwoWhitespaceTokensSideBySide", u"=A1 '' B1", "[A1] Operand/Range | [B1] Operand/Range"},
    {"CommaOutsideGroupBetweenBlanks", u"=A1 , B1", "[A1] Operand/Range | [B1] Operand/Range"},
    {"NullBetweenBlanks", u"=A1 ) B1", "[A1] Operand/Range | [B1] Operand/Range"},
    {"WhitespaceFirst", u"= A1", "[A1] Operand/Range"},
    {"WhitespaceLast", u"=A1 '", "[A1] Operand/Range"},
    {"UnknownBeforeBlank", u"=A1\"x\" B1", "[A1] Unknown | [x] Operand/Text | [] OperatorInfix/Intersection | [B1] Operand/Range"},
    // Minus and plus
    {"PrefixAndInfix", u"=-1+2",
     "[-] OperatorPrefix | [1] Operand/Number | [+] OperatorInfix/Math | [2] Operand/Number"},
    {"PrefixAfterDroppedWhitespace", u"= -1", "[-] OperatorPrefix | [1] Operand/Number"},
    {"PrefixAfterOperator", u"=A1*-1",
     "[A1] Operand/Range | [*] OperatorInfix/Math | [-] OperatorPrefix | [1] Operand/Number"},
    {"InfixAfterStop", u"=(A1)-1",
     "[] Subexpression/Start | [A1] Operand/Range | [] Subexpression/Stop | [-] OperatorInfix/Math"
     " | [1] Operand/Number"},
    {"InfixAfterPostfix", u"=5%-2",
     "[5] Operand/Number | [%] OperatorPostfix | [-] OperatorInfix/Math | [2] Operand/Number"},
    {"UnaryPlusDropped", u"=+A1", "[A1] Operand/Range"},
    {"UnaryPlusInGroup", u"=(+1)", "[] Subexpression/Start | [1] Operand/Number | [] Subexpression/Stop"},
    {"UnaryPlusAfterArgument", u"=SUM(1,+2)",
     "[SUM] Function/Start | [1] Operand/Number | [,] Argument | [2] Operand/Number | [] Function/Stop"},
    {"PlusAfterPostfixKept", u"=5%+1",
     "[5] Operand/Number | [%] OperatorPostfix | [+] OperatorInfix/Math | [1] Operand/Number"},
    {"DroppedPlusStillPrecedesMinus", u"=1++-1",
     "[1] Operand/Number | [+] OperatorInfix/Math | [-] OperatorPrefix | [1] Operand/Number"},
    // Other operators
    {"EqualsIsLogical", u"=1=TRUE",
     "[1] Operand/Number | [=] OperatorInfix/Logical | [TRUE] Operand/Logical"},
    {"ComparatorKept", u"=A1>=B1", "[A1] Operand/Range | [>=] OperatorInfix/Logical | [B1] Operand/Range"},
    {"Concatenation", u"=\"a\"&\"b\"",
     "[a] Operand/Text | [&] OperatorInfix/Concatenation | [b] Operand/Text"},
    {"MathOperators", u"=2^3*4/5",
     "[2] Operand/Number | [^] OperatorInfix/Math | [3] Operand/Number | [*] OperatorInfix/Math"
     " | [4] Operand/Number | [/] OperatorInfix/Math | [5] Operand/Number"},
    {"UnionKept", u"=(A1,B1)",
     "[] Subexpression/Start | [A1] Operand/Range | [,] OperatorInfix/Union | [B1] Operand/Range"
     " | [] Subexpression/Stop"},
    // Operands
    {"LogicalAnyCase", u"=true", "[true] Operand/Logical"},
    {"LogicalMixedCase", u"=False", "[False] Operand/Logical"},
    {"NotQuiteLogical", u"=TRUE1", "[TRUE1] Operand/Range"},
    {"ExponentWithoutDigits", u"=1e+5", "[1e] Operand/Number | [+] OperatorInfix/Math | [5] Operand/Number"},
    {"UnknownNotClassified", u"=A1\"x\"", "[A1] Unknown | [x] Operand/Text"},
    {"ErrorNotClassified", u"=#N/A", "[#N/A] Operand/Error"},
    // Function names
    {"AtRemoved", u"=@SUM(A1)", "[SUM] Function/Start | [A1] Operand/Range | [] Function/Stop"},
    {"AtAlone", u"=@(1)", "[] Function/Start | [1] Operand/Number | [] Function/Stop"},
    {"OnlyCommasOutsideGroups", u"=,,", ""},
};

class RefinementPasses : public testing::TestWithParam<Case> {};

TEST_P(RefinementPasses, FinalList) { EXPECT_EQ(Final(GetParam().formula), GetParam().tokens); }

INSTANTIATE_TEST_SUITE_P(Formulas, RefinementPasses, testing::ValuesIn(kFinalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RefinementPasses, LongFunctionNameKeeps999Units) {
  const std::u16string name(1005, u'F');
  const TExcelFormula f(u"=@" + name + u"(1)");
  EXPECT_EQ(f.GetToken(0)->TokValue(), name.substr(0, 999));
}

// The number test sees the text with every "." removed and "," read as ".".
struct NumberCase {
  std::u16string text;
  char16_t separator;
  bool number;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << "'" << ftok::ToUtf8(c.text) << "' with '" << ftok::ToUtf8(std::u16string(1, c.separator)) << "'";
}

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

const NumberCase kNumberCases[] = {
    {u"1.5", u'.', true},   {u"1.5", u',', true},   {u"1.2.3", u'.', true},  {u"A.B", u'.', false},
    {u"..", u'.', false},   {u"1,5", u'.', true},   {u"1,5", u',', false},   {u",", u'.', true},
    {u",", u',', false},    {u"-,", u'.', true},    {u" 1 ", u'.', true},    {u"1 2", u'.', false},
    {u"  1", u'.', true},   {u"E5", u'E', true},  // any number of blanks; a letter as separator is no exponent
    {u"\t1", u'.', false},  {u"+-1", u'.', false},  {u"-1", u'.', true},     {u"", u'.', false},
    {u" ", u'.', false},    {u"e5", u'.', false},   {u"1e5", u'.', true},    {u"1E+5", u'.', true},
    {u"1e", u'.', true},    {u"1E-", u'.', true},   {u"1E4932", u'.', true}, {u"0E4999", u'.', true},
    {u"9E4999", u'.', false}, {u"0E5000", u'.', false}, {u"0E0500", u'.', true},
    {u"1E-4999", u'.', true}, {u"1,18E4932", u'.', true}, {u"1,19E4932", u'.', false},
    {u"1,1897E4932", u'.', true}, {u"1,1898E4932", u'.', false},  // the largest value is 1.18973...E4932
    {u"2E4932", u'.', false}, {u"0,0001E4936", u'.', true}, {u"0,0001E4937", u'.', false},
    {u"$A$1", u'.', false}, {u"0x1F", u'.', false}, {u"INF", u'.', false},   {u"1\u0660", u'.', false},
    {std::u16string(u"12\0x", 4), u'.', true},
    {u"1" + Repeat(u'0', 4932), u'.', true},
    {u"1" + Repeat(u'0', 4933), u'.', false},
    {u"1" + Repeat(u'0', 4933) + u"E-10", u'.', false},  // the whole number overflows before scaling
    {u"0," + Repeat(u'0', 5000) + u"1", u'.', true},     // too small still passes
};

class NumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, Accepts) {
  EXPECT_EQ(ftok::detail::IsNumber(GetParam().text, GetParam().separator), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(Texts, NumberTest, testing::ValuesIn(kNumberCases));

TEST(DecimalSeparator, DecidesBetweenNumberAndRange) {
  EXPECT_EQ(Final(u"='1,5'", u'.'), "[1,5] Operand/Number");
  EXPECT_EQ(Final(u"='1,5'", u','), "[1,5] Operand/Range");
  EXPECT_EQ(Final(u"=','", u'.'), "[,] Operand/Number");
  EXPECT_EQ(Final(u"=','", u','), "[,] Operand/Range");
  EXPECT_EQ(Final(u"=1.5", u','), "[1.5] Operand/Number");
}

// The one-argument constructor reads the separator of the current locale at
// every parse.
TEST(DecimalSeparator, ComesFromTheLocaleAtEachParse) {
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
      << "the de_DE.UTF-8 locale is missing: ./test generates it";
  EXPECT_EQ(ftok::detail::LocaleDecimalSeparator(), u',');
  EXPECT_EQ(Dump(TExcelFormula(u"='1,5'").Tokens()), "[1,5] Operand/Range");
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(Dump(TExcelFormula(u"='1,5'").Tokens()), "[1,5] Operand/Number");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
