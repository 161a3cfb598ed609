#include "Output.h"

#include <algorithm>
#include <charconv>

#include <ftok/ExcelFormula.h>
#include "JsonString.h"
#include <ftok/TokenTree.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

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
void escapeTsvFrom(std::string& out, std::size_t at) {
  // A plain loop: find_first_of would search the set once per character.
  const auto special = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\\'; };
  if (std::none_of(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), special)) return;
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

void appendTsvField(std::string& out, std::u16string_view text) {
  const std::size_t at = out.size();
  appendUtf8(out, text);
  escapeTsvFrom(out, at);
}

void appendTsvField(std::string& out, std::string_view utf8) {
  const std::size_t at = out.size();
  out += utf8;
  escapeTsvFrom(out, at);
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

using ftok::workbook::FormulaKind;
using ftok::workbook::FormulaRecord;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters then digits ("A1", "XFD1048576"): the spreadsheet would read the
// name as a cell.
bool looksLikeA1(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && isAsciiLetter(name[i])) ++i;
  if (i == 0 || i > 3 || i == name.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(i), name.end(), isAsciiDigit);
}

// "R", "C", "R1", "C2", "R1C2" in either case: R1C1-style references.
bool looksLikeR1C1(std::string_view name) {
  std::size_t i = 0;
  const auto part = [&](char letter) {
    if (i >= name.size() || (name[i] | 0x20) != letter) return false;
    ++i;
    while (i < name.size() && isAsciiDigit(name[i])) ++i;
    return true;
  };
  const bool row = part('r');
  const bool column = part('c');
  return (row || column) && i == name.size();
}

}  // namespace

std::string SheetPrefix(std::string_view sheet) {
  if (sheet.empty()) return {};
  // Letters (any script), digits, "_" and "." need no quotes, unless the name
  // starts with a digit or reads as a reference.
  const bool plain = std::all_of(sheet.begin(), sheet.end(),
                                 [](char c) {
                                   return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '.' ||
                                          static_cast<unsigned char>(c) >= 0x80;
                                 }) &&
                     !isAsciiDigit(sheet[0]) && sheet[0] != '.' && !looksLikeA1(sheet) && !looksLikeR1C1(sheet);
  if (plain) return std::string(sheet) + '!';
  std::string quoted = "'";
  for (const char c : sheet) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'!";
}

std::string RecordLocation(const FormulaRecord& record) {
  std::string where = SheetPrefix(record.Sheet);
  switch (record.Kind) {
    case FormulaKind::Name: return where + record.Name;
    case FormulaKind::ConditionalFormat:
    case FormulaKind::DataValidation: return where + record.Range;
    default: return where + record.Cell;
  }
}

namespace {

// "Sheet1!B2", then what the kind adds: "Sheet1!B3 (shared, master B2)".
std::string recordLabel(const FormulaRecord& record) {
  std::string label = RecordLocation(record);
  const std::string kind(ftok::workbook::KindName(record.Kind));
  switch (record.Kind) {
    case FormulaKind::Cell: break;
    case FormulaKind::Array: label += (record.Dynamic ? " (dynamic array " : " (array ") + record.Range + ')'; break;
    case FormulaKind::Shared: label += " (shared, master " + record.Master + ')'; break;
    case FormulaKind::DataTable: label += " (dataTable " + record.Range + ", " + record.Inputs + ')'; break;
    case FormulaKind::Name: label += record.Hidden ? " (name, hidden)" : " (name)"; break;
    default: label += " (" + kind + ')';
  }
  return label;
}

// A UTF-8 value that came from outside, such as a file name, as a JSON string:
// bytes that are not UTF-8 become U+FFFD rather than invalid output.
void appendJsonUtf8(std::string& out, std::string_view text) {
  if (const auto wide = ftok::FromUtf8(text)) {
    AppendJsonString(out, *wide);
    return;
  }
  std::u16string wide;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const auto one = ftok::FromUtf8(text.substr(i, length));
    if (one && i + length <= text.size()) {
      wide += *one;
      i += length;
    } else {
      wide += u'\uFFFD';
      ++i;
    }
  }
  AppendJsonString(out, wide);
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
  tableTokens(formula);
}

