// The launch tests over several instances that need POSIX: a launcher killed by SIGKILL while it
// prepares and while its game runs.
#include <atomic>
#include <csignal>
#include <future>
#include <unistd.h>

#include "launch_instances_e2e_fixture.h"

using namespace corvane::launch_instances_e2e_test;

namespace {

TEST_F(LaunchInstancesE2E, ALauncherKilledWhileItPreparesDoesNotBlockTheNextLaunch) {
  write_document("Vanilla", "1.20.1.json", read_text(release_document()));
  RunOptions o = options_;
  bool killed = false;
  o.on_output = [&](int pid, const RunResult &so_far) {
    if (!killed && so_far.out.find(" build_local_launch_config step=") != std::string::npos)
      killed = ::kill(pid, SIGKILL) == 0;
  };
  auto crashed = l_.run({"launch", "--instance-id", "1"}, o);
  ASSERT_TRUE(killed) << crashed.out;
  auto next = launch({"--instance-id", "1"});
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
}

// Whether the process `pid` still runs (a zombie has ended).
bool process_runs(int pid) {
  std::error_code ec;
  const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!fs::exists(stat, ec)) return false;
  const std::string text = read_text(stat);
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A launcher killed while its game runs leaves the game running in the instance's folder: the
// lock went with the launcher, but the game's run-state entry still refuses a second launch; once
// the game has ended, that stale entry blocks nothing.
TEST_F(LaunchInstancesE2E, ALauncherKilledWhileItsGameRunsStillRefusesTheSecondLaunch) {
  write_document("Vanilla", "1.20.1.json", read_text(release_document()));
  const fs::path release = l_.root() / "release-first";
  const fs::path first_log = l_.root() / "first.log";
  RunOptions o = options_;
  o.env["DEMO_GAME_WAIT"] = "file:" + release.string();
  std::atomic<int> launcher{0};
  o.on_output = [&](int pid, const RunResult &) { launcher = pid; };
  auto first = std::async(std::launch::async, [&] {
    return l_.run({"launch", "--instance-id", "1", "--log-file", first_log.string()}, o);
  });
  // The game ends when the test does, whatever it asserted.
  struct Release {
    const LauncherFolder &l;
    fs::path file;
    ~Release() { l.write(fs::relative(file, l.root()).string(), "go"); }
  } release_game{l_, release};
  ASSERT_TRUE(wait_for_text(first_log, "demo-game: waiting\n"));
  const json state = json::parse(read_text(l_.dir() / "run-state.json"));
  ASSERT_EQ(state["instances"].size(), 1u) << state.dump();
  const int game = state["instances"][0]["pid"];
  ASSERT_NE(launcher.load(), 0);
  ASSERT_EQ(::kill(launcher.load(), SIGKILL), 0);
  // Until it is reaped: a killed process's first thread shows as a zombie while its other threads
  // are still ending, and they hold its files, the launch lock among them.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_FALSE(process_runs(launcher.load()));
  ASSERT_TRUE(process_runs(game)) << "the game ended with its launcher";

  const fs::path second_log = l_.root() / "second.log";
  auto second = launch({"--instance-id", "1", "--log-file", second_log.string()});
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_TRUE(second.err.ends_with("错误: 实例 Vanilla (1) 的游戏仍在运行 (PID " +
                                   std::to_string(game) + ")，请等它结束后再启动\n"))
      << second.err;
  EXPECT_EQ(second.out.find("[LAUNCH]"), std::string::npos) << second.out;
  EXPECT_FALSE(fs::exists(second_log));
  EXPECT_TRUE(process_runs(game)) << "the running game was harmed";

  // The game ends; its entry stays behind in run-state.json and blocks nothing.
  l_.write(fs::relative(release, l_.root()).string(), "go");
  for (int i = 0; i < 1200 && process_runs(game); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(process_runs(game));
  first.get();
  auto after = launch({"--instance-id", "1"});
  EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
}

} // namespace
