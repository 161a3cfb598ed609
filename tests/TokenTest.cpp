/*
 * Checks a single token apart from any parsing: its text, type and subtype, the names shown for
 * them, and its independence from copies and clones. The name tests cast plain integers to the
 * enumerations, so they pin the numeric order of the enumerators as well as the strings, and they
 * go past the last one to reach the fallbacks. The last test releases many tokens before making
 * new ones, so that a reused text buffer with leftovers or a shared owner would show.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <ftok/ExcelFormulaToken.h>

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
  // The bound repeats the length of the array above, so a new type needs both changed; a name
  // added alone would go untested.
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

// Types end at 9 and subtypes at 11, so 10 and 12 are the first values outside. A stray type shows
// the same name as the real type 9, while a stray subtype has a text of its own.
TEST(Token, BytesOutsideTheEnumerationsHaveFallbackNames) {
  for (int b : {10, 11, 200, 255}) {
    EXPECT_EQ(TExcelFormulaToken(u"", static_cast<TExcelFormulaTokenType>(b)).GetTokenTypeString(), u"Unknown");
  }
  for (int b : {12, 13, 255}) {
    EXPECT_EQ(TExcelFormulaToken(u"", enOperand, static_cast<TExcelFormulaTokenSubtype>(b)).GetTokenSubTypeString(),
              u"???");
  }
}

// The change is made to the clone after copying, so text shared between the two would show up in
// the original.
TEST(Token, CloneIsIndependent) {
  const TExcelFormulaToken original(u"", enFunction, enStop);
  auto clone = original.Clone();
  EXPECT_EQ(clone->TokValue(), u"");
  EXPECT_EQ(clone->TokType(), enFunction);
  EXPECT_EQ(clone->TokSubType(), enStop);
  clone->SetTokValue(u"changed");
  EXPECT_EQ(original.TokValue(), u"");
}

// The setter does not reconcile the fields: an argument may go on carrying the subtype Number.
TEST(Token, WritingTheTypeKeepsTextAndSubtype) {
  TExcelFormulaToken t(u"1", enOperand, enNumber);
  t.SetTokType(enArgument);
  EXPECT_EQ(t.TokType(), enArgument);
  EXPECT_EQ(t.TokValue(), u"1");
  EXPECT_EQ(t.GetTokenSubTypeString(), u"Number");
}

// A null text pointer is refused, not read.
TEST(Token, NullTextPointerIsRefused) {
  const char16_t* none = nullptr;
  EXPECT_THROW(TExcelFormulaToken(none, enOperand), std::logic_error);
}

// Text buffers of released tokens are handed to new ones: a token made after
// others were released holds exactly its own text, whatever its length and
// whatever the released texts were, and a clone or a copy is independent.
TEST(Token, TextsMadeFromReleasedBuffersAreTheirOwn) {
  // In libstdc++ a u16string keeps up to 7 units inside itself, so 8 is the first length with a
  // buffer on the heap. 16 equals the longest released text and 40 exceeds them all.
  for (const std::size_t length : {0u, 7u, 8u, 12u, 15u, 16u, 40u}) {
    std::vector<std::unique_ptr<TExcelFormulaToken>> released;
    // Both ways of passing the text, as a string and as a view, leave buffers of each size behind.
    // None of these texts contains a "q", so any leftover would spoil the comparison below.
    for (std::size_t size = 1; size <= 16; ++size) {
      released.push_back(std::make_unique<TExcelFormulaToken>(std::u16string(size, u'x'), enOperand));
      released.push_back(std::make_unique<TExcelFormulaToken>(std::u16string_view(u"ABCDEFGHIJKLMNOP", size), enOperand));
    }
    // The tokens must be gone before the next one is made, or there would be no released buffer to
    // reuse.
    released.clear();

    const std::u16string text(length, u'q');
    TExcelFormulaToken made(std::u16string_view(text), enOperand);
    EXPECT_EQ(made.TokValue(), text) << length;
    // Copy and clone are taken before the source is changed, so each must still hold the old text
    // afterwards.
    const TExcelFormulaToken copy = made;
    auto clone = made.Clone();
    made.SetTokValue(u"changed");
    EXPECT_EQ(copy.TokValue(), text) << length;
    EXPECT_EQ(clone->TokValue(), text) << length;
  }
}

}  // namespace
