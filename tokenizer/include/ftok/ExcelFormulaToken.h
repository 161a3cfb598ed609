#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <ftok/Export.h>

// The ordinals are part of the interface: passes compare them and callers may
// store them. Both enumerations are one byte wide and a stored byte outside the
// named values is legal; the display names map it to "Unknown" and "???".
enum TExcelFormulaTokenType : std::uint8_t {
  enNoop = 0,
  enOperand = 1,
  enFunction = 2,
  enSubexpression = 3,
  enArgument = 4,
  enOperatorPrefix = 5,
  enOperatorInfix = 6,
  enOperatorPostfix = 7,
  enWhitespace = 8,
  enUnknown = 9,
};

enum TExcelFormulaTokenSubtype : std::uint8_t {
  enNothing = 0,
  enStart = 1,
  enStop = 2,
  enText = 3,
  enNumber = 4,
  enLogical = 5,
  enError = 6,
  enRange = 7,
  enMath = 8,
  enConcatenation = 9,
  enIntersection = 10,
  enUnion = 11,
};

/// One token of a formula: its text, type and subtype. It owns its text and
/// refers to nothing else.
class FTOK_EXPORT TExcelFormulaToken {
 public:
  /// TokValue is anything a std::u16string is made from: a string, moved or
  /// copied, a view or a literal.
  template <class Text>
    requires std::constructible_from<std::u16string, Text>
  TExcelFormulaToken(Text&& TokValue, TExcelFormulaTokenType TokType, TExcelFormulaTokenSubtype TokSubType = enNothing)
      : FValue(std::forward<Text>(TokValue)), FType(TokType), FSubType(TokSubType) {}
  TExcelFormulaToken(const TExcelFormulaToken&) = default;
  TExcelFormulaToken& operator=(const TExcelFormulaToken&) = default;

  /// An independent copy, owned by the caller.
  std::unique_ptr<TExcelFormulaToken> Clone() const {
    return std::make_unique<TExcelFormulaToken>(FValue, FType, FSubType);
  }

  const std::u16string& TokValue() const noexcept { return FValue; }
  void SetTokValue(std::u16string TokValue) { FValue = std::move(TokValue); }
  TExcelFormulaTokenType TokType() const noexcept { return FType; }
  void SetTokType(TExcelFormulaTokenType TokType) noexcept { FType = TokType; }
  TExcelFormulaTokenSubtype TokSubType() const noexcept { return FSubType; }
  void SetTokSubType(TExcelFormulaTokenSubtype TokSubType) noexcept { FSubType = TokSubType; }

  /// "Operand", "Function", ...; "Unknown" for enUnknown and any byte above 9.
  std::u16string_view GetTokenTypeString() const noexcept;
  /// "Start", "Number", ...; empty for enNothing; "???" for any byte above 11.
  std::u16string_view GetTokenSubTypeString() const noexcept;

  // Tokens are made and released by the million: a thread keeps some freed
  // blocks for its next tokens. A token may be released on any thread.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

 private:
  std::u16string FValue;
  TExcelFormulaTokenType FType;
  TExcelFormulaTokenSubtype FSubType;
};
