// run-state.json with `status` and `stop`, end to end: the real binary in a temporary launcher
// folder, real processes of the game helper (one with a grandchild) and exact answers and file
// bytes.
#include <fstream>

#include "config/run_state_commands.h"
#include "platform/path_text.h"
#include "run_state_fixture.h"
#include "util/paths.h"

using namespace corvane;
using namespace corvane::run_state_test;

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
      "\", \"/logs/a.log\", \"" + kGameDir + "\"], " +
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
  // Asked to end (SIGTERM), which these programs do at once: nothing was forced (Windows gives
  // a console program no request to end: there it is forced after the grace period).
  EXPECT_EQ(game.child.wait().value_or(-1), asked_to_end_exit_code());
  EXPECT_TRUE(ends_within(game.grandchild, 5s));
  EXPECT_TRUE(runs(other.pid()));
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": [\n" +
                                       pretty_entry(4, "other", other.pid(), started, "") +
                                       "\n  ]\n}");

  auto json = launcher.run({"stop", "--json", "--instance-id", "4"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"instance_id\":4,\"stopped\":true,\"success\":true}\n");
  EXPECT_EQ(other.wait().value_or(-1), asked_to_end_exit_code());
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": []\n}");
  EXPECT_FALSE(fs::exists(launcher.temporary()));
}

// A game whose tree ignores the request to end is ended by force once the grace period has
// passed, and not before; the answer is the same.
TEST(Stop, GameThatIgnoresTheRequestIsForcedAfterTheGracePeriod) {
  Launcher launcher;
  auto game = start_game_tree({"ignore-term"});
  launcher.write_state(state_of({entry(3, "deaf", game.child.pid(), now_text(), "")}));

  const auto begun = std::chrono::steady_clock::now();
  auto run = launcher.run({"stop", "--instance-id", "3"}, {{"CORVANE_STOP_GRACE_MS", "400"}});
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "已停止实例 3\n");
  EXPECT_GE(took, 400ms) << "forced before the grace period ended";
  EXPECT_EQ(game.child.wait().value_or(-1), forced_exit_code());
  EXPECT_TRUE(ends_within(game.grandchild, 5s));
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
  EXPECT_EQ(first.wait().value_or(-1), asked_to_end_exit_code());
  EXPECT_TRUE(runs(second.pid()));
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": [\n" +
                                       pretty_entry(3, "a", second.pid(), started, "/l/2.log") +
                                       "\n  ]\n}");

  run = launcher.run({"stop", "--instance-id", "3"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(second.wait().value_or(-1), asked_to_end_exit_code());
  EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": []\n}");
}

// A script in the game's tree that calls stop names its own ancestor: stopping that tree would
// freeze the launcher itself (and everything under the pid).
TEST(Stop, RefusesItsOwnAncestorAndKeepsTheEntry) {
  Launcher launcher;
  auto hex = [](std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes)
      out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
  };
  WaitingShell shell(
      testkit::game_helper_argv(
          as_game({"read-line", "run:" + hex(platform::path_to_utf8(launcher.exe())) + ":" +
                                    hex("stop") + ":" + hex("--instance-id") + ":" + hex("5")})),
      launcher.dir());
  std::string text = state_of({entry(5, "game", shell.pid(), now_text(), "")});
  launcher.write_state(text);
  auto run = shell.release();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "错误: 停止实例 5 失败: 进程 " + std::to_string(shell.pid()) +
                         " 是 corvane-cli 的上级进程，停止它会连同 corvane-cli 一起停止\n");
  EXPECT_EQ(launcher.state_text(), text);
}

TEST(Stop, KillRefusalNamesTheProcessesThatMustLive) {
  using platform::KillRefusal;
  for (Pid pid : system_pids())
    EXPECT_EQ(platform::kill_refusal(pid).value(), KillRefusal::system_process) << pid;
  const Pid self = platform::current_pid();
  EXPECT_EQ(platform::kill_refusal(self).value(), KillRefusal::self);
  auto game = start_sleep();
  EXPECT_EQ(platform::kill_refusal(game.pid()).value(), std::nullopt);
  EXPECT_EQ(platform::kill_process_tree(self).error(),
            std::errc::operation_not_permitted);
  game.kill();
}

