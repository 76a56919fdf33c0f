// The per-instance launch lock in a configuration folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "launch/instance_lock.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

// The per-instance launch lock: one holder at a time, others refused at once with the text, a
// different instance free, and the lock free again once its holder lets it go.
TEST(InstanceLaunchLock, OneHolderPerInstance) {
  corvane::testkit::TempDir dir;
  auto first = corvane::launch::lock_instance_launch_in(dir.path(), 7, "Pack");
  ASSERT_TRUE(first) << first.error();
  auto second = corvane::launch::lock_instance_launch_in(dir.path(), 7, "Pack");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "实例 Pack (7) 正在另一个启动进程中准备或运行，请等它结束后再启动");
  auto other = corvane::launch::lock_instance_launch_in(dir.path(), 8, "Other");
  EXPECT_TRUE(other) << other.error();
  *first = corvane::platform::FileLock();
  auto again = corvane::launch::lock_instance_launch_in(dir.path(), 7, "Pack");
  EXPECT_TRUE(again) << again.error();

  // A folder where the lock file belongs: a clear error, not a launch without a lock.
  fs::create_directories(dir.path() / "launch-locks/instance-9.lock");
  auto blocked = corvane::launch::lock_instance_launch_in(dir.path(), 9, "Nine");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建启动锁失败 ")) << blocked.error();
}
