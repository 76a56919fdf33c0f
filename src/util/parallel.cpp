// The helpers of the parallel loops: the executor a launch lends them, or threads of their own.
#include "util/parallel.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <vector>

namespace corvane::util {

namespace {

struct ExecutorCell {
  std::shared_mutex lock;
  HelperExecutor executor;
};

ExecutorCell &executor_cell() {
  static ExecutorCell cell;
  return cell;
}

// One pass as its helpers see it: they may be run after the pass is over, when `work` has gone.
struct Pass {
  std::mutex lock;
  std::condition_variable idle;
  std::size_t running = 0;
  bool over = false;
  const std::function<void()> *work = nullptr;
};

void help(const std::shared_ptr<Pass> &pass) {
  {
    std::lock_guard guard(pass->lock);
    if (pass->over) return;
    ++pass->running;
  }
  (*pass->work)();
  std::lock_guard guard(pass->lock);
  if (--pass->running == 0) pass->idle.notify_all();
}

} // namespace

void set_parallel_helpers(HelperExecutor executor) {
  auto &cell = executor_cell();
  std::unique_lock guard(cell.lock);
  cell.executor = std::move(executor);
}

void clear_parallel_helpers() { set_parallel_helpers(nullptr); }

namespace detail {

void run_with_helpers(std::size_t helpers, const std::function<void()> &work) {
  if (helpers == 0) {
    work();
    return;
  }
  {
    auto &cell = executor_cell();
    std::shared_lock guard(cell.lock);
    if (cell.executor) {
      auto pass = std::make_shared<Pass>();
      pass->work = &work;
      for (std::size_t i = 0; i < helpers; ++i) {
        try {
          cell.executor([pass] { help(pass); });
        } catch (const std::exception &) {
          break; // fewer helpers: this thread does the rest
        }
      }
      guard.unlock();
      work();
      std::unique_lock wait(pass->lock);
      pass->over = true;
      pass->idle.wait(wait, [&] { return pass->running == 0; });
      return;
    }
  }
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error &) {
      break; // fewer threads: this one does the rest
    }
  }
  work();
}

} // namespace detail

struct BackgroundParts::State {
  std::function<void(std::size_t)> f;
  std::size_t parts = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex lock;
  std::condition_variable idle;
  std::size_t running = 0;
  bool over = false;

  void take_parts() {
    for (std::size_t i = next++; i < parts && !stopped.load(std::memory_order_relaxed); i = next++)
      f(i);
  }
  // A helper's share; one that starts after the end does nothing.
  void help() {
    {
      std::lock_guard guard(lock);
      if (over) return;
      ++running;
    }
    take_parts();
    std::lock_guard guard(lock);
    if (--running == 0) idle.notify_all();
  }
};

BackgroundParts::BackgroundParts(std::size_t parts, std::function<void(std::size_t)> f)
    : state_(std::make_shared<State>()) {
  state_->f = std::move(f);
  state_->parts = parts;
  // The starting thread takes no part until join(): every part may go to a helper.
  const std::size_t helpers = std::clamp<std::size_t>(
      std::min<std::size_t>(parts, std::thread::hardware_concurrency()), 0, 8);
  auto &cell = executor_cell();
  std::shared_lock guard(cell.lock);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      if (cell.executor)
        cell.executor([state = state_] { state->help(); });
      else
        own_threads_.emplace_back([state = state_] { state->help(); });
    } catch (const std::exception &) {
      break; // fewer helpers: join() does the rest
    }
  }
}

BackgroundParts::~BackgroundParts() { end(false); }

void BackgroundParts::join() { end(true); }

void BackgroundParts::end(bool finish_here) {
  if (!state_) return;
  if (finish_here)
    state_->take_parts();
  else
    state_->stopped = true;
  {
    std::unique_lock wait(state_->lock);
    state_->over = true;
    state_->idle.wait(wait, [&] { return state_->running == 0; });
  }
  own_threads_.clear(); // joined: each has returned or returns at once
  state_.reset();
}

} // namespace corvane::util
