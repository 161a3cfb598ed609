#include "SheetHandler.h"

#include <charconv>

#include <ftok/Utf.h>


namespace ftok::workbook::detail {

namespace {

constexpr std::string_view kX14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
constexpr std::string_view kXm = "http://schemas.microsoft.com/office/excel/2006/main";
// Cells held before their master, over all groups of a sheet.
constexpr std::size_t kMaxWaiting = std::size_t{1} << 22;

bool isTrue(std::string_view value) { return value == "1" || value == "true"; }

// A cell's t attribute: "n" (or none) and "d" (an ISO date) are numbers,
// "s", "str" and "inlineStr" text.
ValueType cellType(std::string_view t) {
  if (t == "b") return ValueType::Boolean;
  if (t == "e") return ValueType::Error;
  if (t == "s" || t == "str" || t == "inlineStr") return ValueType::Text;
  return ValueType::Number;
}

std::int32_t parseRow(std::string_view text) {
  std::int32_t row = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), row);
  if (error != std::errc() || end != text.data() + text.size() || row < 1 || row > kMaxRow) return 0;
  return row;
}

// The last row of a range such as "B2:B9"; the largest row when it has none
// that reads.
std::int32_t lastRow(std::string_view ref) {
  const auto colon = ref.rfind(':');
  const auto cell = ParseCellName(colon == std::string_view::npos ? ref : ref.substr(colon + 1));
  return cell ? cell->Row : kMaxRow;
}

}  // namespace

