// The active-launch slot, the cancellation signal and its race with a step, and the game stop
// cell; waits are joined through latches and stop requests, never timed.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "launch/game/active_launch.h"

using namespace corvane::launch;

namespace {

// A step that blocks until its token is stopped, after telling the test it has begun.
std::expected<int, std::string> blocking_step(std::stop_token token, std::latch &begun) {
  // Tells that the step has begun, not that it already waits. A stop that comes in between is not
  // lost, because the wait looks at the token before it blocks.
  begun.count_down();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is always false and nobody notifies, so a stop of the token is the one way out.
  cv.wait(lock, token, [] { return false; });
  return std::unexpected(std::string("step stopped"));
}

// The slot is shared by the tests of this process. Declared first in a test, the cleaner is
// destroyed last and empties the slot even when an ASSERT leaves the test early.
struct SlotCleaner {
  ~SlotCleaner() {
    auto guard = lock_active_launch_state();
    guard.entry().reset();
  }
};

TEST(CancelSignal, WaitEndsOnTrueOrCloseButNotOnFalse) {
  enum class Then { send_true, close, stop_the_wait };
  for (Then then : {Then::send_true, Then::close, Then::stop_the_wait}) {
    auto signal = LaunchCancelSignal::create();
    std::stop_source stop;
    std::latch waiting(1);
    // std::launch::async is needed: with the default policy the call could be put off until get(),
    // and waiting.wait() would then block for good.
    auto waited = std::async(std::launch::async, [&] {
      waiting.count_down();
      return wait_for_cancel(signal.receiver, stop.get_token());
    });
    waiting.wait();
    signal.sender.send(false); // a new value that is still false: the wait goes on
    switch (then) {
    case Then::send_true:
      signal.sender.send(true);
      break;
    case Then::close:
      signal.sender.close();
      break;
    case Then::stop_the_wait:
      stop.request_stop();
      break;
    }
    // Closing counts like sending true: the wait returns true and the receiver counts as fired.
    // Ending the wait through its token returns false and leaves the signal unfired.
    EXPECT_EQ(waited.get(), then != Then::stop_the_wait) << static_cast<int>(then);
    EXPECT_EQ(signal.receiver.fired(), then != Then::stop_the_wait);
  }
}

TEST(CancelSignal, ATrueValueSentBeforeTheWaitEndsItAtOnce) {
  auto signal = LaunchCancelSignal::create();
  signal.sender.send(true);
  // The value is already true before the wait starts, so the wait has to look at the current value
  // and not just at changes.
  EXPECT_TRUE(wait_for_cancel(signal.receiver));
}

TEST(CancelRace, TheSignalAbandonsABlockedStepWithTheCancelledText) {
  auto signal = LaunchCancelSignal::create();
  std::latch begun(1);
  auto raced = std::async(std::launch::async, [&] {
    return race_launch_cancel(&signal.receiver, {},
                              [&](std::stop_token t) { return blocking_step(t, begun); });
  });
  begun.wait();
  signal.sender.close(); // releasing the sender is a cancel too
  auto result = raced.get();
  ASSERT_FALSE(result);
  // The step itself ended with "step stopped"; the race replaces that text with its own once the
  // signal has fired.
  EXPECT_EQ(result.error(), "启动已取消");
}

TEST(CancelRace, WithoutAFiredSignalTheStepsOwnResultCounts) {
  auto signal = LaunchCancelSignal::create();
  auto ok = race_launch_cancel(&signal.receiver, {},
                               [](std::stop_token) { return std::expected<int, std::string>(5); });
  EXPECT_EQ(ok, 5);
  auto failed = race_launch_cancel(&signal.receiver, {}, [](std::stop_token) {
    return std::expected<int, std::string>(std::unexpect, "下载失败");
  });
  EXPECT_EQ(failed.error(), "下载失败");
  // No receiver: the step runs alone and an outer stop reaches it.
  std::stop_source outer;
  outer.request_stop();
  auto alone = race_launch_cancel(nullptr, outer.get_token(), [](std::stop_token t) {
    return t.stop_requested() ? std::expected<int, std::string>(std::unexpect, "stopped")
                              : std::expected<int, std::string>(1);
  });
  EXPECT_EQ(alone.error(), "stopped");
  // A step that completes although the signal has fired keeps its result: nothing it made (a
  // started game) is dropped.
  signal.sender.send(true);
  // The signal has fired before the step even begins, yet 9 comes back: a cancel replaces a step's
  // failure, not its success.
  auto done = race_launch_cancel(
      &signal.receiver, {}, [](std::stop_token) { return std::expected<int, std::string>(9); });
  EXPECT_EQ(done, 9);
}

TEST(ActiveLaunchSlot, OneLaunchAtATimeNamedByTheHolder) {
  SlotCleaner cleaner;
  auto first = take_active_launch(1, "甲 instance");
  ASSERT_TRUE(first);
  // Refused although the id differs: there is one slot for all instances, and the message names
  // the one that holds it.
  auto second = take_active_launch(2, "乙");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "实例 甲 instance 正在启动中，请先等待完成或取消当前启动");
  clear_active_launch(1, first->launch_number);
  auto third = take_active_launch(1, "甲 instance");
  ASSERT_TRUE(third);
  EXPECT_NE(third->launch_number, first->launch_number);
  clear_active_launch(1, third->launch_number);
}

