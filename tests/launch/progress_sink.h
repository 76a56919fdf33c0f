// A progress sink that records every event it is given, for the launch tests.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "launch/road/launch_progress.h"

namespace corvane::launch::testing {

class RecordingSink : public LaunchProgressSink {
public:
  std::expected<void, std::string> emit(std::string_view event,
                                        std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + std::string(payload_json));
    changed_.notify_all();
    if (fail_with_) return std::unexpected(*fail_with_);
    return {};
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Blocks until at least `n` events have arrived.
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return events_.size() >= n; });
  }
  std::optional<std::string> fail_with_;

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The event text a report of these values gives.
inline std::string progress_event(std::uint32_t id, std::string_view name, std::string_view stage,
                                  int progress, std::string_view message, bool can_cancel,
                                  bool is_finished, std::optional<std::string> error = {}) {
  return "launch-progress " +
         launch_progress_json({id, std::string(name), std::string(stage),
                               static_cast<std::uint8_t>(progress), std::string(message),
                               can_cancel, is_finished, std::move(error)});
}

} // namespace corvane::launch::testing
