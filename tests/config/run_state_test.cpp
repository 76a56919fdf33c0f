// run-state.json with `status` and `stop`, end to end: the real binary in a temporary launcher
// folder, real `sleep` processes (one with a grandchild) and exact answers and file bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "testkit/file_watch.h"
#include "testkit/game_tree.h"
#include "testkit/process_wait.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"
#include "util/time.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace std::chrono_literals;
using platform::Pid;
using platform::Process;
using testkit::ends_within;
using testkit::RunResult;

namespace {

// A launcher folder holding a copy of corvane-cli; run with another working folder, so that
// only the executable's folder can lead to run-state.json.
class Launcher {
public:
  Launcher() {
    fs::copy_file(testkit::cli_binary(), exe());
    fs::create_directory(temp_.path() / "elsewhere");
  }
  fs::path dir() const { return temp_.path(); }
  fs::path exe() const { return dir() / "corvane-cli"; }
  fs::path state() const { return dir() / "run-state.json"; }
  fs::path temporary() const { return dir() / "run-state.json.tmp"; }
  void write_state(std::string_view text) const { temp_.write("run-state.json", text); }
  std::string state_text() const { return testkit::read_text(state()); }
  RunResult run(const std::vector<std::string> &args,
                std::map<std::string, std::optional<std::string>> env = {}) const {
    return testkit::run_program(exe(), args, {.cwd = dir() / "elsewhere", .env = std::move(env)});
  }

private:
  testkit::TempDir temp_;
};

// A `sleep` child with a `sleep` grandchild; the grandchild's pid comes back on the pipe.
struct GameTree {
  Process child;
  Pid grandchild;
};

GameTree start_game_tree() {
  auto [child, grandchild] = testkit::start_child_with_grandchild();
  return {std::move(child), grandchild};
}

Process start_sleep() {
  auto p = platform::start_process({"sleep", "300"});
  if (!p) throw std::runtime_error("cannot start sleep");
  return std::move(*p);
}

// A pid whose process has ended and been reaped.
Pid ended_pid() {
  auto p = platform::start_process({"true"});
  if (!p) throw std::runtime_error("cannot start true");
  p->wait();
  return p->pid();
}

bool runs(Pid pid) {
  auto found = platform::find_running_process(pid);
  return found && *found;
}

std::string now_text() { return util::now_rfc3339_local(); }
std::string hour_ago_text() {
  return util::format_rfc3339_local(std::chrono::system_clock::now() - 1h);
}

nlohmann::json entry(std::uint32_t id, std::string name, Pid pid, std::string started_at,
                     std::string log_file) {
  return {{"instance_id", id},
          {"instance_name", name},
          {"pid", pid},
          {"started_at", started_at},
          {"log_file", log_file}};
}

std::string state_of(const std::vector<nlohmann::json> &entries) {
  return nlohmann::json{{"instances", entries}}.dump();
}

// The file as the launcher writes it.
std::string pretty_entry(std::uint32_t id, std::string_view name, Pid pid,
                         std::string_view started_at, std::string_view log_file) {
  return "    {\n      \"instance_id\": " + std::to_string(id) + ",\n      \"instance_name\": \"" +
         std::string(name) + "\",\n      \"pid\": " + std::to_string(pid) +
         ",\n      \"started_at\": \"" + std::string(started_at) + "\",\n      \"log_file\": \"" +
         std::string(log_file) + "\"\n    }";
}

} // namespace

