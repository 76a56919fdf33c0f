// The per-instance launch lock in a configuration folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "config/run_state.h"
#include "launch/game/instance_lock.h"
#include "platform/process.h"
#include "testkit/game_tree.h"
#include "testkit/temp_dir.h"
#include "util/files.h"
#include "util/time.h"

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

// A game whose launcher was killed keeps running without the lock: its run-state entry (pid,
// start time and the game's command line, as `status` checks them) refuses the launch; an entry
// whose process has ended, whose pid a later process took or another program has, refuses
// nothing, and neither does another instance's game.
TEST(InstanceLaunchLock, ARecordedGameThatStillRunsRefusesTheLaunch) {
  using corvane::config::CliRunStateEntry;
  corvane::testkit::TempDir dir;
  const std::string game_dir = "/games/Pack";
  auto game = corvane::platform::start_process(
      corvane::testkit::game_helper_argv({"sleep:300", "--gameDir", game_dir}));
  ASSERT_TRUE(game);
  const auto own = game->pid();
  const auto other_program = corvane::platform::current_pid();
  const std::string now = corvane::util::now_rfc3339_local();
  const std::string later = corvane::util::format_rfc3339_local(std::chrono::system_clock::now() +
                                                                std::chrono::minutes(2));
  // A pid no process can have (above Linux's limit of 2^22, and far above those Windows gives).
  const std::uint32_t gone = 0x7ffffff0;
  struct Case {
    const char *what;
    std::vector<CliRunStateEntry> entries;
    bool refused;
  } cases[] = {
      {"this instance's game runs", {{7, "Pack", own, now, "", game_dir}}, true},
      {"after an ended one",
       {{7, "Pack", gone, now, "", game_dir}, {7, "Pack", own, now, "", game_dir}},
       true},
      {"its process has ended", {{7, "Pack", gone, now, "", game_dir}}, false},
      {"a later process took the pid",
       {{7, "Pack", own, "2000-01-01T00:00:00+00:00", "", game_dir}},
       false},
      {"an entry made after its process started", {{7, "Pack", own, later, "", game_dir}}, false},
      {"another program has the pid", {{7, "Pack", other_program, now, "", game_dir}}, false},
      {"another instance's game", {{8, "Other", own, now, "", game_dir}}, false},
      {"no entries", {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(corvane::config::write_run_state_file(dir.path() / "run-state.json", c.entries));
    auto lock = corvane::launch::lock_instance_launch_in(dir.path(), 7, "Pack");
    if (c.refused) {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error(), "实例 Pack (7) 的游戏仍在运行 (PID " + std::to_string(own) +
                                  ")，请等它结束后再启动");
    } else {
      EXPECT_TRUE(lock) << lock.error();
    }
  }
  // A damaged file refuses nothing.
  ASSERT_TRUE(corvane::util::write_file_atomic(dir.path() / "run-state.json", "{not json"));
  EXPECT_TRUE(corvane::launch::lock_instance_launch_in(dir.path(), 7, "Pack"));
  (void)game->kill();
}
