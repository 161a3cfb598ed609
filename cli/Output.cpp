#include "Output.h"

#include <algorithm>
#include <charconv>

#include <ftok/ExcelFormula.h>
#include "JsonString.h"
#include <ftok/TokenTree.h>
#include <ftok/Utf.h>

namespace ftok::cli {

namespace {

// Large enough that a write costs little per formula, small enough to keep
// memory flat; a single huge formula is written out piece by piece.
constexpr std::size_t kFlushAt = 256 * 1024;

constexpr std::array<std::string_view, 4> kTableHeader{"Index", "Type", "Subtype", "Token"};
constexpr std::string_view kTreeHeader = "Token Tree";
constexpr std::string_view kColumnGap = "  ";

void appendNumber(std::string& out, std::size_t n) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
}

// Narrows UTF-16 units below 0x80, such as the display names, in one step.
void appendAscii(std::string& out, std::u16string_view ascii) {
  const std::size_t at = out.size();
  out.resize(at + ascii.size());
  std::transform(ascii.begin(), ascii.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                 [](char16_t c) { return static_cast<char>(c); });
}

// Most token texts are ASCII and skip the general conversion.
void appendUtf8(std::string& out, std::u16string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
    appendAscii(out, text);
  } else {
    out += ftok::ToUtf8(text);
  }
}

// TSV escapes the backslash too, so every field can be unescaped exactly.
void appendTsvField(std::string& out, std::u16string_view text) {
  const std::size_t at = out.size();
  appendUtf8(out, text);
  if (out.find_first_of("\t\n\r\\", at) == std::string::npos) return;
  const std::string raw = out.substr(at);
  out.resize(at);
  for (const char c : raw) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
}

// The table is read by a person: control characters are made visible so they
// cannot break the layout, but backslashes (common in file paths of external
// references) stay as they are.
void appendTableCell(std::string& out, std::u16string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::size_t at = out.size();
  appendUtf8(out, text);
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  if (std::none_of(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), isControl)) return;
  const std::string raw = out.substr(at);
  out.resize(at);
  for (const char c : raw) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (isControl(c)) {
      out += "\\x";
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
}

// "START\tEND" or ", \"start\": START, \"end\": END" of a token's span, in
// UTF-16 units of the formula as given. Every token of a parse has one.
void appendSpan(std::string& out, const TExcelFormula& formula, std::ptrdiff_t index, std::string_view beforeStart,
                std::string_view beforeEnd) {
  const TExcelFormulaTokenSpan span = formula.GetTokenSpan(index).value_or(TExcelFormulaTokenSpan{});
  out += beforeStart;
  appendNumber(out, span.Start);
  out += beforeEnd;
  appendNumber(out, span.End);
}

// Characters, not bytes, so that non-ASCII text keeps the columns aligned.
std::size_t displayWidth(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Output::Output(OutputFormat format, std::FILE* out, std::FILE* err, std::string_view unit)
    : FFormat(format), FOut(out), FErr(err), FUnit(unit) {
  FBuffer.reserve(kFlushAt + kFlushAt / 4);
}

Output::~Output() { Flush(); }

void Output::Begin() {
  if (FFormat == OutputFormat::Tsv) FBuffer += "formula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n";
}

void Output::Formula(std::size_t number, std::u16string_view text, const TExcelFormula& formula) {
  switch (FFormat) {
    case OutputFormat::Table: tableFormula(number, text, formula); break;
    case OutputFormat::Tsv: tsvFormula(number, formula); break;
    case OutputFormat::Json: jsonFormula(text, formula); break;
  }
  flushIfLarge();
}

void Output::tableFormula(std::size_t number, std::u16string_view text, const TExcelFormula& formula) {
  tableTitle(number);
  FBuffer += ' ';
  appendTableCell(FBuffer, text);
  FBuffer += '\n';
  // The columns are as wide as their widest cell, so the cells of the whole
  // formula come first; the tree column is last and needs no width.
  const std::ptrdiff_t count = formula.GetCount();
  FRows.resize(static_cast<std::size_t>(count));
  for (std::size_t c = 0; c < FWidths.size(); ++c) FWidths[c] = kTableHeader[c].size();
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    auto& cells = FRows[static_cast<std::size_t>(i)];
    for (auto& cell : cells) cell.clear();
    appendNumber(cells[0], static_cast<std::size_t>(i) + 1);
    appendAscii(cells[1], token.GetTokenTypeString());
    appendAscii(cells[2], token.GetTokenSubTypeString());
    appendTableCell(cells[3], token.TokValue());
    for (std::size_t c = 0; c < cells.size(); ++c) FWidths[c] = std::max(FWidths[c], displayWidth(cells[c]));
  }
  std::array<std::string, 4> header;
  std::copy(kTableHeader.begin(), kTableHeader.end(), header.begin());
  tableRow(header);
  FBuffer.append(kTreeHeader);
  FBuffer += '\n';
  ftok::TokenTreeLevels levels;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    tableRow(FRows[static_cast<std::size_t>(i)]);
    appendTableCell(FBuffer, ftok::TreeText(levels.next(token), token.TokValue()));
    FBuffer += '\n';
    flushIfLarge();
  }
}

