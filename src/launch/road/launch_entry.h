// The launch as the command line runs it: the launch job with the real pipeline steps.
#pragma once

#include <expected>
#include <string>

#include "launch/road/launch_job.h"

namespace corvane::launch {

// Blocks until the game has ended (success) or the launch has failed (its error text).
std::expected<void, std::string> run_launch(LaunchRequest request);

} // namespace corvane::launch
