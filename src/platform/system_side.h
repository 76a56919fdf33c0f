// What the portable units of the platform layer (platform.cpp, process.cpp, links.cpp,
// target.cpp) ask of each system's side: posix.cpp, process_posix.cpp, links_posix.cpp and
// target_posix.cpp here, their win32 kin on Windows.
#pragma once

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <system_error>

#include "platform/process.h"
#include "platform/target.h"

namespace corvane::platform::system_side {

// True when a listed entry is itself a link (or a junction), whatever it points at.
bool is_link_entry(const std::filesystem::directory_entry &entry);

// Makes `link` a link to the folder `target`, an absolute path.
std::expected<void, std::error_code> link_directory(const std::filesystem::path &link,
                                                    const std::filesystem::path &target);

// Reads the piped outputs of `child` into `run` until both end. Returns what cut the reading
// short: timed_out at `deadline`, operation_canceled at a stop request, or the read's own error.
std::error_code capture_output(Process &child, CapturedRun &run,
                               std::chrono::steady_clock::time_point deadline,
                               std::stop_token stop);

// The whole milliseconds before `deadline`, 0 once it has passed.
inline long long milliseconds_left(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return std::max<long long>(left.count(), 0);
}

// The platform of the machine, as host_target() keeps it.
TargetPlatform make_host_target();

} // namespace corvane::platform::system_side
