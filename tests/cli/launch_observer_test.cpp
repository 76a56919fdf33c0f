// The command line's observer: the launch's events in, its exact lines out on their streams, the
// download counters it registers, and the closing line or the --json answer.
#include <gtest/gtest.h>

#include <thread>

#include "cli/launch_observer.h"
#include "util/console.h"
#include "util/download_progress.h"

namespace {

namespace launch = corvane::launch;
using corvane::cli::CommandLineObserver;

// The streams stay apart so that a line sent to the wrong one fails a test, which a merged capture
// would hide.
struct Written {
  std::string out, err;
};

// What the observer writes of `events`, each stream whole; with `json`, as `--json` runs.
template <class F> Written written(F &&body, bool json = false) {
  // The setting outlives this call, so it is set before `body` runs and put back to false once
  // both streams have been read. Google Test allows one capture per stream at a time, so `written`
  // can't be nested inside its own `body`.
  corvane::util::set_stdout_for_answer_only(json);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  body();
  Written w;
  w.out = ::testing::internal::GetCapturedStdout();
  w.err = ::testing::internal::GetCapturedStderr();
  corvane::util::set_stdout_for_answer_only(false);
  return w;
}

TEST(CommandLineObserver, EachEventIsItsLineOnItsStream) {
  // Each row fills at most one of the two texts. Joined, they are therefore the row's whole
  // output, whichever stream it belongs to.
  struct Case {
    launch::LaunchEvent event;
    std::string out, err;
  };
  const Case cases[] = {
      {launch::TimingStarted{"整合包 A"}, "[LAUNCH TIMING] 整合包 A start\n", ""},
      {launch::StepTimed{"整合包 A", "resolve_java_cli_path", 1500, 1501},
       "[LAUNCH TIMING] 整合包 A resolve_java_cli_path step=1500ms total=1501ms\n", ""},
      {launch::StepTimed{"x", "spawn_java_process", 0, 0},
       "[LAUNCH TIMING] x spawn_java_process step=0ms total=0ms\n", ""},
      {launch::RoadChosen{launch::LaunchRoad::cold_overlapped},
       "[LAUNCH DEBUG] launch road: cold_overlapped\n", ""},
      {launch::RoadChosen{launch::LaunchRoad::install_marker},
       "[LAUNCH DEBUG] launch road: install_marker\n", ""},
      {launch::Notice{"[LAUNCH] 预下载完成: a.jar"}, "[LAUNCH] 预下载完成: a.jar\n", ""},
      {launch::Notice{"[LAUNCH DEBUG] java -cp a"}, "[LAUNCH DEBUG] java -cp a\n", ""},
      {launch::Warning{"[LAUNCH] 写入游戏日志失败: 磁盘已满"}, "",
       "[LAUNCH] 写入游戏日志失败: 磁盘已满\n"},
      // The game's output passes as it came, no line end added.
      {launch::GameOutput{"[12:00:00] half a li"}, "[12:00:00] half a li", ""},
      {launch::GameStopped{}, "游戏运行结束\n", ""},
      {launch::GameStopped{.failure = "exit code 1\nlast line", .stop = std::nullopt},
       "游戏运行出错: exit code 1\nlast line\n", ""},
      // A front end's alone.
      {launch::StageReached{{3, "x", "preparing", 6, "正在准备启动环境...", true, false, {}}}, "",
       ""},
      {launch::GameStarted{4242}, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out + c.err);
    // A fresh observer for each row keeps a `GameStopped` from affecting later rows. Within a row
    // the same observer gets the event twice, so the second delivery has to print the same text as
    // the first.
    CommandLineObserver observer;
    const auto w = written([&] { observer.on_event(c.event); });
    EXPECT_EQ(w.out, c.out);
    EXPECT_EQ(w.err, c.err);
    // --json keeps standard output for the answer: every line of the launch goes to stderr.
    const auto j = written([&] { observer.on_event(c.event); }, true);
    EXPECT_EQ(j.out, "");
    EXPECT_EQ(j.err, c.out + c.err);
  }
}

TEST(CommandLineObserver, ReceivesTheLaunchsEventsAndDownloadsOnlyWhileItsScopeLives) {
  CommandLineObserver observer;
  const auto w = written([&] {
    {
      // The inner block ends this scope while the capture is still running, so anything printed by
      // the later notice would show up in `w.out`.
      CommandLineObserver::Scope observed(observer);
      // From another thread, as the launch's helpers emit.
      std::thread([] {
        launch::notice("[LAUNCH] inside");
        corvane::util::DownloadProgressStep step;
        corvane::util::progress_add_planned(2, 300);
        corvane::util::progress_add_bytes(100, true);
        corvane::util::progress_add_bytes(50, false);
        corvane::util::progress_remove_bytes(20, true);
        corvane::util::progress_file_done();
      }).join();
      // The join comes first, so the other thread's calls are all counted and its step has been
      // destroyed, which is why `active_steps` is 0 here.
      const auto during = observer.downloads().snapshot();
      EXPECT_EQ(during.files_done, 1u);
      EXPECT_EQ(during.files_total, 2u);
      // 100 + 50 - 20 = 130.
      EXPECT_EQ(during.bytes_done, 130u);
      // The 50 bytes passed with `false` were not in the plan and raise the total too: 300 + 50 =
      // 350. Removing 20 with `true` lowers only the bytes done.
      EXPECT_EQ(during.bytes_total, 350u);
      EXPECT_EQ(during.active_steps, 0);
      EXPECT_EQ(during.round, 1u);
      // The counters kept for round 1 can still be asked for after its step has ended.
      auto at_end = observer.downloads().at_end(1);
      // A failure here returns from the lambda only, so `written` still ends both captures and
      // restores the setting.
      ASSERT_TRUE(at_end);
      EXPECT_EQ(at_end->bytes_done, 130u);
    }
    launch::notice("[LAUNCH] after");
    // With the scope gone this step and its plan reach no counters: the total stays 2, not 7, and
    // no second round begins.
    corvane::util::DownloadProgressStep step;
    corvane::util::progress_add_planned(5, 5);
  });
  EXPECT_EQ(w.out, "[LAUNCH] inside\n");
  EXPECT_EQ(observer.downloads().snapshot().files_total, 2u);
  EXPECT_EQ(observer.downloads().snapshot().round, 1u);
}

TEST(CommandLineObserver, ClosingLineAndAnswerWithAndWithoutAStop) {
  corvane::util::set_stdout_for_answer_only(false);
  const corvane::cli::LaunchedInstance instance{3, "整合包 A", std::filesystem::path("/l/a.log")};
  const corvane::cli::LaunchedInstance no_log{3, "整合包 A", std::nullopt};
  // The answer is compared as exact text, so key order and spacing count as well as the values.
  const std::string done =
      R"({"instance_id":3,"instance_name":"整合包 A","log_file":"/l/a.log","message":"Minecraft 启动流程已完成","success":true})";
  {
    CommandLineObserver observer;
    observer.on_event(launch::GameStopped{});
    auto w = written([&] { observer.finish(instance, false); });
    EXPECT_EQ(w.out, "实例启动流程已完成: 整合包 A\n");
    EXPECT_EQ(w.err, "");
    // Without a stop, `--json` leaves out the closing line altogether, so stderr stays empty.
    w = written([&] { observer.finish(instance, true); }, true);
    EXPECT_EQ(w.out, done + "\n");
    EXPECT_EQ(w.err, "");
    // A missing log path keeps its key, with null as the value.
    w = written([&] { observer.finish(no_log, true); }, true);
    EXPECT_EQ(
        w.out,
        R"({"instance_id":3,"instance_name":"整合包 A","log_file":null,"message":"Minecraft 启动流程已完成","success":true})"
        "\n");
  }
  {
    CommandLineObserver observer;
    // Wrapped only to keep the event's own output out of the test's; the result is dropped. The
    // observer remembers the stop, and both `finish` calls below report it.
    written([&] {
      observer.on_event(launch::GameStopped{
          .failure = std::nullopt,
          .stop = launch::GameStopOutcome{launch::GameStopCause::interrupt, true, false}});
    });
    auto w = written([&] { observer.finish(instance, false); });
    EXPECT_EQ(w.out, "游戏已强制停止（Ctrl-C）\n");
    // After a stop the closing line is still printed, but on stderr. The answer gains `forced`,
    // `stopped` and `stopped_by`, while `success` stays true.
    w = written([&] { observer.finish(instance, true); }, true);
    EXPECT_EQ(w.err, "游戏已强制停止（Ctrl-C）\n");
    EXPECT_EQ(
        w.out,
        R"({"forced":true,"instance_id":3,"instance_name":"整合包 A","log_file":"/l/a.log","message":"Minecraft 启动流程已完成","stopped":true,"stopped_by":"interrupt","success":true})"
        "\n");
  }
}

} // namespace
