// The launch as the command line runs it: the launch job driving the pipeline with the real
// services.
#include "launch/road/launch_entry.h"

#include "config/launcher_dirs.h"
#include "install/game_installer.h"
#include "install/java_runtime.h"
#include "install/offline.h"
#include "launch/command_line/launch_arguments.h"
#include "launch/command_line/launch_root_alias.h"
#include "launch/command_line/library_roots.h"
#include "launch/command_line/local_launch_config.h"
#include "launch/files/cold_preflight.h"
#include "launch/files/forge_install.h"
#include "launch/files/install_marker.h"
#include "launch/files/natives_ready.h"
#include "launch/game/active_launch.h"
#include "launch/game/attached_wait.h"
#include "launch/game/game_process.h"
#include "launch/road/launch_pipeline.h"
#include "launch/road/launch_progress.h"
#include "launch/road/launch_services.h"
#include "launch/road/loader_metadata.h"
#include "net/http_client.h"

namespace corvane::launch {

namespace {

namespace fs = std::filesystem;

// Fails with the launcher folders' own error before any Java lookup starts. Otherwise the stop
// token goes down into the lookup, which is how the cold road can end it early when another of its
// steps fails.
std::expected<fs::path, std::string> resolve_java(std::uint8_t major, std::stop_token stop) {
  const auto &dirs = config::get_launcher_dirs();
  if (!dirs) return std::unexpected(dirs.error());
  return install::resolve_java_cli_path(major, *dirs, stop);
}

// The real services: each method hands its step to the launcher's own function for it.
class RealMetadata final : public Metadata {
public:
  // The stop token is left unnamed because the function behind this takes none, so a stop request
  // does not reach into the step. The launch:: prefix is needed here and in the methods below: an
  // unqualified name would find the member itself, not the free function of the same name.
  StepResult<LocalLaunchConfig> build_local_launch_config(std::optional<std::uint32_t> id,
                                                          const std::string &name,
                                                          std::stop_token) override {
    return launch::build_local_launch_config(id, name);
  }
  // The cold road calls this on its metadata thread and shares the answer with the files thread,
  // so the result is a shared pointer to const data that both may read at once.
  StepResult<std::shared_ptr<const loaders::VersionQueryPart>>
  get_complete_metadata(const loaders::VersionRequest &request, std::stop_token stop) override {
    return launch::get_complete_metadata(request, stop);
  }
  StepResult<install::PlayerProfile> authenticate_offline_player(const std::string &username,
                                                                 std::stop_token) override {
    return install::authenticate_offline_player(username);
  }
};

class RealJavaRuntimes final : public JavaRuntimes {
public:
  StepResult<fs::path> resolve_java_cli_path(std::uint8_t major, std::stop_token stop) override {
    return resolve_java(major, stop);
  }
  StepResult<fs::path> cold_preflight_parallel_downloads(std::uint8_t major,
                                                         const LocalLaunchConfig &config,
                                                         std::stop_token stop) override {
    // The preflight passes in the launcher folders itself, so the lambda goes straight to the
    // install function. Using resolve_java here would look the folders up a second time.
    return launch::cold_preflight_parallel_downloads(
        major, config,
        [](std::uint8_t m, const config::LauncherDirs &dirs, std::stop_token st) {
          return install::resolve_java_cli_path(m, dirs, st);
        },
        stop);
  }
  fs::path prefer_javaw_executable(const fs::path &java) override {
    return install::prefer_javaw_executable(java);
  }
};

// Holds no state of its own, and must stay that way or lock what it adds: the cold road calls one
// object from its metadata and files threads at the same time.
class RealGameFiles final : public GameFiles {
public:
  bool warm_launch_outputs_ready(const LocalLaunchConfig &c) override {
    return launch::warm_launch_outputs_ready(c);
  }
  StepResult<std::string> install_cache_marker_text(const LocalLaunchConfig &c) override {
    return launch::install_cache_marker_text(c);
  }
  fs::path install_cache_marker_path(const LocalLaunchConfig &c) override {
    return launch::install_cache_marker_path(c);
  }
  StepResult<void> write_install_cache_marker(const LocalLaunchConfig &c) override {
    return launch::write_install_cache_marker(c);
  }
  // A null early check is a normal call: the cold road passes nullptr with
  // AssetObjects::installed, since it has just installed the objects and started no check
  // beforehand.
  bool warm_install_scan(const LocalLaunchConfig &c, const loaders::Version &v,
                         AssetObjectCheck *early, AssetObjects objects) override {
    return launch::warm_install_scan(c, v, early, objects);
  }
  // Ownership goes to the caller, while warm_install_scan takes only a raw pointer, so the caller
  // must keep the check alive until that scan returns.
  std::unique_ptr<AssetObjectCheck> start_asset_object_check(const LocalLaunchConfig &c) override {
    return AssetObjectCheck::start_from_document(c);
  }

