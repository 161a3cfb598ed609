// The raw list of the first pass, null entries and whitespace included.
#include <gtest/gtest.h>

#include "Passes.h"
#include "TokenDump.h"

namespace {

// The scanner's output, collected as the raw list it stands for.
struct RawList final : ftok::detail::TokenSink {
  TExcelFormulaTokenList entries;
  // Entries are appended in the order the scanner hands them over, and a null one is stored like
  // any other, so unmatched closers stay visible as "<null>".
  void Take(std::unique_ptr<TExcelFormulaToken>&& token) override { entries.push_back(std::move(token)); }
};

// The caller supplies the stack so that it can look at the groups still open after the scan. The
// stack holds plain pointers to tokens owned by the returned list, so it must not be read once
// that list is gone. The explicit move is needed because a member of a local is not moved by
// itself on return, and a list of unique pointers cannot be copied.
TExcelFormulaTokenList RawEntries(std::u16string_view formula, TExcelFormulaTokenStack& stack) {
  RawList raw;
  ftok::detail::ScanningPass(formula, stack, raw);
  return std::move(raw.entries);
}

// Open groups are of no interest here: the stack is dropped unread, after the temporary list it
// points into.
std::string Scan(std::u16string_view formula) {
  TExcelFormulaTokenStack stack;
  return Dump(RawEntries(formula, stack));
}

// A sign joins the number only after one digit from 1 to 9, an optional fraction and a capital E:
// "1.5E-3" stays whole, "10E-3", "0.5E-1" and "1e+3" are split. A semicolon closes the innermost
// group, adds an argument and opens an ARRAYROW, whatever the group was; in "=SUM(1;2)" it closes
// SUM, and the parenthesis then closes the row. A closing brace closes two groups, so "=}" with
// nothing open gives two nulls. A comma is an argument in a function, a union in a subexpression,
// and nothing outside groups.
const Case kScanCases[] = {
    // Text constants and quoted names
    {"DoubledQuoteInText", u"=\"a\"\"b\"", "[a\"b] Operand/Text"},
    {"EmptyText", u"=\"\"", "[] Operand/Text"},
    {"DoubledQuoteAtEndLeavesTextOpen", u"=\"abc\"\"", "[abc\"] Operand"},
    {"DoubledApostrophe", u"='it''s'", "[it's] Operand"},
    {"QuotedSheetJoinsWhatFollows", u"='Sheet 1'!A1", "[Sheet 1!A1] Operand"},
    {"PendingTextBeforeQuoteIsUnknown", u"=a\"b\"", "[a] Unknown | [b] Operand/Text"},
    {"UnterminatedText", u"=\"ab(", "[ab(] Operand"},
    // Exponent signs stay in the number only after a matching mantissa
    {"ExponentMinus", u"=1.5E-3", "[1.5E-3] Operand"},
    {"ExponentPlus", u"=1E+3", "[1E+3] Operand"},
    {"TwoDigitsBeforePoint", u"=10E-3", "[10E] Operand | [-] OperatorInfix | [3] Operand"},
    {"LowerCaseE", u"=1e+3", "[1e] Operand | [+] OperatorInfix | [3] Operand"},
    {"LeadingZero", u"=0.5E-1", "[0.5E] Operand | [-] OperatorInfix | [1] Operand"},
    {"FinalLineFeedAfterE", u"=1E\n+2", "[1E\n+2] Operand"},
    {"FinalLineSeparatorAfterE", u"=1E\u2028+2", "[1E\u2028+2] Operand"},
    {"TwoLineBreaksAfterE", u"=1E\n\n+2", "[1E\n\n] Operand | [+] OperatorInfix | [2] Operand"},
    {"LoneSurrogateInMantissa", u"=1\xD800" u"E+1", "[1\xEF\xBF\xBD" "E] Operand | [+] OperatorInfix | [1] Operand"},
    {"LoneSurrogateInFraction", u"=1.\xD800" u"E+1", "[1.\xEF\xBF\xBD" "E] Operand | [+] OperatorInfix | [1] Operand"},
    {"SignAfterOneCharacter", u"=A-1", "[A] Operand | [-] OperatorInfix | [1] Operand"},
    // Error literals
    {"ErrorInLowerCase", u"=#n/a", "[#n/a] Operand/Error"},
    {"ErrorThenOperator", u"=#DIV/0!+1", "[#DIV/0!] Operand/Error | [+] OperatorInfix | [1] Operand"},
    {"ErrorEndsAtItsLastCharacter", u"=#N/AB", "[#N/A] Operand/Error | [B] Operand"},
    {"UnfinishedErrorTakesTheRest", u"=#REF+1", "[#REF+1] Operand"},
    {"DotlessIIsNotUpperCased", u"=#d\u0131v/0!", "[#d\xC4\xB1v/0!] Operand"},
    {"PendingTextBeforeHashIsUnknown", u"=A1#REF!", "[A1] Unknown | [#REF!] Operand/Error"},
    // Groups
    {"ArrayWithTwoRows", u"={1,2;3,4}",
     "[ARRAY] Function/Start | [ARRAYROW] Function/Start | [1] Operand | [,] Argument | [2] Operand"
     " | [] Function/Stop | [,] Argument | [ARRAYROW] Function/Start | [3] Operand | [,] Argument"
     " | [4] Operand | [] Function/Stop | [] Function/Stop"},
    {"ArrayOfOne", u"={1}",
     "[ARRAY] Function/Start | [ARRAYROW] Function/Start | [1] Operand | [] Function/Stop | [] Function/Stop"},
    {"RoadOfOneRequest", u"=SUM(A1:B2, -3)",
     "[SUM] Function/Start | [A1:B2] Operand | [,] Argument | [] Whitespace | [-] OperatorInfix | [3] Operand"
     " | [] Function/Stop"},
    {"CommaInSubexpressionIsUnion", u"=(A1,B1)",
     "[] Subexpression/Start | [A1] Operand | [,] OperatorInfix/Union | [B1] Operand | [] Subexpression/Stop"},
    {"CommaOutsideGroupsMakesNothing", u"=1,2", "[1] Operand | [2] Operand"},
    {"SemicolonClosesFunction", u"=SUM(1;2)",
     "[SUM] Function/Start | [1] Operand | [] Function/Stop | [,] Argument | [ARRAYROW] Function/Start"
     " | [2] Operand | [] Function/Stop"},
    {"UnmatchedParenthesis", u"=A1)", "[A1] Operand | <null>"},
    {"UnmatchedBrace", u"=}", "<null> | <null>"},
    {"UnmatchedSemicolon", u"=;1", "<null> | [,] Argument | [ARRAYROW] Function/Start | [1] Operand"},
    {"OpenGroupGetsNoStop", u"=(1", "[] Subexpression/Start | [1] Operand"},
    {"NameBeforeBlankIsNoFunction", u"=SUM (1)",
     "[SUM] Operand | [] Whitespace | [] Subexpression/Start | [1] Operand | [] Subexpression/Stop"},
    // Operators
    {"Comparator", u"=A1<>B1", "[A1] Operand | [<>] OperatorInfix/Logical | [B1] Operand"},
    {"ComparatorAtEnd", u"=A1>=", "[A1] Operand | [>=] OperatorInfix/Logical"},
    {"EqualsThenGreaterAreTwo", u"=A1=>B1",
     "[A1] Operand | [=] OperatorInfix | [>] OperatorInfix | [B1] Operand"},
    {"LessThanAtEnd", u"=A1<", "[A1] Operand | [<] OperatorInfix"},
    {"Percent", u"=A1%", "[A1] Operand | [%] OperatorPostfix"},
    // Blanks and other characters
    {"RunsOfBlanks", u"=A1   +  B1",
     "[A1] Operand | [] Whitespace | [+] OperatorInfix | [] Whitespace | [B1] Operand"},
    {"LeadingBlank", u"= A1", "[] Whitespace | [A1] Operand"},
    {"TabIsOrdinary", u"=A1\t+1", "[A1\t] Operand | [+] OperatorInfix | [1] Operand"},
    {"BracketJoinsOperand", u"=[x]y!A1", "[[x]y!A1] Operand"},
    {"FirstClosingBracketEndsMode", u"=T[[a],[b]]", "[T[[a]] Operand | [[b]]] Operand"},
};

class ScanningPass : public testing::TestWithParam<Case> {};

// Comparing the whole dump checks order, types and null entries at once, and a failure shows both
// lists in full.
TEST_P(ScanningPass, RawList) { EXPECT_EQ(Scan(GetParam().formula), GetParam().tokens); }

// Row names end up in test names, so two rows of this table cannot share one.
INSTANTIATE_TEST_SUITE_P(Formulas, ScanningPass, testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither group of "=SUM((1" is closed, so both remain, outermost first: SUM at index 0, the
// parenthesis at 1. Comparing addresses shows that the stack lends the very tokens of the list,
// not copies. The list is kept in a variable because those pointers are only valid while it lives,
// and the size is asserted first because the indexing after it relies on two entries.
TEST(ScanningPassStack, OpenGroupsStayOnTheStack) {
  TExcelFormulaTokenStack stack;
  const auto raw = RawEntries(u"=SUM((1", stack);
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack[0], raw[0].get());
  EXPECT_EQ(stack[1], raw[1].get());
}

}  // namespace
