#include "ExcelFormulaToken.h"

#include <array>

namespace {

// Indexed by the enumerations' ordinals: keep in the order of the enums.
constexpr std::array<std::u16string_view, 10> kTypeNames{
    u"Noop", u"Operand", u"Function", u"Subexpression", u"Argument",
    u"OperatorPrefix", u"OperatorInfix", u"OperatorPostfix", u"Whitespace", u"Unknown"};

constexpr std::array<std::u16string_view, 12> kSubtypeNames{
    u"", u"Start", u"Stop", u"Text", u"Number", u"Logical",
    u"Error", u"Range", u"Math", u"Concatenation", u"Intersection", u"Union"};

}  // namespace

std::u16string_view TExcelFormulaToken::GetTokenTypeString() const noexcept {
  return FType < kTypeNames.size() ? kTypeNames[FType] : u"Unknown";
}

std::u16string_view TExcelFormulaToken::GetTokenSubTypeString() const noexcept {
  return FSubType < kSubtypeNames.size() ? kSubtypeNames[FSubType] : u"???";
}
