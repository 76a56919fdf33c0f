// A parallel loop for the short, many-item passes of a launch (file checks, path building).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace corvane::util {

// Where the helpers of the loops below run. A launch has idle workers of its own: starting fresh
// threads for every pass costs more than a pass of a few thousand file checks. Without one set,
// each pass starts its helpers itself.
using HelperExecutor = std::function<void(std::function<void()>)>;
// A job the executor takes late, or never, only leaves its pass to this thread.
void set_parallel_helpers(HelperExecutor executor);
void clear_parallel_helpers();

namespace detail {
// Runs `work` on this thread and on up to `helpers` others, and returns when every copy that
// started has returned. A helper that starts after the pass has ended does nothing.
void run_with_helpers(std::size_t helpers, const std::function<void()> &work);
} // namespace detail

// Calls `f` for each index below `count`, on up to eight threads (this one among them); a thread
// is added for every `items_per_thread` items, so a short list stays on this thread. Waking a
// helper costs about as much as a few dozen file look-ups: passes of look-ups alone take more
// items per thread than passes that read or hash each file.
template <class F> void for_each_index(std::size_t count, F f, std::size_t items_per_thread = 16) {
  std::atomic<std::size_t> next{0};
  const std::function<void()> work = [&] {
    for (std::size_t i = next++; i < count; i = next++)
      f(i);
  };
  const std::size_t threads = std::clamp<std::size_t>(
      std::min<std::size_t>(count / std::max<std::size_t>(items_per_thread, 1) + 1,
                            std::thread::hardware_concurrency()),
      1, 8);
  detail::run_with_helpers(threads - 1, work);
}

// Calls `f` for each part below `parts`, each part on a thread of its own as far as the machine
// has them (this one among them): for a few large pieces of work.
template <class F> void for_each_part(std::size_t parts, F f) {
  std::atomic<std::size_t> next{0};
  const std::function<void()> work = [&] {
    for (std::size_t i = next++; i < parts; i = next++)
      f(i);
  };
  const std::size_t threads = std::clamp<std::size_t>(
      std::min<std::size_t>(parts, std::thread::hardware_concurrency()), 1, 8);
  detail::run_with_helpers(threads - 1, work);
}

// Parts of one piece of work that run on the helpers from the start on, while the thread that
// started them goes on with something else: join() runs on that thread each part no helper has
// begun and waits for the rest. Going without join() begins no further part and waits for those
// under way. Without an executor the parts get threads of their own.
class BackgroundParts {
public:
  BackgroundParts(std::size_t parts, std::function<void(std::size_t)> f);
  BackgroundParts(const BackgroundParts &) = delete;
  BackgroundParts &operator=(const BackgroundParts &) = delete;
  ~BackgroundParts();
  void join();

private:
  struct State;
  void end(bool finish_here);
  std::shared_ptr<State> state_;
  std::vector<std::jthread> own_threads_;
};

} // namespace corvane::util
