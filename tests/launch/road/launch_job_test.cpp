// The launch job over stub pipelines: admission of one launch at a time, the end reports for each
// kind of pipeline result, the slot after each, and what the pipeline is handed.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "launch/road/launch_job.h"
#include "launch/progress_sink.h"

using namespace corvane::launch;
using corvane::launch::testing::progress_event;
using corvane::launch::testing::RecordingSink;

namespace {

// Builds an offline player's request; uuid and access_token stay unset, and a test that needs
// others sets them on the returned value. The sink is shared, so the test keeps its own handle and
// can read the events after the job has ended.
LaunchRequest request_for(std::optional<std::uint32_t> id, std::string name,
                          std::shared_ptr<LaunchProgressSink> sink) {
  LaunchRequest r;
  r.instance_id = id;
  r.instance_name = std::move(name);
  r.username = "Steve";
  r.account_type = "offline";
  r.log_file = "/tmp/game.log";
  r.app_handle = std::move(sink);
  return r;
}

// The guard is a temporary, so the slot's state is held only for this one statement.
bool slot_empty() { return !lock_active_launch_state().entry(); }

TEST(LaunchJob, EndReportAndResultForEachPipelineOutcome) {
  struct Case {
    std::optional<std::string> pipeline_error;
    std::vector<std::string> reports_after_preparing;
  };
  const std::string preparing =
      progress_event(11, "生存", "preparing", 6, "正在准备启动环境...", true, false);
  // The second and third rows draw the line between a cancel and a failure: only an error that is
  // exactly the cancel text is reported as cancelled. The same words inside a longer message make
  // a failure that carries the message as its detail. The last row takes a newline, quotes and a
  // backslash through the event text.
  const Case cases[] = {
      {std::nullopt, {}},
      {"启动已取消", {progress_event(11, "生存", "cancelled", 100, "已取消启动", false, true)}},
      {"下载被中断：启动已取消。",
       {progress_event(11, "生存", "failed", 100, "启动失败", false, true,
                       "下载被中断：启动已取消。")}},
      {"Java 路径不存在\n\"C:\\x\"",
       {progress_event(11, "生存", "failed", 100, "启动失败", false, true,
                       "Java 路径不存在\n\"C:\\x\"")}},
  };
  for (const auto &c : cases) {
    auto sink = std::make_shared<RecordingSink>();
    std::uint64_t number = 0;
    auto result = run_launch_job(request_for(11, "生存", sink), [&](LaunchPipelineInputs &in,
                                                                    std::stop_token) {
      number = in.launch_number;
      // The launch holds the slot while its pipeline runs.
      EXPECT_FALSE(slot_empty());
      // An error returns before the stub clears the slot, so in those rows the empty slot checked
      // at the end is the job's own doing.
      if (c.pipeline_error)
        return std::expected<void, std::string>(std::unexpect, *c.pipeline_error);
      // On success the job does not clear the slot, so without this call the final check of the
      // slot would fail.
      clear_active_launch(*in.instance_id, in.launch_number); // as the pipeline does at the start
      return std::expected<void, std::string>();
    });
    EXPECT_EQ(result.has_value(), !c.pipeline_error);
    if (c.pipeline_error) {
      EXPECT_EQ(result.error(), *c.pipeline_error) << "the error text is passed on unchanged";
    }
    // The success row expects one event in all, each error row two.
    std::vector<std::string> expected{preparing};
    expected.insert(expected.end(), c.reports_after_preparing.begin(),
                    c.reports_after_preparing.end());
    EXPECT_EQ(sink->events(), expected);
    // Zero is the number a launch without a slot carries, so a launch that holds the slot must
    // have another.
    EXPECT_NE(number, 0u);
    EXPECT_TRUE(slot_empty());
  }
}

TEST(LaunchJob, OnSuccessTheJobLeavesTheSlotAsThePipelineLeftIt) {
  auto sink = std::make_shared<RecordingSink>();
  std::uint64_t number = 0;
  auto result =
      run_launch_job(request_for(4, "a", sink), [&](LaunchPipelineInputs &in, std::stop_token) {
        number = in.launch_number;
        return std::expected<void, std::string>();
      });
  ASSERT_TRUE(result);
  // The stub succeeded without clearing anything, so the entry is still there.
  EXPECT_FALSE(slot_empty());
  EXPECT_EQ(sink->events().size(), 1u) << "no final report from the job on success";
  // The slot outlives the test; left filled, it would make the job refuse launches in later tests.
  // Clearing takes both the instance id and the launch number.
  clear_active_launch(4, number);
}

TEST(LaunchJob, ASecondJobWhileOneIsPreparedIsRefusedWithTheFirstsNameAndReportsNothing) {
  auto sink1 = std::make_shared<RecordingSink>();
  auto sink2 = std::make_shared<RecordingSink>();
  std::latch in_pipeline(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<std::uint64_t> first_number;
  auto first = std::async(std::launch::async, [&] {
    return run_launch_job(
        request_for(1, "First 一", sink1), [&](LaunchPipelineInputs &in, std::stop_token) {
          first_number.set_value(in.launch_number);
          in_pipeline.count_down();
          // Keeps the first launch inside its pipeline, and so in the slot, until the test has
          // tried the second ones.
          released.wait();
          clear_active_launch(*in.instance_id, in.launch_number); // the game process exists
          return std::expected<void, std::string>();
        });
  });
  // From here on the first job surely holds the slot; without this wait a second job could get in
  // first.
  in_pipeline.wait();
  bool ran = false;
  // Id 1 is the instance being launched and id 2 another one: both are refused, because there is
  // one slot for all instances.
  for (std::uint32_t id : {1u, 2u}) {
    auto second = run_launch_job(request_for(id, "Second", sink2),
                                 [&](LaunchPipelineInputs &, std::stop_token) {
                                   ran = true;
                                   return std::expected<void, std::string>();
                                 });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "实例 First 一 正在启动中，请先等待完成或取消当前启动");
  }
  EXPECT_FALSE(ran);
  // Has to come before the last launch below, which reports to this same sink.
  EXPECT_TRUE(sink2->events().empty());
  release.set_value();
  // Waits for the first job to end; its stub clears the slot before returning, so the slot is free
  // afterwards.
  ASSERT_TRUE(first.get());

  // Once the first game exists, a new launch is admitted, also of the same instance.
  auto again = run_launch_job(request_for(1, "First 一", sink2),
                              [&](LaunchPipelineInputs &in, std::stop_token) {
                                clear_active_launch(*in.instance_id, in.launch_number);
                                return std::expected<void, std::string>();
                              });
  EXPECT_TRUE(again);
  EXPECT_TRUE(slot_empty());
}

TEST(LaunchJob, ACancelWhileAStepBlocksEndsTheLaunchCancelledWithTheSlotEmpty) {
  auto sink = std::make_shared<RecordingSink>();
  std::latch in_step(1);
  auto job = std::async(std::launch::async, [&] {
    return run_launch_job(
        request_for(8, "c", sink), [&](LaunchPipelineInputs &in, std::stop_token stop) {
          // The step ends with an error of its own, "download stopped", yet the job must return
          // the cancel text: the race puts the cancel above whatever the stopped step says.
          return race_launch_cancel(in.cancel, stop, [&](std::stop_token t) {
            in_step.count_down();
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // The predicate is never true and nothing notifies this local variable, so the wait
            // ends only when a stop is requested on t.
            cv.wait(lock, t, [] { return false; });
            return std::expected<void, std::string>(std::unexpect, "download stopped");
          });
        });
  });
  // Makes sure that the cancel arrives while the step is blocked, not before it has begun.
  in_step.wait();
  {
    // The inner block releases the guard before the job's result is awaited, since the ending job
    // still has to empty this slot.
    auto guard = lock_active_launch_state();
    ASSERT_TRUE(guard.entry());
    // A cancel has two parts: the flag, which can be polled, and the signal, which wakes the race.
    guard.entry()->cancel_requested->store(true);
    guard.entry()->cancel_sender.send(true);
  }
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "启动已取消");
  EXPECT_EQ(sink->events().back(),
            progress_event(8, "c", "cancelled", 100, "已取消启动", false, true));
  EXPECT_TRUE(slot_empty());
}

