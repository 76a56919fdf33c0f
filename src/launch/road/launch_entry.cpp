// The launch as the command line runs it: the launch job driving the pipeline with its real steps.
#include "launch/road/launch_entry.h"

#include "config/launcher_dirs.h"
#include "install/game_installer.h"
#include "install/java_runtime.h"
#include "install/offline.h"
#include "launch/game/active_launch.h"
#include "launch/game/attached_wait.h"
#include "launch/files/cold_preflight.h"
#include "launch/files/forge_install.h"
#include "launch/game/game_process.h"
#include "launch/files/install_marker.h"
#include "launch/command_line/launch_arguments.h"
#include "launch/road/launch_pipeline.h"
#include "launch/road/launch_progress.h"
#include "launch/command_line/launch_root_alias.h"
#include "launch/command_line/library_roots.h"
#include "launch/road/loader_metadata.h"
#include "launch/command_line/local_launch_config.h"
#include "launch/files/natives_ready.h"
#include "net/http_client.h"

namespace corvane::launch {

namespace {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> resolve_java(std::uint8_t major, std::stop_token stop) {
  const auto &dirs = config::get_launcher_dirs();
  if (!dirs) return std::unexpected(dirs.error());
  return install::resolve_java_cli_path(major, *dirs, stop);
}

PipelineSteps real_steps(const LaunchPipelineInputs &job) {
  PipelineSteps s;
  s.build_local_launch_config = [](std::optional<std::uint32_t> id, const std::string &name,
                                   std::stop_token) { return build_local_launch_config(id, name); };
  s.resolve_java_cli_path = resolve_java;
  s.cold_preflight_parallel_downloads = [](std::uint8_t major, const LocalLaunchConfig &config,
                                           std::stop_token stop) {
    return cold_preflight_parallel_downloads(
        major, config,
        [](std::uint8_t m, const config::LauncherDirs &dirs, std::stop_token st) {
          return install::resolve_java_cli_path(m, dirs, st);
        },
        stop);
  };
  s.predownload_version_libraries = [](const LocalLaunchConfig &config, std::stop_token stop) {
    return predownload_version_libraries(config, stop);
  };
  s.ensure_forge_install = [](const LocalLaunchConfig &config, const fs::path &java,
                              std::stop_token stop) {
    return ensure_forge_install(config, java, stop);
  };
  s.authenticate_offline_player = [](const std::string &username, std::stop_token) {
    return install::authenticate_offline_player(username);
  };
  s.get_complete_metadata = [](const loaders::VersionRequest &request, std::stop_token stop) {
    return get_complete_metadata(request, stop);
  };
  s.install_game_files = [](const loaders::VersionRequest &request, const loaders::Version &version,
                            install::InstallScope scope, std::stop_token stop) {
    install::DownloadContext context;
    context.stop = stop;
    return install::install_game_files(request, version, context, scope);
  };
  s.install_asset_objects = [](const loaders::VersionRequest &request,
                               const loaders::Version &version, std::stop_token stop) {
    install::DownloadContext context;
    context.stop = stop;
    return install::install_asset_objects(request, version, context);
  };
  s.start_java_process = [](const std::vector<std::string> &arguments, const fs::path &java,
                            const fs::path &working_dir, std::stop_token) {
    return start_java_process(arguments, install::JavaRuntime{java}, working_dir);
  };

  s.prepare_network = [] { net::prepare_library_http_client(); };
  s.warm_launch_outputs_ready = [](const LocalLaunchConfig &c) {
    return warm_launch_outputs_ready(c);
  };
  s.install_cache_marker_text = [](const LocalLaunchConfig &c) {
    return install_cache_marker_text(c);
  };
  s.install_cache_marker_path = [](const LocalLaunchConfig &c) {
    return install_cache_marker_path(c);
  };
  s.write_install_cache_marker = [](const LocalLaunchConfig &c) {
    return write_install_cache_marker(c);
  };
  s.warm_install_scan = [](const LocalLaunchConfig &c, const loaders::Version &v,
                           AssetObjectCheck *early, AssetObjects objects) {
    return warm_install_scan(c, v, early, objects);
  };
  s.start_asset_object_check = [](const LocalLaunchConfig &c) {
    return AssetObjectCheck::start_from_document(c);
  };

  s.mark_launch_timing = [timer = job.timer](std::string_view step) {
    if (timer) mark_launch_timing(*timer, step);
  };
  s.report_launch_progress =
      [sink = job.app_handle, id = job.instance_id, name = job.instance_name](
          std::string_view stage, std::uint8_t progress, std::string message, bool can_cancel) {
        report_launch_progress(sink.get(), id, name, stage, progress, message, can_cancel, false);
      };

  s.finalize_launch_arguments = [](std::vector<std::string> &arguments,
                                   const LocalLaunchConfig &config, const fs::path &runtime_dir,
                                   std::string_view secret) {
    finalize_launch_arguments(arguments, ArgumentDirs{config.game_dir, runtime_dir}, secret);
  };
  s.resolve_library_file = [](const fs::path &game_dir, std::string_view relative) {
    return resolve_library_file(game_dir, std::string(relative));
  };
  s.ensure_natives_ready = [resolver = s.resolve_library_file](const LocalLaunchConfig &config,
                                                               const loaders::Version &version) {
    return ensure_natives_ready(config.game_dir, version, resolver);
  };
  s.prefer_javaw_executable = [](const fs::path &java) {
    return install::prefer_javaw_executable(java);
  };
  s.instance_runtime_dir = [](const LocalLaunchConfig &config) {
    auto roots = launch_roots_dir();
    return instance_runtime_dir(config.game_dir,
                                roots ? std::optional<fs::path>(*roots) : std::nullopt);
  };

  // The game's stop cell goes into this launch's slot entry, so a cancel of the running game
  // reaches the wait; the wait gets the receiving side.
  s.hand_over_game = [number = job.launch_number](const LaunchPipelineInputs &in) -> std::any {
    auto channel = make_game_stop_channel();
    if (in.instance_id) store_game_stop_cell(*in.instance_id, number, channel.cell);
    return channel;
  };
  s.clear_active_launch = [number = job.launch_number](std::uint32_t id) {
    clear_active_launch(id, number);
  };
  s.wait_attached_game = [](JavaChild child, std::any hand_over, const LaunchPipelineInputs &in) {
    auto channel = std::any_cast<GameStopChannel>(std::move(hand_over));
    AttachedGameInputs inputs;
    inputs.instance_id = in.instance_id;
    inputs.instance_name = in.instance_name;
    inputs.log_file = in.log_file;
    inputs.stop_cell = std::move(channel.cell);
    inputs.stop = channel.receiver;
    // Only an official account's token is in the game's arguments.
    if (in.account_type == "official" && in.access_token) inputs.secret = *in.access_token;
    return wait_attached_game(std::move(child), std::move(inputs));
  };
  return s;
}

} // namespace

std::expected<void, std::string> run_launch(LaunchRequest request) {
  return run_launch_job(std::move(request), [](LaunchPipelineInputs &job, std::stop_token) {
    return run_launch_pipeline(job, real_steps(job));
  });
}

} // namespace corvane::launch
