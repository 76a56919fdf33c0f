// The game's output pieces: log names and folders, the tail's bound and character boundaries, a
// character split across reads, the byte-exact log, and the recent-output block.
#include <gtest/gtest.h>

#include "launch/game/game_output.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "util/time.h"

using namespace corvane;
using namespace corvane::launch;
namespace fs = std::filesystem;

namespace {

const util::TimePoint kWhen = std::chrono::system_clock::from_time_t(1781234567);

std::string stamp() { return util::format_local_time(kWhen, "%Y%m%d-%H%M%S"); }

std::string tail_text(GameOutputTail &tail) {
  std::lock_guard lock(tail.mutex);
  return tail.text;
}

TEST(GameLogFile, NameKeepsTheFirst24LettersDigitsAndDashes) {
  struct Case {
    std::string name, part;
  };
  const Case cases[] = {
      {"My Pack 1.20.1", "My_Pack_1_20_1"},
      {"生存-服务器_v2", "生存-服务器_v2"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwx"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六",
       "一二三四五六七八九十一二三四五六七八九十一二三四"},
      {"", ""},
      {"a/b\\c:..", "a_b_c___"},
      {"x\xff"
       "y",
       "x_y"},
      {"Ⅻ²", "Ⅻ²"}, // letter numbers and other digits count as digits
  };
  for (const auto &c : cases)
    EXPECT_EQ(game_log_file_name(42, c.name, kWhen),
              "instance-42-" + c.part + "-" + stamp() + ".log")
        << c.name;
}

TEST(GameLogFile, PathIsInTheLogsFolderAndASecondLaunchInTheSameSecondGetsItsOwnName) {
  testkit::TempDir dir;
  auto first = game_log_file_path_in(dir.path(), 3, "pack", kWhen);
  auto second = game_log_file_path_in(dir.path(), 3, "pack", kWhen);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, dir.path() / "logs" / ("instance-3-pack-" + stamp() + ".log"));
  EXPECT_EQ(*second, dir.path() / "logs" / ("instance-3-pack-" + stamp() + "-2.log"));
  EXPECT_TRUE(fs::is_regular_file(*first) && fs::file_size(*first) == 0);
}

TEST(GameLogFile, ALogsFolderThatCannotBeMadeIsTheErrorText) {
  testkit::TempDir dir;
  dir.write("logs", "a file where the folder should be");
  auto path = game_log_file_path_in(dir.path(), 3, "pack", kWhen);
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("创建日志目录失败: ")) << path.error();
}

TEST(GameOutputTail, TrimmedFromTheFrontAtACharacterBoundary) {
  struct Case {
    std::size_t before; // bytes of ASCII already in the tail
    std::string chunk;
    std::size_t size_after;
  };
  // "[stdout] " is 9 bytes; "中" is 3.
  const Case cases[] = {
      {15000, "abc", 15012},
      {15988, "abc", 16000},
      {15990, "abc", 16000},
      {0, std::string(20000, 'x'), 16000},
  };
  for (const auto &c : cases) {
    GameOutputTail tail;
    tail.text = std::string(c.before, 'a');
    record_game_output_line(tail, "stdout", c.chunk);
    EXPECT_EQ(tail.text.size(), c.size_after);
    EXPECT_TRUE(tail.text.ends_with(c.chunk.size() < 100 ? "[stdout] " + c.chunk
                                                         : c.chunk.substr(c.chunk.size() - 100)));
  }
  // Multi-byte characters at the cut: never split, so the tail may end up a little shorter.
  GameOutputTail tail;
  std::string chinese;
  for (int i = 0; i < 6000; ++i)
    chinese += "中";
  record_game_output_line(tail, "stderr", chinese);
  const std::string t = tail_text(tail);
  EXPECT_LE(t.size(), game_output_tail_limit);
  EXPECT_GE(t.size(), game_output_tail_limit - 2);
  EXPECT_TRUE(t.starts_with("中")) << "starts at a character boundary";
  EXPECT_TRUE(t.ends_with("中中"));
}

TEST(GameOutputTail, InvalidBytesAreReplacementCharactersAndALeadSplitAcrossReadsIsKeptWhole) {
  GameOutputContext ctx;
  on_game_stdout_line(ctx, "ok \xff\n");
  on_game_stdout_line(ctx, "abc\xe4\xb8"); // "中" split after two bytes
  on_game_stderr_line(ctx, "err\xf0\x9f"); // an emoji split on the other stream
  on_game_stdout_line(ctx, "\xad!\n");
  on_game_stderr_line(ctx, "\x98\x80\n");
  EXPECT_EQ(tail_text(*ctx.tail), "[stdout] ok \xef\xbf\xbd\n[stdout] abc[stderr] err"
                                  "[stdout] 中!\n[stderr] \xf0\x9f\x98\x80\n");
  // A lead that never gets its continuation shows as one replacement at the end of the run.
  on_game_stdout_line(ctx, "end\xe4");
  finish_game_output(ctx);
  EXPECT_TRUE(tail_text(*ctx.tail).ends_with("[stdout] end[stdout] \xef\xbf\xbd"));
  // A byte that cannot start a character is replaced at once, not carried.
  GameOutputContext other;
  on_game_stdout_line(other, "x\xc0");
  EXPECT_EQ(tail_text(*other.tail), "[stdout] x\xef\xbf\xbd");
}

