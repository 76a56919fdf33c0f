// The overlapped cold road: the work of a first launch of a loader without an installer, all of it
// started at once and taken, result by result, in the order of the one-after-another road.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "launch/road/launch_pipeline.h"

namespace corvane::launch {

// The cold road of a loader without an installer: Java, the libraries ahead, the complete metadata
// and then the game files wait on nothing of one another, so they all start at once. The road takes
// each result where the one-after-another road waited for it, so its timing lines keep
// their names and order. Leaving early (a failure taken first) stops and joins what still runs.
// The quick scan that decides the marker follows the install at once: nothing the pipeline does
// before it takes the result touches the game files, and Java may still be on its way.
class OverlappedColdRoad {
public:
  using Answer = std::shared_ptr<const loaders::VersionQueryPart>;

  OverlappedColdRoad(const LaunchPipelineInputs &in, const LaunchServices &s, std::uint8_t major,
                     const LocalLaunchConfig &config);
  OverlappedColdRoad(const OverlappedColdRoad &) = delete;
  OverlappedColdRoad &operator=(const OverlappedColdRoad &) = delete;
  ~OverlappedColdRoad();

  // The Java executable once the libraries are there too; as with the two side by side, the
  // first of them to fail stops the other and is the result.
  StepResult<std::filesystem::path> take_preflight();
  const StepResult<Answer> &take_metadata() { return metadata_seen_.get(); }
  StepResult<void> take_install() { return install_seen_.get(); }
  // After take_install: whether the quick scan found the install whole.
  bool install_whole() const { return whole_; }

private:
  // Whenever the version names its asset objects.
  static bool fetches_objects_ahead(const loaders::Version &version) {
    return version.assets.has_value();
  }

  void note_failure(const std::string &error) {
    std::lock_guard guard(failure_lock_);
    if (!first_failure_) first_failure_ = error;
    stop_.request_stop();
  }

  // The asset objects fetched ahead: whether they were, into a folder that held nothing yet,
  // and how that ended.
  struct EarlyAssets {
    bool ran = false;
    bool into_empty_folder = false;
    StepResult<void> result;
  };

  std::filesystem::path objects_folder() const { return record_.game_dir / "assets" / "objects"; }

  loaders::VersionRequest record_;
  std::stop_source stop_;
  std::mutex failure_lock_;
  std::optional<std::string> first_failure_;
  bool whole_ = false; // set before the install's result, read after it
  std::promise<StepResult<void>> libraries_;
  std::promise<StepResult<std::filesystem::path>> java_;
  std::promise<StepResult<Answer>> metadata_;
  std::promise<StepResult<void>> install_;
  std::promise<EarlyAssets> assets_;
  std::future<EarlyAssets> assets_seen_;
  std::future<StepResult<void>> libraries_seen_;
  std::future<StepResult<std::filesystem::path>> java_seen_;
  std::shared_future<StepResult<Answer>> metadata_seen_;
  std::future<StepResult<void>> install_seen_;
  // Last: they are joined before anything above goes.
  std::jthread java_thread_, metadata_thread_, files_thread_;
};

} // namespace corvane::launch
