// The number and logical tests of an operand's text.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include <ftok/Utf.h>

#include "OperandLiterals.h"

namespace {

// The number test sees the text with every "." removed and "," read as ".".
struct NumberCase {
  // Views of this member are handed to the number test, so a row owns its text, and the generated
  // rows of thousands of digits need no storage of their own.
  std::u16string text;
  char16_t separator;
  bool number;
};

// GoogleTest finds this by argument-dependent lookup and prints a failed row with it. The
// separator goes through a one-unit string because the conversion takes text, not a single unit.
void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << "'" << ftok::ToUtf8(c.text) << "' with '" << ftok::ToUtf8(std::u16string(1, c.separator)) << "'";
}

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

// "1.2.3" loses its points and passes as 123, while ".." becomes empty and fails. "1,5" turns into
// "1.5", which is a number only if the separator is "."; with "," it fails. "0,0001E4936" equals
// 1E4932 and fits, one exponent higher does not. The row with "\0" gives its length, since a plain
// literal would end at the null.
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

class NumberLiteral : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberLiteral, Accepts) {
  EXPECT_EQ(ftok::detail::IsNumber(GetParam().text, GetParam().separator), GetParam().number);
}

// Without a name generator the rows are numbered, so a row inserted in the middle renames the
// tests after it.
INSTANTIATE_TEST_SUITE_P(Texts, NumberLiteral, testing::ValuesIn(kNumberCases));

// The whole text must match: one character more or less than the word fails, as does empty text.
const std::pair<std::u16string_view, bool> kLogicalCases[] = {
    {u"TRUE", true}, {u"false", true}, {u"True", true}, {u"TRUE1", false}, {u"TRU", false}, {u"", false},
};

TEST(LogicalLiteral, AnyAsciiCase) {
  for (const auto& [text, logical] : kLogicalCases) {
    EXPECT_EQ(ftok::detail::IsLogical(text), logical) << ftok::ToUtf8(text);
  }
}

}  // namespace