void Output::tableTokens(const TExcelFormula& formula) {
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

void Output::tsvFormula(std::size_t number, const TExcelFormula& formula, const FormulaRecord* record,
                        std::string_view file) {
  ftok::TokenTreeLevels levels;
  for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    if (record) tsvRecordColumns(file, *record);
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
  jsonTokens(formula);
  FBuffer += "}\n";
}

// ", \"tokens\": [...]", the same for lines and workbook records.
void Output::jsonTokens(const TExcelFormula& formula) {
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
  FBuffer += ']';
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

void Output::BeginWorkbooks(bool list) {
  FListOnly = list;
  if (FFormat != OutputFormat::Tsv) return;
  FBuffer += list ? "file\tsheet\tcell\trange\tkind\ttext\n"
                  : "file\tsheet\tcell\trange\tkind\tformula\tindex\ttype\tsubtype\ttoken\tdepth\tstart\tend\n";
}

void Output::Workbook(std::string_view file) {
  if (FFormat != OutputFormat::Table) return;
  if (!FFirstBlock) FBuffer += '\n';
  FFirstBlock = false;
  FBuffer += "Workbook: ";
  FBuffer += file;
  FBuffer += '\n';
}

void Output::Record(std::string_view file, std::size_t number, const FormulaRecord& record,
                    std::u16string_view text, const TExcelFormula* formula) {
  switch (FFormat) {
    case OutputFormat::Table:
      if (formula) FBuffer += '\n';
      FBuffer += recordLabel(record);
      FBuffer += ": ";
      appendTableCell(FBuffer, text);
      FBuffer += '\n';
      if (formula) tableTokens(*formula);
      break;
    case OutputFormat::Tsv:
      if (!formula) {
        tsvRecordColumns(file, record);
        appendTsvField(FBuffer, text);
        FBuffer += '\n';
        break;
      }
      tsvFormula(number, *formula, &record, file);
      break;
    case OutputFormat::Json:
      jsonRecordKeys(file, record, text);
      if (formula) jsonTokens(*formula);
      FBuffer += "}\n";
      break;
  }
  flushIfLarge();
}

void Output::RecordRefused(std::string_view file, std::size_t number, const FormulaRecord& record,
                           std::u16string_view text, std::string_view message) {
  switch (FFormat) {
    case OutputFormat::Table:
      FBuffer += '\n';
      FBuffer += recordLabel(record);
      FBuffer += ":\nerror: the formula is empty\n";
      break;
    case OutputFormat::Tsv:
      Flush();
      std::fprintf(FErr, "formula-tokenize: %.*s: formula %zu: the formula is empty\n", static_cast<int>(file.size()),
                   file.data(), number);
      break;
    case OutputFormat::Json:
      jsonRecordKeys(file, record, text);
      FBuffer += ", \"error\": ";
      AppendJsonString(FBuffer, message);
      FBuffer += "}\n";
      break;
  }
}

void Output::WorkbookFailed(std::string_view file, std::string_view part, std::string_view message) {
  switch (FFormat) {
    case OutputFormat::Table:
      if (!FListOnly) FBuffer += '\n';
      FBuffer += "error: ";
      FBuffer += message;
      FBuffer += '\n';
      break;
    case OutputFormat::Tsv:
      // Whatever is already on the way out goes first, as for lines.
      Flush();
      std::fprintf(FErr, "formula-tokenize: %.*s\n", static_cast<int>(message.size()), message.data());
      break;
    case OutputFormat::Json:
      FBuffer += "{\"file\": ";
      appendJsonUtf8(FBuffer, file);
      if (!part.empty()) {
        FBuffer += ", \"part\": ";
        appendJsonUtf8(FBuffer, part);
      }
      FBuffer += ", \"error\": ";
      appendJsonUtf8(FBuffer, message);
      FBuffer += "}\n";
      break;
  }
}

// The keys of a record up to "stored"; tokens or an error follow.
void Output::jsonRecordKeys(std::string_view file, const FormulaRecord& record, std::u16string_view text) {
  const auto key = [this](std::string_view name, std::string_view value) {
    if (value.empty()) return;
    FBuffer += ", \"";
    FBuffer += name;
    FBuffer += "\": ";
    AppendJsonString(FBuffer, value);  // the reader's texts come from the XML parser: valid UTF-8
  };
  // Every record of a file repeats its name: it is encoded once.
  if (file != FFileName) {
    FFileName = file;
    FFileJson.clear();
    appendJsonUtf8(FFileJson, file);
  }
  FBuffer += "{\"file\": ";
  FBuffer += FFileJson;
  FBuffer += ", \"sheet\": ";
  if (record.Sheet.empty()) {
    FBuffer += "null";
  } else {
    AppendJsonString(FBuffer, std::string_view(record.Sheet));
  }
  key("cell", record.Cell);
  key("name", record.Name);
  key("range", record.Range);
  key("master", record.Master);
  key("inputs", record.Inputs);
  if (record.Hidden) FBuffer += ", \"hidden\": true";
  if (record.Dynamic) FBuffer += ", \"dynamic\": true";
  FBuffer += ", \"kind\": \"";
  FBuffer += ftok::workbook::KindName(record.Kind);
  FBuffer += "\", \"formula\": ";
  AppendJsonString(FBuffer, text);
  FBuffer += ", \"stored\": ";
  AppendJsonString(FBuffer, record.Stored);
}

void Output::tsvRecordColumns(std::string_view file, const FormulaRecord& record) {
  appendTsvField(FBuffer, file);
  FBuffer += '\t';
  appendTsvField(FBuffer, std::string_view(record.Sheet));
  FBuffer += '\t';
  appendTsvField(FBuffer, std::string_view(record.Kind == FormulaKind::Name ? record.Name : record.Cell));
  FBuffer += '\t';
  appendTsvField(FBuffer, std::string_view(record.Range));
  FBuffer += '\t';
  FBuffer += ftok::workbook::KindName(record.Kind);
  FBuffer += '\t';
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
