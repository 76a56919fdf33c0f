// The step clock of one launch, and the install cache marker that lets a second launch of an
// unchanged game folder skip its preparation.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::launch {

// The instance's name, the start of the launch and the last mark, on a monotonic clock that tests
// may replace.
struct LaunchTimer {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit LaunchTimer(std::string instance_name, Clock clock = &std::chrono::steady_clock::now);

  std::string instance_name;
  Clock clock;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_mark;
};

// "[LAUNCH TIMING] {name} start"
std::string launch_timing_start_line(std::string_view instance_name);

// Prints "[LAUNCH TIMING] {name} {step} step={ms}ms total={ms}ms" and restarts the step clock.
void mark_launch_timing(LaunchTimer &timer, std::string_view step);

} // namespace corvane::launch
