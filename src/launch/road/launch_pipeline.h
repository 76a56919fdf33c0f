// The body of one launch: from the instance to the ended game, on the road its facts choose. What
// it asks of the world comes through the services (launch_services.h), so the pipeline runs with
// the real ones or with stand-ins.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "launch/command_line/local_launch_config.h"
#include "launch/road/launch_job.h"
#include "launch/road/launch_services.h"
#include "loaders/version.h"

namespace corvane::launch {

// Java 21 from 1.20.5 (pre-releases and candidates included), 17 from 1.17, else 8; the version
// document's own major version wins when it gives one.
std::uint8_t required_java_major(std::string_view minecraft_version,
                                 std::optional<std::uint8_t> document_major = std::nullopt);

// The request for the complete version data of the instance.
loaders::VersionRequest version_request_of(const LocalLaunchConfig &config);

// Runs one launch to its end; success only after the game has ended.
// The job's inputs: the launch's identity, account and log file, its cancellation signal, its
// step clock and its progress sink; the steps' timing and stages are events of the launch.
StepResult<void> run_launch_pipeline(const LaunchPipelineInputs &inputs,
                                     const LaunchServices &services);

} // namespace corvane::launch
