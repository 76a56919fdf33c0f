// What a launch asks of the world, as four small interfaces: the instance's metadata, the Java
// runtimes, the game's files and the game process. The command line runs the pipeline with the
// real ones (launch_entry.cpp), its tests with stand-ins.
#pragma once

#include <any>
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
#include "launch/command_line/library_resolver.h"
#include "launch/command_line/local_launch_config.h"
#include "launch/files/install_marker.h"
#include "launch/game/game_process.h"
#include "launch/road/launch_job.h"
#include "loaders/version.h"

namespace corvane::launch {

template <class T> using StepResult = std::expected<T, std::string>;

// An awaited step gets a stop token that is requested when the launch is cancelled. The
// overlapped cold road calls the services from several threads at once: an implementation
// guards whatever state it keeps.

// The instance's launch configuration, its complete version and the player.
class Metadata {
public:
  virtual ~Metadata() = default;
  virtual StepResult<LocalLaunchConfig>
  build_local_launch_config(std::optional<std::uint32_t> instance_id,
                            const std::string &instance_name, std::stop_token) = 0;
  virtual StepResult<std::shared_ptr<const loaders::VersionQueryPart>>
  get_complete_metadata(const loaders::VersionRequest &, std::stop_token) = 0;
  // The offline player's identity, derived from the name alone.
  virtual StepResult<install::PlayerProfile>
  authenticate_offline_player(const std::string &username, std::stop_token) = 0;
};

class JavaRuntimes {
public:
  virtual ~JavaRuntimes() = default;
  virtual StepResult<std::filesystem::path> resolve_java_cli_path(std::uint8_t major,
                                                                  std::stop_token) = 0;
  // Java beside the libraries ahead, both at once: the cold road of a loader with an installer.
  virtual StepResult<std::filesystem::path>
  cold_preflight_parallel_downloads(std::uint8_t major, const LocalLaunchConfig &,
                                    std::stop_token) = 0;
  // The program without a console window beside `java`, where the system has one.
  virtual std::filesystem::path prefer_javaw_executable(const std::filesystem::path &java) = 0;
};

// The game folder: the warm state, the install marker, the installs, the loader's installer and
// the natives.
class GameFiles {
public:
  virtual ~GameFiles() = default;

  // The install marker and the warm checks.
  virtual bool warm_launch_outputs_ready(const LocalLaunchConfig &) = 0;
  virtual StepResult<std::string> install_cache_marker_text(const LocalLaunchConfig &) = 0;
  virtual std::filesystem::path install_cache_marker_path(const LocalLaunchConfig &) = 0;
  virtual StepResult<void> write_install_cache_marker(const LocalLaunchConfig &) = 0;
  virtual bool warm_install_scan(const LocalLaunchConfig &, const loaders::Version &,
                                 AssetObjectCheck *early, AssetObjects objects) = 0;
  // On a holding marker: the asset objects of the index the instance's document names, checked
  // beside the steps before the quick scan, which takes the answer. None: the scan checks them
  // itself.
  virtual std::unique_ptr<AssetObjectCheck> start_asset_object_check(const LocalLaunchConfig &) = 0;

  // The installs.
  virtual StepResult<void> install_game_files(const loaders::VersionRequest &,
                                              const loaders::Version &, install::InstallScope,
                                              std::stop_token) = 0;
  // The cold road's asset objects alone, fetched beside the libraries ahead once the metadata is
  // there; the install then covers all but them.
  virtual StepResult<void> install_asset_objects(const loaders::VersionRequest &,
                                                 const loaders::Version &, std::stop_token) = 0;
  // The library half of the cold preflight alone: the overlapped cold road of a loader without
  // an installer runs Java, these libraries, the metadata and the game files at once.
  virtual StepResult<void> predownload_version_libraries(const LocalLaunchConfig &,
                                                         std::stop_token) = 0;
  virtual StepResult<void> ensure_forge_install(const LocalLaunchConfig &,
                                                const std::filesystem::path &java,
                                                std::stop_token) = 0;
  virtual StepResult<void> ensure_natives_ready(const LocalLaunchConfig &,
                                                const loaders::Version &) = 0;
  // Where a library's file is, from its relative path: the game folder's "libraries" or a shared
  // library root.
  virtual std::filesystem::path resolve_library_file(const std::filesystem::path &game_dir,
                                                     std::string_view relative_path) = 0;
  // Once the road is known not to be the marker's: the network client's set-up (TLS library,
  // transfer thread), run beside the next steps so the first request does not wait for it. The
  // marker road makes no request and loads nothing of it.
  virtual void prepare_network() = 0;
};

// The resolver of `files`, for the helpers that take a function object.
inline LibraryFileResolver library_resolver(GameFiles &files) {
  return [&files](const std::filesystem::path &game_dir, std::string_view relative_path) {
    return files.resolve_library_file(game_dir, relative_path);
  };
}

// From the command line to the game's end.
class GameProcess {
public:
  virtual ~GameProcess() = default;
  virtual std::filesystem::path instance_runtime_dir(const LocalLaunchConfig &) = 0;
  virtual void finalize_launch_arguments(std::vector<std::string> &arguments,
                                         const LocalLaunchConfig &,
                                         const std::filesystem::path &runtime_dir,
                                         std::string_view secret) = 0;
  virtual StepResult<JavaChild> start_java_process(const std::vector<std::string> &arguments,
                                                   const std::filesystem::path &java,
                                                   const std::filesystem::path &working_dir,
                                                   std::stop_token) = 0;
  // After the game process exists: the hand-over (its stop handle into the active-launch slot),
  // the slot's release, then the wait for the game's end with what the hand-over gave.
  virtual std::any hand_over_game(const LaunchPipelineInputs &) = 0;
  virtual void clear_active_launch(std::uint32_t instance_id) = 0;
  virtual StepResult<void> wait_attached_game(JavaChild, std::any hand_over,
                                              const LaunchPipelineInputs &) = 0;
};

// What one launch runs with.
struct LaunchServices {
  Metadata &metadata;
  JavaRuntimes &java;
  GameFiles &files;
  GameProcess &game;
};

} // namespace corvane::launch
