// The task runtime of a launch: the worker count and the workers that run its tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cli/task_runtime.h"
#include "testkit/scoped_env.h"

namespace {

TEST(WorkerThreadCount, OverrideOnlyWhenAPositiveWholeNumber) {
  struct Case {
    std::optional<std::string_view> value;
    unsigned hardware;
    std::size_t count;
  } cases[] = {{"3", 8, 3},  {std::nullopt, 8, 8}, {"0", 8, 8},   {"-2", 8, 8},        {"2x", 8, 8},
               {" 2", 8, 8}, {"", 8, 8},           {"64", 8, 64}, {std::nullopt, 0, 1}};
  for (const auto &c : cases)
    EXPECT_EQ(corvane::cli::worker_thread_count(c.value, c.hardware), c.count)
        << c.value.value_or("(unset)");
}

// The value the process holds now: on Windows one set after the start, too.
TEST(WorkerThreadCount, ReadsTheVariableAsTheProcessHoldsIt) {
  const unsigned hardware = std::max(std::thread::hardware_concurrency(), 1u);
  for (auto [value, count] : {std::pair<std::optional<std::string>, std::size_t>{"3", 3},
                              {"5", 5},
                              {std::nullopt, hardware},
                              {"0", hardware}}) {
    corvane::testkit::ScopedEnv env("CORVANE_WORKER_THREADS", value);
    EXPECT_EQ(corvane::cli::worker_thread_count(), count) << value.value_or("(unset)");
  }
}

TEST(TaskRuntime, RunsTasksOnItsWorkers) {
  auto runtime = corvane::cli::TaskRuntime::create(2);
  ASSERT_TRUE(runtime);
  EXPECT_EQ((*runtime)->size(), 2u);
  std::promise<std::thread::id> ran;
  (*runtime)->submit([&] { ran.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

// Workers beyond the first start when tasks find none idle: a task that holds its worker (as the
// launch does) still has the others run side by side.
TEST(TaskRuntime, TasksThatFindNoIdleWorkerRunSideBySide) {
  auto runtime = corvane::cli::TaskRuntime::create(3);
  ASSERT_TRUE(runtime);
  std::mutex lock;
  std::condition_variable changed;
  int running = 0, met = 0;
  for (int i = 0; i < 3; ++i)
    (*runtime)->submit([&] {
      std::unique_lock guard(lock);
      ++running;
      changed.notify_all();
      // Each task waits (a while) for the other two: with fewer workers they never meet.
      if (changed.wait_for(guard, std::chrono::seconds(20), [&] { return running == 3; })) ++met;
    });
  runtime->reset(); // runs the queue to its end
  EXPECT_EQ(met, 3);
}

// A burst of tasks for workers that sleep: one is woken, and each wakes the next, so every task
// runs at once on a worker of its own; a woken worker that finds its task taken passes it on too.
TEST(TaskRuntime, ABurstWakesAWorkerForEveryTask) {
  constexpr int kWorkers = 6;
  auto runtime = corvane::cli::TaskRuntime::create(kWorkers);
  ASSERT_TRUE(runtime);
  for (int round = 0; round < 20; ++round) {
    // Time for every worker to start and fall asleep between the bursts.
    std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 200 : 20));
    const int tasks = 2 + round % (kWorkers - 1);
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    std::atomic<int> met{0}, done{0};
    for (int i = 0; i < tasks; ++i)
      (*runtime)->submit([&] {
        {
          std::unique_lock guard(lock);
          ++running;
          changed.notify_all();
          if (changed.wait_for(guard, std::chrono::seconds(10), [&] { return running == tasks; }))
            ++met;
        }
        ++done;
      });
    while (done < tasks)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(met.load(), tasks) << "round " << round;
  }
}

// The workers past the first start on a thread of their own while tasks already come and the
// runtime may already be ending: every task runs once, and no worker is left behind or doubled.
TEST(TaskRuntime, EndingWhileItsWorkersStartRunsEveryTaskOnce) {
  for (int round = 0; round < 50; ++round) {
    auto runtime = corvane::cli::TaskRuntime::create(8);
    ASSERT_TRUE(runtime);
    std::atomic<int> ran{0};
    std::mutex lock;
    std::set<std::thread::id> threads;
    for (int i = 0; i < round % 12; ++i)
      (*runtime)->submit([&] {
        ++ran;
        std::lock_guard guard(lock);
        threads.insert(std::this_thread::get_id());
      });
    runtime->reset();
    EXPECT_EQ(ran.load(), round % 12) << round;
    EXPECT_LE(threads.size(), 8u) << round;
  }
}

} // namespace
