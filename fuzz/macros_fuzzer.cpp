// Fuzz target: the static reading of Excel 4.0 macros. The input is lines of
// a SYLK macro sheet (cells in column A, formulas as given, an Auto_Open
// name at A1): folding, flow and indicators must end within their bounds on
// any formulas, loops and writes included.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <ftok/Macros.h>
#include <ftok/Workbook.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string file = "ID;PWXL;N;E\nO;E\nNN;NAuto_Open;ER1C1\n";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t row = 1;
  for (std::size_t at = 0; at <= input.size() && row <= 2000; ++row) {
    const std::size_t end = std::min(input.find('\n', at), input.size());
    std::string formula(input.substr(at, end - at));
    for (char& c : formula) {
      if (c == '\r') c = ' ';
    }
    file += "C;Y" + std::to_string(row) + ";X1;E" + formula + "\n";
    at = end + 1;
  }
  file += "E\n";
  ftok::analysis::MacroOptions options;
  options.MaxSteps = 20000;
  options.MaxTextUnits = 1 << 16;
  try {
    auto reader = ftok::workbook::WorkbookReader::FromBytes(file, "fuzz.slk");
    const ftok::analysis::MacroReport report = ftok::analysis::AnalyseMacros(*reader, options);
    if (report.Findings.size() > options.MaxFindings) __builtin_trap();
  } catch (const ftok::workbook::WorkbookError&) {
  }
  return 0;
}
