// Stop requests reach the launcher's own handling while a handler lives, and the previous
// handling comes back when it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/console.h"
#include "platform/process.h"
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
    std::atomic<bool> first_seen = false;
    std::atomic<platform::StopRequest> seen = platform::StopRequest::interrupt;
    platform::StopRequestHandler handler([&](platform::StopRequest request, bool first) {
      seen = request;
      first_seen = first;
      ++calls;
      return true;
    });
    std::raise(SIGTERM);
    for (int i = 0; i < 500 && calls == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, platform::StopRequest::termination);
    EXPECT_TRUE(first_seen);
    EXPECT_EQ(previous_calls, 0) << "the previous handler ran while the handler lived";
  }
  std::raise(SIGTERM);
  EXPECT_EQ(previous_calls, 1);
  EXPECT_EQ(calls, 1);
  std::signal(SIGTERM, old);
}

// `stop`'s tagged request reaches the handler as the command's, on every system (a signal with a
// tag here, a named event on Windows), first and then as a later one; without a handler to take
// it on Windows, sending fails, so that `stop` asks the game itself.
TEST(StopRequests, TheStopCommandsTaggedRequestIsToldApart) {
  std::atomic<int> calls = 0;
  std::atomic<int> firsts = 0;
  std::atomic<int> commands = 0;
  {
    platform::StopRequestHandler handler([&](platform::StopRequest request, bool first) {
      if (request == platform::StopRequest::stop_command) ++commands;
      if (first) ++firsts;
      ++calls;
      return true;
    });
    for (int sent = 1; sent <= 2; ++sent) {
      ASSERT_TRUE(platform::send_tagged_termination(platform::current_pid(),
                                                    platform::kStopCommandSignalTag));
      for (int i = 0; i < 500 && calls < sent; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(calls, sent);
    }
    EXPECT_EQ(commands, 2);
    EXPECT_EQ(firsts, 1);
  }
  if (platform::host_target().os_name == "windows") {
    auto sent =
        platform::send_tagged_termination(platform::current_pid(), platform::kStopCommandSignalTag);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), std::errc::no_such_process);
  }
  EXPECT_EQ(calls, 2);
}
