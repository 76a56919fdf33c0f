// One launch of an instance at a time across processes: a lock file per instance in the
// configuration folder, held by the launching process from before the preparation until its game
// has ended.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace corvane::launch {

// <configuration folder>/launch-locks/instance-<id>.lock
std::expected<std::filesystem::path, std::string> instance_lock_path(std::uint32_t instance_id);

// Takes the instance's lock, or refuses when another process holds it (it prepares or runs the
// same instance). The system releases the lock when the holder dies; a game that outlives its
// killed launcher still refuses the launch through its run-state entry while it runs.
std::expected<platform::FileLock, std::string>
lock_instance_launch(std::uint32_t instance_id, const std::string &instance_name);

// The same in the given folder (tests).
std::expected<platform::FileLock, std::string>
lock_instance_launch_in(const std::filesystem::path &config_dir, std::uint32_t instance_id,
                        const std::string &instance_name);

} // namespace corvane::launch