TEST(LaunchJob, WithoutAnInstanceIdNoSlotNoSignalNoReportsButTheStartLine) {
  auto sink = std::make_shared<RecordingSink>();
  LaunchPipelineInputs seen;
  ::testing::internal::CaptureStdout();
  auto result = run_launch_job(request_for(std::nullopt, "无编号", sink),
                               [&](LaunchPipelineInputs &in, std::stop_token) {
                                 // Copied out so that the null signal, null flag and zero number
                                 // can be checked after the job has returned.
                                 seen = in;
                                 EXPECT_TRUE(slot_empty());
                                 return std::expected<void, std::string>(std::unexpect, "boom");
                               });
  // Compares the whole captured output, so any further line printed by the job fails the test.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[LAUNCH TIMING] 无编号 start\n");
  EXPECT_EQ(result.error(), "boom");
  EXPECT_TRUE(sink->events().empty());
  EXPECT_EQ(seen.cancel, nullptr);
  EXPECT_EQ(seen.cancel_requested, nullptr);
  EXPECT_EQ(seen.launch_number, 0u);
}

TEST(LaunchJob, ThePipelineGetsTheRequestTheTimerAndTheSlotsSignalAndFlag) {
  LaunchRequest r = request_for(21, "name", nullptr);
  r.account_type = "official";
  r.uuid = "uuid-1";
  r.access_token = "token-1";
  // Shows that the pipeline ran; otherwise the expectations inside it could be skipped unnoticed.
  bool checked = false;
  auto result = run_launch_job(r, [&](LaunchPipelineInputs &in, std::stop_token) {
    EXPECT_EQ(in.instance_id, 21u);
    EXPECT_EQ(in.instance_name, "name");
    EXPECT_EQ(in.username, "Steve");
    EXPECT_EQ(in.account_type, "official");
    EXPECT_EQ(in.uuid, "uuid-1");
    EXPECT_EQ(in.access_token, "token-1");
    EXPECT_EQ(in.log_file, std::filesystem::path("/tmp/game.log"));
    EXPECT_EQ(in.app_handle, nullptr);
    // Equal start and last mark mean that no step has been timed before the pipeline gets the
    // timer.
    EXPECT_TRUE(in.timer && in.timer->instance_name == "name" &&
                in.timer->start == in.timer->last_mark);
    EXPECT_TRUE(in.cancel && !in.cancel->fired());
    EXPECT_TRUE(in.cancel_requested && !*in.cancel_requested);
    auto guard = lock_active_launch_state();
    // The entry is tested first, so an empty slot fails the expectation instead of dereferencing
    // null. The flags are compared as pointers: a cancel set through the slot must reach the very
    // flag the pipeline polls.
    EXPECT_TRUE(guard.entry() && guard.entry()->launch_number == in.launch_number &&
                guard.entry()->cancel_requested == in.cancel_requested &&
                guard.entry()->instance_name == "name");
    checked = true;
    // An error makes the job empty the slot, so no clearing is needed here; after a success the
    // entry would remain.
    return std::expected<void, std::string>(std::unexpect, "stop here");
  });
  EXPECT_TRUE(checked);
  EXPECT_TRUE(slot_empty());
}

} // namespace
