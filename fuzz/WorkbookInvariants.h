#pragma once
// What must hold for every workbook the reader gets, however malformed: it
// opens or throws WorkbookError, and every record and error it gives is well
// formed. A broken invariant prints what broke and aborts.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <ftok/Workbook.h>

namespace ftok::fuzz {

[[noreturn]] inline void WorkbookFail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "invariant broken: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

/// Reads the whole workbook with small limits, so a bomb ends fast.
inline void CheckWorkbook(std::string_view bytes) {
  using namespace ftok::workbook;
  ReadOptions options;
  options.MaxPartBytes = 1 << 20;
  options.MaxFormulaBytes = 1 << 14;
  std::unique_ptr<WorkbookReader> reader;
  try {
    reader = WorkbookReader::FromBytes(bytes, "fuzz.xlsx", options);
  } catch (const WorkbookError& e) {
    if (!std::string_view(e.what()).starts_with("fuzz.xlsx: ")) WorkbookFail("error without the file", e.what());
    return;
  }
  FormulaRecord record;
  while (reader->Next(record)) {
    if (!record.Stored.starts_with(u"=") || !record.Formula.starts_with(u"=")) WorkbookFail("no =", record.Cell);
    if (record.Formula.size() > record.Stored.size()) WorkbookFail("display longer than stored", record.Cell);
    const bool cellKind = record.Kind == FormulaKind::Cell || record.Kind == FormulaKind::Array ||
                          record.Kind == FormulaKind::Shared || record.Kind == FormulaKind::DataTable;
    if (cellKind && (record.Cell.empty() || record.Sheet.empty())) WorkbookFail("cell record without cell", "");
    if ((record.Kind == FormulaKind::Shared) != !record.Master.empty()) WorkbookFail("master", record.Cell);
  }
  for (const auto& error : reader->Errors()) {
    if (!error.Message.starts_with("fuzz.xlsx: ")) WorkbookFail("error without the file", error.Message);
  }
}

}  // namespace ftok::fuzz
