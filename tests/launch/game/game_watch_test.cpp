// The game process start (game_process) and its watch (game_watch) together, on purpose: a started
// game is seen only through its watch. Against real children: the demo game through the machine's
// java, and the native helper for exact bursts, closed streams, signals and grandchildren.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "launch/game/game_watch.h"
#include "launch/game_fixtures.h"
#include "launch/progress_sink.h"
#include "platform/path_text.h"
#include "platform/target.h"
#include "testkit/demo_game.h"
#include "util/paths.h"

using namespace corvane;
using namespace corvane::launch;
using namespace corvane::launch::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Feeds both streams into one Collected. The child is passed by reference, so a test can still ask
// its process for the exit status or read a pipe after the watch has returned. The default stop
// token has no source and so cannot end the watch; `drain` limits how long it goes on reading
// pipes that outlive the game.
std::expected<void, install::JavaRuntimeError> watch(JavaChild &child, Collected &c,
                                                     std::stop_token stop = {},
                                                     std::chrono::milliseconds drain = 2s) {
  return watch_java_process(child, c.out_callback(), c.err_callback(), stop, drain);
}

TEST(GameProcess, TheDemoGameGetsTheExactArgumentsAndWorkingFolder) {
  testkit::TempDir dir;
  const fs::path work = dir.path() / platform::path_from_utf8("游戏 folder");
  fs::create_directory(work);
  // Arguments that a joined or re-split command line would damage: spaces, an empty one, embedded
  // quotes, a backslash and text outside ASCII. The game echoes each under its index, so a dropped
  // empty argument would shift the ones after it.
  const std::vector<std::string> args{"--username",  "Steve Q", "",          "a \"quoted\" arg",
                                      "back\\slash", "中文",    "--flag=x y"};
  auto child = start_demo_game(args, work);
  ASSERT_TRUE(child) << child.error();
  Collected c;
  ASSERT_TRUE(watch(*child, c));
  std::string expected = "demo-game: started\n";
  for (std::size_t i = 0; i < args.size(); ++i)
    expected += "arg[" + std::to_string(i) + "]=" + args[i] + "\n";
  expected +=
      "java.class.path=" + platform::path_to_utf8(testkit::demo_game_jar()) + "\nnative: none\n";
  // The folder is made canonical because a process reports its working folder with symbolic links
  // resolved, and the temporary folder may be reached through one.
  expected += "cwd=" + platform::path_to_utf8(fs::canonical(work)) +
              "\nplayer=Steve Q\ndemo-game: stopped\n";
  EXPECT_EQ(c.out, expected);
  EXPECT_EQ(c.err, "");
}

TEST(GameProcess, StartFailuresCarryTheLaunchersPrefixAndTheJavaErrorText) {
  testkit::TempDir dir;
  // An existing file without the execute permission, which separates "cannot be run" from "is not
  // there" in the cases below.
  const fs::path plain = dir.write("not-executable", "just text");
  struct Case {
    fs::path program, work;
    std::string error;
  };
  // The path is quoted with its backslashes escaped (Windows paths have them), and Windows refuses
  // a file that is no program for its format, not for a permission.
  const bool windows = platform::host_target().os_name == "windows";
  std::string quoted;
  // Doubles each backslash, so `C:\a` becomes `C:\\a`; a path without any comes out unchanged.
  for (char ch : platform::path_to_utf8(dir.path() / "missing" / "java")) {
    if (ch == '\\') quoted.push_back('\\');
    quoted.push_back(ch);
  }
  // The third case pairs a java that does exist with a missing working folder. Its error must be
  // the plain "No such file" text and not "Java runtime not found", which belongs to the program's
  // path.
  const Case cases[] = {
      {dir.path() / "missing" / "java", dir.path(),
       "启动 Java 进程失败: Java runtime not found at \"" + quoted + "\""},
      {plain, dir.path(),
       windows ? "启动 Java 进程失败: Process spawn error: Exec format error (os error 8)"
               : "启动 Java 进程失败: Process spawn error: Permission denied (os error 13)"},
      {machine_java().path, dir.path() / "no-such-folder",
       "启动 Java 进程失败: Process spawn error: No such file or directory (os error 2)"},
  };
  for (const auto &c : cases) {
    auto child = start_java_process({"-version"}, {c.program}, c.work);
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error(), c.error);
  }
}

