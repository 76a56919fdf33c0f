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

} // namespace corvane::util