  // The scope decides whether the asset objects are part of this call. For a version that names
  // its assets, the cold road passes all_but_asset_objects and fetches them through
  // install_asset_objects; for one that names none, it passes everything.
  StepResult<void> install_game_files(const loaders::VersionRequest &request,
                                      const loaders::Version &version, install::InstallScope scope,
                                      std::stop_token stop) override {
    // Each call builds its own context, because this method and install_asset_objects can run side
    // by side with separate stop tokens. A shared context would mix the two.
    install::DownloadContext context;
    context.stop = stop;
    return install::install_game_files(request, version, context, scope);
  }
  StepResult<void> install_asset_objects(const loaders::VersionRequest &request,
                                         const loaders::Version &version,
                                         std::stop_token stop) override {
    install::DownloadContext context;
    context.stop = stop;
    return install::install_asset_objects(request, version, context);
  }
  StepResult<void> predownload_version_libraries(const LocalLaunchConfig &config,
                                                 std::stop_token stop) override {
    return launch::predownload_version_libraries(config, stop);
  }
  StepResult<void> ensure_forge_install(const LocalLaunchConfig &config, const fs::path &java,
                                        std::stop_token stop) override {
    return launch::ensure_forge_install(config, java, stop);
  }
  StepResult<void> ensure_natives_ready(const LocalLaunchConfig &config,
                                        const loaders::Version &version) override {
    return launch::ensure_natives_ready(config.game_dir, version, library_resolver(*this));
  }
  // The view is copied into an owning string, so the caller's text need not end in a null
  // character.
  fs::path resolve_library_file(const fs::path &game_dir, std::string_view relative) override {
    return launch::resolve_library_file(game_dir, std::string(relative));
  }
  void prepare_network() override { net::prepare_library_http_client(); }
};

// One object serves one launch. The number it carries tells this launch apart from another of the
// same instance when the slot entry is written or cleared.
class RealGameProcess final : public GameProcess {
public:
  explicit RealGameProcess(std::uint64_t launch_number) : number_(launch_number) {}

  fs::path instance_runtime_dir(const LocalLaunchConfig &config) override {
    // A failure to find the launch roots does not end the launch here: it becomes nullopt, its
    // error text is dropped, and the runtime folder is worked out from the game folder alone.
    auto roots = launch_roots_dir();
    return launch::instance_runtime_dir(config.game_dir,
                                        roots ? std::optional<fs::path>(*roots) : std::nullopt);
  }
  // The arguments are changed in place, so the caller's vector is the finished one to hand to
  // start_java_process.
  void finalize_launch_arguments(std::vector<std::string> &arguments,
                                 const LocalLaunchConfig &config, const fs::path &runtime_dir,
                                 std::string_view secret) override {
    launch::finalize_launch_arguments(arguments, ArgumentDirs{config.game_dir, runtime_dir},
                                      secret);
  }
  StepResult<JavaChild> start_java_process(const std::vector<std::string> &arguments,
                                           const fs::path &java, const fs::path &working_dir,
                                           std::stop_token) override {
    return launch::start_java_process(arguments, install::JavaRuntime{java}, working_dir);
  }

  // The game's stop cell goes into this launch's slot entry, so a cancel of the running game
  // reaches the wait; the wait gets the receiving side.
  std::any hand_over_game(const LaunchPipelineInputs &in) override {
    auto channel = make_game_stop_channel();
    // Without an instance id there is no slot to store the cell in, but the channel is still
    // returned, so wait_attached_game works the same way for both.
    if (in.instance_id) store_game_stop_cell(*in.instance_id, number_, channel.cell);
    return channel;
  }
  void clear_active_launch(std::uint32_t id) override { launch::clear_active_launch(id, number_); }
  StepResult<void> wait_attached_game(JavaChild child, std::any hand_over,
                                      const LaunchPipelineInputs &in) override {
    // The any must hold exactly what hand_over_game returned; another type or an empty any throws
    // std::bad_any_cast.
    auto channel = std::any_cast<GameStopChannel>(std::move(hand_over));
    AttachedGameInputs inputs;
    inputs.instance_id = in.instance_id;
    inputs.instance_name = in.instance_name;
    inputs.log_file = in.log_file;
    inputs.stop_cell = std::move(channel.cell);
    inputs.stop = channel.receiver;
    // Only an official account's token is in the game's arguments.
    if (in.account_type == "official" && in.access_token) inputs.secret = *in.access_token;
    return launch::wait_attached_game(std::move(child), std::move(inputs));
  }

private:
  std::uint64_t number_; // this launch's slot number
};

} // namespace

std::expected<void, std::string> run_launch(LaunchRequest request) {
  // The services live on the job's stack and the pipeline gets references to them, so no thread
  // may use them after run_launch_pipeline returns. The cold road keeps to this by joining its
  // threads in its destructor. The lambda's own stop token goes unused; the cold road takes its
  // cancel from the inputs.
  return run_launch_job(std::move(request), [](LaunchPipelineInputs &job, std::stop_token) {
    RealMetadata metadata;
    RealJavaRuntimes java;
    RealGameFiles files;
    RealGameProcess game(job.launch_number);
    return run_launch_pipeline(job,
                               {.metadata = metadata, .java = java, .files = files, .game = game});
  });
}

} // namespace corvane::launch