void Output::tsvFormula(std::size_t number, const TExcelFormula& formula) {
  ftok::TokenTreeLevels levels;
  for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    appendNumber(FBuffer, number);
    FBuffer += '\t';
    appendNumber(FBuffer, static_cast<std::size_t>(i) + 1);
    FBuffer += '\t';
    appendAscii(FBuffer, token.GetTokenTypeString());
    FBuffer += '\t';
    appendAscii(FBuffer, token.GetTokenSubTypeString());
    FBuffer += '\t';
    appendTsvField(FBuffer, token.TokValue());
    FBuffer += '\t';
    appendNumber(FBuffer, static_cast<std::size_t>(levels.next(token)));
    appendSpan(FBuffer, formula, i, "\t", "\t");
    FBuffer += '\n';
    flushIfLarge();
  }
}

void Output::jsonFormula(std::u16string_view text, const TExcelFormula& formula) {
  FBuffer += "{\"formula\": ";
  AppendJsonString(FBuffer, text);
  FBuffer += ", \"tokens\": [";
  ftok::TokenTreeLevels levels;
  for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    const int level = levels.next(token);
    FBuffer += i == 0 ? "{\"type\": \"" : ", {\"type\": \"";
    appendAscii(FBuffer, token.GetTokenTypeString());
    FBuffer += "\", \"subtype\": \"";
    appendAscii(FBuffer, token.GetTokenSubTypeString());
    FBuffer += "\", \"value\": ";
    AppendJsonString(FBuffer, token.TokValue());
    FBuffer += ", \"tree\": ";
    AppendJsonString(FBuffer, ftok::TreeText(level, token.TokValue()));
    FBuffer += ", \"depth\": ";
    appendNumber(FBuffer, static_cast<std::size_t>(level));
    appendSpan(FBuffer, formula, i, ", \"start\": ", ", \"end\": ");
    FBuffer += '}';
    flushIfLarge();
  }
  FBuffer += "]}\n";
}

void Output::EmptyFormula(std::size_t number, std::string_view message) {
  switch (FFormat) {
    case OutputFormat::Table:
      tableTitle(number);
      FBuffer += "\nerror: the formula is empty\n";
      break;
    case OutputFormat::Tsv:
      reportToErr(number, "the formula is empty");
      break;
    case OutputFormat::Json:
      // The shape of a formula object, with the tokenizer's own message.
      FBuffer += "{\"formula\": \"\", \"error\": ";
      AppendJsonString(FBuffer, message);
      FBuffer += "}\n";
      break;
  }
}

void Output::BadInput(std::size_t number, std::string_view message) {
  switch (FFormat) {
    case OutputFormat::Table:
      tableTitle(number);
      FBuffer += "\nerror: ";
      FBuffer += message;
      FBuffer += '\n';
      break;
    case OutputFormat::Tsv:
      reportToErr(number, message);
      break;
    case OutputFormat::Json:
      FBuffer += "{\"";
      FBuffer += FUnit;
      FBuffer += "\": ";
      appendNumber(FBuffer, number);
      FBuffer += ", \"error\": ";
      AppendJsonString(FBuffer, message);
      FBuffer += "}\n";
      break;
  }
}

bool Output::Flush() {
  if (!FBuffer.empty() && !FFailed) {
    if (std::fwrite(FBuffer.data(), 1, FBuffer.size(), FOut) != FBuffer.size()) FFailed = true;
  }
  FBuffer.clear();
  if (std::fflush(FOut) != 0) FFailed = true;
  return !FFailed;
}

void Output::flushIfLarge() {
  if (FBuffer.size() >= kFlushAt) Flush();
}

// "Line 3: " (or "Argument 3: "), after a blank line between blocks.
void Output::tableTitle(std::size_t number) {
  if (!FFirstBlock) FBuffer += '\n';
  FFirstBlock = false;
  FBuffer += static_cast<char>(FUnit[0] - 'a' + 'A');
  FBuffer.append(FUnit, 1);
  FBuffer += ' ';
  appendNumber(FBuffer, number);
  FBuffer += ':';
}

void Output::tableRow(const std::array<std::string, 4>& cells) {
  for (std::size_t c = 0; c < cells.size(); ++c) {
    FBuffer += cells[c];
    FBuffer.append(FWidths[c] - displayWidth(cells[c]), ' ');
    FBuffer += kColumnGap;
  }
}

void Output::reportToErr(std::size_t number, std::string_view message) {
  // Whatever is already on the way out goes first, so the two streams stay in
  // order when they share a terminal.
  Flush();
  std::fprintf(FErr, "formula-tokenize: %s %zu: %.*s\n", FUnit.c_str(), number, static_cast<int>(message.size()),
               message.data());
}

}  // namespace ftok::cli
