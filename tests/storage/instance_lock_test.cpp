// Which start finds no other instance on a data directory.
#include "storage/instance_lock.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace lq {
namespace {

using testing::TempDir;

// A start counts as alone by what is held when it joins, not by being the earliest one.
TEST(InstanceLock, OnlyAStartThatFindsNoLiveInstanceIsAlone) {
  TempDir dir;
  auto first = join_instances(dir.path());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE((*first)->alone());
  auto second = join_instances(dir.path());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE((*second)->alone());
  // Dropping the first share does not free the directory, so the third start must still find
  // company.
  first->reset();
  // The second still holds its share.
  auto third = join_instances(dir.path());
  ASSERT_TRUE(third.ok());
  EXPECT_FALSE((*third)->alone());
  // Both remaining shares have to go; with either one held, the last start would not be alone.
  second->reset();
  third->reset();
  auto later = join_instances(dir.path());
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE((*later)->alone());
}

TEST(InstanceLock, AFileThatCannotBeMadeNamesItsPath) {
  TempDir dir;
  auto lock = join_instances(dir.path() / "missing");
  ASSERT_FALSE(lock.ok());
  // rfind from position 0 can match only at the very start, so 0 means the error begins with this
  // text; the reason after the colon is left open.
  EXPECT_EQ(
      lock.error().rfind("无法锁定数据目录中的 " + (dir.path() / "missing" / "lanternquill.lock").string() + "：", 0),
      0u)
      << lock.error();
}

}  // namespace
}  // namespace lq
