// Process queries and time limits on child processes, on every system, with the process helper
// (tools/game-helper, the fake java.exe on Windows): a captured run within its limit, a wait with a
// limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/path_text.h"
#include "platform/process.h"
#include "testkit/demo_game.h"
#include "testkit/process_wait.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"

using namespace corvane::platform;
using corvane::testkit::ends_within;
using corvane::testkit::TempDir;
using namespace std::chrono_literals;

namespace {

std::string helper() { return corvane::platform::path_to_utf8(corvane::testkit::game_helper()); }

} // namespace

TEST(Process, RunningProcessQuery) {
  auto before = std::chrono::system_clock::now();
  TempDir dir;
  ProcessOptions quiet;
  quiet.stdin_mode = quiet.stdout_mode = quiet.stderr_mode = Stdio::null;
  // It waits for a file that never comes.
  auto p = start_process(
      {helper(), "wait:" + corvane::platform::path_to_utf8(dir.path() / "never")}, quiet);
  ASSERT_TRUE(p);
  auto after = std::chrono::system_clock::now();
  auto info = find_running_process(p->pid());
  ASSERT_TRUE(info);
  ASSERT_TRUE(*info);
  EXPECT_EQ((*info)->pid, p->pid());
  EXPECT_EQ((*info)->parent, current_pid());
  // Linux counts from a boot time of one second's resolution.
  EXPECT_GE((*info)->start_time, before - 2s);
  EXPECT_LE((*info)->start_time, after + 2s);

  ASSERT_TRUE(p->kill());
  EXPECT_TRUE(ends_within(p->pid(), 5s))
      << "a killed child that is not reaped yet is no longer running";
  p->wait();
  for (Pid pid : {Pid{0}, Pid{0x80000000u}, Pid{0xffffffffu}}) {
    auto none = find_running_process(pid);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << pid;
  }
}

TEST(RunCapturedWithLimit, QuickChildGivesItsOutputAndCode) {
  auto run = run_captured({helper(), "out:6f7574", "err:657272", "exit:3"}, 60s);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
  EXPECT_EQ(run->exit_code, 3);
}

TEST(WaitFor, GivesNothingWhileRunningThenTheCode) {
  TempDir tmp;
  ProcessOptions quiet;
  quiet.stdin_mode = quiet.stdout_mode = quiet.stderr_mode = Stdio::null;
  // It waits for a file that never comes.
  auto child =
      start_process({helper(), "wait:" + corvane::platform::path_to_utf8(tmp.path() / "never")}, quiet);
  ASSERT_TRUE(child) << child.error().message();
  auto running = child->wait_for(50ms);
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  ASSERT_TRUE(child->kill());
  auto ended = child->wait_for(60s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, std::optional<int>(128 + 9));

  auto quick = start_process({helper(), "exit:7"}, quiet);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->wait_for(60s).value(), std::optional<int>(7));
}