TEST(GameWatch, EachStreamsChunksAddUpToTheBytesWrittenInChunksOfAtMost8192) {
  testkit::TempDir dir;
  // Interleaved bursts from the native helper, and from the demo game through java.
  auto helper = start_helper({"burst:3000000:1000001"}, dir.path());
  ASSERT_TRUE(helper) << helper.error();
  Collected c;
  ASSERT_TRUE(watch(*helper, c));
  EXPECT_TRUE(c.out == testkit::demo_game_pattern(3000000)) << c.out.size();
  EXPECT_TRUE(c.err == testkit::demo_game_pattern(1000001, true)) << c.err.size();
  // With at most 8192 bytes a chunk, 3000000 bytes need at least 367 chunks; a single one would
  // mean the output was gathered before it was handed on.
  EXPECT_GT(c.out_chunks.size(), 1u);
  for (auto n : c.out_chunks)
    EXPECT_LE(n, game_read_chunk);
  for (auto n : c.err_chunks)
    EXPECT_LE(n, game_read_chunk);

  DemoGameEnv env({{"DEMO_GAME_STDOUT_BYTES", "2000000"},
                   {"DEMO_GAME_STDERR_BYTES", "500000"},
                   {"DEMO_GAME_CHUNK", "3000"}});
  auto game = start_demo_game({}, dir.path());
  ASSERT_TRUE(game) << game.error();
  Collected g;
  ASSERT_TRUE(watch(*game, g));
  // Searched for and not compared whole, since the demo game also prints its own lines to stdout.
  // Its stderr holds the pattern alone.
  EXPECT_TRUE(g.out.find(testkit::demo_game_pattern(2000000)) != std::string::npos);
  EXPECT_TRUE(g.err == testkit::demo_game_pattern(500000, true)) << g.err.size();
}

TEST(GameWatch, AWholeBufferIsOneChunkAndALargerWriteSeveral) {
  testkit::TempDir dir;
  const fs::path go = dir.path() / "go";
  const std::string exact(8192, 'e'), larger(20000, 'L');
  // From files: as hex they would not fit on a Windows command line (32,767 characters).
  const fs::path exact_file = dir.write("exact", exact), larger_file = dir.write("larger", larger);
  auto child = start_helper({"out-file:" + platform::path_to_utf8(exact_file),
                             "wait:" + platform::path_to_utf8(go),
                             "out-file:" + platform::path_to_utf8(larger_file)},
                            dir.path());
  ASSERT_TRUE(child) << child.error();
  Collected c;
  // The helper holds back its second write until the first 8192 bytes have been collected, so the
  // two writes cannot run together in the pipe and blur the chunk sizes.
  c.on_chunk = [&](Collected &self) {
    if (self.out.size() == exact.size()) release(go);
  };
  ASSERT_TRUE(watch(*child, c));
  // One chunk for the first write and at least three for the second: 20000 is 8192 + 8192 + 3616.
  // Smaller reads may add more, hence a lower bound. It is an ASSERT because the next line indexes
  // the list.
  ASSERT_GE(c.out_chunks.size(), 4u);
  EXPECT_EQ(c.out_chunks[0], 8192u);
  EXPECT_EQ(c.out, exact + larger);
}

TEST(GameWatch, ExitCodesSignalsAndTheErrorTexts) {
  testkit::TempDir dir;
  struct Case {
    std::vector<std::string> actions;
    std::optional<std::string> error;
  };
  // A signal's end is reported as 128 plus its number, the shell's convention: 9 gives 137 and 11
  // gives 139.
  const Case cases[] = {
      {{"exit:0"}, std::nullopt},
      {{"exit:1"}, "Process exited with non-zero exit code: 1"},
      {{"exit:255"}, "Process exited with non-zero exit code: 255"},
      {{"signal:9"}, "Process exited with non-zero exit code: 137"},
      {{"signal:11"}, "Process exited with non-zero exit code: 139"},
      // Both streams closed early: only the end is left to wait for.
      {{"close-out", "close-err", "exit:3"}, "Process exited with non-zero exit code: 3"},
  };
  for (const auto &c : cases) {
    // Windows has no signals: a process there ends with an exit code only.
    if (c.actions[0].starts_with("signal:") && platform::host_target().os_name == "windows")
      continue;
    auto child = start_helper(c.actions, dir.path());
    ASSERT_TRUE(child) << child.error();
    Collected got;
    auto result = watch(*child, got);
    EXPECT_EQ(result.has_value(), !c.error) << c.actions[0];
    // A mismatch has already been reported by the line above; this guard only keeps error() from
    // being called on a result that holds none.
    if (c.error && !result) {
      EXPECT_EQ(result.error().message(), *c.error);
    }
  }
}

