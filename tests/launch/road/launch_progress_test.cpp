// Progress reports: the payload's exact JSON, delivery only with a sink and an instance id, and a
// failed delivery that only prints.
#include <gtest/gtest.h>

#include "launch/progress_sink.h"

using namespace corvane::launch;
using corvane::launch::testing::RecordingSink;

namespace {

// Checks the text of launch progress reports and when one is delivered. The payload test calls
// launch_progress_json directly, while the delivery tests go through report_launch_progress into a
// RecordingSink, which keeps each event as its name, a space and the JSON. The message helpers are
// compared with their literal text, with and without a number.
TEST(LaunchProgress, PayloadJsonKeepsKeyOrderAndEscapesOnlyWhatJsonNeeds) {
  struct Case {
    LaunchProgressPayload payload;
    std::string json;
  };
  // The second id is the largest 32-bit unsigned value, so a trip through a signed int would show
  // as a negative number. Quote, backslash, newline, tab and the control byte 1 are escaped, while
  // the Chinese text stays as plain UTF-8.
  const Case cases[] = {
      {{7, "整合包 1", "preparing", 6, "正在准备启动环境...", true, false, std::nullopt},
       R"({"instance_id":7,"instance_name":"整合包 1","stage":"preparing","progress":6,)"
       R"("message":"正在准备启动环境...","can_cancel":true,"is_finished":false,"error":null})"},
      {{4294967295u, "a\"b\\c", "failed", 100, "启动失败", false, true,
        "bad \"x\"\\path\nline2\ttab\x01 中"},
       R"({"instance_id":4294967295,"instance_name":"a\"b\\c","stage":"failed","progress":100,)"
       R"("message":"启动失败","can_cancel":false,"is_finished":true,)"
       R"("error":"bad \"x\"\\path\nline2\ttab\u0001 中"})"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(launch_progress_json(c.payload), c.json);
}

TEST(LaunchProgress, DeliveredOnlyWithBothSinkAndInstanceId) {
  auto sink = std::make_shared<RecordingSink>();
  report_launch_progress(nullptr, 3, "x", stage::preparing, 6, "m", true, false);
  report_launch_progress(sink.get(), std::nullopt, "x", stage::preparing, 6, "m", true, false);
  EXPECT_TRUE(sink->events().empty());

  report_launch_progress(sink.get(), 3, "x", stage::started, 100, started_message(1234), false,
                         true);
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0],
            R"(launch-progress {"instance_id":3,"instance_name":"x","stage":"started",)"
            R"("progress":100,"message":"游戏进程已启动，PID 1234","can_cancel":false,)"
            R"("is_finished":true,"error":null})");
}

TEST(LaunchProgress, NumberedMessages) {
  EXPECT_EQ(checking_loader_message(21), "正在检查启动核心与 Java 21 环境...");
  EXPECT_EQ(started_message(std::nullopt), "游戏进程已启动");
  EXPECT_EQ(started_message(42), "游戏进程已启动，PID 42");
}

TEST(LaunchProgress, AFailedEmitIsOneLineOnStandardErrorAndNothingElse) {
  RecordingSink sink;
  // The text set here makes delivery fail and comes back after the colon of the printed line.
  sink.fail_with_ = "window gone";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  report_launch_progress(&sink, 1, "x", stage::installing, 74, stage_message::installing, true,
                         false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[LAUNCH] 发送启动进度失败: window gone\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The recorder keeps the event even though it fails, so one entry means one attempt and no
  // retry.
  EXPECT_EQ(sink.events().size(), 1u);
}

} // namespace
