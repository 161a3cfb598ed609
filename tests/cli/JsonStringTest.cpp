// The JSON string reader and writer that carry formulas the command line
// cannot: line breaks, NUL, lone surrogates.

#include <gtest/gtest.h>

#include <ftok/JsonRecord.h>

#include "JsonString.h"

namespace {

using ftok::output::AppendJsonString;
using ftok::cli::DecodeJsonStringLiteral;

struct Decoded {
  const char* name;
  std::string_view json;
  std::u16string_view text;
};

const Decoded kDecoded[] = {
    {"Plain", R"("=A1")", u"=A1"},
    {"Empty", R"("")", u""},
    {"SurroundingWhitespace", " \t\"=A1\"\r\n ", u"=A1"},
    {"ShortEscapes", R"("\"\\\/\b\f\n\r\t")", u"\"\\/\b\f\n\r\t"},
    {"Nul", R"("a\u0000b")", std::u16string_view(u"a\0b", 3)},
    {"UpperAndLowerHex", R"("\u00E9\u00e9")", u"\u00E9\u00E9"},
    {"LoneHighSurrogate", R"("\uD800")", u"\xD800"},
    {"LoneLowSurrogate", R"("x\udc00y")", u"x\xDC00y"},
    {"EscapedPair", R"("\ud83d\ude00")", u"\U0001F600"},
    {"RawUtf8", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", u"\u00E9\u20AC\U0001F600"},
};

void PrintTo(const Decoded& d, std::ostream* os) { *os << d.name; }

class DecodeJson : public testing::TestWithParam<Decoded> {};

TEST_P(DecodeJson, GivesUtf16Units) {
  std::string error;
  const auto text = DecodeJsonStringLiteral(GetParam().json, &error);
  ASSERT_TRUE(text) << error;
  EXPECT_EQ(*text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Valid, DecodeJson, testing::ValuesIn(kDecoded),
                         [](const auto& info) { return std::string(info.param.name); });

struct Rejected {
  const char* name;
  std::string_view json;
  const char* error;
};

const Rejected kRejected[] = {
    {"NotAString", "=A1", "invalid JSON string: expected '\"' at byte 1"},
    {"Blank", "  ", "invalid JSON string: expected '\"' at byte 3"},
    {"Unterminated", R"("=A1)", "invalid JSON string: missing closing '\"' at byte 5"},
    {"TrailingText", R"("=A1" x)", "invalid JSON string: text after the string at byte 7"},
    {"TwoStrings", R"("a""b")", "invalid JSON string: text after the string at byte 4"},
    {"UnknownEscape", R"("\x41")", "invalid JSON string: unknown escape at byte 2"},
    {"EscapeAtEnd", "\"\\", "invalid JSON string: unfinished escape at byte 2"},
    {"ShortUnicodeEscape", R"("\u12")", "invalid JSON string: \\u needs four hex digits at byte 2"},
    {"NonHexUnicodeEscape", R"("\u12G4")", "invalid JSON string: \\u needs four hex digits at byte 2"},
    {"RawControl", "\"a\tb\"", "invalid JSON string: unescaped control character at byte 3"},
    {"BadUtf8", "\"a\xFF\"", "invalid JSON string: invalid UTF-8 at byte 3"},
    {"LoneContinuationByte", "\"a\x80\"", "invalid JSON string: invalid UTF-8 at byte 3"},
    {"TruncatedUtf8", "\"\xE2\x82\"", "invalid JSON string: invalid UTF-8 at byte 2"},
    {"EncodedSurrogate", "\"\xED\xA0\x80\"", "invalid JSON string: invalid UTF-8 at byte 2"},
    {"Overlong", "\"\xC0\xAF\"", "invalid JSON string: invalid UTF-8 at byte 2"},
};

void PrintTo(const Rejected& r, std::ostream* os) { *os << r.name; }

class RejectJson : public testing::TestWithParam<Rejected> {};

TEST_P(RejectJson, NamesTheProblemAndItsPlace) {
  std::string error;
  EXPECT_FALSE(DecodeJsonStringLiteral(GetParam().json, &error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_FALSE(DecodeJsonStringLiteral(GetParam().json, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Invalid, RejectJson, testing::ValuesIn(kRejected),
                         [](const auto& info) { return std::string(info.param.name); });

std::string encode(std::u16string_view text) {
  std::string json;
  AppendJsonString(json, text);
  return json;
}

TEST(EncodeJson, EscapesWhatJsonRequiresAndLoneSurrogates) {
  EXPECT_EQ(encode(u"=A1"), R"("=A1")");
  EXPECT_EQ(encode(u"\"\\\b\f\n\r\t"), R"("\"\\\b\f\n\r\t")");
  EXPECT_EQ(encode(std::u16string_view(u"\0\x1F\x7F", 3)), "\"\\u0000\\u001f\x7F\"");
  EXPECT_EQ(encode(u"\xD800|\xDFFF|\xDC00\xD800"), R"("\ud800|\udfff|\udc00\ud800")");
  EXPECT_EQ(encode(u"\u00E9\u20AC\U0001F600\uFFFF"), "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\"");
}

TEST(EncodeJson, DecodesBackToEveryUnit) {
  // Every BMP unit, surrogates included, in one string, plus a valid pair.
  std::u16string all;
  for (char32_t u = 0; u <= 0xFFFF; ++u) all += static_cast<char16_t>(u);
  all += u"\U0010FFFF";
  const auto back = DecodeJsonStringLiteral(encode(all), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

}  // namespace
