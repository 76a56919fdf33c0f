// The command line's wait for its game: run-state.json while the game runs and after, the log
// file byte for byte, the recent output of a crash, and two games of one instance side by side.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "config/run_state.h"
#include "launch/game/attached_wait.h"
#include "launch/game_fixtures.h"
#include "platform/path_text.h"
#include "testkit/demo_game.h"
#include "util/paths.h"
#include "util/time.h"

using namespace corvane;
using namespace corvane::launch;
using namespace corvane::launch::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct WaitWorld {
  testkit::TempDir dir;
  fs::path state = dir.path() / "run-state.json";

  AttachedGameInputs inputs(std::optional<std::uint32_t> id, std::optional<fs::path> log) {
    auto channel = make_game_stop_channel();
    AttachedGameInputs in;
    in.instance_id = id;
    in.instance_name = "生存 1";
    in.log_file = std::move(log);
    in.stop_cell = channel.cell;
    in.stop = channel.receiver;
    in.run_state_file = state;
    in.config_dir = dir.path();
    return in;
  }
  std::vector<config::CliRunStateEntry> entries() const {
    auto file = config::read_run_state_file(state);
    return file ? file->instances : std::vector<config::CliRunStateEntry>{};
  }
};

// A helper game that waits for `go` after printing "ready"; the test reads the run state then.
TEST(AttachedWait, TheEntryExistsWhileTheGameRunsAndIsRemovedAfterAndTheLogIsByteExact) {
  WaitWorld w;
  const fs::path go = w.dir.path() / "go";
  const fs::path log = w.dir.path() / "game.log";
  const std::string first = "ready \xff\xfe\n", second = "done 中\n";
  auto child = start_helper(
      {"out:" + hex(first), "err:" + hex("warn\n"), "wait:" + go.string(), "out:" + hex(second)},
      w.dir.path());
  ASSERT_TRUE(child) << child.error();
  const auto pid = child->process.pid();
  const auto before = std::chrono::system_clock::now();
  // The stale entry of an ended game of this instance goes; another instance's entry stays.
  ASSERT_TRUE(config::write_run_state_file(
      w.state, {{1, "生存 1", 999999, util::now_rfc3339_local(), "", ""},
                {2, "other", 999998, util::now_rfc3339_local(), "/x.log", ""}}));

  std::future<std::expected<void, std::string>> waited;
  {
    auto in = w.inputs(1, log);
    ::testing::internal::CaptureStdout();
    waited =
        std::async(std::launch::async, [&, c = std::move(*child), in = std::move(in)]() mutable {
          return wait_attached_game(std::move(c), std::move(in));
        });
  }
  // The game waits for `go`, so its entry must be there now that the log shows "ready". Its
  // "warn" is awaited too: the watch may read the two pipes in either order, so "done" is only
  // known to come last once both earlier writes are in.
  for (;;) {
    auto e = w.entries();
    const std::string so_far = fs::exists(log) ? testkit::read_text(log) : std::string();
    if (e.size() == 2 && so_far.find("ready") != std::string::npos &&
        so_far.find("warn") != std::string::npos)
      break;
    std::this_thread::yield();
  }
  auto running = w.entries();
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0].instance_id, 2u);
  EXPECT_EQ(running[1].instance_id, 1u);
  EXPECT_EQ(running[1].pid, pid);
  EXPECT_EQ(running[1].instance_name, "生存 1");
  EXPECT_EQ(running[1].log_file, platform::path_to_utf8(log));
  // The folder the game was started in: what tells it from another process under its pid.
  EXPECT_EQ(running[1].game_dir, platform::path_to_utf8(w.dir.path()));
  auto started = util::parse_rfc3339(running[1].started_at);
  ASSERT_TRUE(started) << running[1].started_at;
  EXPECT_LE(std::chrono::abs(*started - before), 5s);
  release(go);

  auto result = waited.get();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "游戏运行结束\n");
  EXPECT_TRUE(result) << result.error();
  ASSERT_EQ(w.entries().size(), 1u);
  EXPECT_EQ(w.entries()[0].instance_id, 2u);
  const std::string bytes = testkit::read_text(log);
  // Both streams' raw bytes, in read order; stderr may come before or after the first line.
  EXPECT_TRUE(bytes == first + "warn\n" + second || bytes == "warn\n" + first + second) << bytes;
}

