// The body of one launch: from the instance to the ended game, on the road its facts choose. The
// steps it waits on are function objects in one record, so the pipeline runs with the real steps
// or with stand-ins.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "install/game_installer.h"
#include "install/offline.h"
#include "launch/game/game_process.h"
#include "launch/files/install_marker.h"
#include "launch/road/launch_job.h"
#include "launch/command_line/library_resolver.h"
#include "launch/command_line/local_launch_config.h"
#include "loaders/version.h"
#include "platform/process.h"
#include "json/reader.h"

namespace corvane::launch {

template <class T> using StepResult = std::expected<T, std::string>;

struct PipelineSteps {
  // Awaited steps: each gets a stop token that is requested when the launch is cancelled.
  std::function<StepResult<LocalLaunchConfig>(std::optional<std::uint32_t> instance_id,
                                              const std::string &instance_name, std::stop_token)>
      build_local_launch_config;
  std::function<StepResult<std::filesystem::path>(std::uint8_t major, std::stop_token)>
      resolve_java_cli_path;
  std::function<StepResult<std::filesystem::path>(std::uint8_t major, const LocalLaunchConfig &,
                                                  std::stop_token)>
      cold_preflight_parallel_downloads;
  // The library half of the cold preflight alone: the overlapped cold road of a loader without an
  // installer runs Java, these libraries, the metadata and the game files at once.
  std::function<StepResult<void>(const LocalLaunchConfig &, std::stop_token)>
      predownload_version_libraries;
  std::function<StepResult<void>(const LocalLaunchConfig &, const std::filesystem::path &java,
                                 std::stop_token)>
      ensure_forge_install;
  std::function<StepResult<install::PlayerProfile>(const std::string &username, std::stop_token)>
      authenticate_offline_player;
  std::function<StepResult<std::shared_ptr<const loaders::VersionQueryPart>>(
      const loaders::VersionRequest &, std::stop_token)>
      get_complete_metadata;
  std::function<StepResult<void>(const loaders::VersionRequest &, const loaders::Version &,
                                 install::InstallScope, std::stop_token)>
      install_game_files;
  // The cold road's asset objects alone, fetched beside the libraries ahead once the metadata is
  // there; the install then covers all but them. Unset: the install fetches them.
  std::function<StepResult<void>(const loaders::VersionRequest &, const loaders::Version &,
                                 std::stop_token)>
      install_asset_objects;
  std::function<StepResult<JavaChild>(const std::vector<std::string> &arguments,
                                      const std::filesystem::path &java,
                                      const std::filesystem::path &working_dir, std::stop_token)>
      start_java_process;

  // The install marker and the warm checks.
  std::function<bool(const LocalLaunchConfig &)> warm_launch_outputs_ready;
  std::function<StepResult<std::string>(const LocalLaunchConfig &)> install_cache_marker_text;
  std::function<std::filesystem::path(const LocalLaunchConfig &)> install_cache_marker_path;
  std::function<StepResult<void>(const LocalLaunchConfig &)> write_install_cache_marker;
  std::function<bool(const LocalLaunchConfig &, const loaders::Version &, AssetObjectCheck *early,
                     AssetObjects objects)>
      warm_install_scan;
  // On a holding marker: the asset objects of the index the instance's document names, checked
  // beside the steps before the quick scan, which takes the answer. Unset or none: the scan
  // checks them itself.
  std::function<std::unique_ptr<AssetObjectCheck>(const LocalLaunchConfig &)>
      start_asset_object_check;
  // Once the road is known not to be the marker's: the network client's set-up (TLS library,
  // transfer thread), run beside the next steps so the first request does not wait for it.
  // Unset: nothing is set up ahead. The marker road makes no request and loads nothing of it.
  std::function<void()> prepare_network;

  // The trace and the progress reports.
  std::function<void(std::string_view step)> mark_launch_timing;
  std::function<void(std::string_view stage, std::uint8_t progress, std::string message,
                     bool can_cancel)>
      report_launch_progress;

  // The command line, the natives and the Java program.
  std::function<void(std::vector<std::string> &arguments, const LocalLaunchConfig &,
                     const std::filesystem::path &runtime_dir, std::string_view secret)>
      finalize_launch_arguments;
  std::function<StepResult<void>(const LocalLaunchConfig &, const loaders::Version &)>
      ensure_natives_ready;
  std::function<std::filesystem::path(const std::filesystem::path &)> prefer_javaw_executable;
  std::function<std::filesystem::path(const LocalLaunchConfig &)> instance_runtime_dir;
  LibraryFileResolver resolve_library_file;

  // After the game process exists: the hand-over (its stop handle into the active-launch slot),
  // the slot's release, then the wait for the game's end with what the hand-over gave.
  std::function<std::any(const LaunchPipelineInputs &)> hand_over_game;
  std::function<void(std::uint32_t instance_id)> clear_active_launch;
  std::function<StepResult<void>(JavaChild, std::any hand_over, const LaunchPipelineInputs &)>
      wait_attached_game;
};

// Java 21 from 1.20.5 (pre-releases and candidates included), 17 from 1.17, else 8; the version
// document's own major version wins when it gives one.
std::uint8_t required_java_major(std::string_view minecraft_version,
                                 std::optional<std::uint8_t> document_major = std::nullopt);

// The request for the complete version data of the instance.
loaders::VersionRequest version_request_of(const LocalLaunchConfig &config);

// Runs one launch to its end; success only after the game has ended.
// The job's inputs: the launch's identity, account and log file, and its cancellation signal (the
// timer and the progress sink are reached through the steps).
StepResult<void> run_launch_pipeline(const LaunchPipelineInputs &inputs,
                                     const PipelineSteps &steps);

} // namespace corvane::launch
