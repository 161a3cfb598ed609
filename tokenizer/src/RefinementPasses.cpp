// Second and third passes: whitespace into intersections, then the final
// types and subtypes.
#include "OperandLiterals.h"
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

void WhitespacePass::Take(std::unique_ptr<TExcelFormulaToken>&& entry) {
  if (entry && entry->TokType() == enWhitespace) {
    // Read before blanks held from before, if any, are released.
    const bool afterValue = endsValue(previous_);
    blanks_ = std::move(entry);
    blanksSpan_ = span;
    blanksAfterValue_ = afterValue;
    previous_ = blanks_.get();
    return;
  }
  if (blanks_) {
    // Blanks between two values make an intersection, which stands where
    // they stood.
    if (blanksAfterValue_ && beginsValue(entry.get())) {
      if (next_.KeepsSpans()) next_.span = blanksSpan_;
      next_.Take(std::make_unique<TExcelFormulaToken>(u"", enOperatorInfix, enIntersection));
    }
    blanks_.reset();
  }
  previous_ = entry.get();
  if (entry) {
    if (next_.KeepsSpans()) next_.span = span;
    next_.Take(std::move(entry));
  }
}

void ClassificationPass::Take(std::unique_ptr<TExcelFormulaToken>&& token) {
  TExcelFormulaToken& t = *token;
  const TExcelFormulaToken* previous = previous_;
  bool keep = true;
  if (t.TokType() == enOperatorInfix && t.TokValue() == u"-") {
    if (previous != nullptr && closesValue(*previous)) t.SetTokSubType(enMath);
    else t.SetTokType(enOperatorPrefix);
  } else if (t.TokType() == enOperatorInfix && t.TokValue() == u"+") {
    // A unary plus changes nothing and is dropped.
    if (previous != nullptr && closesValue(*previous)) t.SetTokSubType(enMath);
    else keep = false;
  } else if (t.TokType() == enOperatorInfix && t.TokSubType() == enNothing) {
    const char16_t first = t.TokValue().empty() ? u'\0' : t.TokValue()[0];
    if (first == u'<' || first == u'>' || first == u'=') t.SetTokSubType(enLogical);
    else if (t.TokValue() == u"&") t.SetTokSubType(enConcatenation);
    else t.SetTokSubType(enMath);
  } else if (t.TokType() == enOperand && t.TokSubType() == enNothing) {
    // The separator is the one in force now, read once per parse.
    if (!decimalSeparator_) decimalSeparator_ = LocaleDecimalSeparator();
    if (IsNumber(t.TokValue(), *decimalSeparator_)) t.SetTokSubType(enNumber);
    else if (IsLogical(t.TokValue())) t.SetTokSubType(enLogical);
    else t.SetTokSubType(enRange);
  } else if (t.TokType() == enFunction && !t.TokValue().empty() && t.TokValue()[0] == u'@') {
    t.SetTokValue(t.TokValue().substr(1, kMaxFunctionName));
  }
  previous_ = &t;
  if (keep) {
    final_.push_back(std::move(token));
    if (spans_ != nullptr) spans_->push_back(span);
    dropped_.reset();  // the plus before, if any, has been read for the last time
  } else {
    dropped_ = std::move(token);
  }
}

}  // namespace ftok::detail
