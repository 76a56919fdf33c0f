// The launch step clock on a clock the test moves, and the install cache marker on real files.
#include <gtest/gtest.h>

#include "launch/install_marker.h"

using namespace corvane::launch;
using namespace std::chrono_literals;

namespace {

TEST(LaunchTimer, StepAndTotalInWholeMillisecondsTruncatedNeverNegative) {
  std::chrono::steady_clock::time_point now{};
  // The lambda captures `now` by reference, so each advance in the loop below moves the timer's
  // clock.
  LaunchTimer timer("整合包 A", [&] { return now; });
  struct Mark {
    std::chrono::nanoseconds advance;
    std::string step, line;
  };
  // Totals keep the fractions that steps drop: 0.4 ms + 1500.999 ms = 1501.399 ms, hence total
  // 1501 after steps of 0 and 1500. The backward move shows step 0 yet lowers the total to 1496;
  // the next step is 2 because it counts from that set-back time, not from the highest reached.
  const Mark marks[] = {
      {400us, "build_local_launch_config",
       "[LAUNCH TIMING] 整合包 A build_local_launch_config step=0ms total=0ms"},
      {1500999us, "resolve_java_cli_path",
       "[LAUNCH TIMING] 整合包 A resolve_java_cli_path step=1500ms total=1501ms"},
      {-5ms, "clock_went_back", "[LAUNCH TIMING] 整合包 A clock_went_back step=0ms total=1496ms"},
      {2ms, "spawn_java_process",
       "[LAUNCH TIMING] 整合包 A spawn_java_process step=2ms total=1498ms"},
  };
  for (const auto &m : marks) {
    now += m.advance;
    ::testing::internal::CaptureStdout();
    mark_launch_timing(timer, m.step);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), m.line + "\n");
  }
  EXPECT_EQ(launch_timing_start_line("x y"), "[LAUNCH TIMING] x y start");
}

} // namespace
