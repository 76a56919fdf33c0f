// A cache clock that stands still until the test moves it; the sweep thread's sleeps on it end
// only when the test advances past their deadline, so schedules are checked without real waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "loaders/metadata_cache.h"

namespace corvane::loaders::testing {

class ManualClock final : public CacheClock {
public:
  // Far from the epoch, so that instants before "start" exist too.
  static constexpr CacheInstant start = CacheInstant{} + std::chrono::hours(1000);

  CacheInstant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep_until(CacheInstant deadline, std::stop_token stop) const override {
    std::unique_lock lock(mutex_);
    deadlines_.push_back(deadline);
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    return !stop.stop_requested();
  }

  void advance_to(CacheInstant t) {
    std::lock_guard lock(mutex_);
    now_ = t;
    changed_.notify_all();
  }
  void advance(CacheDuration d) { advance_to(now() + d); }

  // The deadline of the n-th sleep (counting from 0), once a sleeper has begun it: by then the
  // work before that sleep is done. nullopt when it does not begin within a few seconds.
  std::optional<CacheInstant> wait_for_sleep(std::size_t n) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return deadlines_.size() > n; }))
      return std::nullopt;
    return deadlines_[n];
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  mutable std::vector<CacheInstant> deadlines_;
  CacheInstant now_ = start;
};

} // namespace corvane::loaders::testing