TEST(Status, ListsOnlyLiveGamesAndForgetsTheRest) {
  Launcher launcher;
  auto game = start_game_tree();
  auto reused = start_sleep(); // stands for a pid that another process took over later
  Pid gone = ended_pid();
  std::string started = now_text();
  // The live entry in the array form, an unknown key beside "instances": both are read.
  launcher.write_state(
      "{\"other\": 1, \"instances\": [" + entry(5, "ended", gone, started, "").dump() +
      ", [3, \"生存 \\\"一\\\"\", " + std::to_string(game.child.pid()) + ", \"" + started +
      "\", \"/logs/a.log\"], " +
      entry(7, "reused", reused.pid(), hour_ago_text(), "/logs/c.log").dump() + "]}");

  auto json = launcher.run({"status", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"running\":[{\"instance_id\":3,\"instance_name\":\"生存 \\\"一\\\"\","
                      "\"log_file\":\"/logs/a.log\",\"pid\":" +
                          std::to_string(game.child.pid()) + ",\"started_at\":\"" + started +
                          "\"}],\"success\":true}\n");
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(launcher.state_text(),
            "{\n  \"instances\": [\n" +
                pretty_entry(3, "生存 \\\"一\\\"", game.child.pid(), started, "/logs/a.log") +
                "\n  ]\n}");
  EXPECT_FALSE(fs::exists(launcher.temporary()));
  EXPECT_TRUE(runs(reused.pid())) << "an unrelated process is never touched";

  auto text = launcher.run({"status"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out,
            "3\t生存 \"一\"\tPID " + std::to_string(game.child.pid()) + "\t/logs/a.log\n");
  EXPECT_TRUE(runs(game.child.pid()));
  EXPECT_TRUE(runs(game.grandchild));
  ASSERT_TRUE(platform::kill_process_tree(game.child.pid()));
  reused.kill();
}

TEST(Status, NothingRunning) {
  Launcher launcher;
  // No file: nothing listed, nothing created.
  EXPECT_EQ(launcher.run({"status"}).out, "没有运行中的实例\n");
  EXPECT_EQ(launcher.run({"status", "--json"}).out, "{\"running\":[],\"success\":true}\n");
  EXPECT_FALSE(fs::exists(launcher.state()));

  // Only ended entries: all forgotten, the file keeps an empty list.
  launcher.write_state(state_of(
      {entry(1, "a", ended_pid(), now_text(), ""), entry(2, "b", ended_pid(), now_text(), "")}));
  auto run = launcher.run({"status"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "没有运行中的实例\n");
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": []\n}");
}

TEST(Stop, EndsTheGameTreeAndForgetsIt) {
  Launcher launcher;
  auto game = start_game_tree();
  auto other = start_sleep();
  std::string started = now_text();
  launcher.write_state(state_of({entry(3, "game", game.child.pid(), started, "/l/3.log"),
                                 entry(4, "other", other.pid(), started, ""),
                                 entry(3, "stale twin", ended_pid(), started, "")}));

  auto run = launcher.run({"stop", "--instance-id", "3"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "已停止实例 3\n");
  EXPECT_EQ(run.err, "");
  // Asked to end (SIGTERM), which these programs do at once: nothing was forced.
  EXPECT_EQ(game.child.wait().value_or(-1), 128 + SIGTERM);
  EXPECT_TRUE(ends_within(game.grandchild, 5s));
  EXPECT_TRUE(runs(other.pid()));
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": [\n" +
                                       pretty_entry(4, "other", other.pid(), started, "") +
                                       "\n  ]\n}");

  auto json = launcher.run({"stop", "--json", "--instance-id", "4"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"instance_id\":4,\"stopped\":true,\"success\":true}\n");
  EXPECT_EQ(other.wait().value_or(-1), 128 + SIGTERM);
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": []\n}");
  EXPECT_FALSE(fs::exists(launcher.temporary()));
}

// A game whose tree ignores the request to end is ended by force once the grace period has
// passed, and not before; the answer is the same.
TEST(Stop, GameThatIgnoresTheRequestIsForcedAfterTheGracePeriod) {
  Launcher launcher;
  platform::ProcessOptions o;
  o.stdout_mode = platform::Stdio::pipe;
  auto game = platform::start_process(
      {"sh", "-c", "trap '' TERM; sleep 300 & echo $!; while :; do sleep 1; done"}, o);
  ASSERT_TRUE(game);
  std::string line;
  char c;
  while (game->stdout_pipe().read_some({&c, 1}).value_or(0) == 1 && c != '\n')
    line += c;
  const auto grandchild = static_cast<Pid>(std::stoul(line));
  launcher.write_state(state_of({entry(3, "deaf", game->pid(), now_text(), "")}));

  const auto begun = std::chrono::steady_clock::now();
  auto run = launcher.run({"stop", "--instance-id", "3"}, {{"CORVANE_STOP_GRACE_MS", "400"}});
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "已停止实例 3\n");
  EXPECT_GE(took, 400ms) << "forced before the grace period ended";
  EXPECT_EQ(game->wait().value_or(-1), 128 + SIGKILL);
  EXPECT_TRUE(ends_within(grandchild, 5s));
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": []\n}");
}

TEST(Stop, EndedOrReusedPidIsForgottenWithoutKilling) {
  Launcher launcher;
  auto reused = start_sleep();
  launcher.write_state(state_of({entry(7, "reused", reused.pid(), hour_ago_text(), ""),
                                 entry(8, "ended", ended_pid(), now_text(), "")}));
  for (std::string id : {"7", "8"}) {
    auto run = launcher.run({"stop", "--instance-id", id});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "已停止实例 " + id + "\n");
  }
  EXPECT_EQ(reused.try_wait().value_or(-1), std::nullopt) << "the unrelated process still runs";
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": []\n}");
  reused.kill();
}