TEST(AttachedWait, ACrashingGamesLastLineReachesTheLogAndTheErrorText) {
  WaitWorld w;
  DemoGameEnv env({{"DEMO_GAME_LAST_LINE", "---- Minecraft Crash Report ----"},
                   {"DEMO_GAME_CRASH", ""},
                   {"DEMO_GAME_EXIT_CODE", "1"}});
  auto game = start_demo_game({"--username", "Alex"}, w.dir.path());
  ASSERT_TRUE(game) << game.error();
  ::testing::internal::CaptureStdout();
  auto result = wait_attached_game(std::move(*game), w.inputs(4, std::nullopt));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "游戏运行结束\n");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(
      "Process exited with non-zero exit code: 1\n\n最近 Minecraft 日志：\n[stdout] "))
      << result.error();
  EXPECT_TRUE(result.error().ends_with("---- Minecraft Crash Report ----")) << result.error();
  EXPECT_TRUE(w.entries().empty()) << "the entry goes after an error too";
  // The default log below the configuration folder holds the whole output.
  std::vector<fs::path> logs;
  for (const auto &e : fs::directory_iterator(w.dir.path() / "logs"))
    logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(platform::path_to_utf8(logs[0].filename()).starts_with("instance-4-生存_1-"));
  const std::string log = testkit::read_text(logs[0]);
  EXPECT_TRUE(log.starts_with("demo-game: started\narg[0]=--username\narg[1]=Alex\n")) << log;
  EXPECT_TRUE(log.ends_with("player=Alex\n---- Minecraft Crash Report ----\n")) << log;
}

TEST(AttachedWait, TwoGamesOfOneInstanceKeepEachOthersEntries) {
  WaitWorld w;
  const fs::path go_a = w.dir.path() / "go-a", go_b = w.dir.path() / "go-b";
  // Each with the game's "--gameDir": the other's record tells a running game by it.
  const std::string game_dir = platform::path_to_utf8(w.dir.path());
  auto a = start_helper({"out:" + hex("a\n"), "wait:" + go_a.string(), "--gameDir", game_dir},
                        w.dir.path());
  auto b = start_helper({"out:" + hex("b\n"), "wait:" + go_b.string(), "--gameDir", game_dir},
                        w.dir.path());
  ASSERT_TRUE(a && b);
  const auto pid_a = a->process.pid(), pid_b = b->process.pid();
  ::testing::internal::CaptureStdout();
  auto wait_a = std::async(std::launch::async, [&, c = std::move(*a)]() mutable {
    return wait_attached_game(std::move(c), w.inputs(7, w.dir.path() / "a.log"));
  });
  auto pids = [&] {
    std::vector<std::uint32_t> out;
    for (const auto &e : w.entries())
      out.push_back(e.pid);
    return out;
  };
  while (pids() != std::vector<std::uint32_t>{pid_a})
    std::this_thread::yield();
  auto wait_b = std::async(std::launch::async, [&, c = std::move(*b)]() mutable {
    return wait_attached_game(std::move(c), w.inputs(7, w.dir.path() / "b.log"));
  });
  while (pids() != std::vector<std::uint32_t>{pid_a, pid_b})
    std::this_thread::yield();

  release(go_b);
  EXPECT_TRUE(wait_b.get());
  EXPECT_EQ(pids(), std::vector<std::uint32_t>{pid_a}) << "the first game keeps its entry";
  release(go_a);
  EXPECT_TRUE(wait_a.get());
  EXPECT_TRUE(pids().empty());
  (void)::testing::internal::GetCapturedStdout();
}

TEST(AttachedWait, ALogPathThatIsAFolderLosesOnlyTheLog) {
  WaitWorld w;
  const fs::path folder = w.dir.path() / "a-folder.log";
  fs::create_directory(folder);
  auto child = start_helper({"out:" + hex("hello\n")}, w.dir.path());
  ASSERT_TRUE(child);
  ::testing::internal::CaptureStdout();
  auto result = wait_attached_game(std::move(*child), w.inputs(3, folder));
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result);
  EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder));
  EXPECT_TRUE(w.entries().empty());
}

TEST(AttachedWait, WithoutAnInstanceIdNoEntryAndNoDefaultLog) {
  WaitWorld w;
  ASSERT_TRUE(config::write_run_state_file(
      w.state, {{0, "keep", 999997, util::now_rfc3339_local(), "", ""}}));
  auto child = start_helper({"out:" + hex("x\n"), "exit:0"}, w.dir.path());
  ASSERT_TRUE(child);
  ::testing::internal::CaptureStdout();
  auto result = wait_attached_game(std::move(*child), w.inputs(std::nullopt, std::nullopt));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "游戏运行结束\n");
  EXPECT_TRUE(result);
  EXPECT_EQ(w.entries().size(), 1u);
  EXPECT_FALSE(fs::exists(w.dir.path() / "logs"));
}

