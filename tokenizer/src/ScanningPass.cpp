// First pass: cuts the formula into raw tokens, one character at a time.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "Passes.h"

namespace ftok::detail {

namespace {

using Token = TExcelFormulaToken;

// The mantissa that may take an exponent sign: "1E", "1.5E". The compiled
// pattern is immutable, so one copy serves every parse; it is compiled (and
// JIT-compiled where the platform allows) the first time a parse needs it.
// It works on UTF-16 directly; a lone surrogate is invalid UTF and never
// matches.
class NumberPattern {
 public:
  bool matches(std::u16string_view text) {
    // Every match begins with a digit 1-9 and then "." or "E"; checking that
    // here spares the match for "A1-", "2016-" and the like.
    if (text.size() < 2 || text[0] < u'1' || text[0] > u'9' || (text[1] != u'.' && text[1] != u'E')) return false;
    const pcre2_code* code = compiled();
    if (code == nullptr) return false;
    if (!data_) data_.reset(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data_) return false;
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data_.get(), nullptr) >= 0;
  }

 private:
  static const pcre2_code* compiled() {
    static const std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(compile(), &pcre2_code_free);
    return code.get();
  }

  static pcre2_code* compile() {
    static constexpr char16_t kPattern[] = u"^[1-9]{1}(\\.[0-9]+)?E{1}$";
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!context) return nullptr;
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF,
                                     &error, &offset, context.get());
    // Without JIT support the interpreter matches the same; the result of
    // this call does not matter.
    if (code != nullptr) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
  }

  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data_{nullptr, &pcre2_match_data_free};
};

// No error literal is longer than this, so a longer pending "#..." can never
// complete one and needs no lookup.
constexpr std::size_t kLongestErrorValue = 7;

// Every character that a dispatch case outside the modes names.
constexpr std::u16string_view kSpecial = u"+-*/^&=><\"'[#{;} %(,)";

constexpr std::array<bool, 128> makeSpecialTable() {
  std::array<bool, 128> table{};
  for (char16_t c : kSpecial) table[c] = true;
  return table;
}
constexpr std::array<bool, 128> kSpecialTable = makeSpecialTable();

bool isSpecial(char16_t c) { return c < kSpecialTable.size() && kSpecialTable[c]; }

// The text collected for the token being built. It is nearly always one run
// of the formula, so it stays a view of the formula until a run from
// elsewhere joins it (after a doubled quote, or after a quoted name's closing
// apostrophe); only then is it copied into a buffer of its own.
//
// It also remembers where the token's source began: at its opening quote or
// apostrophe, which the text leaves out, or else at its first unit. Only a
// token that began with a quote is ever copied, so the view's start is the
// source's start for every other.
class PendingText {
 public:
  explicit PendingText(std::u16string_view formula) : f_(formula) {}

  bool empty() const { return size() == 0; }
  std::size_t size() const { return buffered_ ? buffer_.size() : length_; }
  std::u16string_view view() const { return buffered_ ? std::u16string_view(buffer_) : f_.substr(start_, length_); }
  // Where the source began, for a text that is not empty or began with a
  // quote.
  std::size_t from() const { return quoted_ ? quote_ : start_; }

  // The token's source begins at pos, an opening quote; the text is empty.
  void beginQuoted(std::size_t pos) {
    quoted_ = true;
    quote_ = pos;
  }
  // An empty text forgets the quotes it began with: "''" alone is nothing.
  void forgetQuotes() { quoted_ = false; }
  // Appends the formula's units [pos, pos + n).
  void append(std::size_t pos, std::size_t n) {
    if (!buffered_ && (length_ == 0 || start_ + length_ == pos)) {
      if (length_ == 0) start_ = pos;
      length_ += n;
    } else {
      appendElsewhere(pos, n);
    }
  }
  // Empties the text and forgets where it began.
  void clear() {
    length_ = 0;
    quoted_ = false;
    if (buffered_) {
      buffered_ = false;
      buffer_.clear();
    }
  }

 private:
  // The rare case, kept out of the scanner's loop: the text is or becomes a
  // copy in the buffer.
  [[gnu::noinline]] void appendElsewhere(std::size_t pos, std::size_t n) {
    if (!buffered_) {
      buffer_.assign(f_.substr(start_, length_));
      buffered_ = true;
    }
    buffer_.append(f_.substr(pos, n));
  }

  std::u16string_view f_;
  std::size_t start_ = 0;
  std::size_t length_ = 0;
  std::size_t quote_ = 0;
  bool quoted_ = false;
  bool buffered_ = false;
  std::u16string buffer_;
};

