// The conversions between UTF-8, UTF-16 and code points in <ftok/Utf.h>.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include <ftok/Utf.h>

namespace {

// Text in both forms, valid.
struct Both {
  std::string_view utf8;
  std::u16string_view utf16;
};

const Both kValid[] = {
    {"", u""},
    {"=SUM(A1:B2, -3)", u"=SUM(A1:B2, -3)"},
    {std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
    {"\x7F\xC2\x80", u"\u007F\u0080"},                       // the edges of one and two bytes
    {"caf\xC3\xA9 \xDF\xBF", u"caf\u00E9 \u07FF"},
    {"\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", u"\u0800\u20AC\uD7FF\uE000\uFFFF"},
    {"\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", u"\U00010000 \U0001F600 \U0010FFFF"},
};

TEST(Utf, ValidTextConvertsBothWaysByEveryVariant) {
  for (const auto& [utf8, utf16] : kValid) {
    EXPECT_EQ(ftok::ToUtf8(utf16), utf8);
    EXPECT_EQ(ftok::FromUtf8(utf8), std::u16string(utf16));
    std::u16string replaced = u"x", trusted = u"x", checked = u"x";
    ftok::AppendUtf16Replacing(replaced, utf8);
    ftok::AppendUtf16Trusted(trusted, utf8);
    EXPECT_TRUE(ftok::AppendUtf16(checked, utf8));
    for (const auto& out : {replaced, trusted, checked}) EXPECT_EQ(out, u"x" + std::u16string(utf16)) << utf8;
    std::string appended = "x";
    ftok::AppendUtf8(appended, utf16);
    EXPECT_EQ(appended, "x" + std::string(utf8));
  }
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharactersInUtf8) {
  const std::pair<std::u16string_view, std::string_view> cases[] = {
      {u"a\xD800", "a\xEF\xBF\xBD"},
      {u"\xDC00z", "\xEF\xBF\xBDz"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair the wrong way round
      {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& [utf16, utf8] : cases) EXPECT_EQ(ftok::ToUtf8(utf16), utf8);
}

// Invalid UTF-8, and what the replacing variant makes of it: one U+FFFD per
// byte that starts no valid sequence.
const std::pair<std::string_view, std::u16string_view> kInvalid[] = {
    {"\x80", u"\uFFFD"},                                       // a continuation byte alone
    {"a\xFF" "b", u"a\uFFFDb"},                                // never in UTF-8
    {"\xC3", u"\uFFFD"},                                       // cut by the end
    {"\xE2\x82", u"\uFFFD\uFFFD"},
    {"\xE2\x82x", u"\uFFFD\uFFFDx"},                           // cut by another character
    {"\xC0\x80", u"\uFFFD\uFFFD"},                             // overlong forms
    {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                   // an encoded surrogate
    {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},         // above U+10FFFF
    {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"ok \xE2\x82\xAC \xE2\x82", u"ok \u20AC \uFFFD\uFFFD"},
};

TEST(Utf, CheckingRefusesInvalidTextAndLeavesTheBufferAsItWas) {
  for (const auto& [utf8, replaced] : kInvalid) {
    EXPECT_EQ(ftok::FromUtf8(utf8), std::nullopt) << testing::PrintToString(utf8);
    std::u16string out = u"kept";
    EXPECT_FALSE(ftok::AppendUtf16(out, utf8));
    EXPECT_EQ(out, u"kept");
  }
}

TEST(Utf, ReplacingMakesEveryStrayByteAReplacementCharacter) {
  for (const auto& [utf8, replaced] : kInvalid) {
    std::u16string out = u">";
    ftok::AppendUtf16Replacing(out, utf8);
    EXPECT_EQ(out, u">" + std::u16string(replaced)) << testing::PrintToString(utf8);
  }
}

// Trusting text that is not UTF-8 gives some text, read within its bounds
// (the sanitizers watch): a sequence cut by the end is dropped, what cannot
// be encoded becomes U+FFFD.
TEST(Utf, TrustingInvalidTextStaysDefined) {
  const std::pair<std::string_view, std::u16string_view> cases[] = {
      {"a\xE2\x82", u"a"},
      {"\xF0\x9F", u""},
      {"\xF7\xBF\xBF\xBF", u"\uFFFD"},  // would be above U+10FFFF
      {"\xED\xA0\x80", u"\uFFFD"},      // would be a surrogate
  };
  for (const auto& [utf8, trusted] : cases) {
    std::u16string out;
    ftok::AppendUtf16Trusted(out, utf8);
    EXPECT_EQ(out, trusted) << testing::PrintToString(utf8);
  }
  for (const auto& [utf8, replaced] : kInvalid) {
    std::u16string out;
    ftok::AppendUtf16Trusted(out, utf8);
    EXPECT_LE(out.size(), utf8.size());
  }
}

TEST(Utf, CodePoints) {
  const std::pair<char32_t, std::u16string_view> cases[] = {
      {U'A', u"A"},          {0xFFFF, u"\uFFFF"},      {0x10000, u"\U00010000"}, {0x10FFFF, u"\U0010FFFF"},
      {0xD800, u"\uFFFD"},   {0xDFFF, u"\uFFFD"},      {0x110000, u"\uFFFD"},    {0xFFFFFFFF, u"\uFFFD"},
  };
  for (const auto& [cp, utf16] : cases) {
    std::u16string wide;
    ftok::AppendUtf16(wide, cp);
    EXPECT_EQ(wide, utf16) << static_cast<unsigned long>(cp);
    std::string narrow;
    ftok::AppendUtf8(narrow, cp);
    EXPECT_EQ(narrow, ftok::ToUtf8(utf16)) << static_cast<unsigned long>(cp);
  }
}

TEST(Utf, NextCodePointJoinsPairsAndGivesLoneSurrogatesAsTheyAre) {
  const std::u16string_view text = u"a\U0001F600\xD800\xDC00\xDE00\xD83D";
  const char32_t expected[] = {U'a', 0x1F600, 0x10000, 0xDE00, 0xD83D};
  std::size_t at = 0;
  for (const char32_t cp : expected) EXPECT_EQ(ftok::NextCodePoint(text, at), cp);
  EXPECT_EQ(at, text.size());
  EXPECT_EQ(ftok::NextCodePoint(text, at), U'\uFFFD');
  EXPECT_EQ(at, text.size());
}

}  // namespace
