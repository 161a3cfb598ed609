#pragma once
// One readable line per token list, so a whole parse is compared at once and
// a failure shows all of it: "[SUM] Function/Start | [A1] Operand | <null>".

#include <ostream>
#include <string>

#include <ftok/ExcelFormula.h>
#include <ftok/Utf.h>

inline std::string Dump(const TExcelFormulaToken* t) {
  if (t == nullptr) return "<null>";
  // Appended piece by piece: g++ 12 at -O3 misreads chains of string "+".
  std::string s = "[";
  s += ftok::ToUtf8(t->TokValue());
  s += "] ";
  s += ftok::ToUtf8(t->GetTokenTypeString());
  if (!t->GetTokenSubTypeString().empty()) {
    s += '/';
    s += ftok::ToUtf8(t->GetTokenSubTypeString());
  }
  return s;
}

inline std::string Dump(const TExcelFormulaTokenList& list) {
  std::string s;
  for (const auto& t : list) {
    if (!s.empty()) s += " | ";
    s += Dump(t.get());
  }
  return s;
}

// A named row of a table-driven test: formula in, dumped tokens out.
struct Case {
  const char* name;
  std::u16string_view formula;
  const char* tokens;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
