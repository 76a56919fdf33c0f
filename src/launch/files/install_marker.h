// The step clock of one launch, and the install cache marker that lets a second launch of an
// unchanged game folder skip its preparation.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launch/command_line/local_launch_config.h"
#include "loaders/version.h"

namespace corvane::launch {

// The instance's name, the start of the launch and the last mark, on a monotonic clock that tests
// may replace.
struct LaunchTimer {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit LaunchTimer(std::string instance_name, Clock clock = &std::chrono::steady_clock::now);

  std::string instance_name;
  Clock clock;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_mark;
};

// Reports the step's time and the launch's so far (a StepTimed event) and restarts the step clock.
void mark_launch_timing(LaunchTimer &timer, std::string_view step);

// The launch outputs a previous launch left: the client JAR, "libraries", a non-empty
// "assets/objects", and for Forge and NeoForge what the installer makes for the client
// (check_installer_outputs).
bool warm_launch_outputs_ready(const LocalLaunchConfig &config);

// game_dir/".launcher-cache"/"{version_name}.install-ok"
std::filesystem::path install_cache_marker_path(const LocalLaunchConfig &config);

// The seven lines that identify the version document and the loader the marker is for; the error
// "读取版本元数据状态失败: {e}" when the document's size and time cannot be read.
std::expected<std::string, std::string> install_cache_marker_text(const LocalLaunchConfig &config);

// True when the marker file can be read and equals the expected text byte for byte.
bool install_cache_marker_valid(const LocalLaunchConfig &config);

// Writes the marker whole (the folder made first).
std::expected<void, std::string> write_install_cache_marker(const LocalLaunchConfig &config);

// The asset objects that an index file names, checked by existence and size on the parallel
// helpers from start() on, while the launch goes on with its other steps; the quick scan takes
// the answer. The index text is checked against its SHA-1 beside the look-ups. Going without the
// answer begins no further look-up and waits for those under way; the index file is mapped until
// then (Windows keeps a mapped file from being replaced).
class AssetObjectCheck {
public:
  struct Found {
    bool objects_folder = false;             // the objects folder could be opened
    bool index_whole = false;                // the index file read and matched its SHA-1
    std::optional<std::string> missing_hash; // the first object, in the index's order, not there
  };

  // The objects of `entry`'s file in game_dir/assets/indexes, below game_dir/assets/objects;
  // none when the entry's id is no plain file name.
  static std::unique_ptr<AssetObjectCheck> start(const std::filesystem::path &game_dir,
                                                 loaders::AssetIndex entry);
  // The index that the instance's own document names, when it names one.
  static std::unique_ptr<AssetObjectCheck> start_from_document(const LocalLaunchConfig &config);
  ~AssetObjectCheck();

  // Whether this checks `entry` below `game_dir`.
  bool checks(const std::filesystem::path &game_dir, const loaders::AssetIndex &entry) const;
  // Waits for the answer, doing here what no helper has begun.
  Found finish();

  struct State;

private:
  explicit AssetObjectCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What the quick scan knows of the asset objects before it looks.
enum class AssetObjects {
  unknown,
  // This launch's install has just put every one in place: each present of its size, or
  // fetched and checked against its SHA-1 as it streamed. Not looked at again.
  installed,
};

// Whether everything the full install puts in place is there: every library with a path, the
// client JAR, the mods, the native archives and each native library they unpack into the natives
// folder, every asset object (each present and of its recorded size, when known), the asset index
// and the logging configuration (read whole and checked). Stats only otherwise, in parallel where
// the lists are long; prints the first thing missing. A version read without its asset objects
// has them checked from its index file: `early`'s answer when it checks that index.
bool warm_install_scan(const LocalLaunchConfig &config, const loaders::Version &version,
                       AssetObjectCheck *early = nullptr,
                       AssetObjects objects = AssetObjects::unknown);

} // namespace corvane::launch