TEST(ActiveLaunchSlot, AClearMustNameBothTheIdAndThisLaunch) {
  SlotCleaner cleaner;
  auto first = take_active_launch(5, "a");
  ASSERT_TRUE(first);
  clear_active_launch(5, first->launch_number);
  auto second = take_active_launch(5, "a");
  ASSERT_TRUE(second);
  // A late clear of the first launch, and a clear of another id, leave the newer entry alone.
  clear_active_launch(5, first->launch_number);
  clear_active_launch(6, second->launch_number);
  {
    auto guard = lock_active_launch_state();
    ASSERT_TRUE(guard.entry());
    EXPECT_EQ(guard.entry()->launch_number, second->launch_number);
  }
  EXPECT_FALSE(second->cancel.fired());
  clear_active_launch(5, second->launch_number);
  EXPECT_TRUE(second->cancel.fired()) << "releasing the entry closes its signal";
  EXPECT_FALSE(lock_active_launch_state().entry());
}

TEST(ActiveLaunchSlot, ClearingTheEntryCancelsTheStepItsLaunchIsWaitingIn) {
  SlotCleaner cleaner;
  auto ticket = take_active_launch(9, "n");
  ASSERT_TRUE(ticket);
  std::latch begun(1);
  auto raced = std::async(std::launch::async, [&] {
    // The race watches the receiver inside the ticket, so clearing the entry, which closes the
    // sender, reaches the step without the test touching the signal.
    return race_launch_cancel(&ticket->cancel, {},
                              [&](std::stop_token t) { return blocking_step(t, begun); });
  });
  begun.wait();
  clear_active_launch(9, ticket->launch_number);
  EXPECT_EQ(raced.get().error(), "启动已取消");
}

TEST(GameStopCell, SendingOrReleasingTheLastShareFiresTheStopOnce) {
  {
    auto channel = make_game_stop_channel();
    EXPECT_FALSE(channel.receiver.stop_requested());
    channel.cell->send_stop();
    EXPECT_TRUE(channel.receiver.stop_requested());
    channel.cell->send_stop(); // already taken: nothing
  }
  {
    auto channel = make_game_stop_channel();
    auto share = channel.cell;
    channel.cell.reset();
    EXPECT_FALSE(channel.receiver.stop_requested()) << "another share still holds the sender";
    share.reset();
    EXPECT_TRUE(channel.receiver.stop_requested());
  }
}

TEST(GameStopCell, StoredInTheEntryOfThisLaunchOnlyAndReleasedWithIt) {
  SlotCleaner cleaner;
  auto ticket = take_active_launch(3, "g");
  ASSERT_TRUE(ticket);
  auto other = make_game_stop_channel();
  // A cell for another launch number is not kept, so the reset below releases the last share and
  // fires the stop.
  store_game_stop_cell(3, ticket->launch_number + 1, other.cell); // not this launch: dropped
  other.cell.reset();
  EXPECT_TRUE(other.receiver.stop_requested());

  auto channel = make_game_stop_channel();
  store_game_stop_cell(3, ticket->launch_number, channel.cell);
  // The test gives up its own share, so the entry's is the last one and clearing the entry fires
  // the stop.
  channel.cell.reset();
  EXPECT_FALSE(channel.receiver.stop_requested()) << "the entry holds a share";
  clear_active_launch(3, ticket->launch_number);
  EXPECT_TRUE(channel.receiver.stop_requested());
}

TEST(ActiveLaunchSlotDeathTest, AHolderLeavingByAnExceptionPoisonsTheSlot) {
  // The threadsafe style runs the test program afresh for the child instead of going on from a
  // bare fork, which matters once other tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a child process, so the poisoned slot does not reach the other tests. The guard is
  // destroyed while the exception unwinds, which marks the slot, and from then on taking it is
  // refused. The exit code is 0 if both the refusal text and the mark are there.
  EXPECT_EXIT(
      {
        try {
          auto guard = lock_active_launch_state();
          throw std::runtime_error("holder failed");
        } catch (const std::runtime_error &) {
        }
        auto taken = take_active_launch(1, "x");
        const bool refused = !taken && taken.error() == "获取当前启动状态失败";
        std::exit(refused && lock_active_launch_state().poisoned() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
