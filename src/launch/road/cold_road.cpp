// The overlapped cold road: its three threads and how their results are taken.
#include "launch/road/cold_road.h"

#include "config/instance_dirs.h"
#include "platform/links.h"
#include "platform/platform.h"

namespace corvane::launch {

namespace {

// Removes what `dir` holds, never following a link; the folder itself stays.
void empty_folder(const std::filesystem::path &dir) {
  auto listing = platform::list_directory(dir);
  if (!listing) return;
  for (const auto &entry : *listing)
    (void)platform::remove_tree_no_follow(entry.path);
}

} // namespace

OverlappedColdRoad::OverlappedColdRoad(const LaunchPipelineInputs &in, const LaunchServices &s,
                                       std::uint8_t major, const LocalLaunchConfig &config)
    : record_(version_request_of(config)) {
  libraries_seen_ = libraries_.get_future();
  java_seen_ = java_.get_future();
  metadata_seen_ = metadata_.get_future().share();
  install_seen_ = install_.get_future();
  auto raced_here = [this, &in](auto &&step) {
    return race_launch_cancel(in.cancel, stop_.get_token(), std::forward<decltype(step)>(step));
  };
  java_thread_ = std::jthread([this, &s, major, raced_here] {
    auto java =
        raced_here([&](std::stop_token st) { return s.java.resolve_java_cli_path(major, st); });
    if (!java) note_failure(java.error());
    java_.set_value(std::move(java));
  });
  assets_seen_ = assets_.get_future();
  metadata_thread_ = std::jthread([this, &s, raced_here, metadata = metadata_seen_] {
    metadata_.set_value(raced_here(
        [&](std::stop_token st) { return s.metadata.get_complete_metadata(record_, st); }));
    // The asset objects, the bulk of a first install, start as soon as the metadata names
    // them. Their failure is the install's, taken where the install's result is: the libraries
    // ahead go on, and fail with their own text first.
    const auto &answer = metadata.get();
    const loaders::Version *version =
        answer ? std::get_if<loaders::Version>(answer->get()) : nullptr;
    EarlyAssets early;
    if (version && fetches_objects_ahead(*version) && !stop_.stop_requested()) {
      early.ran = true;
      early.into_empty_folder = !config::dir_has_entries(objects_folder());
      early.result = raced_here(
          [&](std::stop_token st) { return s.files.install_asset_objects(record_, *version, st); });
    }
    assets_.set_value(std::move(early));
  });
  files_thread_ = std::jthread([this, &s, &config, raced_here, metadata = metadata_seen_] {
    auto libraries = raced_here(
        [&](std::stop_token st) { return s.files.predownload_version_libraries(config, st); });
    const bool libraries_ok = libraries.has_value();
    if (!libraries_ok) {
      note_failure(libraries.error());
      // The objects fetched ahead go with the launch that failed before its install, so the
      // next launch finds the folders as this one did and takes the same road.
      if (const EarlyAssets early = assets_seen_.get(); early.ran && early.into_empty_folder)
        empty_folder(objects_folder());
      libraries_.set_value(std::move(libraries));
      install_.set_value(std::unexpected(std::string(launch_cancelled_text)));
      return;
    }
    libraries_.set_value(std::move(libraries));
    const auto &answer = metadata.get();
    const loaders::Version *version =
        answer ? std::get_if<loaders::Version>(answer->get()) : nullptr;
    // Without the libraries or the metadata the pipeline ends on that failure first and never
    // takes this result.
    if (!version || stop_.stop_requested()) {
      install_.set_value(std::unexpected(std::string(launch_cancelled_text)));
      return;
    }
    // The rest of the install writes none of the objects' files, so it runs beside them; their
    // failure comes first, as the whole install's would.
    const bool objects_ahead = fetches_objects_ahead(*version);
    const auto scope = objects_ahead ? install::InstallScope::all_but_asset_objects
                                     : install::InstallScope::everything;
    auto installed = raced_here([&](std::stop_token st) {
      return s.files.install_game_files(record_, *version, scope, st);
    });
    if (objects_ahead) {
      const EarlyAssets early = assets_seen_.get();
      if (!early.ran)
        installed = std::unexpected(std::string(launch_cancelled_text));
      else if (!early.result)
        installed = early.result;
    }
    if (installed && !stop_.stop_requested())
      whole_ = s.files.warm_install_scan(config, *version, nullptr, AssetObjects::installed);
    install_.set_value(std::move(installed));
  });
}

OverlappedColdRoad::~OverlappedColdRoad() {
  stop_.request_stop();
  files_thread_.join();
  metadata_thread_.join();
  java_thread_.join();
}

StepResult<std::filesystem::path> OverlappedColdRoad::take_preflight() {
  auto libraries = libraries_seen_.get();
  auto java = java_seen_.get();
  {
    std::lock_guard guard(failure_lock_);
    if (first_failure_) return std::unexpected(*first_failure_);
  }
  return java;
}

} // namespace corvane::launch