TEST(GameWatch, AStreamClosedEarlyDoesNotEndTheWatchWhileTheGameRuns) {
  testkit::TempDir dir;
  const fs::path go = dir.path() / "go";
  auto child = start_helper({"out:" + hex("first\n"), "close-out", "err:" + hex("still here\n"),
                             "wait:" + go.string(), "err:" + hex("after\n"), "exit:4"},
                            dir.path());
  ASSERT_TRUE(child) << child.error();
  Collected c;
  // By the time this text is on stderr the helper has closed its stdout. Only then may it go on,
  // so "after" and exit code 4 can be seen only by a watch that outlived the end of one stream.
  c.on_chunk = [&](Collected &self) {
    if (self.err == "still here\n") release(go);
  };
  auto result = watch(*child, c);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Process exited with non-zero exit code: 4");
  EXPECT_EQ(c.out, "first\n");
  EXPECT_EQ(c.err, "still here\nafter\n");
}

TEST(GameWatch, OutputLeftInThePipesAtTheEndIsRead) {
  testkit::TempDir dir;
  const fs::path go = dir.path() / "go";
  // The game ends at once; its grandchild writes the crash line only after the watch has read the
  // first line, so that line is read after the end in most runs.
  auto child =
      start_helper({"out:" + hex("ready\n"),
                    "grandchild-out:" + go.string() + ":" + hex("crash report line\n"), "exit:1"},
                   dir.path());
  ASSERT_TRUE(child) << child.error();
  Collected c;
  c.on_chunk = [&](Collected &self) {
    if (self.out == "ready\n") release(go);
  };
  // The default drain of 2s is what gives the grandchild time to write. The game itself may be
  // gone by then, yet its exit code must still be the one reported.
  auto result = watch(*child, c);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Process exited with non-zero exit code: 1");
  EXPECT_EQ(c.out, "ready\ncrash report line\n");
}

TEST(GameWatch, AGrandchildHoldingThePipeDelaysTheEndOnlyByTheDrainLimit) {
  testkit::TempDir dir;
  const fs::path go = dir.path() / "go";
  auto child =
      start_helper({"out:" + hex("bye\n"), "grandchild:" + go.string(), "exit:0"}, dir.path());
  ASSERT_TRUE(child) << child.error();
  Collected c;
  // A steady clock, so that an adjustment of the system time cannot shorten or stretch the
  // measured span.
  const auto started = std::chrono::steady_clock::now();
  auto result = watch(*child, c, {}, 150ms);
  const auto took = std::chrono::steady_clock::now() - started;
  // Released only after the time is taken: an earlier release would let the grandchild close the
  // pipe, and the watch could end before its 150ms limit.
  release(go);
  EXPECT_TRUE(result);
  EXPECT_EQ(c.out, "bye\n");
  // Only the lower bound is checked; an upper one would depend on how busy the machine is.
  EXPECT_GE(took, 150ms);
  // The grandchild's end closes the pipe it holds: awaited, so that it does not outlive the test
  // (its folder goes with the test, and with it the file it waits for).
  platform::Fd &pipe = child->process.stdout_pipe();
  ASSERT_TRUE(pipe.valid()) << "the watch cannot have seen the end of a pipe the grandchild holds";
  // Reads until a read of 0 bytes, the end of the pipe. A read that would block goes round again
  // to the wait, and any other error fails the test.
  for (char byte;;) {
    auto ready = child->events.wait(&pipe, nullptr, false, {}, 30s);
    ASSERT_TRUE(ready && ready->out) << "the grandchild did not end";
    auto n = pipe.read_some({&byte, 1});
    if (n && *n == 0) break;
    ASSERT_TRUE(n || n.error() == std::errc::resource_unavailable_try_again) << n.error().message();
  }
}