TEST(AttachedWait, AStopEndsTheGameAndTheWaitWithSuccess) {
  WaitWorld w;
  auto game = start_helper({"out:" + hex("waiting\n"), "wait:" + (w.dir.path() / "never").string()},
                           w.dir.path());
  ASSERT_TRUE(game);
  auto in = w.inputs(6, w.dir.path() / "s.log");
  auto cell = in.stop_cell;
  ::testing::internal::CaptureStdout();
  auto waited =
      std::async(std::launch::async, [&, c = std::move(*game), in = std::move(in)]() mutable {
        return wait_attached_game(std::move(c), std::move(in));
      });
  while (testkit::read_text(w.dir.path() / "s.log").find("waiting") == std::string::npos)
    std::this_thread::yield();
  cell->send_stop();
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "游戏运行结束\n");
  EXPECT_TRUE(w.entries().empty());
}

// Games of several launcher processes start and end at once; each wait's update of run-state.json
// (read, change, write) must not undo another's: no entry is lost while its game runs, and none
// is left behind once they have all ended.
TEST(AttachedWait, UpdatesOfManyWaitsAtOnceLoseNoEntry) {
  WaitWorld w;
  constexpr int kGames = 8;
  for (int round = 0; round < 5; ++round) {
    const fs::path go = w.dir.path() / ("go-" + std::to_string(round));
    std::vector<JavaChild> games;
    for (int i = 0; i < kGames; ++i) {
      auto game = start_helper({"out:" + hex("up\n"), "wait:" + go.string()}, w.dir.path());
      ASSERT_TRUE(game) << game.error();
      games.push_back(std::move(*game));
    }
    std::latch start(kGames);
    std::vector<std::future<std::expected<void, std::string>>> waits;
    for (int i = 0; i < kGames; ++i)
      waits.push_back(std::async(std::launch::async, [&, i, g = std::move(games[i])]() mutable {
        start.arrive_and_wait();
        return wait_attached_game(std::move(g), w.inputs(100 + i, std::nullopt));
      }));
    // A wait records its game before it copies the game's output into the (default) log: once
    // every log of this round holds "up", every entry has been written.
    const fs::path logs = w.dir.path() / "logs";
    auto logged = [&] {
      int n = 0;
      if (fs::exists(logs))
        for (const auto &e : fs::directory_iterator(logs))
          n += testkit::read_text(e.path()) == "up\n";
      return n;
    };
    while (logged() < kGames)
      std::this_thread::yield();
    EXPECT_EQ(w.entries().size(), static_cast<std::size_t>(kGames)) << "round " << round;
    release(go);
    for (auto &f : waits)
      EXPECT_TRUE(f.get());
    EXPECT_TRUE(w.entries().empty()) << "round " << round;
    ASSERT_TRUE(config::write_run_state_file(w.state, {}));
    fs::remove_all(logs);
  }
}

// The interrupt's road: stop_attached_games ends a wait in progress, and one that begins after it
// until the reset; the reset lets the next wait run.
TEST(AttachedWait, StopAttachedGamesEndsTheRunningWaitAndOneThatBeginsLater) {
  WaitWorld w;
  const fs::path never = w.dir.path() / "never";
  auto running = start_helper({"out:" + hex("waiting\n"), "wait:" + never.string()}, w.dir.path());
  ASSERT_TRUE(running);
  ::testing::internal::CaptureStdout();
  auto waited = std::async(std::launch::async, [&, c = std::move(*running)]() mutable {
    return wait_attached_game(std::move(c), w.inputs(8, w.dir.path() / "r.log"));
  });
  while (testkit::read_text(w.dir.path() / "r.log").find("waiting") == std::string::npos)
    std::this_thread::yield();
  struct ResetAtEnd {
    ~ResetAtEnd() { reset_attached_game_stop(); } // later tests' waits run, whatever happens here
  } reset_at_end;
  stop_attached_games();
  EXPECT_TRUE(waited.get());
  EXPECT_TRUE(w.entries().empty());

  auto later = start_helper({"wait:" + never.string()}, w.dir.path());
  ASSERT_TRUE(later);
  const auto later_pid = later->process.pid();
  EXPECT_TRUE(wait_attached_game(std::move(*later), w.inputs(8, std::nullopt)));
  auto gone = platform::find_running_process(later_pid);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone) << "the later game was stopped too";

  reset_attached_game_stop();
  auto after_reset = start_helper({"out:" + hex("ran\n"), "exit:1"}, w.dir.path());
  ASSERT_TRUE(after_reset);
  auto result = wait_attached_game(std::move(*after_reset), w.inputs(8, std::nullopt));
  ASSERT_FALSE(result) << "after the reset the game runs to its own end";
  EXPECT_TRUE(result.error().starts_with("Process exited with non-zero exit code: 1"))
      << result.error();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "游戏运行结束\n游戏运行结束\n游戏运行结束\n");
}

} // namespace
