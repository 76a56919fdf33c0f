// Waiting for a process to end, by its pid, as the process and run-state tests do. Header-only:
// testkit itself does not link the platform layer.
#pragma once

#include <chrono>
#include <thread>

#include "platform/process.h"

namespace corvane::testkit {

// Polls until the pid no longer names a running process (a zombie counts as ended); a query that
// fails counts as not ended.
inline bool ends_within(platform::Pid pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto found = platform::find_running_process(pid);
    if (found && !*found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

} // namespace corvane::testkit
