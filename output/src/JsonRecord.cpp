#include <ftok/JsonRecord.h>

#include <ftok/Tables.h>

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include <ftok/ExcelFormula.h>
#include <ftok/FormatLimits.h>
#include <ftok/R1C1.h>
#include <ftok/TokenTree.h>
#include <ftok/Utf.h>

namespace ftok::output {

namespace {

using ftok::workbook::ErrorReason;
using ftok::workbook::FormulaRecord;

const char kHex[] = "0123456789abcdef";

void appendUnitEscape(std::string& out, char16_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The escapes JSON requires, in their short form where one exists. Returns
// false for a character that goes out as it is.
bool appendEscape(std::string& out, char16_t c) {
  switch (c) {
    case u'"': out += "\\\""; return true;
    case u'\\': out += "\\\\"; return true;
    case u'\b': out += "\\b"; return true;
    case u'\f': out += "\\f"; return true;
    case u'\n': out += "\\n"; return true;
    case u'\r': out += "\\r"; return true;
    case u'\t': out += "\\t"; return true;
    default:
      if (c < 0x20) {
        appendUnitEscape(out, c);
        return true;
      }
      return false;
  }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void appendNumber(std::string& out, std::size_t n) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
}

// Narrows the display names of types and subtypes, which are ASCII.
void appendAscii(std::string& out, std::u16string_view ascii) {
  for (const char16_t c : ascii) out += static_cast<char>(c);
}

// A text key, left out when the text is empty (no book, the formula's own
// sheet), as most references are: a large workbook's lines stay short.
void appendTextKey(std::string& out, std::string_view key, std::u16string_view text) {
  if (text.empty()) return;
  out += ",\"";
  out += key;
  out += "\":";
  AppendJsonString(out, text);
}

void appendCorner(std::string& out, std::string_view key, std::optional<std::int32_t> value) {
  out += ",\"";
  out += key;
  out += "\":";
  if (value) {
    appendNumber(out, static_cast<std::size_t>(*value));
  } else {
    out += "null";
  }
}

// The four "$" flags, in one piece.
void appendFlags(std::string& out, const ftok::analysis::Reference& ref) {
  out += ref.AbsTop ? ",\"absTop\":true" : ",\"absTop\":false";
  out += ref.AbsLeft ? ",\"absLeft\":true" : ",\"absLeft\":false";
  out += ref.AbsBottom ? ",\"absBottom\":true" : ",\"absBottom\":false";
  out += ref.AbsRight ? ",\"absRight\":true" : ",\"absRight\":false";
}

void appendReference(std::string& out, const ftok::analysis::Reference& ref) {
  using ftok::analysis::RefKind;
  out += "{\"start\":";
  appendNumber(out, ref.Start);
  out += ",\"end\":";
  appendNumber(out, ref.End);
  out += ",\"kind\":\"";
  out += ftok::analysis::KindName(ref.Kind);
  out += '"';
  if (ref.Kind == RefKind::Dde) {
    appendTextKey(out, "application", ref.Book);
    appendTextKey(out, "topic", ref.Sheet);
    appendTextKey(out, "item", ref.Name);
  } else {
    appendTextKey(out, "book", ref.Book);
    appendTextKey(out, "sheet", ref.Sheet);
    appendTextKey(out, "lastSheet", ref.LastSheet);
  }
  if (ref.BookIndex != 0) {
    out += ",\"bookIndex\":";
    appendNumber(out, ref.BookIndex);
  }
  switch (ref.Kind) {
    case RefKind::Cell:
    case RefKind::Area:
    case RefKind::Rows:
    case RefKind::Columns:
      appendCorner(out, "top", ref.Top);
      appendCorner(out, "left", ref.Left);
      appendCorner(out, "bottom", ref.Bottom);
      appendCorner(out, "right", ref.Right);
      appendFlags(out, ref);
      break;
    case RefKind::Name:
    case RefKind::ExternalName: appendTextKey(out, "name", ref.Name); break;
    case RefKind::Table: {
      out += ",\"table\":";
      if (ref.Table.empty()) {
        out += "null";  // inside the table itself: [@Col]
      } else {
        AppendJsonString(out, ref.Table);
      }
      out += ",\"items\":[";
      for (std::size_t i = 0; i < ref.Items.size(); ++i) {
        if (i > 0) out += ",";
        AppendJsonString(out, ref.Items[i]);
      }
      out += "],\"columns\":[";
      if (!ref.FirstColumn.empty()) AppendJsonString(out, ref.FirstColumn);
      if (!ref.LastColumn.empty()) {
        out += ",";
        AppendJsonString(out, ref.LastColumn);
      }
      out += ']';
      if (ref.Top) {  // resolved against the workbook's table
        appendCorner(out, "top", ref.Top);
        appendCorner(out, "left", ref.Left);
        appendCorner(out, "bottom", ref.Bottom);
        appendCorner(out, "right", ref.Right);
      }
      break;
    }
    case RefKind::Error: break;
    case RefKind::Dde: break;  // its application, topic and item stand where a book and sheet would
  }
  if (ref.Spill) out += ",\"spill\":true";
  if (ref.ImplicitIntersection) out += ",\"implicitIntersection\":true";
  if (ref.Unresolved) out += ",\"unresolved\":true";
  out += '}';
}

}  // namespace

void FormulaAnalysis::Fill(std::u16string_view text, const TExcelFormula& formula, ftok::analysis::Cell anchor,
                           ftok::analysis::Limits bounds) {
  if (WithRefs && WithR1C1) {
    // One reading of the tokens for both, into storage kept from the last formula.
    if (!R1C1) R1C1.emplace();
    if (!ftok::analysis::ReferencesAndR1C1(text, formula, anchor, Refs, *R1C1, bounds)) R1C1.reset();
  } else {
    if (WithRefs) Refs = ftok::analysis::References(text, formula, bounds);
    if (WithR1C1) R1C1 = ftok::analysis::ToR1C1(text, formula, anchor, bounds);
  }
  if (WithRefs && Layout != nullptr && !Layout->Empty()) ftok::analysis::Resolve(text, Refs, *Layout, Sheet, anchor);
}

void AppendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain ASCII, most of any formula, goes out a run at a time.
    std::size_t end = i;
    while (end < text.size() && text[end] >= 0x20 && text[end] < 0x80 && text[end] != u'"' && text[end] != u'\\') {
      ++end;
    }
    if (end > i) {
      const std::size_t at = out.size();
      out.resize(at + (end - i));
      for (std::size_t k = i; k < end; ++k) out[at + (k - i)] = static_cast<char>(text[k]);
      i = end - 1;
      continue;
    }
    const char16_t c = text[i];
    if (c < 0x80) {
      if (!appendEscape(out, c)) out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) {
      const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      ++i;
    } else if (isHigh(c) || isLow(c)) {
      appendUnitEscape(out, c);
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out += '"';
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (!appendEscape(out, static_cast<unsigned char>(c))) out += c;
  }
  out += '"';
}

void AppendJsonBytes(std::string& out, std::string_view bytes) {
  if (const auto wide = ftok::FromUtf8(bytes)) {
    AppendJsonString(out, *wide);
    return;
  }
  // Character by character: each sequence that is valid UTF-8 is kept, each
  // byte that starts none becomes U+FFFD.
  std::u16string wide;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const auto one = i + length <= bytes.size() ? ftok::FromUtf8(bytes.substr(i, length)) : std::nullopt;
    if (one) {
      wide += *one;
      i += length;
    } else {
      wide += u'\uFFFD';
      ++i;
    }
  }
  AppendJsonString(out, wide);
}