TEST(Stop, UnknownInstanceIsAnError) {
  Launcher launcher;
  auto text = launcher.run({"stop", "--instance-id", "8"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "错误: 实例 8 没有运行中的 CLI 启动记录\n");
  EXPECT_FALSE(fs::exists(launcher.state()));

  launcher.write_state(state_of({entry(9, "x", ended_pid(), now_text(), "")}));
  auto json = launcher.run({"stop", "--instance-id", "8", "--json"});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.err, "{\"error\":\"实例 8 没有运行中的 CLI 启动记录\",\"success\":false}\n");
}

TEST(Stop, InstanceIdArgument) {
  Launcher launcher;
  launcher.write_state(state_of({entry(7, "x", ended_pid(), now_text(), "")}));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"stop"}, "错误: 缺少 --instance-id 参数\n"},
      {{"stop", "--instance-id", "abc"}, "错误: 实例 ID 无效: abc\n"},
      {{"stop", "--instance-id", "--json"},
       "{\"error\":\"实例 ID 无效: --json\",\"success\":false}\n"},
  };
  for (const auto &c : cases) {
    auto run = launcher.run(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.err);
  }
  // "+7" is 7: the entry is found and forgotten.
  EXPECT_EQ(launcher.run({"stop", "--instance-id", "+7"}).out, "已停止实例 7\n");
}

TEST(RunState, DamagedFileReadsAsEmptyAndStaysUntouched) {
  auto game = start_game_tree();
  std::string live = entry(3, "live", game.child.pid(), now_text(), "").dump();
  const std::string damaged[] = {
      "",
      "{",
      "{\"instances\": [" + live + "]} x",                  // trailing characters
      "{\"instances\": [" + live + "], \"instances\": []}", // duplicate key
      "{\"instances\": [{\"instance_id\": 3, \"pid\": " + std::to_string(game.child.pid()) + "}]}",
      "{\"instances\": [[3, \"live\", 4294967296, \"t\", \"\"]]}",
      "{\"instances\": [[3, \"live\", " + std::to_string(game.child.pid()) + "]]}",
      "{\"instances\": {}}",
      "\xEF\xBB\xBF{\"instances\": []}",
  };
  for (const auto &text : damaged) {
    Launcher launcher;
    launcher.write_state(text);
    EXPECT_EQ(launcher.run({"status"}).out, "没有运行中的实例\n") << text;
    EXPECT_EQ(launcher.run({"status", "--json"}).out, "{\"running\":[],\"success\":true}\n");
    auto stop = launcher.run({"stop", "--instance-id", "3"});
    EXPECT_EQ(stop.err, "错误: 实例 3 没有运行中的 CLI 启动记录\n") << text;
    EXPECT_EQ(launcher.state_text(), text);
    EXPECT_FALSE(fs::exists(launcher.temporary()));
  }
  EXPECT_TRUE(runs(game.child.pid())) << "a damaged record never leads to a kill";
  ASSERT_TRUE(platform::kill_process_tree(game.child.pid()));
}

