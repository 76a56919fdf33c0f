// The run-state tests that need POSIX: a FIFO, another user (setpriv), a pid namespace
// (unshare) and the inotify watch.
#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_state_fixture.h"
#include "testkit/file_watch.h"

using namespace corvane;
using namespace corvane::run_state_test;

int corvane::run_state_test::asked_to_end_exit_code() { return 128 + SIGTERM; }
int corvane::run_state_test::forced_exit_code() { return 128 + SIGKILL; }
// The first process, the group of the caller, and a pid past the range (a negative pid_t).
std::vector<platform::Pid> corvane::run_state_test::system_pids() { return {0, 1, 0x80000000u}; }

namespace {

// The tests as another user: root hands the launcher to "nobody" through setpriv.
bool can_run_as_nobody() { return ::getuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }

// The launcher folder as the other user sees it: readable, not writable.
void readable_only_by_others(const Launcher &launcher) {
  fs::permissions(launcher.dir(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
}

testkit::RunResult run_as_nobody(const Launcher &launcher, std::vector<std::string> args) {
  std::vector<std::string> argv{"--reuid=65534", "--regid=65534", "--clear-groups",
                                launcher.exe().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::run_program("/usr/bin/setpriv", argv, {.cwd = launcher.dir(), .env = {}});
}

} // namespace

// A FIFO would block the read for ever; it is refused at once.
TEST(RunState, FifoIsRefused) {
  Launcher launcher;
  ASSERT_EQ(::mkfifo(launcher.state().c_str(), 0644), 0);
  auto run = launcher.run({"status"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "错误: 读取运行状态失败: not a regular file\n");
}

// The temporary file cannot be created (a folder the launcher may not write): the old file stays
// whole. `status` ignores the failure of its clean-up, `stop` reports it.
TEST(RunState, UnwritableFolderKeepsTheOldFile) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv";
  Launcher launcher;
  readable_only_by_others(launcher);
  std::string text = state_of({entry(2, "ended", ended_pid(), now_text(), "")});
  launcher.write_state(text);
  EXPECT_EQ(run_as_nobody(launcher, {"status"}).out, "没有运行中的实例\n");
  EXPECT_EQ(launcher.state_text(), text);
  auto stop = run_as_nobody(launcher, {"stop", "--instance-id", "2"});
  EXPECT_EQ(stop.exit_code, 1);
  EXPECT_EQ(stop.err, "错误: 写入运行状态失败: Permission denied (os error 13)\n");
  EXPECT_EQ(launcher.state_text(), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(launcher.dir()), fs::directory_iterator()), 3)
      << "corvane-cli, elsewhere and run-state.json, nothing else";
}


// A kill that fails is not reported as a stop: run the launcher as an unprivileged user against a
// game of root's.
TEST(Stop, FailedKillKeepsTheEntry) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv";
  Launcher launcher;
  readable_only_by_others(launcher);
  auto game = start_sleep();
  std::string text = state_of({entry(3, "game", game.pid(), now_text(), "")});
  launcher.write_state(text);
  auto run = run_as_nobody(launcher, {"stop", "--instance-id", "3"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "错误: 停止实例 3 失败: Operation not permitted (os error 1)\n");
  EXPECT_EQ(game.try_wait().value_or(-1), std::nullopt);
  EXPECT_EQ(launcher.state_text(), text);
  game.kill();
}


// Pid 1 inside a pid namespace of its own: the system's first process is never signalled.
TEST(Stop, RefusesTheFirstProcess) {
  if (::getuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "needs root and unshare";
  Launcher launcher;
  WaitingShell shell({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sh",
                      "-c", "read line; \"$0\" stop --instance-id 5", launcher.exe().string(),
                      "--gameDir", kGameDir},
                     launcher.dir());
  std::string text = state_of({entry(5, "init", 1, now_text(), "")});
  launcher.write_state(text);
  auto run = shell.release();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "错误: 停止实例 5 失败: 进程 1 是系统进程，不能停止\n");
  EXPECT_EQ(launcher.state_text(), text);
}


// Forgetting many ended games is one rewrite of the file, not one per game.
TEST(Status, ForgetsAllEndedGamesInOneWrite) {
  Launcher launcher;
  auto live = start_sleep();
  std::vector<nlohmann::json> entries;
  for (std::uint32_t id = 1; id <= 20; ++id)
    entries.push_back(entry(id, "ended", ended_pid(), now_text(), ""));
  std::string started = now_text();
  entries.push_back(entry(50, "live", live.pid(), started, ""));
  launcher.write_state(state_of(entries));
  testkit::FileWatch watch(launcher.dir(), IN_MOVED_TO | IN_CLOSE_WRITE);
  auto run = launcher.run({"status"});
  EXPECT_EQ(run.out, "50\tlive\tPID " + std::to_string(live.pid()) + "\t\n");
  EXPECT_EQ(watch.take_count("run-state.json", IN_MOVED_TO | IN_CLOSE_WRITE), 1);
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": [\n" +
                                       pretty_entry(50, "live", live.pid(), started, "") +
                                       "\n  ]\n}");
  live.kill();
}