JsonRecordWriter::JsonRecordWriter(std::string_view file) : FFile(file) { AppendJsonBytes(FFileJson, file); }

void JsonRecordWriter::SetFile(std::string_view file) {
  if (file == FFile && !FFileJson.empty()) return;
  FFile = file;
  FFileJson.clear();
  AppendJsonBytes(FFileJson, file);
}

void JsonRecordWriter::SetDrain(std::size_t at, std::function<void()> drain) {
  FDrainAt = at;
  FDrain = std::move(drain);
}

void JsonRecordWriter::Tokens(std::string& out, const TExcelFormula& formula) const {
  out += ",\"tokens\":[";
  ftok::TokenTreeLevels levels;
  for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    const int level = levels.next(token);
    // Every token of a parse that keeps spans has one.
    const TExcelFormulaTokenSpan span = formula.GetTokenSpan(i).value_or(TExcelFormulaTokenSpan{});
    out += i == 0 ? "{\"type\":\"" : ",{\"type\":\"";
    appendAscii(out, token.GetTokenTypeString());
    out += "\",\"subtype\":\"";
    appendAscii(out, token.GetTokenSubTypeString());
    out += "\",\"value\":";
    AppendJsonString(out, token.TokValue());
    out += ",\"tree\":";
    AppendJsonString(out, ftok::BoundedTreeText(level, token.TokValue()));
    out += ",\"depth\":";
    appendNumber(out, static_cast<std::size_t>(level));
    out += ",\"start\":";
    appendNumber(out, span.Start);
    out += ",\"end\":";
    appendNumber(out, span.End);
    out += '}';
    if (FDrain && out.size() >= FDrainAt) FDrain();
  }
  out += ']';
}

