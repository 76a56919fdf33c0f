// The launch command's worker threads.
#include "cli/task_runtime.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/platform.h"
#include "util/parallel.h"

namespace corvane::cli {

std::size_t worker_thread_count(std::optional<std::string_view> override_value,
                                unsigned hardware_threads) {
  if (override_value) {
    std::size_t n = 0;
    auto v = *override_value;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && end == v.data() + v.size() && n > 0) return n;
  }
  return hardware_threads > 0 ? hardware_threads : 1;
}

std::size_t worker_thread_count() {
  // Through the platform layer: on Windows the C library's copy of the environment misses what
  // the process set later.
  const auto value = platform::env_var("CORVANE_WORKER_THREADS");
  return worker_thread_count(value ? std::optional<std::string_view>(*value) : std::nullopt,
                             std::thread::hardware_concurrency());
}

std::expected<std::unique_ptr<TaskRuntime>, std::string> TaskRuntime::create(std::size_t workers) {
  std::unique_ptr<TaskRuntime> runtime(new TaskRuntime());
  // One worker for the launch at once; the others are started on a thread of their own beside
  // the launch's first steps, which take longer than starting them (a thread's start costs a
  // good part of a millisecond on some virtual machines), so that the first parallel pass finds
  // them waiting instead of starting them one by one.
  runtime->limit_ = std::max<std::size_t>(workers, 1);
  try {
    runtime->workers_.reserve(runtime->limit_);
    runtime->workers_.emplace_back([r = runtime.get()] { r->work(); });
    if (runtime->limit_ > 1)
      runtime->starter_ = std::thread([r = runtime.get()] { r->start_remaining_workers(); });
  } catch (const std::system_error &e) {
    return std::unexpected(std::string("创建 CLI 运行时失败: ") + e.what());
  } catch (const std::bad_alloc &) {
    return std::unexpected(std::string("创建 CLI 运行时失败: out of memory"));
  }
  // The launch takes one worker; the others serve the file checks' parallel passes.
  util::set_parallel_helpers(
      [r = runtime.get()](std::function<void()> job) { r->submit(std::move(job)); });
  return runtime;
}

TaskRuntime::~TaskRuntime() {
  util::clear_parallel_helpers();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  if (starter_.joinable()) starter_.join();
  ready_.notify_all();
  for (auto &w : workers_)
    w.join();
}

void TaskRuntime::start_remaining_workers() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (closing_ || workers_.size() + starting_ >= limit_) return;
      ++starting_;
    }
    // Started outside the lock, which the launch's own worker needs meanwhile.
    std::thread worker;
    try {
      worker = std::thread([this] { work(); });
    } catch (const std::system_error &) {
    }
    std::lock_guard lock(mutex_);
    --starting_;
    if (!worker.joinable()) return; // the passes start their own, or do without
    workers_.push_back(std::move(worker));
  }
}

void TaskRuntime::submit(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (!closing_ && queue_.size() > idle_ + starting_ && workers_.size() + starting_ < limit_) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error &) {
        // The task waits for a worker that is there: a parallel pass's helper that never starts
        // leaves its pass to the thread that asked.
      }
    }
    // Tasks come in bursts (a parallel pass's helpers), and waking a thread costs the waker dearly
    // on some virtual machines: one worker is woken at a time, and each wakes the next.
    if (waking_ == 0 && idle_ > 0) {
      ++waking_;
      wake = true;
    }
  }
  if (wake) ready_.notify_one();
}

void TaskRuntime::work() {
  while (true) {
    std::function<void()> task;
    bool wake_next = false;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      while (!closing_ && queue_.empty()) {
        ready_.wait(lock);
        // Every wake-up counts, also one that finds the task taken: the next wakes another.
        if (waking_ > 0) --waking_;
      }
      --idle_;
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      if (!queue_.empty() && idle_ > 0 && waking_ == 0) {
        ++waking_;
        wake_next = true;
      }
    }
    if (wake_next) ready_.notify_one();
    task();
  }
}

} // namespace corvane::cli
