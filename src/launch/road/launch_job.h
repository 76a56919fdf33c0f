// The single entry into a launch: admits one launch in preparation per process, reports its first
// and last stages, starts the step clock and runs the pipeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "launch/game/active_launch.h"
#include "launch/files/install_marker.h"
#include "launch/road/launch_progress.h"

namespace corvane::launch {

struct LaunchRequest {
  std::optional<std::uint32_t> instance_id; // without it: no slot, no reports
  std::string instance_name;
  std::string username;
  std::string account_type; // "official", "offline" or "thirdparty"
  std::optional<std::string> uuid;
  std::optional<std::string> access_token;
  std::optional<std::filesystem::path> log_file;
  // A graphical front end's receiver of progress; the command line leaves it empty.
  std::shared_ptr<LaunchProgressSink> app_handle;
};

// What the pipeline gets of the job.
struct LaunchPipelineInputs {
  std::optional<std::uint32_t> instance_id;
  std::string instance_name;
  std::string account_type;
  std::string username;
  std::optional<std::string> uuid;
  std::optional<std::string> access_token;
  std::optional<std::filesystem::path> log_file;
  std::shared_ptr<LaunchProgressSink> app_handle = {};
  LaunchTimer *timer = nullptr;
  // Present exactly when the launch holds the slot (it has an instance id).
  LaunchCancelReceiver *cancel = nullptr;
  std::shared_ptr<std::atomic<bool>> cancel_requested = {};
  // This launch's slot number, for clear_active_launch and store_game_stop_cell (0 without one).
  std::uint64_t launch_number = 0;
};

using LaunchPipeline =
    std::function<std::expected<void, std::string>(LaunchPipelineInputs &, std::stop_token)>;

// Runs one launch to its end with `pipeline`: success when the pipeline succeeded, else its error
// text unchanged, or the slot's refusal.
std::expected<void, std::string>
run_launch_job(LaunchRequest request, const LaunchPipeline &pipeline, std::stop_token stop = {});

} // namespace corvane::launch