// The keys of a record up to "stored"; tokens or an error follow.
void JsonRecordWriter::recordKeys(std::string& out, const FormulaRecord& record, std::u16string_view text) const {
  const auto key = [&out](std::string_view name, std::string_view value) {
    if (value.empty()) return;
    out += ",\"";
    out += name;
    out += "\":";
    AppendJsonString(out, value);  // the reader's texts come from the XML parser: valid UTF-8
  };
  out += "{\"file\":";
  out += FFileJson;
  out += ",\"sheet\":";
  if (record.Sheet.empty()) {
    out += "null";
  } else {
    AppendJsonString(out, std::string_view(record.Sheet));
  }
  key("cell", record.Cell);
  key("name", record.Name);
  key("range", record.Range);
  key("master", record.Master);
  key("inputs", record.Inputs);
  if (record.Hidden) out += ",\"hidden\":true";
  if (record.Dynamic) out += ",\"dynamic\":true";
  if (record.Kind == ftok::workbook::FormulaKind::Array) out += record.Dynamic ? ",\"array\":\"dynamic\"" : ",\"array\":\"legacy\"";
  out += ",\"kind\":\"";
  out += ftok::workbook::KindName(record.Kind);
  out += "\",\"formula\":";
  AppendJsonString(out, text);
  out += ",\"stored\":";
  AppendJsonString(out, record.Stored);
}

void JsonRecordWriter::Analysis(std::string& out, const FormulaAnalysis& analysis) const {
  if (analysis.WithRefs) {
    out += ",\"refs\":[";
    for (std::size_t i = 0; i < analysis.Refs.size(); ++i) {
      if (i > 0) out += ",";
      appendReference(out, analysis.Refs[i]);
    }
    out += ']';
  }
  if (analysis.WithR1C1) {
    out += ",\"r1c1\":";
    if (analysis.R1C1) {
      AppendJsonString(out, *analysis.R1C1);
    } else {
      out += "null";
    }
  }
}

void JsonRecordWriter::Record(std::string& out, const FormulaRecord& record, std::u16string_view text,
                              const TExcelFormula* formula, const FormulaAnalysis* analysis) const {
  recordKeys(out, record, text);
  if (formula) Tokens(out, *formula);
  if (analysis) Analysis(out, *analysis);
  out += "}\n";
}

void JsonRecordWriter::RefusedRecord(std::string& out, const FormulaRecord& record, std::u16string_view text,
                                     std::string_view message) const {
  recordKeys(out, record, text);
  out += ",\"error\":";
  AppendJsonBytes(out, message);
  out += "}\n";
}