TEST(GameLogWriter, TheLogHoldsTheRawBytesOfBothStreamsInReadOrder) {
  testkit::TempDir dir;
  const fs::path path = dir.write("game.log", "old content that must go away");
  GameOutputContext ctx;
  auto log = GameLogWriter::create(path);
  ASSERT_TRUE(log);
  ctx.log = *log;
  const std::string chunks[] = {"out \xff\xfe\n", "err \xe4\xb8", "\xad\n", std::string(9000, 'z')};
  on_game_stdout_line(ctx, chunks[0]);
  on_game_stderr_line(ctx, chunks[1]);
  on_game_stderr_line(ctx, chunks[2]);
  on_game_stdout_line(ctx, chunks[3]);
  // Out on disk once flushed (the watch flushes whenever it has read all there was), before the
  // writer is released.
  flush_game_output(ctx);
  EXPECT_EQ(testkit::read_text(path), chunks[0] + chunks[1] + chunks[2] + chunks[3]);
}

TEST(GameLogWriter, TheAccessTokenShowsAsStarsHoweverTheReadsSplitIt) {
  const std::string secret = "eyJhbGciOiJIUzI1NiJ9.payload.sig";
  struct Case {
    std::string output, logged;
  };
  const Case cases[] = {
      {"--accessToken " + secret + " --version 1.20.1\n",
       "--accessToken *** --version 1.20.1\n"},
      {secret + secret + "\n", "******\n"},
      // Starts of the token that the rest does not complete stay as they are.
      {"eyJ eyJhbG ey\n", "eyJ eyJhbG ey\n"},
      // The game ends inside what could have been the token: those bytes still reach the log.
      {"last words eyJhbGci", "last words eyJhbGci"},
  };
  for (const auto &c : cases) {
    // Every split into two reads, and one byte per read.
    for (std::size_t cut = 0; cut <= c.output.size() + 1; ++cut) {
      SCOPED_TRACE(c.output + " cut at " + std::to_string(cut));
      testkit::TempDir dir;
      const fs::path path = dir.path() / "game.log";
      GameOutputContext ctx;
      ctx.secret = secret;
      auto log = GameLogWriter::create(path);
      ASSERT_TRUE(log);
      ctx.log = *log;
      if (cut <= c.output.size()) {
        on_game_stdout_line(ctx, std::string_view(c.output).substr(0, cut));
        on_game_stdout_line(ctx, std::string_view(c.output).substr(cut));
      } else {
        for (char ch : c.output)
          on_game_stdout_line(ctx, std::string_view(&ch, 1));
      }
      finish_game_output(ctx);
      flush_game_output(ctx);
      EXPECT_EQ(testkit::read_text(path), c.logged);
      const std::string tail = tail_text(*ctx.tail);
      EXPECT_EQ(tail.find(secret), std::string::npos) << tail;
    }
  }
}

TEST(GameLogWriter, AFolderIsNoLogAndAFailingLogWarnsOnceWhileTheTailGoesOn) {
  testkit::TempDir dir;
  fs::create_directory(dir.path() / "folder.log");
  EXPECT_FALSE(GameLogWriter::create(dir.path() / "folder.log"));

  auto full = GameLogWriter::create("/dev/full");
  ASSERT_TRUE(full);
  GameOutputContext ctx;
  ctx.log = *full;
  ::testing::internal::CaptureStderr();
  on_game_stdout_line(ctx, "one\n");
  flush_game_output(ctx);
  on_game_stdout_line(ctx, "two\n");
  flush_game_output(ctx);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[LAUNCH] 写入游戏日志失败: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(tail_text(*ctx.tail), "[stdout] one\n[stdout] two\n");
}

TEST(RecentGameLog, TheMessageWithTheTrimmedTailOrAloneWhenTheTailIsBlank) {
  struct Case {
    std::string tail, result;
  };
  const Case cases[] = {
      {"", "Process exited with non-zero exit code: 1"},
      {" \n\t\u3000", "Process exited with non-zero exit code: 1"},
      {"\n[stdout] crash!\n",
       "Process exited with non-zero exit code: 1\n\n最近 Minecraft 日志：\n[stdout] crash!"},
  };
  for (const auto &c : cases) {
    GameOutputTail tail;
    tail.text = c.tail;
    EXPECT_EQ(take_recent_game_log("Process exited with non-zero exit code: 1", tail), c.result);
  }
}

TEST(StreamSwitchDeathTest, AnEmptyValueTurnsTheEchoOnAndTheSwitchIsReadOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testkit::set_env("LAUNCHER_STREAM_GAME_LOGS", "");
        GameOutputTail tail;
        ::testing::internal::CaptureStdout();
        record_game_output_line(tail, "stdout", "line \xff");
        testkit::set_env("LAUNCHER_STREAM_GAME_LOGS", std::nullopt);
        record_game_output_line(tail, "stderr", "more\n");
        const bool ok = ::testing::internal::GetCapturedStdout() == "line \xef\xbf\xbdmore\n";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