TEST(GameWatch, AStopKillsTheGameAndIsANormalEnd) {
  testkit::TempDir dir;
  // Nothing creates this file, so the game cannot end by itself and only the stop can finish the
  // watch.
  DemoGameEnv env({{"DEMO_GAME_WAIT", "file:" + (dir.path() / "never").string()}});
  auto game = start_demo_game({}, dir.path());
  ASSERT_TRUE(game) << game.error();
  auto channel = make_game_stop_channel();
  Collected c;
  // The stop is sent from within the watch's own callback, once the game says it is waiting, so it
  // reaches a running game and not one still starting.
  c.on_chunk = [&](Collected &self) {
    if (self.out.find("demo-game: waiting\n") != std::string::npos) channel.cell->send_stop();
  };
  EXPECT_TRUE(watch(*game, c, channel.receiver));
  // The watch reports success, so the kill shows only in the process's own status: 128 + 9 = 137.
  // A failed wait gives -1 and cannot pass for it.
  EXPECT_EQ(game->process.wait().value_or(-1), 128 + 9);
}

TEST(GameWatch, AChildWithoutBothPipesCannotBeWatched) {
  platform::ProcessOptions o;
  o.stdout_mode = platform::Stdio::pipe;
  // Only stdout gets a pipe. The child is put together by hand for this, as a helper started the
  // usual way has both.
  o.stderr_mode = platform::Stdio::null;
  auto process = platform::start_process({testkit::game_helper().string(), "exit:0"}, o);
  ASSERT_TRUE(process);
  auto events = platform::ProcessEvents::open(*process);
  ASSERT_TRUE(events);
  JavaChild child{std::move(*process), std::move(*events)};
  Collected c;
  auto result = watch(child, c);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Failed to capture process I/O - stdout/stderr not configured");
}

// ---- the graphical front end's monitor and started report ----

struct MonitorRun {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // Shared by the monitor and the started report: whichever reports first claims it, and the other
  // then sends no event. Both input builders must hand out this same flag, or one launch could
  // report two final stages.
  std::shared_ptr<std::atomic<bool>> end_reported = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<GameOutputTail> tail = std::make_shared<GameOutputTail>();
  GameStopChannel stop = make_game_stop_channel();

  // Takes the child over, so a test that needs the pid must read it before this call. The values
  // are positional and must follow the order of the struct's fields.
  GameMonitorInputs inputs(JavaChild child, std::optional<std::uint32_t> id) {
    return GameMonitorInputs{std::move(child), {},   sink,         "图形", id, 0, stop.cell,
                             stop.receiver,    tail, end_reported, cancel, 2s};
  }
  StartedReportInputs started(std::optional<std::uint32_t> pid) {
    return StartedReportInputs{sink, "图形", pid, end_reported, cancel, 5, 0};
  }
};

TEST(GameMonitor, AGameThatEndsFirstIsReportedCompletedAndTheStartedReportStaysSilent) {
  testkit::TempDir dir;
  MonitorRun run;
  auto child = start_helper({"exit:0"}, dir.path());
  ASSERT_TRUE(child);
  ::testing::internal::CaptureStdout();
  monitor_game_process(run.inputs(std::move(*child), 5));
  // Called in sequence on one thread with no delay, so the order of the two calls alone decides
  // which report wins.
  report_started_after_delay(run.started(123), 0ms);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "游戏运行结束\n");
  EXPECT_EQ(run.sink->events(), std::vector<std::string>{progress_event(
                                    5, "图形", "completed", 100, "启动流程结束", false, true)});
}