// With kSpans, each entry's span goes to the sink before the entry itself;
// without, nothing is spent on spans.
template <bool kSpans>
class Scanner {
 public:
  Scanner(std::u16string_view formula, TExcelFormulaTokenStack& stack, TokenSink& next)
      : f_(formula), stack_(stack), next_(next), pending_(formula) {}

  void run() {
    pos_ = 1;  // the "=" at 0 is not scanned
    while (pos_ < f_.size()) {
      switch (mode_) {
        case Mode::Outside:
          // Most of a formula is outside any quote or bracket: stay here.
          do {
            pos_ += stepOutside();
          } while (mode_ == Mode::Outside && pos_ < f_.size());
          break;
        case Mode::Text: pos_ += stepText(); break;
        case Mode::QuotedName: pos_ += stepQuotedName(); break;
        case Mode::Bracket: pos_ += stepBracket(); break;
        case Mode::Error: pos_ += stepError(); break;
      }
    }
    flush(enOperand);  // whatever an unterminated mode left pending
  }

 private:
  enum class Mode { Outside, Text, QuotedName, Bracket, Error };

  char16_t at(std::size_t i) const { return i < f_.size() ? f_[i] : u'\0'; }
  bool nextIs(char16_t c) const { return pos_ + 1 < f_.size() && f_[pos_ + 1] == c; }

  // Hands the token on, with its source [start, end), and returns it, lent:
  // it outlives the scan.
  Token* append(std::u16string_view value, TExcelFormulaTokenType type, TExcelFormulaTokenSubtype subtype,
                std::size_t start, std::size_t end) {
    auto token = std::make_unique<Token>(value, type, subtype);
    Token* lent = token.get();
    if constexpr (kSpans) next_.span = Span{start, end};
    next_.Take(std::move(token));
    return lent;
  }
  // A token made of the current unit (or units) alone.
  Token* appendHere(std::u16string_view value, TExcelFormulaTokenType type,
                    TExcelFormulaTokenSubtype subtype = enNothing, std::size_t units = 1) {
    return append(value, type, subtype, pos_, pos_ + units);
  }
  // The pending text as a token of its own whose source ends before end,
  // which empties it.
  void appendPending(TExcelFormulaTokenType type, TExcelFormulaTokenSubtype subtype, std::size_t end) {
    append(pending_.view(), type, subtype, pending_.from(), end);
    pending_.clear();
  }
  // The pending text, ended by the current unit. When there is none, an
  // empty quoted name before it ("''") is forgotten.
  void flush(TExcelFormulaTokenType type) {
    if (!pending_.empty()) appendPending(type, enNothing, pos_);
    else if (kSpans) pending_.forgetQuotes();
  }
  // Collects the current unit and those after it up to, not including, the
  // next stop (or the end), and says how many it took.
  std::size_t collectUntil(char16_t stop) {
    const std::size_t end = std::min(f_.find(stop, pos_), f_.size());
    pending_.append(pos_, end - pos_);
    return end - pos_;
  }
  std::size_t collectOne() {
    pending_.append(pos_, 1);
    return 1;
  }
  void open(std::u16string_view value, TExcelFormulaTokenType type, std::size_t start) {
    stack_.push_back(append(value, type, enStart, start, pos_ + 1));
  }
  // Appends the stop token, or a null entry when nothing is open.
  void close() {
    if constexpr (kSpans) next_.span = Span{pos_, pos_ + 1};
    next_.Take(TExcelFormula::doPop(stack_));
  }

  // "..." with "" standing for one quote. The token is made even when empty.
  std::size_t stepText() {
    const std::size_t taken = stepInQuotes(u'"');
    if (mode_ == Mode::Outside) appendPending(enOperand, enText, pos_ + 1);
    return taken;
  }

  // '...' with '' standing for one apostrophe. The name stays pending, without
  // its apostrophes, so that "'Sheet 1'!A1" becomes one operand.
  std::size_t stepQuotedName() { return stepInQuotes(u'\''); }

  // Collects up to the closing quote, a doubled quote standing for one; the
  // closing quote ends the mode.
  std::size_t stepInQuotes(char16_t quote) {
    if (f_[pos_] != quote) return collectUntil(quote);
    if (nextIs(quote)) {
      pending_.append(pos_, 1);
      return 2;
    }
    mode_ = Mode::Outside;
    return 1;
  }

  // [...] joins the pending text, brackets included; the first "]" ends it.
  std::size_t stepBracket() {
    if (f_[pos_] != u']') return collectUntil(u']');
    mode_ = Mode::Outside;
    return collectOne();
  }

