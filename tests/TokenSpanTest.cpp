// Where each token of the final list stands in the text given to the formula.
#include <gtest/gtest.h>

#include <memory>

#include "TokenDump.h"

namespace {

// Each token as the source its span cuts out of the text, and the span's
// start: "[SUM(]@1 [A1]@5 [)]@7".
std::string Spans(std::u16string_view text) {
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  std::string s;
  for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
    if (!s.empty()) s += ' ';
    const auto span = formula.GetTokenSpan(i);
    if (!span || span->Start > span->End || span->End > text.size()) {
      s += "<bad>";
      continue;
    }
    s += '[';
    s += ftok::ToUtf8(text.substr(span->Start, span->End - span->Start));
    s += "]@";
    s += std::to_string(span->Start);
  }
  return s;
}

const Case kSpanCases[] = {
    {"FunctionTextAndSheet", u"=SUM(\"a\"\"b\", Sheet1!A1)",
     "[SUM(]@1 [\"a\"\"b\"]@5 [,]@11 [Sheet1!A1]@13 [)]@22"},
    // Operands with all that was written for them
    {"QuotedSheetName", u"='Sheet 1'!A1", "['Sheet 1'!A1]@1"},
    {"EmptyText", u"=\"\"&A1", "[\"\"]@1 [&]@3 [A1]@4"},
    {"Brackets", u"=Table1[Col]+1", "[Table1[Col]]@1 [+]@12 [1]@13"},
    {"ExponentSign", u"=1.5E-3*2", "[1.5E-3]@1 [*]@7 [2]@8"},
    {"ErrorThenOperand", u"=#N/AB", "[#N/A]@1 [B]@5"},
    {"TextAfterUnknown", u"=a\"b\"", "[a]@1 [\"b\"]@2"},
    {"EmptyQuotedNameJoinsTheOperand", u"=''A1", "[''A1]@1"},
    {"EmptyQuotedNameBeforeBlanksIsForgotten", u"=A1 '' B1", "[A1]@1 [B1]@7"},
    {"EmptyQuotedNameBeforeParenthesis", u"=''(1)", "[(]@3 [1]@4 [)]@5"},
    {"SurrogatePairIsTwoUnits", u"=\"\U0001F600\"&1", "[\"\U0001F600\"]@1 [&]@5 [1]@6"},
    // Groups
    {"SubexpressionAndUnion", u"=(A1,B1)", "[(]@1 [A1]@2 [,]@4 [B1]@5 [)]@7"},
    {"ArrayRows", u"={1,2;3}", "[{]@1 [{]@1 [1]@2 [,]@3 [2]@4 [;]@5 [;]@5 [;]@5 [3]@6 [}]@7 [}]@7"},
    {"ParenthesisClosesArrayRow", u"=SUM(1;2)", "[SUM(]@1 [1]@5 [;]@6 [;]@6 [;]@6 [2]@7 [)]@8"},
    {"UnmatchedCloseLeavesNoSpan", u"=A1)+1", "[A1]@1 [+]@4 [1]@5"},
    {"UnclosedFunction", u"=SUM(1", "[SUM(]@1 [1]@5"},
    // Operators
    {"Comparator", u"=A1<>B1", "[A1]@1 [<>]@3 [B1]@5"},
    {"PrefixAndPostfix", u"=-5%", "[-]@1 [5]@2 [%]@3"},
    {"DroppedPlusDropsItsSpan", u"=1++2", "[1]@1 [+]@2 [2]@4"},
    {"IntersectionSpansItsBlanks", u"=A1   B1", "[A1]@1 [   ]@3 [B1]@6"},
    {"BlanksBesideOperatorsLeaveNothing", u"=1 + 2", "[1]@1 [+]@3 [2]@5"},
    // A function name cut after "@" still spans what was written
    {"AtFunction", u"=@SUM(A1)", "[@SUM(]@1 [A1]@6 [)]@8"},
    {"AtAlone", u"=@(1)", "[@(]@1 [1]@3 [)]@4"},
    // Left open at the end: up to the end of the trimmed text
    {"OpenText", u"=\"ab \n", "[\"ab]@1"},
    {"OpenQuotedName", u"='ab", "['ab]@1"},
    {"OpenBracket", u"=A[b c", "[A[b c]@1"},
    {"OpenError", u"=#REF+1  ", "[#REF+1]@1"},
    // Counted in the text as given, before trimming
    {"LeadingBlanksAndControls", u" \t\r\n=A1+1", "[A1]@5 [+]@7 [1]@8"},
};

class TokenSpans : public testing::TestWithParam<Case> {};

TEST_P(TokenSpans, CutTheText) { EXPECT_EQ(Spans(GetParam().formula), GetParam().tokens); }

INSTANTIATE_TEST_SUITE_P(Formulas, TokenSpans, testing::ValuesIn(kSpanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenSpans, NoneUnlessAskedForNorOutsideTheListNorForAnInstalledList) {
  EXPECT_EQ(TExcelFormula(u"=A1+1").GetTokenSpan(0), std::nullopt);
  EXPECT_EQ(TExcelFormula(u"=A1+1", u'.').GetTokenSpan(0), std::nullopt);

  TExcelFormula formula(u"=A1+1", std::nullopt, TExcelFormulaSpans::Keep);
  EXPECT_EQ(formula.GetTokenSpan(-1), std::nullopt);
  EXPECT_EQ(formula.GetTokenSpan(3), std::nullopt);
  EXPECT_EQ(formula.GetTokenSpan(2), (TExcelFormulaTokenSpan{4, 5}));
  EXPECT_EQ(TExcelFormula(u"=1", std::nullopt, TExcelFormulaSpans::Keep).GetTokenSpan(0), std::nullopt);

  // Installed tokens come from no text this object knows, and the list
  // handed back keeps no spans either.
  TExcelFormulaTokenList other;
  other.push_back(std::make_unique<TExcelFormulaToken>(u"x", enOperand));
  TExcelFormulaTokenList old = formula.SetTokens(std::move(other));
  EXPECT_EQ(formula.GetCount(), 1);
  EXPECT_EQ(formula.GetTokenSpan(0), std::nullopt);
  (void)formula.SetTokens(std::move(old));
  EXPECT_EQ(formula.GetTokenSpan(0), std::nullopt);
}

}  // namespace
