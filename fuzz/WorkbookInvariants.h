#pragma once
// What must hold for every workbook the reader gets, however malformed: it
// opens or throws WorkbookError, and every record and error it gives is well
// formed. A broken invariant prints what broke and aborts.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <ftok/Workbook.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define FTOK_FUZZ_HEAP_KNOWN 1
#endif
#endif

namespace ftok::fuzz {

/// Heap in use, where the sanitizer's allocator counts it; 0 elsewhere.
inline std::size_t HeapInUse() {
#ifdef FTOK_FUZZ_HEAP_KNOWN
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

/// A sheet's size: columns and rows.
struct SheetLimits {
  std::uint64_t Columns = 16384, Rows = 1048576;
};

/// "B2" as 1-based column and row, when text is such a name inside the
/// limits.
inline bool CellInside(std::string_view text, SheetLimits limits, std::uint64_t& column, std::uint64_t& row) {
  std::size_t i = 0;
  column = row = 0;
  for (; i < text.size() && text[i] >= 'A' && text[i] <= 'Z' && i < 4; ++i) column = column * 26 + (text[i] - 'A' + 1);
  if (i == 0 || i == text.size() || text[i] == '0') return false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && row <= limits.Rows; ++i) row = row * 10 + (text[i] - '0');
  return i == text.size() && column <= limits.Columns && row >= 1 && row <= limits.Rows;
}

/// "A1:B2 C3": every range a cell or two corners in order, all inside.
inline bool RangesInside(std::string_view text, SheetLimits limits) {
  if (text.empty()) return false;
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t space = std::min(text.find(' ', from), text.size());
    const std::string_view range = text.substr(from, space - from);
    const std::size_t colon = range.find(':');
    std::uint64_t c1, r1, c2, r2;
    if (!CellInside(range.substr(0, colon), limits, c1, r1)) return false;
    if (colon != std::string_view::npos &&
        (!CellInside(range.substr(colon + 1), limits, c2, r2) || c2 < c1 || r2 < r1)) {
      return false;
    }
    from = space + 1;
  }
  return true;
}

[[noreturn]] inline void WorkbookFail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "invariant broken: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

/// Reads the whole workbook with small limits, so a bomb ends fast. With
/// them, the reader's memory is bounded whatever the workbook holds: records
/// go out as they are read, and what it keeps for later cells is capped.
/// password opens an encrypted workbook.
inline void CheckWorkbook(std::string_view bytes, std::string password = {}) {
  using namespace ftok::workbook;
  ReadOptions options;
  options.Password = std::move(password);
  options.MaxPartBytes = 1 << 20;
  options.MaxWorkbookBytes = 4 << 20;
  options.MaxFormulaBytes = 1 << 14;
  options.MaxKeptBytes = 1 << 20;
  constexpr std::size_t kHeapBound = std::size_t{64} << 20;
  // A few hundred bytes can rightly stand for millions of records (a row of
  // array formulas repeated to the sheet's end); past this many, the input
  // has shown what it can, and reading on would only spend the time limit.
  constexpr std::size_t kMostRecords = 100000;
  const std::size_t heapBefore = HeapInUse();
  std::unique_ptr<WorkbookReader> reader;
  try {
    reader = WorkbookReader::FromBytes(bytes, "fuzz.xlsx", options);
  } catch (const WorkbookError& e) {
    if (!std::string_view(e.what()).starts_with("fuzz.xlsx: ")) WorkbookFail("error without the file", e.what());
    return;
  }
  // The format's sheet: BIFF8's 256 columns and 65,536 rows in a compound
  // file (BIFF5's fewer rows fit too). Ranges are checked where the reader
  // makes them from numbers (not .xlsx, whose sqref text is kept as written).
  const bool compound = bytes.starts_with("\xD0\xCF\x11\xE0");
  SheetLimits limits;
  if (compound) limits = {256, 65536};
  bool xlsx = false;
  for (const SheetInfo& sheet : reader->Sheets()) xlsx = xlsx || sheet.Part.ends_with(".xml");
  FormulaRecord record;
  PartError error;
  std::size_t errors = 0;
  std::size_t records = 0;
  for (ReadEvent event; (event = reader->Next(record, error)) != ReadEvent::End;) {
    if (++records > kMostRecords) return;
    if (HeapInUse() > heapBefore + kHeapBound) WorkbookFail("heap past its bound", record.Cell);
    if (event == ReadEvent::Error) {
      if (errors >= reader->Errors().size() || reader->Errors()[errors].Message != error.Message) {
        WorkbookFail("error handed out not as listed", error.Message);
      }
      ++errors;
      continue;
    }
    if (!record.Stored.starts_with(u"=") || !record.Formula.starts_with(u"=")) WorkbookFail("no =", record.Cell);
    // The display form only drops what the file adds (prefixes, marks), but
    // a DDE link's display form spells out what the stored form numbers.
    const bool dde = record.Formula.find(u'|') != std::u16string::npos && record.Stored.find(u"]!") != std::u16string::npos;
    if (record.Formula.size() > record.Stored.size() && !dde) WorkbookFail("display longer than stored", record.Cell);
    const bool cellKind = record.Kind == FormulaKind::Cell || record.Kind == FormulaKind::Array ||
                          record.Kind == FormulaKind::Shared || record.Kind == FormulaKind::DataTable;
    if (cellKind && (record.Cell.empty() || record.Sheet.empty())) WorkbookFail("cell record without cell", "");
    if ((record.Kind == FormulaKind::Shared) != !record.Master.empty()) WorkbookFail("master", record.Cell);
    std::uint64_t column, row;
    if (!record.Cell.empty() && !CellInside(record.Cell, limits, column, row)) WorkbookFail("cell past the sheet", record.Cell);
    if (!record.Master.empty() && !CellInside(record.Master, limits, column, row)) {
      WorkbookFail("master past the sheet", record.Master);
    }
    if (!xlsx && !record.Range.empty() && !RangesInside(record.Range, limits)) WorkbookFail("range past the sheet", record.Range);
  }
  if (errors != reader->Errors().size()) WorkbookFail("errors listed but not handed out", "");
  for (const auto& listed : reader->Errors()) {
    if (!listed.Message.starts_with("fuzz.xlsx: ")) WorkbookFail("error without the file", listed.Message);
  }
}

}  // namespace ftok::fuzz