void JsonRecordWriter::Failure(std::string& out, std::string_view part, std::string_view message,
                               std::optional<ErrorReason> reason) const {
  out += "{\"file\":";
  out += FFileJson;
  if (!part.empty()) {
    out += ",\"part\":";
    AppendJsonBytes(out, part);
  }
  out += ",\"error\":";
  AppendJsonBytes(out, message);
  if (reason) {
    out += ",\"reason\":\"";
    out += ftok::workbook::ReasonName(*reason);
    out += '"';
  }
  out += "}\n";
}

void AppendFindingJson(std::string& out, std::string_view file, const ftok::analysis::Finding& finding) {
  const auto textOrNull = [&out](const std::u16string& text) {
    if (text.empty()) {
      out += "null";
    } else {
      AppendJsonString(out, std::u16string_view(text));
    }
  };
  out += "{\"file\":";
  AppendJsonBytes(out, file);
  out += ",\"sheet\":";
  AppendJsonString(out, std::string_view(finding.Sheet));
  out += finding.First == finding.Last ? ",\"cell\":\"" : ",\"range\":\"";
  out += finding.Place();
  out += "\",\"kind\":\"";
  out += ftok::analysis::FindingKindName(finding.Kind);
  char score[16];
  std::snprintf(score, sizeof score, "%.2f", finding.Score);
  out += "\",\"score\":";
  out += score;
  out += ",\"formula\":";
  textOrNull(finding.Formula);
  out += ",\"expected\":";
  textOrNull(finding.Expected);
  out += ",\"reason\":";
  AppendJsonString(out, std::string_view(finding.Reason));
  out += "}\n";
}

JsonLinesCount WriteJsonLines(ftok::workbook::WorkbookReader& reader, std::string_view file,
                              const JsonLinesOptions& options, std::string& lines,
                              std::vector<ftok::workbook::PartError>& errors, const RecordVisitor& visit,
                              const ConstantVisitor& constants) {
  const JsonRecordWriter writer(file);
  const ftok::analysis::Limits bounds = ftok::analysis::LimitsOf(reader.Format());
  FormulaAnalysis analysis;
  analysis.WithRefs = options.Refs;
  analysis.WithR1C1 = options.R1C1;
  const FormulaAnalysis* analysed = analysis.Any() ? &analysis : nullptr;
  JsonLinesCount count;
  FormulaRecord record;
  ftok::workbook::PartError error;
  ftok::workbook::ConstantBlock block;
  for (;;) {
    const ftok::workbook::ReadEvent event = constants ? reader.Next(record, error, block) : reader.Next(record, error);
    if (event == ftok::workbook::ReadEvent::End) break;
    if (event == ftok::workbook::ReadEvent::Error) {
      errors.push_back(std::move(error));
      continue;
    }
    if (event == ftok::workbook::ReadEvent::Constants) {
      constants(block);
      continue;
    }
    ++count.Records;
    const std::u16string& text = options.Stored ? record.Stored : record.Formula;
    if (!options.Tokens && !analysed) {
      writer.Record(lines, record, text, nullptr);
      if (visit) visit(record, text, nullptr);
      continue;
    }
    std::optional<TExcelFormula> formula;
    try {
      // Files store numbers with "." whatever the locale.
      formula.emplace(text, u'.', TExcelFormulaSpans::Keep);
    } catch (const std::invalid_argument& e) {
      ++count.Refused;
      writer.RefusedRecord(lines, record, text, e.what());
      if (visit) visit(record, text, nullptr);
      continue;
    }
    if (analysed) analysis.Fill(text, *formula, ftok::analysis::AnchorOf(record, bounds), bounds);
    writer.Record(lines, record, text, options.Tokens ? &*formula : nullptr, analysed);
    if (visit) visit(record, text, options.Tokens ? &*formula : nullptr);
  }
  return count;
}

}  // namespace ftok::output