TEST(Stop, KillRefusalNamesTheParent) {
  auto me = platform::find_running_process(platform::current_pid());
  ASSERT_TRUE(me && *me);
  EXPECT_EQ(platform::kill_refusal((*me)->parent).value(), platform::KillRefusal::ancestor)
      << "parent " << (*me)->parent;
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

// An entry is its game only when the process under its pid started when the entry was made
// (neither well before nor after) and has the game's command line in the entry's game folder.
// Any other process is never listed, refused on or signalled, whatever the entry says: a forged
// entry, a launcher killed before it forgot its game, a clock stepped back, a reused pid.
TEST(RunState, AnEntryIsItsGameOnlyWhenItsProcessIsConfirmed) {
  auto game = start_sleep();                        // the game of kGameDir
  auto inside = start_sleep(kGameDir + "/runtime"); // its "--gameDir" inside the folder
  auto other_program = start_sleep(std::nullopt);
  auto other_folder = start_sleep("/games/my 世界 2");
  const std::string now = now_text();
  const std::string later = util::format_rfc3339_local(std::chrono::system_clock::now() + 2min);
  struct Case {
    const char *what;
    Process *process;
    std::string started_at;
    std::string game_dir;
    bool is_game;
  } cases[] = {
      {"the game", &game, now, kGameDir, true},
      {"the game, its --gameDir inside the folder", &inside, now, kGameDir, true},
      {"another program under the pid", &other_program, now, kGameDir, false},
      {"a game of another folder", &other_folder, now, kGameDir, false},
      {"the game folder's prefix is not the folder", &other_folder, now, "/games/my", false},
      {"an entry made after the process started", &game, later, kGameDir, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    config::CliRunStateEntry e{9, "x", c.process->pid(), c.started_at, "", c.game_dir};
    auto found = config::find_recorded_game(e);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->has_value(), c.is_game);

    Launcher launcher;
    launcher.write_state(state_of({entry(9, "x", c.process->pid(), c.started_at, "", c.game_dir)}));
    auto status = launcher.run({"status"});
    EXPECT_EQ(status.out, c.is_game ? "9\tx\tPID " + std::to_string(c.process->pid()) + "\t\n"
                                    : std::string("没有运行中的实例\n"));
    if (c.is_game) continue;
    EXPECT_EQ(launcher.state_text(), "{\n  \"instances\": []\n}") << "forgotten";
    launcher.write_state(state_of({entry(9, "x", c.process->pid(), c.started_at, "", c.game_dir)}));
    auto stop = launcher.run({"stop", "--instance-id", "9"});
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    EXPECT_EQ(stop.out, "已停止实例 9\n");
    EXPECT_EQ(c.process->try_wait().value_or(-1), std::nullopt) << "never signalled";
  }

  // An entry without a game folder (an older launcher's) cannot be told from another program's:
  // neither listed nor forgotten while its pid runs, and stop signals nothing and says why.
  Launcher launcher;
  const std::string text = state_of({entry(9, "x", game.pid(), now, "", "")});
  launcher.write_state(text);
  EXPECT_EQ(launcher.run({"status"}).out, "没有运行中的实例\n");
  auto stop = launcher.run({"stop", "--instance-id", "9"});
  EXPECT_EQ(stop.exit_code, 1);
  EXPECT_EQ(stop.err, "错误: 停止实例 9 失败: 记录中没有游戏目录，不能确认进程 " +
                          std::to_string(game.pid()) + " 属于该实例\n");
  EXPECT_EQ(launcher.state_text(), text);
  EXPECT_EQ(game.try_wait().value_or(-1), std::nullopt);

  for (Process *p : {&game, &inside, &other_program, &other_folder})
    p->kill();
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
