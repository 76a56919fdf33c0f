// The progress line's text, its cut to the terminal's width and its drawing thread.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "cli/progress_line.h"
#include "testkit/scoped_env.h"
#include "util/download_progress.h"

namespace {

using namespace std::chrono_literals;
using corvane::cli::fit_to_columns;
using corvane::cli::format_progress_final;
using corvane::cli::format_progress_line;
using corvane::cli::DownloadProgressSnapshot;

TEST(ProgressLine, CutToTheWidthAtACharacterNeverSplittingAWideOne) {
  struct Case {
    std::string text;
    unsigned columns;
    std::string fitted;
  } cases[] = {
      {"abcdef", 10, "abcdef"},
      {"abcdef", 3, "abc"},
      {"下载中: 文件", 5, "下载"},   // the third character would take cells 5 and 6
      {"下载中: 文件", 6, "下载中"},
      {"下载中: 文件", 7, "下载中:"},
      {"下载中", 1, ""},
      {"", 4, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(fit_to_columns(c.text, c.columns), c.fitted) << c.text << " " << c.columns;
}

TEST(ProgressLine, TextsOfTheRunningAndTheClosingLine) {
  DownloadProgressSnapshot s{.files_done = 120,
                             .files_total = 3000,
                             .bytes_done = 3 * 1024 * 1024,
                             .bytes_total = 12 * 1024 * 1024,
                             .active_steps = 1,
                             .round = 1};
  EXPECT_EQ(format_progress_line(s, std::nullopt),
            "下载中: 文件 120/3000 | 3.0 MB/12.0 MB | -- /s | 剩余 --");
  // 9 MB left at 1.5 MB/s: six seconds.
  EXPECT_EQ(format_progress_line(s, 1.5 * 1024 * 1024),
            "下载中: 文件 120/3000 | 3.0 MB/12.0 MB | 1.5 MB/s | 剩余 6秒");
  s.bytes_total = 0; // nothing of a known size: no total, no time left
  EXPECT_EQ(format_progress_line(s, 2048), "下载中: 文件 120/3000 | 3.0 MB | 2.0 KB/s | 剩余 --");
  s.bytes_total = 12 * 1024 * 1024;
  EXPECT_EQ(format_progress_final(s, 125s), "下载未完成: 文件 120/3000 | 3.0 MB/12.0 MB | 用时 2分5秒");
  s.files_done = 3000;
  s.bytes_done = s.bytes_total;
  EXPECT_EQ(format_progress_final(s, 1500ms), "下载完成: 文件 3000/3000 | 12.0 MB/12.0 MB | 用时 1.5秒");
}

// Drawn on its own timer while a step runs, at most ten times a second, and closed with its final
// line when the step ends; off with CORVANE_PROGRESS=0.
TEST(ProgressLine, DrawsWhileAStepRunsAndClosesWhenItEnds) {
  for (const char *setting : {"1", "0"}) {
    SCOPED_TRACE(setting);
    corvane::testkit::ScopedEnv env("CORVANE_PROGRESS", setting);
    ::testing::internal::CaptureStderr();
    const auto begun = std::chrono::steady_clock::now();
    {
      corvane::cli::DownloadCounters counters;
      corvane::util::DownloadProgressRegistration registered(counters);
      corvane::cli::ProgressLine line(counters);
      {
        corvane::util::DownloadProgressStep step;
        corvane::util::progress_add_planned(4, 4000);
        for (int i = 0; i < 4; ++i) {
          std::this_thread::sleep_for(300ms);
          corvane::util::progress_add_bytes(1000, true);
          corvane::util::progress_file_done();
        }
      }
      std::this_thread::sleep_for(300ms); // the thread sees the end
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (std::string(setting) == "0") {
      EXPECT_EQ(err, "");
      continue;
    }
    std::size_t frames = 0;
    for (auto at = err.find("\r\x1b[K下载中: "); at != std::string::npos;
         at = err.find("\r\x1b[K下载中: ", at + 1))
      ++frames;
    EXPECT_GE(frames, 5u) << err;
    EXPECT_LE(static_cast<double>(frames), 10 * seconds + 1) << err;
    EXPECT_NE(err.find("下载中: 文件 2/4 | 2.0 KB/3.9 KB"), std::string::npos) << err;
    // Four files of 300 ms each: the closing line says the download took about 1.2 s.
    const auto closing = err.rfind("\r\x1b[K下载完成: 文件 4/4 | 3.9 KB/3.9 KB | 用时 1.");
    ASSERT_NE(closing, std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("秒\n")) << err;
    EXPECT_EQ(err.find('\r', closing + 1), std::string::npos) << err;
  }
}

// A step that finishes its last files within the tick before the next step begins closes with
// its counters as they stood at its end, not with the last sample drawn.
TEST(ProgressLine, ClosingLineHoldsTheCountersAsTheStepEndedThoughTheNextBeganAtOnce) {
  corvane::testkit::ScopedEnv env("CORVANE_PROGRESS", "1");
  ::testing::internal::CaptureStderr();
  {
    corvane::cli::DownloadCounters counters;
    corvane::util::DownloadProgressRegistration registered(counters);
    corvane::cli::ProgressLine line(counters);
    auto first = std::make_optional<corvane::util::DownloadProgressStep>();
    corvane::util::progress_add_planned(10, 10000);
    for (int i = 0; i < 8; ++i) {
      corvane::util::progress_add_bytes(1000, true);
      corvane::util::progress_file_done();
    }
    std::this_thread::sleep_for(400ms); // drawn at 8 of 10
    for (int i = 0; i < 2; ++i) {
      corvane::util::progress_add_bytes(1000, true);
      corvane::util::progress_file_done();
    }
    first.reset();
    {
      corvane::util::DownloadProgressStep second;
      corvane::util::progress_add_planned(5, 5000);
      for (int i = 0; i < 5; ++i) {
        corvane::util::progress_add_bytes(1000, true);
        corvane::util::progress_file_done();
      }
      std::this_thread::sleep_for(400ms);
    }
    std::this_thread::sleep_for(400ms);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(err.find("下载中: 文件 8/10"), std::string::npos) << err;
  EXPECT_EQ(err.find("下载未完成"), std::string::npos) << err;
  const auto first_closing = err.find("\r\x1b[K下载完成: 文件 10/10 | 9.8 KB/9.8 KB | 用时 ");
  const auto second_closing = err.find("\r\x1b[K下载完成: 文件 5/5 | 4.9 KB/4.9 KB | 用时 ");
  ASSERT_NE(first_closing, std::string::npos) << err;
  ASSERT_NE(second_closing, std::string::npos) << err;
  EXPECT_LT(first_closing, second_closing) << err;
}

} // namespace
