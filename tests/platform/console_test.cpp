// Stop requests reach the launcher's own handling while a handler lives, and the previous
// handling comes back when it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/console.h"
#include "platform/target.h"

using namespace corvane;

namespace {
std::atomic<int> previous_calls = 0;
extern "C" void count_previous(int) { ++previous_calls; }
} // namespace

TEST(StopRequests, EachRequestRunsTheCallbackAndThePreviousHandlingReturns) {
  if (platform::host_target().os_name == "windows")
    GTEST_SKIP() << "console control events, not signals, carry the requests there";
  auto old = std::signal(SIGTERM, count_previous);
  std::atomic<int> calls = 0;
  {
    platform::StopRequestHandler handler([&] { ++calls; });
    std::raise(SIGTERM);
    for (int i = 0; i < 500 && calls == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(previous_calls, 0) << "the previous handler ran while the handler lived";
  }
  std::raise(SIGTERM);
  EXPECT_EQ(previous_calls, 1);
  EXPECT_EQ(calls, 1);
  std::signal(SIGTERM, old);
}
