// The parallel loops and background parts, on helpers lent to them and on threads of their own.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "util/parallel.h"

using namespace corvane;

// The loops on helpers lent to them: every index once, some on the helpers, and a helper's job
// that runs only after its pass has ended (a busy executor) touches nothing of it.
TEST(ParallelLoops, LentHelpersServeEveryIndexOnceAndLateJobsDoNothing) {
  std::mutex lock;
  std::deque<std::function<void()>> held;
  std::size_t taken = 0;
  util::set_parallel_helpers([&](std::function<void()> job) {
    std::lock_guard guard(lock);
    ++taken;
    held.push_back(std::move(job));
  });
  {
    // Jobs held until the pass has ended: this thread does it all, the late jobs nothing.
    std::vector<int> seen(1000, 0);
    util::for_each_index(seen.size(), [&](std::size_t i) { ++seen[i]; });
    EXPECT_EQ(seen, std::vector<int>(1000, 1));
    if (std::thread::hardware_concurrency() > 1) EXPECT_GT(taken, 0u);
    seen.assign(seen.size(), 7); // the loop's own state is gone; the jobs must not touch it
    std::deque<std::function<void()>> late;
    {
      std::lock_guard guard(lock);
      late.swap(held);
    }
    for (auto &job : late)
      job();
    EXPECT_EQ(seen, std::vector<int>(1000, 7));
  }
  // Jobs run at once on threads of their own: the parts are shared out and each runs once.
  util::set_parallel_helpers([](std::function<void()> job) { std::thread(std::move(job)).detach(); });
  std::vector<std::atomic<int>> parts(6);
  util::for_each_part(parts.size(), [&](std::size_t i) { ++parts[i]; });
  for (auto &p : parts)
    EXPECT_EQ(p.load(), 1);
  util::clear_parallel_helpers();
  // Without helpers lent, the loops start their own.
  std::vector<std::atomic<int>> again(500);
  util::for_each_index(again.size(), [&](std::size_t i) { ++again[i]; });
  for (auto &a : again)
    EXPECT_EQ(a.load(), 1);
}

// Parts begun in the background and finished later: each part once, whoever runs it; ended
// without join, no part that had not begun runs, also not on a helper that comes late.
TEST(ParallelLoops, BackgroundPartsRunOnceAndStopWhenLeft) {
  std::mutex lock;
  std::deque<std::function<void()>> held;
  util::set_parallel_helpers([&](std::function<void()> job) {
    std::lock_guard guard(lock);
    held.push_back(std::move(job));
  });
  auto run_held = [&] {
    std::deque<std::function<void()>> late;
    {
      std::lock_guard guard(lock);
      late.swap(held);
    }
    for (auto &job : late)
      job();
  };
  {
    // Helpers that never come before join: this thread runs every part.
    std::vector<int> seen(40, 0);
    util::BackgroundParts work(seen.size(), [&](std::size_t i) { ++seen[i]; });
    work.join();
    EXPECT_EQ(seen, std::vector<int>(40, 1));
    run_held();
    EXPECT_EQ(seen, std::vector<int>(40, 1));
  }
  {
    // Left without join: nothing had begun, and the late helpers begin nothing.
    int ran = 0;
    {
      util::BackgroundParts work(40, [&](std::size_t) { ++ran; });
    }
    run_held();
    EXPECT_EQ(ran, 0);
  }
  {
    // Some parts on a helper, the rest at join: still each once.
    std::vector<std::atomic<int>> seen(40);
    util::BackgroundParts work(seen.size(), [&](std::size_t i) { ++seen[i]; });
    std::function<void()> first;
    {
      std::lock_guard guard(lock);
      if (!held.empty()) {
        first = std::move(held.front());
        held.pop_front();
      }
    }
    std::jthread helper;
    if (first) helper = std::jthread(first);
    work.join();
    helper = {};
    for (auto &p : seen)
      EXPECT_EQ(p.load(), 1);
    run_held();
  }
  util::clear_parallel_helpers();
  // Without helpers lent, threads of their own run the parts before any join.
  std::atomic<int> done{0};
  util::BackgroundParts own(8, [&](std::size_t) { ++done; });
  for (int i = 0; i < 2000 && done < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done.load(), 8);
  own.join();
  EXPECT_EQ(done.load(), 8);
}
