#include <gtest/gtest.h>

#include "ExcelFormulaToken.h"

namespace {

TEST(Token, TwoArgumentConstructorHasNoSubtype) {
  const TExcelFormulaToken t(u"A1", enOperand);
  EXPECT_EQ(t.TokValue(), u"A1");
  EXPECT_EQ(t.TokType(), enOperand);
  EXPECT_EQ(t.TokSubType(), enNothing);
  EXPECT_EQ(t.GetTokenSubTypeString(), u"");
}

TEST(Token, DisplayNamesFollowTheOrdinals) {
  const std::u16string_view types[] = {u"Noop", u"Operand", u"Function", u"Subexpression",
                                       u"Argument", u"OperatorPrefix", u"OperatorInfix",
                                       u"OperatorPostfix", u"Whitespace", u"Unknown"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(TExcelFormulaToken(u"", static_cast<TExcelFormulaTokenType>(i)).GetTokenTypeString(), types[i]) << i;
  }
  const std::u16string_view subtypes[] = {u"", u"Start", u"Stop", u"Text", u"Number", u"Logical",
                                          u"Error", u"Range", u"Math", u"Concatenation",
                                          u"Intersection", u"Union"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(TExcelFormulaToken(u"", enOperand, static_cast<TExcelFormulaTokenSubtype>(i)).GetTokenSubTypeString(),
              subtypes[i])
        << i;
  }
}

TEST(Token, BytesOutsideTheEnumerationsHaveFallbackNames) {
  for (int b : {10, 11, 200, 255}) {
    EXPECT_EQ(TExcelFormulaToken(u"", static_cast<TExcelFormulaTokenType>(b)).GetTokenTypeString(), u"Unknown");
  }
  for (int b : {12, 13, 255}) {
    EXPECT_EQ(TExcelFormulaToken(u"", enOperand, static_cast<TExcelFormulaTokenSubtype>(b)).GetTokenSubTypeString(),
              u"???");
  }
}

TEST(Token, CloneIsIndependent) {
  const TExcelFormulaToken original(u"", enFunction, enStop);
  auto clone = original.Clone();
  EXPECT_EQ(clone->TokValue(), u"");
  EXPECT_EQ(clone->TokType(), enFunction);
  EXPECT_EQ(clone->TokSubType(), enStop);
  clone->SetTokValue(u"changed");
  EXPECT_EQ(original.TokValue(), u"");
}

TEST(Token, WritingTheTypeKeepsTextAndSubtype) {
  TExcelFormulaToken t(u"1", enOperand, enNumber);
  t.SetTokType(enArgument);
  EXPECT_EQ(t.TokType(), enArgument);
  EXPECT_EQ(t.TokValue(), u"1");
  EXPECT_EQ(t.GetTokenSubTypeString(), u"Number");
}

}  // namespace
