// The formula object: construction, guards, lending tokens, closing groups.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "Passes.h"
#include "TokenDump.h"

namespace {

std::string Tokens(std::u16string_view formula) {
  return Dump(TExcelFormula(formula, u'.').Tokens());
}

TEST(Formula, EmptyTextIsTheOneFailure) {
  try {
    TExcelFormula f(u"");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "formula");
  }
}

TEST(Formula, GuardsAndTrimming) {
  EXPECT_EQ(Tokens(u"   "), "");
  EXPECT_EQ(Tokens(u"=1"), "");
  EXPECT_EQ(Tokens(u"=A1"), "[A1] Operand/Range");
  EXPECT_EQ(Tokens(u"A1+1"), "");
  EXPECT_EQ(Tokens(u"\t\r\n =A1\x01\n "), "[A1] Operand/Range");
  // A no-break space is above U+0020 and so survives trimming.
  EXPECT_EQ(Tokens(u"\u00A0=A1"), "");
  // Interior control characters are kept in the operand.
  EXPECT_EQ(Tokens(u"=A\x01" u"1"), "[A\x01" "1] Operand/Range");
}

TEST(Formula, GetTokenLendsOrReturnsNull) {
  const TExcelFormula f(u"=A1+1");
  ASSERT_EQ(f.GetCount(), 3);
  EXPECT_EQ(f.GetToken(0), f.Tokens()[0].get());
  EXPECT_EQ(f.GetToken(-1), nullptr);
  EXPECT_EQ(f.GetToken(3), nullptr);
  EXPECT_EQ(TExcelFormula(u"=1").GetToken(0), nullptr);
}

TEST(Formula, SetTokensHandsTheOldListBack) {
  TExcelFormula f(u"=A1+1");
  const TExcelFormulaToken* first = f.GetToken(0);
  TExcelFormulaTokenList replacement;
  replacement.push_back(std::make_unique<TExcelFormulaToken>(u"x", enOperand));
  TExcelFormulaTokenList old = f.SetTokens(std::move(replacement));
  ASSERT_EQ(old.size(), 3u);
  EXPECT_EQ(old[0].get(), first);
  EXPECT_EQ(Dump(f.Tokens()), "[x] Operand");
}

TEST(Formula, DoPopClosesTheInnermostGroup) {
  TExcelFormulaTokenStack stack;
  EXPECT_EQ(TExcelFormula::doPop(stack), nullptr);

  TExcelFormulaToken sum(u"SUM", enFunction, enStart);
  TExcelFormulaToken sub(u"", enSubexpression, enStart);
  stack = {&sum, &sub};
  EXPECT_EQ(Dump(TExcelFormula::doPop(stack).get()), "[] Subexpression/Stop");
  EXPECT_EQ(Dump(TExcelFormula::doPop(stack).get()), "[] Function/Stop");
  EXPECT_TRUE(stack.empty());
  EXPECT_EQ(Dump(&sum), "[SUM] Function/Start");
}

TEST(Formula, DoIndexOfIsExact) {
  using I = TExcelFormulaInternals;
  EXPECT_EQ(I::doIndexOf(TExcelFormula::ErrorValues, u"#NULL!"), 0);
  EXPECT_EQ(I::doIndexOf(TExcelFormula::ErrorValues, u"#N/A"), 6);
  EXPECT_EQ(I::doIndexOf(TExcelFormula::ErrorValues, u"#n/a"), -1);
  EXPECT_EQ(I::doIndexOf(TExcelFormula::ErrorValues, u"#N/A "), -1);
  EXPECT_EQ(I::doIndexOf(TExcelFormula::Comparators, u"<>"), 2);
  EXPECT_EQ(I::doIndexOf(TExcelFormula::Comparators, u"=>"), -1);
  EXPECT_EQ(I::doIndexOf(TExcelFormula::Comparators, u">"), -1);
}

// Inputs that would recurse, overflow or go quadratic in a careless scanner
// still get their defined result.
TEST(Formula, HugeInputs) {
  std::u16string error = u"=#";
  error.append(1 << 20, u'a');
  const TExcelFormula unterminated(error);
  ASSERT_EQ(unterminated.GetCount(), 1);
  EXPECT_EQ(unterminated.GetToken(0)->TokValue().size(), error.size() - 1);

  std::u16string nested = u"=";
  nested.append(100000, u'(');
  nested += u'1';
  const TExcelFormula deep(nested);
  EXPECT_EQ(deep.GetCount(), 100001);

  std::u16string closers = u"=";
  closers.append(100000, u')');
  EXPECT_EQ(TExcelFormula(closers).GetCount(), 0);
}

// The memory the process holds now, in KB, as the system counts it.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A thread keeps a little memory from one parse for the next, but after a
// small formula none of a big one's: the allocator can give it all back to
// the system, as glibc's does when the program asks.
TEST(Formula, SmallParseKeepsNoneOfABigParsesMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps released memory on purpose";
#endif
  const long before = ResidentKb();
  if (before < 0) GTEST_SKIP() << "no /proc/self/status";
  std::u16string big = u"=";
  for (int i = 0; i < 100000; ++i) big += u"{SUMPRODUCT(A1,\"x\");+1} ";
  big += u"1";
  long peak = 0;
  {
    const TExcelFormula formula(big, u'.');
    peak = ResidentKb();
  }
  const TExcelFormula small(u"=SUM(A1,-B2)", u'.');
  big = std::u16string();
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  const long after = ResidentKb();
  ASSERT_GT(peak - before, 50000) << "the big formula took less memory than this test assumes";
  EXPECT_LT(after - before, (peak - before) / 4) << "before " << before << " KB, peak " << peak << " KB, after "
                                                  << after << " KB";
}

// Memory a thread keeps from one parse for the next never shows in a result:
// big and small formulas one after another, alive together, released on
// another thread, or released while their thread ends, after its kept memory
// is gone.
TEST(Formula, MemoryKeptBetweenParsesNeverShows) {
  std::u16string big = u"=";
  for (int i = 0; i < 20000; ++i) big += u"{SUMPRODUCT(A1,\"x\");+1} ";
  big += u"1";
  const std::u16string small = u"=SUM(A1,-B2)";
  const TExcelFormula first(big, u'.');
  const std::string bigTokens = Dump(first.Tokens());
  const std::string smallTokens = Tokens(small);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Dump(TExcelFormula(big, u'.').Tokens()), bigTokens);
    EXPECT_EQ(Tokens(small), smallTokens);
  }

  auto elsewhere = std::make_unique<TExcelFormula>(big, u'.');
  std::thread([&] {
    elsewhere.reset();
    EXPECT_EQ(Tokens(small), smallTokens);
    elsewhere = std::make_unique<TExcelFormula>(big, u'.');
  }).join();
  EXPECT_EQ(Dump(elsewhere->Tokens()), bigTokens);
  elsewhere.reset();

  std::thread([&] {
    // Made before the thread's kept memory, so released after it.
    thread_local std::unique_ptr<TExcelFormula> last;
    last = std::make_unique<TExcelFormula>(big, u'.');
    EXPECT_EQ(last->GetCount(), first.GetCount());
  }).join();
}

}  // namespace
