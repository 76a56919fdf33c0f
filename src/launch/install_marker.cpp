// The launch step clock and the install cache marker.
#include "launch/install_marker.h"

#include "util/console.h"

namespace corvane::launch {

namespace {

long long whole_ms(std::chrono::steady_clock::duration d) {
  if (d < d.zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

LaunchTimer::LaunchTimer(std::string name, Clock c)
    : instance_name(std::move(name)), clock(std::move(c)), start(clock()), last_mark(start) {}

std::string launch_timing_start_line(std::string_view instance_name) {
  return "[LAUNCH TIMING] " + std::string(instance_name) + " start";
}

void mark_launch_timing(LaunchTimer &timer, std::string_view step) {
  const auto now = timer.clock();
  const auto step_ms = whole_ms(now - timer.last_mark);
  const auto total_ms = whole_ms(now - timer.start);
  timer.last_mark = now;
  util::print_out("[LAUNCH TIMING] " + timer.instance_name + " " + std::string(step) + " step=" +
                  std::to_string(step_ms) + "ms total=" + std::to_string(total_ms) + "ms");
}

} // namespace corvane::launch
