// Time limits on child processes, on every system, with the process helper (tools/game-helper,
// the fake java.exe on Windows): a captured run within its limit, and a wait with a limit.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/path_text.h"
#include "platform/process.h"
#include "testkit/demo_game.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"

using namespace corvane::platform;
using corvane::testkit::TempDir;
using namespace std::chrono_literals;

namespace {

std::string helper() { return corvane::platform::path_to_utf8(corvane::testkit::game_helper()); }

} // namespace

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
  auto child = start_process(
      {helper(), "wait:" + corvane::platform::path_to_utf8(tmp.path() / "never")}, quiet);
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
