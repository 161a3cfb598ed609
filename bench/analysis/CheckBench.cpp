// formula-check's library: checking a sheet of formulas built in memory
// (copied columns, totals, a slip or two), and reading then checking a
// workbook file against reading it alone, so the checks' share shows.
//
//   build/bin/check_bench                                  # in memory
//   FTOK_CHECK_WORKBOOK=model.xlsx build/bin/check_bench   # and the file
//
// (bench/workbook/make_workbook.py model.xlsx --cells 5000 writes a model.)

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <ftok/Checks.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

namespace {

using namespace ftok::analysis;
using ftok::workbook::ConstantBlock;
using ftok::workbook::FormulaKind;
using ftok::workbook::FormulaRecord;

// A sheet of rows × 8 formula columns: the records and constants a reader
// would give, the columns as shared groups.
struct Sheet {
  std::vector<FormulaRecord> Records;
  ConstantBlock Numbers{"Model", {}};
};

// written: the copies as cell formulas of their own, each read (no shared
// groups), as a .ods or a LibreOffice-written .xls gives them.
Sheet makeSheet(int rows, bool written = false) {
  const char* templates[] = {"=B{r}*C{r}",         "=D{r}*(1+$P$1)",       "=IF(D{r}>E{r},D{r}-E{r},0)",
                             "=SUM($D$2:D{r})",     "=ROUND(F{r}/MAX(1,G{r}),4)", "=G{r}+F{r}",
                             "=AVERAGE(B{r}:C{r})", "=D{r}/SUM(D$2:D$9999)"};
  Sheet s;
  for (int r = 2; r <= rows + 1; ++r) {
    s.Numbers.Cells.push_back({static_cast<std::uint32_t>(r), 2, ftok::workbook::ValueType::Number});
    s.Numbers.Cells.push_back({static_cast<std::uint32_t>(r), 3, ftok::workbook::ValueType::Number});
    for (int c = 0; c < 8; ++c) {
      std::string text = templates[c];
      for (std::size_t at; (at = text.find("{r}")) != std::string::npos;) text.replace(at, 3, std::to_string(r));
      const bool slip = r == rows / 2 && c == 0;
      if (slip) text = "=B" + std::to_string(r) + "*C" + std::to_string(r - 1);
      FormulaRecord record;
      record.Kind = slip || written ? FormulaKind::Cell : FormulaKind::Shared;
      record.Sheet = "Model";
      record.Cell = Cell{r, 4 + c}.ToString();
      record.Master = Cell{2, 4 + c}.ToString();
      record.Formula = record.Stored = *ftok::FromUtf8(text);
      s.Records.push_back(std::move(record));
    }
  }
  return s;
}

void BM_CheckRecords(benchmark::State& state) {
  const Sheet sheet = makeSheet(static_cast<int>(state.range(0)) / 8, state.range(1) != 0);
  std::size_t findings = 0;
  for (auto _ : state) {
    Checker checker({}, false);  // as formula-check runs it: no regions
    for (const auto& record : sheet.Records) checker.Add(record);
    checker.Add(sheet.Numbers);
    findings = checker.Findings().size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["formulas"] = static_cast<double>(sheet.Records.size());
  state.counters["findings"] = static_cast<double>(findings);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sheet.Records.size()));
}
BENCHMARK(BM_CheckRecords)
    ->ArgNames({"formulas", "written"})
    ->Args({5000, 0})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({5000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// One column of formulas that are all different (a number of their own in
// each) beside a column of running totals: no line of copies to judge, and
// no time spent as if there were.
void BM_CheckDistinct(benchmark::State& state) {
  std::vector<FormulaRecord> records;
  for (int r = 2; r < state.range(0) + 2; ++r) {
    for (const std::string& text : {"=A" + std::to_string(r) + "*" + std::to_string(r),
                                    "=SUM($B$2:B" + std::to_string(r) + ")"}) {
      FormulaRecord record;
      record.Kind = FormulaKind::Cell;
      record.Sheet = "Distinct";
      record.Cell = Cell{r, text.starts_with("=A") ? 2 : 3}.ToString();
      record.Formula = record.Stored = *ftok::FromUtf8(text);
      records.push_back(std::move(record));
    }
  }
  for (auto _ : state) {
    Checker checker({}, false);  // as formula-check runs it: no regions
    for (const auto& record : records) checker.Add(record);
    benchmark::DoNotOptimize(checker.Findings().size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}
BENCHMARK(BM_CheckDistinct)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

const char* workbookPath() { return std::getenv("FTOK_CHECK_WORKBOOK"); }

void BM_ReadWorkbook(benchmark::State& state) {
  ftok::workbook::ReadOptions options;
  options.Constants = true;
  std::size_t records = 0;
  for (auto _ : state) {
    ftok::workbook::WorkbookReader reader(workbookPath(), options);
    FormulaRecord record;
    ftok::workbook::PartError error;
    ConstantBlock block;
    records = 0;
    for (ftok::workbook::ReadEvent e; (e = reader.Next(record, error, block)) != ftok::workbook::ReadEvent::End;) {
      records += e == ftok::workbook::ReadEvent::Record;
    }
  }
  state.counters["records"] = static_cast<double>(records);
}

void BM_CheckWorkbook(benchmark::State& state) {
  std::size_t findings = 0;
  for (auto _ : state) findings = CheckWorkbook(workbookPath()).Findings.size();
  state.counters["findings"] = static_cast<double>(findings);
}

}  // namespace

int main(int argc, char** argv) {
  if (workbookPath() != nullptr) {
    benchmark::RegisterBenchmark("ReadWorkbook", BM_ReadWorkbook)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CheckWorkbook", BM_CheckWorkbook)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