TEST(GameMonitor, AStartedReportFirstLeavesTheEndUnreportedButPrinted) {
  testkit::TempDir dir;
  MonitorRun run;
  const fs::path go = dir.path() / "go";
  auto child = start_helper({"wait:" + go.string(), "exit:2"}, dir.path());
  ASSERT_TRUE(child);
  const auto pid = child->process.pid();
  // The game is still waiting for `go` here, so the started report is certain to come before its
  // end.
  report_started_after_delay(run.started(pid), 0ms);
  release(go);
  ::testing::internal::CaptureStdout();
  monitor_game_process(run.inputs(std::move(*child), 5));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "游戏运行出错: Process exited with non-zero exit code: 2\n");
  EXPECT_EQ(run.sink->events(), std::vector<std::string>{progress_event(
                                    5, "图形", "started", 100,
                                    "游戏进程已启动，PID " + std::to_string(pid), false, true)});
}

TEST(GameMonitor, AFailedGameIsReportedWithItsRecentOutput) {
  testkit::TempDir dir;
  MonitorRun run;
  auto child = start_helper(
      {"out:" + hex("loading\n"), "err:" + hex("Exception: boom\n"), "exit:1"}, dir.path());
  ASSERT_TRUE(child);
  ::testing::internal::CaptureStdout();
  monitor_game_process(run.inputs(std::move(*child), 5));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(run.sink->events().size(), 1u);
  const std::string event = run.sink->events()[0];
  EXPECT_TRUE(event.find(R"("stage":"failed")") != std::string::npos) << event;
  // In this raw string `\n` is a backslash and an n, as JSON escapes a line break; the printed
  // text checked next has real line breaks.
  EXPECT_TRUE(
      event.find(
          R"("error":"Process exited with non-zero exit code: 1\n\n最近 Minecraft 日志：\n)") !=
      std::string::npos)
      << event;
  EXPECT_TRUE(out.starts_with("游戏运行出错: Process exited with non-zero exit code: 1\n\n最近 "
                              "Minecraft 日志：\n"))
      << out;
  // Searched for on its own because the two pipes may be read in either order, so this line may
  // come before or after "loading".
  EXPECT_TRUE(out.find("[stderr] Exception: boom") != std::string::npos) << out;
  // A started report after the end is silent.
  report_started_after_delay(run.started(1), 0ms);
  EXPECT_EQ(run.sink->events().size(), 1u);
}

TEST(GameMonitor, ACancelledLaunchIsReportedCancelledWithNothingPrinted) {
  testkit::TempDir dir;
  MonitorRun run;
  run.cancel->store(true);
  report_started_after_delay(run.started(1), 0ms); // a cancelled launch never reports started
  // The exit code 1 would otherwise count as a failed game; the cancel flag must take precedence
  // over it.
  auto child = start_helper({"exit:1"}, dir.path());
  ASSERT_TRUE(child);
  ::testing::internal::CaptureStdout();
  monitor_game_process(run.inputs(std::move(*child), 5));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(run.sink->events(), std::vector<std::string>{progress_event(
                                    5, "图形", "cancelled", 100, "已取消启动", false, true)});
}

TEST(GameMonitor, WithoutAnInstanceIdItPrintsButReportsNothing) {
  testkit::TempDir dir;
  MonitorRun run;
  auto child = start_helper({"exit:0"}, dir.path());
  ASSERT_TRUE(child);
  ::testing::internal::CaptureStdout();
  monitor_game_process(run.inputs(std::move(*child), std::nullopt));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "游戏运行结束\n");
  EXPECT_TRUE(run.sink->events().empty());
}

TEST(StartedReport, AStopDuringTheDelayEndsItSilently) {
  MonitorRun run;
  std::stop_source stop;
  // Shows that the task has begun, not that it is already in its delay. That is enough, because a
  // stop request stays set and a wait that starts later still sees it.
  std::latch begun(1);
  auto task = std::async(std::launch::async, [&] {
    begun.count_down();
    // An hour's delay, so the test can finish in reasonable time only if the stop cuts the wait
    // short.
    report_started_after_delay(run.started(9), 1h, stop.get_token());
  });
  begun.wait();
  stop.request_stop();
  task.get();
  EXPECT_TRUE(run.sink->events().empty());
  // The flag must stay unclaimed, or the game's end would later go unreported although no started
  // event was sent.
  EXPECT_FALSE(run.end_reported->load());
}

} // namespace
