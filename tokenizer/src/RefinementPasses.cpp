// Second and third passes: whitespace into intersections, then the final
// types and subtypes.
#include "Passes.h"

namespace ftok::detail {

namespace {

bool isStart(const TExcelFormulaToken& t) {
  return (t.TokType() == enFunction || t.TokType() == enSubexpression) && t.TokSubType() == enStart;
}
bool isStop(const TExcelFormulaToken& t) {
  return (t.TokType() == enFunction || t.TokType() == enSubexpression) && t.TokSubType() == enStop;
}

// The whitespace pass's narrow tests: a postfix operator before blanks makes
// no intersection.
bool endsValue(const TExcelFormulaToken* t) { return t && (isStop(*t) || t->TokType() == enOperand); }
bool beginsValue(const TExcelFormulaToken* t) { return t && (isStart(*t) || t->TokType() == enOperand); }

// The classification pass's test. No rule turns a token into or out of
// these kinds, so it answers the same before and after the token's own rule.
bool closesValue(const TExcelFormulaToken& t) {
  return isStop(t) || t.TokType() == enOperatorPostfix || t.TokType() == enOperand;
}

// Function names keep at most this many units after a leading "@".
constexpr std::size_t kMaxFunctionName = 999;

}  // namespace

void WhitespacePass(TExcelFormulaTokenList& raw, TExcelFormulaTokenList& intermediate) {
  intermediate.reserve(raw.size());
  // Moving a token on leaves it alive where it went, so the entry before the
  // current one can still be looked at through this pointer.
  const TExcelFormulaToken* previous = nullptr;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto& token = raw[i];
    const TExcelFormulaToken* current = token.get();
    if (token && token->TokType() != enWhitespace) {
      intermediate.push_back(std::move(token));
    } else if (token && i > 0 && i + 1 < raw.size() && endsValue(previous) && beginsValue(raw[i + 1].get())) {
      intermediate.push_back(std::make_unique<TExcelFormulaToken>(u"", enOperatorInfix, enIntersection));
    }
    previous = current;
  }
}

void ClassificationPass(TExcelFormulaTokenList& intermediate, TExcelFormulaTokenList& final,
                        std::optional<char16_t> decimalSeparator) {
  // P, the entry before the current one: in the final list by now, or a
  // dropped plus sign still held by the intermediate list.
  const TExcelFormulaToken* previous = nullptr;
  for (auto& token : intermediate) {
    TExcelFormulaToken& t = *token;
    bool keep = true;
    if (t.TokType() == enOperatorInfix && t.TokValue() == u"-") {
      if (previous != nullptr && closesValue(*previous)) t.SetTokSubType(enMath);
      else t.SetTokType(enOperatorPrefix);
    } else if (t.TokType() == enOperatorInfix && t.TokValue() == u"+") {
      // A unary plus changes nothing and is dropped; it stays in the
      // intermediate list until the pass is over.
      if (previous != nullptr && closesValue(*previous)) t.SetTokSubType(enMath);
      else keep = false;
    } else if (t.TokType() == enOperatorInfix && t.TokSubType() == enNothing) {
      const char16_t first = t.TokValue().empty() ? u'\0' : t.TokValue()[0];
      if (first == u'<' || first == u'>' || first == u'=') t.SetTokSubType(enLogical);
      else if (t.TokValue() == u"&") t.SetTokSubType(enConcatenation);
      else t.SetTokSubType(enMath);
    } else if (t.TokType() == enOperand && t.TokSubType() == enNothing) {
      // The separator is the one in force now, read once per parse.
      if (!decimalSeparator) decimalSeparator = LocaleDecimalSeparator();
      if (IsNumber(t.TokValue(), *decimalSeparator)) t.SetTokSubType(enNumber);
      else if (IsLogical(t.TokValue())) t.SetTokSubType(enLogical);
      else t.SetTokSubType(enRange);
    } else if (t.TokType() == enFunction && !t.TokValue().empty() && t.TokValue()[0] == u'@') {
      t.SetTokValue(t.TokValue().substr(1, kMaxFunctionName));
    }
    previous = &t;
    if (keep) final.push_back(std::move(token));
  }
}

}  // namespace ftok::detail
