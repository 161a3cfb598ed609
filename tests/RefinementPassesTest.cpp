// Whole formulas through all three passes: intersections, dropped plus signs,
// final types and subtypes, and the decimal separator.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "OperandLiterals.h"
#include "Passes.h"
#include "TokenDump.h"

namespace {

// The separator is always passed on, so the rows below give the same result under any process
// locale. The temporary formula owns the tokens and lives until Dump has built its string.
std::string Final(std::u16string_view formula, char16_t separator = u'.') {
  return Dump(TExcelFormula(formula, separator).Tokens());
}

// A blank becomes an intersection only between two fitting neighbours. In "=A1 '' B1" and "=A1 )
// B1" something unseen splits the blanks into two entries, neither has an operand on both sides,
// and both vanish. A sign is judged by what precedes it: in "=1++-1" the first plus follows 1 and
// is infix, the second follows an operator and is dropped, yet the minus still sees that dropped
// plus and becomes a prefix. A postfix "%" makes a following sign infix, but does not make a
// following blank an intersection.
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

// The suite shares its name with the plain TEST on long function names further down. GoogleTest
// accepts this because an instantiated suite is listed under its prefix, here
// Formulas/RefinementPasses.
class RefinementPasses : public testing::TestWithParam<Case> {};

TEST_P(RefinementPasses, FinalList) { EXPECT_EQ(Final(GetParam().formula), GetParam().tokens); }

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formulas, RefinementPasses, testing::ValuesIn(kFinalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The "@" is taken off first and does not count towards the limit: of the 1005 units after it the
// first 999 stay and six are cut.
TEST(RefinementPasses, LongFunctionNameKeeps999Units) {
  const std::u16string name(1005, u'F');
  const TExcelFormula f(u"=@" + name + u"(1)");
  EXPECT_EQ(f.GetToken(0)->TokValue(), name.substr(0, 999));
}

// The apostrophes keep the comma inside the operand; a bare comma would be scanned as a separator
// of its own. "1,5" is read as "1.5", so it is a number with "." and falls back to a range with
// ",". "1.5" passes even with "," because its point is removed, leaving 15.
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
  // Copied into a string, because the pointer setlocale returns may be overwritten by the next
  // call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // An ASSERT may leave the test here without restoring anything: a setlocale that fails changes
  // nothing.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
      << "the de_DE.UTF-8 locale is missing: ./test generates it";
  // From here on only EXPECT is used, so a failed check still reaches the line that restores the
  // locale.
  EXPECT_EQ(ftok::detail::LocaleDecimalSeparator(), u',');
  EXPECT_EQ(Dump(TExcelFormula(u"='1,5'").Tokens()), "[1,5] Operand/Range");
  // The same text parsed again in the same process must now give a number, which would fail if the
  // separator were remembered from the first parse.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(Dump(TExcelFormula(u"='1,5'").Tokens()), "[1,5] Operand/Number");
  // The locale belongs to the whole process, so leaving it changed could alter later tests that
  // parse without naming a separator.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