bool IsMainNamespace(std::string_view uri) {
  return uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
         uri == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

bool IsRelationshipNamespace(std::string_view uri) {
  return uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
         uri == "http://purl.oclc.org/ooxml/officeDocument/relationships";
}

void SetFormula(FormulaRecord& record, std::string_view xmlText) {
  record.Stored.clear();
  record.Stored += u'=';
  ftok::AppendUtf16Trusted(record.Stored, xmlText);
  if (record.Stored.find(u"_x") != std::u16string::npos) record.Stored = DecodeEscapes(record.Stored);
  SetDisplay(record);
}


SheetHandler::SheetHandler(std::string sheet, Events& out, const ReadOptions& options)
    : FSheet(std::move(sheet)), FOut(out), FMaxText(options.MaxFormulaBytes), FMaxKept(options.MaxKeptBytes),
      FConstants(options.Constants), FGroups(options.MaxKeptBytes, kMaxWaiting) {}

void SheetHandler::Added() {
  if (FOut.Full()) Pause = true;
}

void SheetHandler::StartCapture() {
  FCapturing = true;
  FText.clear();
}

void SheetHandler::Text(std::string_view text) {
  if (!FCapturing) return;
  if (FText.size() + text.size() > FMaxText) {
    Failure = "holds a formula longer than " + std::to_string(FMaxText) + " bytes, which is refused";
    FailureReason = ErrorReason::FormulaTooLong;
    FCapturing = false;
    return;
  }
  FText += text;
}

void SheetHandler::StartRow(std::int32_t row) {
  if (row > kMaxRow) {
    Failure = "has a row past row " + std::to_string(kMaxRow) + ", the last a sheet has";
    FailureReason = ErrorReason::BadReference;
    return;
  }
  FRow = row;
  FColumn = 0;
  FGroups.PassRow(row);
}

void SheetHandler::Start(std::string_view uri, std::string_view local, const XML_Char** attributes) {
  Tag tag = Tag::Other;
  const Tag parent = Parent();
  if (IsMainNamespace(uri)) {
    if (local == "row") {
      tag = Tag::Row;
      const std::int32_t row = parseRow(Attribute(attributes, "r"));
      StartRow(row > 0 ? row : FRow + 1);
    } else if (local == "c" && parent == Tag::Row) {
      tag = Tag::Cell;
      const auto cell = ParseCellName(Attribute(attributes, "r"));
      if (cell) {
        if (cell->Row != FRow) StartRow(cell->Row);
        FColumn = cell->Column;
      } else {
        FColumn = std::min(FColumn + 1, kMaxColumn);
      }
      FCell = {std::max(FRow, 1), std::max(FColumn, 1)};
      FDynamic = !Attribute(attributes, "cm").empty();
      if (FConstants) {
        FCellType = cellType(Attribute(attributes, "t"));
        FCellFormula = FCellValue = false;
      }
    } else if ((local == "v" || local == "is") && parent == Tag::Cell) {
      tag = Tag::Value;
      FCellValue = true;
      // A number's or a boolean's value, for comparing constants.
      if (FConstants && local == "v" && (FCellType == ValueType::Number || FCellType == ValueType::Boolean)) {
        StartCapture();
      }
    } else if (local == "f" && parent == Tag::Cell) {
      tag = Tag::F;
      FCellFormula = true;
      FFormula = {std::string(Attribute(attributes, "t")),   std::string(Attribute(attributes, "ref")),
                  std::string(Attribute(attributes, "si")),  std::string(Attribute(attributes, "r1")),
                  std::string(Attribute(attributes, "r2")),  isTrue(Attribute(attributes, "dt2D")),
                  isTrue(Attribute(attributes, "dtr"))};
      StartCapture();
    } else if (local == "conditionalFormatting") {
      tag = Tag::CondFormat;
      FRange = Attribute(attributes, "sqref");
    } else if (local == "cfRule" && parent == Tag::CondFormat) {
      tag = Tag::CfRule;
    } else if (local == "formula" && parent == Tag::CfRule) {
      tag = Tag::RuleFormula;
      StartCapture();
    } else if (local == "dataValidation") {
      tag = Tag::Validation;
      FRange = Attribute(attributes, "sqref");
    } else if ((local == "formula1" || local == "formula2") && parent == Tag::Validation) {
      tag = Tag::ValidationFormula;
      StartCapture();
    }
  } else if (uri == kX14) {
    if (local == "conditionalFormatting") {
      tag = Tag::X14CondFormat;
      FX14Rules.clear();
    } else if (local == "cfRule" && parent == Tag::X14CondFormat) {
      tag = Tag::X14CfRule;
    } else if (local == "dataValidation") {
      tag = Tag::X14Validation;
      FX14Rules.clear();
    } else if ((local == "formula1" || local == "formula2") && parent == Tag::X14Validation) {
      tag = Tag::X14ValidationFormula;
    }
  } else if (uri == kXm) {
    if (local == "f" && (parent == Tag::X14CfRule || parent == Tag::X14ValidationFormula)) {
      tag = Tag::XmF;
      StartCapture();
    } else if (local == "sqref" && (parent == Tag::X14CondFormat || parent == Tag::X14Validation)) {
      tag = Tag::XmSqref;
      StartCapture();
    }
  }
  FStack.push_back(tag);
}

void SheetHandler::End(std::string_view, std::string_view) {
  if (FStack.empty()) return;
  const Tag tag = FStack.back();
  FStack.pop_back();
  const bool captured = FCapturing;
  FCapturing = false;
  switch (tag) {
    case Tag::Cell:
      if (FConstants && FCellValue && !FCellFormula && !FCovered.Covers(FCell.Row, FCell.Column)) {
        double value = std::numeric_limits<double>::quiet_NaN();
        if (FCellType == ValueType::Number || FCellType == ValueType::Boolean) {
          const char* end = FText.data() + FText.size();
          if (std::from_chars(FText.data(), end, value).ptr != end) value = std::numeric_limits<double>::quiet_NaN();
        }
        FOut.AddConstant(FSheet, FCell.Row, FCell.Column, FCellType, value);
        Added();
      }
      break;
    case Tag::F:
      if (captured) CellFormulaEnded();
      break;
    case Tag::RuleFormula:
      if (captured) AddRule(FormulaKind::ConditionalFormat, FRange);
      break;
    case Tag::ValidationFormula:
      if (captured) AddRule(FormulaKind::DataValidation, FRange);
      break;
    case Tag::XmF:
      if (captured && !FText.empty()) {
        // Held until the block's range is known; a block is one rule in a
        // real sheet, so the held text is bounded like a shared formula's.
        FX14Bytes += FText.size();
        if (FX14Bytes > FMaxKept) {
          Failure = "holds x14 rules whose formulas pass " + std::to_string(FMaxKept) +
                    " bytes before their range, which is refused";
          return;
        }
        FormulaRecord record;
        record.Kind = Parent() == Tag::X14CfRule ? FormulaKind::ConditionalFormat : FormulaKind::DataValidation;
        record.Sheet = FSheet;
        SetFormula(record, FText);
        FX14Rules.push_back(std::move(record));
      }
      break;
    case Tag::XmSqref:
      if (captured) FRange = FText;
      break;
    case Tag::X14CondFormat:
    case Tag::X14Validation:
      // The range comes after the rules in these blocks.
      for (auto& rule : FX14Rules) {
        rule.Range = FRange;
        std::swap(FOut.AddRecord(), rule);
        Added();
      }
      FX14Rules.clear();
      FX14Bytes = 0;
      break;
    default:
      break;
  }
}

void SheetHandler::AddRule(FormulaKind kind, std::string_view range) {
  if (FText.empty()) return;
  FormulaRecord& record = FOut.AddRecord();
  record.Kind = kind;
  record.Sheet = FSheet;
  record.Range = range;
  SetFormula(record, FText);
  Added();
}

void SheetHandler::CellFormulaEnded() {
  const CellFormula& f = FFormula;
  if (f.Type == "shared" && !f.Si.empty()) {
    if (FText.empty()) {
      if (const SharedGroups::Group* group = FGroups.Find(f.Si)) {
        EmitShared(*group, FCell);
      } else if (!FGroups.Wait(f.Si, FCell)) {
        Failure = "holds more than " + std::to_string(FGroups.MaxWaiting()) +
                  " shared-formula cells before their master, which is refused";
      }
      return;
    }
    const std::int32_t last = f.Ref.empty() ? kMaxRow : std::max(lastRow(f.Ref), FCell.Row);
    std::u16string stored(u"=");
    ftok::AppendUtf16Trusted(stored, FText);
    const SharedGroups::Group* group = FGroups.Start(f.Si, FCell, last, DecodeEscapes(stored), FWaited);
    if (group == nullptr) {
      Failure = "keeps more than " + std::to_string(FGroups.MaxKeptBytes()) +
                " bytes of shared formulas for the cells after them, which is refused";
      return;
    }
    EmitShared(*group, FCell);
    FWaitedGroup = group;
    FWaitedNext = 0;
    if (!Drain()) Pause = true;
    return;
  }
  if (f.Type != "dataTable" && FText.empty()) return;
  if (FConstants && (f.Type == "dataTable" || f.Type == "array")) {
    const auto colon = f.Ref.find(':');
    const auto first = ParseCellName(std::string_view(f.Ref).substr(0, colon));
    const auto last = colon == std::string::npos ? first : ParseCellName(std::string_view(f.Ref).substr(colon + 1));
    if (first && last) FCovered.Add(first->Row, first->Column, last->Row, last->Column);
  }
  FormulaRecord& record = FOut.AddRecord();
  record.Sheet = FSheet;
  record.Cell = CellName(FCell);
  Added();
  if (f.Type == "dataTable") {
    record.Kind = FormulaKind::DataTable;
    record.Range = f.Ref;
    record.Inputs = "r1=" + f.R1;
    if (!f.R2.empty()) record.Inputs += " r2=" + f.R2;
    const std::string table = f.TwoD ? "=TABLE(" + f.R1 + "," + f.R2 + ")"
                              : f.RowInput ? "=TABLE(" + f.R1 + ",)"
                                           : "=TABLE(," + f.R1 + ")";
    ftok::AppendUtf16Trusted(record.Stored, table);
    record.Formula = record.Stored;
    return;
  }
  if (f.Type == "array") {
    record.Kind = FormulaKind::Array;
    record.Range = f.Ref;
    record.Dynamic = FDynamic;
  }
  SetFormula(record, FText);
}

void SheetHandler::EmitShared(const SharedGroups::Group& group, CellPos cell) {
  FormulaRecord& record = FOut.AddRecord();
  record.Kind = FormulaKind::Shared;
  record.Sheet = FSheet;
  record.Cell = CellName(cell);
  record.Master = group.MasterName;
  const std::int32_t rows = cell.Row - group.Master.Row, columns = cell.Column - group.Master.Column;
  group.Template.RenderInto(record.Stored, rows, columns, false);
  if (group.Template.HasPrefixes()) {
    group.Template.RenderInto(record.Formula, rows, columns, true);
  } else {
    record.Formula.assign(record.Stored);
  }
  Added();
}

bool SheetHandler::Drain() {
  // No element is parsed while dependents wait here, so their group stays.
  for (; FWaitedNext < FWaited.size(); ++FWaitedNext) {
    if (FOut.Full()) return false;
    EmitShared(*FWaitedGroup, FWaited[FWaitedNext]);
  }
  return true;
}

std::string SheetHandler::Finish() { return FGroups.TakeOrphans(); }

}  // namespace ftok::workbook::detail