  // "#..." collects every character until the text, upper-cased, is an error
  // literal. Upper-casing and lookup are skipped once the text is too long to
  // be one, which keeps a long unterminated "#" run linear: from then on the
  // mode can never end, and the rest of the formula is collected at once.
  std::size_t stepError() {
    if (pending_.size() >= kLongestErrorValue) {
      pending_.append(pos_, f_.size() - pos_);
      return f_.size() - pos_;
    }
    pending_.append(pos_, 1);
    const std::u16string_view text = pending_.view();
    char16_t upper[kLongestErrorValue];
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      upper[i] = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
    }
    if (TExcelFormulaInternals::doIndexOf(TExcelFormula::ErrorValues, {upper, text.size()}) >= 0) {
      mode_ = Mode::Outside;
      appendPending(enOperand, enError, pos_ + 1);
    }
    return 1;
  }

  // One case per character. Where cases overlap, the order inside a case
  // decides: an exponent sign stays in a number such as "1.5E-3" before "+"
  // and "-" are operators, and ">=", "<=", "<>" are one token before ">" and
  // "<" are operators.
  std::size_t stepOutside() {
    const char16_t c = f_[pos_];
    switch (c) {
      case u'+':
      case u'-':
        if (pending_.size() > 1 && pattern_.matches(pending_.view())) return collectOne();
        return infixOperator(c);
      case u'<':
      case u'>': {
        const char16_t pair[2] = {c, at(pos_ + 1)};
        if (pos_ + 1 < f_.size() &&
            TExcelFormulaInternals::doIndexOf(TExcelFormula::Comparators, {pair, 2}) >= 0) {
          flush(enOperand);
          appendHere({pair, 2}, enOperatorInfix, enLogical, 2);
          return 2;
        }
        return infixOperator(c);
      }
      case u'*':
      case u'/':
      case u'^':
      case u'&':
      case u'=':
        return infixOperator(c);
      case u'"':
        flush(enUnknown);
        if (kSpans) pending_.beginQuoted(pos_);
        mode_ = Mode::Text;
        return 1;
      case u'\'':
        flush(enUnknown);
        if (kSpans) pending_.beginQuoted(pos_);
        mode_ = Mode::QuotedName;
        return 1;
      case u'[':  // no flush: "Table[Column]" is one operand
        mode_ = Mode::Bracket;
        return collectOne();
      case u'#':
        flush(enUnknown);
        mode_ = Mode::Error;
        return collectOne();
      case u'{':  // an array constant opens the array and its first row
        flush(enUnknown);
        open(u"ARRAY", enFunction, pos_);
        open(u"ARRAYROW", enFunction, pos_);
        return 1;
      case u';':  // ends a row and starts the next
        flush(enOperand);
        close();
        appendHere(u",", enArgument);
        open(u"ARRAYROW", enFunction, pos_);
        return 1;
      case u'}':  // closes the last row and the array
        flush(enOperand);
        close();
        close();
        return 1;
      case u' ': {  // a run of blanks is one whitespace token
        flush(enOperand);
        std::size_t n = 1;
        while (at(pos_ + n) == u' ') ++n;
        appendHere(u"", enWhitespace, enNothing, n);
        return n;
      }
      case u'%':
        flush(enOperand);
        appendHere(u"%", enOperatorPostfix);
        return 1;
      case u'(':  // a name right before "(" makes a function, else a subexpression
        if (pending_.empty()) {
          open(u"", enSubexpression, pos_);
        } else {
          open(pending_.view(), enFunction, pending_.from());
        }
        pending_.clear();
        return 1;
      case u',':  // argument separator inside functions and arrays, union elsewhere
        flush(enOperand);
        if (!stack_.empty()) {
          if (stack_.back()->TokType() == enFunction) appendHere(u",", enArgument);
          else appendHere(u",", enOperatorInfix, enUnion);
        }
        return 1;
      case u')':
        flush(enOperand);
        close();
        return 1;
      default:
        return collectOrdinary();
    }
  }

  std::size_t infixOperator(char16_t c) {
    flush(enOperand);
    appendHere({&c, 1}, enOperatorInfix);
    return 1;
  }

  // The characters that no dispatch case names join the pending text; a
  // whole run of them is taken in one step.
  std::size_t collectOrdinary() {
    std::size_t end = pos_ + 1;
    while (end < f_.size() && !isSpecial(f_[end])) ++end;
    pending_.append(pos_, end - pos_);
    return end - pos_;
  }

  std::u16string_view f_;
  TExcelFormulaTokenStack& stack_;
  TokenSink& next_;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::Outside;
  PendingText pending_;
  NumberPattern pattern_;
};

}  // namespace

void ScanningPass(std::u16string_view formula, TExcelFormulaTokenStack& lstStack, TokenSink& next, bool withSpans) {
  if (withSpans) Scanner<true>(formula, lstStack, next).run();
  else Scanner<false>(formula, lstStack, next).run();
}

}  // namespace ftok::detail