TEST(RunState, FileErrors) {
  {
    Launcher launcher;
    fs::create_directory(launcher.state());
    auto run = launcher.run({"status"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "错误: 读取运行状态失败: Is a directory (os error 21)\n");
  }
  {
    Launcher launcher;
    launcher.write_state("{\"instances\": [], \"x\": \"\xFF\"}");
    auto run = launcher.run({"status", "--json"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "{\"error\":\"读取运行状态失败: stream did not contain valid UTF-8\","
                       "\"success\":false}\n");
  }
  {
    // A FIFO would block the read for ever; it is refused at once.
    Launcher launcher;
    ASSERT_EQ(::mkfifo(launcher.state().c_str(), 0644), 0);
    auto run = launcher.run({"status"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "错误: 读取运行状态失败: not a regular file\n");
  }
}

// The temporary file cannot be created (a folder the launcher may not write): the old file stays
// whole. `status` ignores the failure of its clean-up, `stop` reports it.
TEST(RunState, UnwritableFolderKeepsTheOldFile) {
  if (::getuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv";
  Launcher launcher;
  fs::permissions(launcher.dir(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  std::string text = state_of({entry(2, "ended", ended_pid(), now_text(), "")});
  launcher.write_state(text);
  auto as_nobody = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{"--reuid=65534", "--regid=65534", "--clear-groups",
                                  launcher.exe().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run_program("/usr/bin/setpriv", argv, {.cwd = launcher.dir(), .env = {}});
  };
  EXPECT_EQ(as_nobody({"status"}).out, "没有运行中的实例\n");
  EXPECT_EQ(launcher.state_text(), text);
  auto stop = as_nobody({"stop", "--instance-id", "2"});
  EXPECT_EQ(stop.exit_code, 1);
  EXPECT_EQ(stop.err, "错误: 写入运行状态失败: Permission denied (os error 13)\n");
  EXPECT_EQ(launcher.state_text(), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(launcher.dir()), fs::directory_iterator()), 3)
      << "corvane-cli, elsewhere and run-state.json, nothing else";
}

// A kill that fails is not reported as a stop: run the launcher as an unprivileged user against a
// game of root's.
TEST(Stop, FailedKillKeepsTheEntry) {
  if (::getuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv";
  Launcher launcher;
  fs::permissions(launcher.dir(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  auto game = start_sleep();
  std::string text = state_of({entry(3, "game", game.pid(), now_text(), "")});
  launcher.write_state(text);
  auto run = testkit::run_program("/usr/bin/setpriv",
                                  {"--reuid=65534", "--regid=65534", "--clear-groups",
                                   launcher.exe().string(), "stop", "--instance-id", "3"},
                                  {.cwd = launcher.dir(), .env = {}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "错误: 停止实例 3 失败: Operation not permitted (os error 1)\n");
  EXPECT_EQ(game.try_wait().value_or(-1), std::nullopt);
  EXPECT_EQ(launcher.state_text(), text);
  game.kill();
}

TEST(Stop, TwoGamesOfOneInstanceAreStoppedOneAtATimeAndStatusKeepsTheRunningOne) {
  Launcher launcher;
  auto first = start_sleep();
  auto second = start_sleep();
  std::string started = now_text();
  const std::string ended = state_of({entry(3, "a", ended_pid(), started, ""),
                                      entry(3, "a", first.pid(), started, "/l/1.log"),
                                      entry(3, "a", second.pid(), started, "/l/2.log")});
  launcher.write_state(ended);

  // status forgets only the ended game, not its running twins.
  auto status = launcher.run({"status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(launcher.state_text(),
            "{\n  \"instances\": [\n" + pretty_entry(3, "a", first.pid(), started, "/l/1.log") +
                ",\n" + pretty_entry(3, "a", second.pid(), started, "/l/2.log") + "\n  ]\n}");

  // An ended game recorded first does not hide the running one from stop.
  launcher.write_state(ended);
  auto run = launcher.run({"stop", "--instance-id", "3"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(first.wait().value_or(-1), 128 + SIGTERM);
  EXPECT_TRUE(runs(second.pid()));
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": [\n" +
                                       pretty_entry(3, "a", second.pid(), started, "/l/2.log") +
                                       "\n  ]\n}");

  run = launcher.run({"stop", "--instance-id", "3"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(second.wait().value_or(-1), 128 + SIGTERM);
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": []\n}");
}

namespace {

// A shell that waits for a line on its standard input and then runs `script`; while it waits, the
// test records its pid. A watchdog ends the whole tree when it is not done within a minute (a stop
// that froze its own caller would otherwise hang the test for good).
class WaitingShell {
public:
  WaitingShell(std::vector<std::string> argv, const fs::path &cwd) {
    platform::ProcessOptions o;
    o.working_dir = cwd;
    o.stdin_mode = platform::Stdio::pipe;
    o.stdout_mode = platform::Stdio::pipe;
    o.stderr_mode = platform::Stdio::pipe;
    auto p = platform::start_process(argv, o);
    if (!p) throw std::runtime_error("cannot start the shell");
    process_.emplace(std::move(*p));
  }
  Pid pid() const { return process_->pid(); }

  // Lets the script run; returns its output and exit code.
  RunResult release() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool timed_out = false;
    std::jthread watchdog([&] {
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, 60s, [&] { return done; })) {
        timed_out = true;
        (void)platform::kill_process_tree(pid());
      }
    });
    (void)process_->stdin_pipe().write_all("go\n");
    process_->stdin_pipe().close();
    RunResult r;
    (void)process_->pump_output([&](platform::OutputStream s, std::string_view bytes) {
      (s == platform::OutputStream::out ? r.out : r.err).append(bytes);
    });
    r.exit_code = process_->wait().value_or(-1);
    {
      std::lock_guard lock(m);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
    if (timed_out) r.err += "<killed by the watchdog>";
    return r;
  }

private:
  std::optional<Process> process_;
};

} // namespace

// A script in the game's tree that calls stop names its own ancestor: stopping that tree would
// freeze the launcher itself (and everything under the pid).
TEST(Stop, RefusesItsOwnAncestorAndKeepsTheEntry) {
  Launcher launcher;
  WaitingShell shell(
      {"sh", "-c", "read line; \"$0\" stop --instance-id 5", launcher.exe().string()},
      launcher.dir());
  std::string text = state_of({entry(5, "game", shell.pid(), now_text(), "")});
  launcher.write_state(text);
  auto run = shell.release();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "错误: 停止实例 5 失败: 进程 " + std::to_string(shell.pid()) +
                         " 是 corvane-cli 的上级进程，停止它会连同 corvane-cli 一起停止\n");
  EXPECT_EQ(launcher.state_text(), text);
}

// Pid 1 inside a pid namespace of its own: the system's first process is never signalled.
TEST(Stop, RefusesTheFirstProcess) {
  if (::getuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "needs root and unshare";
  Launcher launcher;
  WaitingShell shell({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sh",
                      "-c", "read line; \"$0\" stop --instance-id 5", launcher.exe().string()},
                     launcher.dir());
  std::string text = state_of({entry(5, "init", 1, now_text(), "")});
  launcher.write_state(text);
  auto run = shell.release();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "错误: 停止实例 5 失败: 进程 1 是系统进程，不能停止\n");
  EXPECT_EQ(launcher.state_text(), text);
}

TEST(Stop, KillRefusalNamesTheProcessesThatMustLive) {
  using platform::KillRefusal;
  EXPECT_EQ(platform::kill_refusal(0).value(), KillRefusal::system_process);
  EXPECT_EQ(platform::kill_refusal(1).value(), KillRefusal::system_process);
  EXPECT_EQ(platform::kill_refusal(0x80000000u).value(), KillRefusal::system_process);
  EXPECT_EQ(platform::kill_refusal(static_cast<Pid>(::getpid())).value(), KillRefusal::self);
  EXPECT_EQ(platform::kill_refusal(static_cast<Pid>(::getppid())).value(), KillRefusal::ancestor);
  auto game = start_sleep();
  EXPECT_EQ(platform::kill_refusal(game.pid()).value(), std::nullopt);
  EXPECT_EQ(platform::kill_process_tree(static_cast<Pid>(::getpid())).error(),
            std::errc::operation_not_permitted);
  game.kill();
}

// A start time that cannot be read (damaged, or a date the clock cannot hold) cannot show that
// the running pid is still the game: nothing is killed, the entry stays, and the answer says why.
TEST(Stop, UnreadableStartTimeKillsNothingAndKeepsTheEntry) {
  auto game = start_sleep();
  for (std::string started :
       {"yesterday", "2300-01-01T00:00:00+00:00", "1000-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    Launcher launcher;
    std::string text = state_of({entry(6, "game", game.pid(), started, "")});
    launcher.write_state(text);
    auto stop = launcher.run({"stop", "--instance-id", "6"});
    EXPECT_EQ(stop.exit_code, 1) << started;
    EXPECT_EQ(stop.err, "错误: 停止实例 6 失败: 启动时间 \"" + started +
                            "\" 无法识别，不能确认进程 " + std::to_string(game.pid()) +
                            " 属于该实例\n");
    // Not listed as ours, and not forgotten while the pid runs.
    EXPECT_EQ(launcher.run({"status"}).out, "没有运行中的实例\n") << started;
    EXPECT_EQ(launcher.state_text(), text) << started;
    EXPECT_EQ(game.try_wait().value_or(-1), std::nullopt) << started;
  }
  game.kill();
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

// The temporary file has an unpredictable name: a link planted at the old fixed name, or at any
// other name, is never written through.
TEST(RunState, PlantedLinksAreNotFollowed) {
  Launcher launcher;
  auto victim = launcher.dir() / "elsewhere" / "victim";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, launcher.temporary());
  launcher.write_state(state_of({entry(2, "ended", ended_pid(), now_text(), "")}));
  auto stop = launcher.run({"stop", "--instance-id", "2"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(testkit::read_text(victim), "precious");
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": []\n}");
}
