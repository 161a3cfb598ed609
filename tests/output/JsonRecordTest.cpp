// The JSON record writer: failure lines, a whole workbook's lines, and
// draining a long token list.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ftok/ExcelFormula.h>
#include <ftok/JsonRecord.h>
#include <ftok/TokenTree.h>
#include <ftok/Workbook.h>

namespace {

using ftok::output::JsonLinesOptions;
using ftok::output::JsonRecordWriter;
using ftok::output::WriteJsonLines;
using ftok::workbook::ErrorReason;
using ftok::workbook::FormulaRecord;
using ftok::workbook::PartError;
using ftok::workbook::WorkbookReader;

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(JsonFailure, NamesFilePartMessageAndReason) {
  struct Failure {
    const char* file;
    const char* part;
    const char* message;
    std::optional<ErrorReason> reason;
    const char* line;
  };
  const Failure kFailures[] = {
      {"a.xlsx", "xl/worksheets/sheet2.xml", "a.xlsx: xl/worksheets/sheet2.xml is not well-formed XML",
       ErrorReason::MalformedXml,
       R"({"file":"a.xlsx","part":"xl/worksheets/sheet2.xml","error":"a.xlsx: xl/worksheets/sheet2.xml is not )"
       R"(well-formed XML","reason":"malformedXml"})"},
      {"b.xlsx", "", "b.xlsx: encrypted workbook", ErrorReason::Encrypted,
       R"({"file":"b.xlsx","error":"b.xlsx: encrypted workbook","reason":"encrypted"})"},
      {"c.xlsx", "", "out of memory", std::nullopt, R"({"file":"c.xlsx","error":"out of memory"})"},
      // Names from outside: bytes that are not UTF-8 become U+FFFD, control characters escapes.
      {"d\xFF\t.xlsx", "", "d\xFF\t.xlsx: cannot open the file", ErrorReason::CannotOpen,
       "{\"file\":\"d\xEF\xBF\xBD\\t.xlsx\",\"error\":\"d\xEF\xBF\xBD\\t.xlsx: cannot open the file\","
       "\"reason\":\"cannotOpen\"}"},
  };
  for (const auto& f : kFailures) {
    std::string out;
    JsonRecordWriter(f.file).Failure(out, f.part, f.message, f.reason);
    EXPECT_EQ(out, std::string(f.line) + "\n");
  }
}

// A whole workbook: one line per record, the part that failed handed out
// with its reason, and each record shown to the visitor with its tokens.
TEST(JsonLines, WholeWorkbook) {
  for (const bool tokens : {true, false}) {
    WorkbookReader reader(FIXTURES "/bad-sheet.xlsx");
    std::string lines;
    std::vector<PartError> errors;
    std::size_t visited = 0;
    std::size_t withTokens = 0;
    JsonLinesOptions options;
    options.Tokens = tokens;
    const auto count = WriteJsonLines(reader, "shown.xlsx", options, lines, errors,
                                      [&](const FormulaRecord& record, std::u16string_view text,
                                          const TExcelFormula* formula) {
                                        ++visited;
                                        withTokens += formula != nullptr;
                                        EXPECT_EQ(text, record.Formula);
                                      });
    EXPECT_GT(count.Records, 0u);
    EXPECT_EQ(count.Refused, 0u);
    EXPECT_EQ(lineCount(lines), count.Records);
    EXPECT_EQ(visited, count.Records);
    EXPECT_EQ(withTokens, tokens ? count.Records : 0u);
    EXPECT_EQ(lines.find("{\"file\":\"shown.xlsx\","), 0u);
    EXPECT_EQ(lines.find("\"tokens\":[") != std::string::npos, tokens);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Part, "xl/worksheets/sheet2.xml");
    EXPECT_EQ(errors[0].Reason, ErrorReason::MalformedXml);
  }
}

// The same lines for a workbook held in memory as for its file.
TEST(JsonLines, BytesAsTheFile) {
  WorkbookReader file(FIXTURES "/formulas.xlsx");
  std::string fromFile, fromBytes;
  std::vector<PartError> errors;
  WriteJsonLines(file, "formulas.xlsx", {}, fromFile, errors);
  std::string bytes;
  {
    std::FILE* in = std::fopen(FIXTURES "/formulas.xlsx", "rb");
    ASSERT_NE(in, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    std::fclose(in);
  }
  const auto memory = WorkbookReader::FromBytes(bytes, "formulas.xlsx");
  WriteJsonLines(*memory, "formulas.xlsx", {}, fromBytes, errors);
  EXPECT_EQ(fromBytes, fromFile);
  EXPECT_TRUE(errors.empty());
}

// A caller that streams is asked to take the bytes as a long token list
// grows, and what it takes and what is left make the whole line.
TEST(JsonTokens, DrainAsTheListGrows) {
  std::u16string text = u"=1";
  for (int i = 0; i < 2000; ++i) text += u"+1";
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  std::string whole;
  JsonRecordWriter().Tokens(whole, formula);

  JsonRecordWriter writer;
  std::string out, taken;
  std::size_t drains = 0;
  writer.SetDrain(4096, [&] {
    ++drains;
    taken += out;
    out.clear();
  });
  writer.Tokens(out, formula);
  EXPECT_GT(drains, 10u);
  EXPECT_EQ(taken + out, whole);
}

// The tree text indents by depth, which "depth" already gives: past the
// levels drawn it is elided, so 20,000 nested parentheses are not 800 MB.
TEST(JsonTokens, TheTreeStaysInProportionToTheToken) {
  constexpr std::size_t kDepth = 20000;
  const std::u16string text = u"=" + std::u16string(kDepth, u'(') + u"1" + std::u16string(kDepth, u')');
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  std::string out;
  JsonRecordWriter().Tokens(out, formula);
  EXPECT_LT(out.size(), formula.GetCount() * std::size_t{300});
  const std::string innermost = "\"tree\":\"|" + [] {
    std::string levels;
    for (int i = 0; i < ftok::kTreeLevelsDrawn; ++i) levels += " |";
    return levels;
  }() + " +" + std::to_string(kDepth - ftok::kTreeLevelsDrawn) + " |1\",\"depth\":" + std::to_string(kDepth);
  EXPECT_NE(out.find(innermost), std::string::npos);
}

}  // namespace
