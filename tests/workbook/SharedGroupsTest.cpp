// The shared-formula groups of a sheet as its rows stream past.

#include <gtest/gtest.h>

#include "xlsx/SharedGroups.h"

namespace {

using ftok::workbook::detail::CellPos;
using ftok::workbook::detail::SharedGroups;

TEST(SharedGroups, AGroupLivesUntilTheRowsPassItsRange) {
  SharedGroups groups(1 << 20, 16);
  std::vector<CellPos> waited;
  ASSERT_NE(groups.Start("0", {2, 1}, 4, u"=B2*2", waited), nullptr);
  ASSERT_NE(groups.Start("1", {2, 3}, 9, u"=D2", waited), nullptr);
  groups.PassRow(4);
  ASSERT_NE(groups.Find("0"), nullptr);
  EXPECT_EQ(groups.Find("0")->MasterName, "A2");
  EXPECT_EQ(groups.Find("0")->Template.Render(2, 0, false), u"=B4*2");
  groups.PassRow(5);
  EXPECT_EQ(groups.Find("0"), nullptr);
  EXPECT_NE(groups.Find("1"), nullptr);
  groups.PassRow(10);
  EXPECT_EQ(groups.Find("1"), nullptr);
  EXPECT_EQ(groups.KeptBytes(), 0u);
}

TEST(SharedGroups, ARestartedGroupOutlivesTheEndOfTheOldOne) {
  SharedGroups groups(1 << 20, 16);
  std::vector<CellPos> waited;
  groups.Start("0", {1, 1}, 2, u"=B1", waited);
  groups.Start("0", {3, 1}, 8, u"=C3", waited);
  groups.PassRow(5);  // past the first range, inside the second
  ASSERT_NE(groups.Find("0"), nullptr);
  EXPECT_EQ(groups.Find("0")->MasterName, "A3");
}

TEST(SharedGroups, DependentsBeforeTheirMasterWaitForIt) {
  SharedGroups groups(1 << 20, 2);
  std::vector<CellPos> waited;
  EXPECT_TRUE(groups.Wait("7", {1, 2}));
  EXPECT_TRUE(groups.Wait("7", {1, 3}));
  EXPECT_FALSE(groups.Wait("8", {1, 4}));  // past the bound
  groups.Start("7", {2, 2}, 5, u"=A2", waited);
  ASSERT_EQ(waited.size(), 2u);
  EXPECT_EQ(waited[1].Column, 3);
  EXPECT_EQ(groups.TakeOrphans(), "");
  EXPECT_TRUE(groups.Wait("9", {4, 1}));
  EXPECT_EQ(groups.TakeOrphans(), "has 1 shared-formula cells whose master formula is missing: A4 (si 9)");
  EXPECT_EQ(groups.TakeOrphans(), "");
}

TEST(SharedGroups, KeptTextIsBounded) {
  const std::u16string text = u"=" + std::u16string(10000, u'1');
  std::vector<CellPos> waited;
  SharedGroups groups(50000, 16);
  ASSERT_NE(groups.Start("0", {1, 1}, 1048576, text, waited), nullptr);
  ASSERT_NE(groups.Start("1", {1, 2}, 1048576, text, waited), nullptr);
  EXPECT_EQ(groups.Start("2", {1, 3}, 1048576, text, waited), nullptr);
  EXPECT_LE(groups.KeptBytes(), 50000u);
  groups.PassRow(1048577);
  EXPECT_EQ(groups.KeptBytes(), 0u);
  EXPECT_NE(groups.Start("2", {1, 3}, 1048576, text, waited), nullptr);
}

}  // namespace
