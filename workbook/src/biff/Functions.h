#pragma once
// The spreadsheet's built-in functions by the number the binary formats
// store for them.

#include <cstdint>
#include <span>
#include <string_view>

namespace ftok::workbook::detail::biff {

/// A built-in function: its name and, for those called with a fixed number
/// of arguments (ptgFunc), that number; -1 where the count varies (ptgFuncVar
/// stores it).
struct FunctionInfo {
  std::u16string_view Name;
  std::int8_t Arguments = -1;
};

/// The function with that number; an empty Name when there is none. Numbers
/// past 367 exist only in BIFF12 (.xlsb).
FunctionInfo FindFunction(std::uint16_t index) noexcept;

/// The command-equivalent function (a macro sheet's ALERT, FORMULA, RUN, ...)
/// with that number, as a ptgFuncVar marked for commands stores it; Arguments
/// is the most it takes, -1 where unknown. An empty Name when there is none.
FunctionInfo FindCommand(std::uint16_t index) noexcept;

/// The numbers of every known command, in order.
std::span<const std::uint16_t> CommandNumbers() noexcept;

/// The number of user-defined and add-in calls: the name is the call's first
/// operand.
inline constexpr std::uint16_t kExternalFunction = 255;

}  // namespace ftok::workbook::detail::biff
