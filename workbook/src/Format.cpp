#include "Format.h"

#include "FormulaText.h"

#include <algorithm>

#include <ftok/Utf.h>

namespace ftok::workbook::detail {

namespace {

// Past these the back end is asked to stop and let the front hand out.
constexpr std::size_t kFullRecords = 256;
constexpr std::size_t kFullBytes = std::size_t{1} << 20;
constexpr std::size_t kFullConstants = std::size_t{1} << 16;
// Cells of one block at most, so a caller's batch stays small.
constexpr std::size_t kBlockCells = 4096;

// Everything a record holds: a sheet name or a range list copied into each
// of many records costs as much as their formulas.
std::size_t recordBytes(const FormulaRecord& record) {
  return (record.Stored.size() + record.Formula.size()) * sizeof(char16_t) + record.Sheet.size() + record.Cell.size() +
         record.Name.size() + record.Range.size() + record.Master.size() + record.Inputs.size();
}

}  // namespace

std::u16string SheetNameOfFile(std::string_view file) {
  const auto slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  const auto dot = file.rfind('.');
  if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
  std::u16string name;
  AppendUtf16Replacing(name, file);
  return name.empty() ? u"Sheet1" : name;
}

void SetDisplay(FormulaRecord& record) {
  if (record.Stored.find(u"_xl") == std::u16string::npos) {
    record.Formula.assign(record.Stored);
  } else {
    record.Formula = DisplayText(record.Stored);
  }
}

void CoveredCells::Add(std::int64_t top, std::int64_t left, std::int64_t bottom, std::int64_t right) {
  if (bottom >= top && right >= left) FRects.push_back({top, left, bottom, right});
}

bool CoveredCells::Covers(std::int64_t row, std::int64_t column) {
  std::erase_if(FRects, [row](const Rect& r) { return r.Bottom < row; });
  return std::any_of(FRects.begin(), FRects.end(), [&](const Rect& r) {
    return r.Top <= row && row <= r.Bottom && r.Left <= column && column <= r.Right;
  });
}

void Context::Refuse(ErrorReason reason, std::string_view why) const {
  throw WorkbookError(reason, File + ": " + std::string(why));
}

FormulaRecord& Events::AddRecord() {
  Count();
  if (FSize == FRecords.size()) FRecords.emplace_back();
  FormulaRecord& record = FRecords[FSize++];
  record.Kind = FormulaKind::Cell;
  for (std::string* text : {&record.Sheet, &record.Cell, &record.Name, &record.Range, &record.Master, &record.Inputs}) {
    text->clear();
  }
  record.Hidden = record.Dynamic = false;
  record.Stored.clear();
  record.Formula.clear();
  ++FAdded;
  FUncounted = true;
  return record;
}

void Events::Count() {
  if (!FUncounted) return;
  FBytes += recordBytes(FRecords[FSize - 1]);
  FUncounted = false;
}

void Events::AddError(std::string part, ErrorReason reason, std::string_view text) {
  PartCount& count = FPartErrors[part];
  if (++count.Errors > kMaxPartErrors) {
    if (count.Errors == kMaxPartErrors + 1) {
      count.First = reason;
      FOverParts.push_back(part);
    }
    return;
  }
  std::string message = FContext.File + ": ";
  if (!part.empty()) message += part + " ";
  message += text;
  FErrors.push_back({FAdded, FOrder++, PartError{std::move(part), std::move(message), reason}});
}

void Events::AddConstant(std::string_view sheet, std::int32_t row, std::int32_t column, ValueType type, double value) {
  QueuedBlock* last = FBlockSize > FBlockHead ? &FBlocks[FBlockSize - 1] : nullptr;
  if (last == nullptr || last->After != FAdded || last->Order + 1 != FOrder || last->Block.Sheet != sheet ||
      last->Block.Cells.size() >= kBlockCells) {
    if (FBlockSize == FBlocks.size()) FBlocks.emplace_back();
    last = &FBlocks[FBlockSize++];
    last->After = FAdded;
    last->Order = FOrder++;
    last->Block.Sheet.assign(sheet);
    last->Block.Cells.clear();
  }
  last->Block.Cells.push_back(
      {static_cast<std::uint32_t>(std::max(row, 1)), static_cast<std::uint32_t>(std::max(column, 1)), type, value});
  ++FConstants;
}

void Events::Finish() {
  for (std::string& part : FOverParts) {
    const PartCount count = FPartErrors[part];
    const std::string text = "has " + std::to_string(count.Errors - kMaxPartErrors) + " more errors, not listed (the first " +
                             std::to_string(kMaxPartErrors) + " are)";
    std::string message = FContext.File + ": ";
    if (!part.empty()) message += part + " ";
    message += text;
    FErrors.push_back({FAdded, FOrder++, PartError{std::move(part), std::move(message), count.First}});
  }
  FOverParts.clear();
}

bool Events::Full() noexcept {
  Count();
  return FSize - FHead >= kFullRecords || FBytes >= kFullBytes || FErrors.size() - FErrorHead >= kFullRecords ||
         FConstants >= kFullConstants;
}

ReadEvent Events::Take(FormulaRecord& record, PartError& error, ConstantBlock* constants) {
  bool errorDue = FErrorHead < FErrors.size() && FErrors[FErrorHead].After == FTaken;
  while (FBlockHead < FBlockSize && FBlocks[FBlockHead].After == FTaken &&
         (!errorDue || FBlocks[FBlockHead].Order < FErrors[FErrorHead].Order)) {
    QueuedBlock& block = FBlocks[FBlockHead++];
    FConstants -= block.Block.Cells.size();
    if (FBlockHead == FBlockSize) FBlockHead = FBlockSize = 0;
    if (constants != nullptr) {
      std::swap(*constants, block.Block);
      return ReadEvent::Constants;
    }
  }
  if (errorDue) {
    error = std::move(FErrors[FErrorHead++].Error);
    if (FErrorHead == FErrors.size()) {
      FErrors.clear();
      FErrorHead = 0;
    }
    return ReadEvent::Error;
  }
  if (FHead == FSize) return ReadEvent::End;
  Count();
  FormulaRecord& next = FRecords[FHead++];
  FBytes -= std::min(FBytes, recordBytes(next));
  std::swap(record, next);
  ++FTaken;
  if (FHead == FSize) {
    FHead = FSize = 0;
    FBytes = 0;
  }
  return ReadEvent::Record;
}

}  // namespace ftok::workbook::detail
