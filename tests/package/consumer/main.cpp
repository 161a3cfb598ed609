// Tokenizes one formula and asks the workbook reader for a file that is not
// there, through the installed headers and libraries; exits 0 when the token
// list is the expected one, the reader's error reaches the caller as its own
// type (which a shared library must export to be caught here) and the JSON
// record writer writes its line, and the R1C1 form of a formula is the
// expected one.

#include <cstdio>
#include <string>

#include <ftok/ExcelFormula.h>
#include <ftok/JsonRecord.h>
#include <ftok/R1C1.h>
#include <ftok/TokenTree.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

int main() {
  const TExcelFormula formula(u"=SUM(A1:B2, -3)", u'.');
  ftok::TokenTreeLevels levels;
  std::string rows;
  for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    rows += ftok::ToUtf8(token.GetTokenTypeString()) + " " + ftok::ToUtf8(token.GetTokenSubTypeString()) + " " +
            ftok::ToUtf8(ftok::TreeText(levels.next(token), token.TokValue())) + "\n";
  }
  std::fputs(rows.c_str(), stdout);
  std::string line;
  try {
    ftok::workbook::WorkbookReader reader("no such workbook.xlsx");
    return 1;
  } catch (const ftok::workbook::WorkbookError& e) {
    std::printf("%s\n", e.what());
    ftok::output::JsonRecordWriter("no such workbook.xlsx").Failure(line, {}, e.what(), e.Reason());
  }
  std::fputs(line.c_str(), stdout);
  if (!line.ends_with(",\"reason\":\"cannotOpen\"}\n")) return 1;
  if (ftok::analysis::ToR1C1(u"=SUM(A1:B2)", {5, 3}) != u"=SUM(R[-4]C[-2]:R[-3]C[-1])") return 1;
  return rows == "Function Start |SUM\n"
                 "Operand Range | |A1:B2\n"
                 "Argument  | |,\n"
                 "OperatorPrefix  | |-\n"
                 "Operand Number | |3\n"
                 "Function Stop |\n"
             ? 0
             : 1;
}
