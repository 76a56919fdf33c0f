// The cold preflight of a launch: the version's libraries fetched ahead (reused from the shared
// library roots or a sibling instance when they lie there, else downloaded eight at a time) while
// the Java runtime is resolved beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/launcher_dirs.h"
#include "launch/files/file_downloader.h"
#include "launch/command_line/local_launch_config.h"
#include "json/json.h"

namespace corvane::launch {

// One file to make present.
struct LibraryPredownloadJob {
  std::optional<std::uint64_t> size; // absent when the entry has no usable size
  std::optional<std::string> sha1;   // absent when the entry has no 40-digit SHA-1
  std::string url;                   // as the entry gives it
  std::filesystem::path target;      // always below the instance's own library root
  std::string label;                 // the set label, one space and the artifact path
  // The artifact path, relative to the library root: where a shared root holds the same file.
  // Empty: no shared root is searched.
  std::string path = {};
};

inline constexpr std::size_t kLibraryPredownloadConcurrency = 8;

inline constexpr std::string_view kVersionLibrariesLabel = "版本库";

// The shared library folders (PCL2's and Prism's), in order. They are only ever read: a file there
// is used when it matches the entry, never written.
using SharedLibraryRoots = std::vector<std::filesystem::path>;

// The jobs for the library entries of `entries` (a version document's or an install profile's
// "libraries" array), in entry order: entries with a "downloads"."artifact" url and path whose
// rules let them apply on this machine (and whose classifier names no other architecture), whose
// file is neither present below `library_root` nor matching in the first shared root; the first
// entry for a path wins. A path that would leave the library root is passed over with a line
// saying so.
std::vector<LibraryPredownloadJob>
build_library_predownload_jobs(const json::Value &entries,
                               const std::filesystem::path &library_root,
                               std::string_view set_label, const SharedLibraryRoots &shared_roots);

// Runs the jobs with at most eight in flight, reporting each as it ends. With `skip_failures` a
// failed job is reported and passed over; without it the first failure (in end order) stops the
// others and is the result. The number of jobs that succeeded.
std::expected<std::size_t, std::string>
run_library_predownloads(const std::vector<LibraryPredownloadJob> &jobs, std::string_view set_label,
                         bool skip_failures, const SharedLibraryRoots &shared_roots,
                         std::stop_token stop = {}, const DownloaderSetup &setup = {});

// The Java executable of a major version (the launcher's Java resolution).
using JavaResolver = std::function<std::expected<std::filesystem::path, std::string>(
    std::uint8_t major, const config::LauncherDirs &dirs, std::stop_token stop)>;

// What the preflight reads of the instance.
struct PreflightInstance {
  std::filesystem::path version_json_path;
  std::filesystem::path game_dir;
};

// Resolves Java for `java_major` while the version document's libraries are fetched ahead; the
// first branch to fail ends both with its error. The Java executable.
std::expected<std::filesystem::path, std::string>
cold_preflight_parallel_downloads(std::uint8_t java_major, const PreflightInstance &instance,
                                  const SharedLibraryRoots &shared_roots,
                                  const JavaResolver &resolve_java, std::stop_token stop = {},
                                  const DownloaderSetup &setup = {});

// The same for a launch: `config`'s version document and game folder, the process-wide shared
// library roots and the launcher's download client.
std::expected<std::filesystem::path, std::string>
cold_preflight_parallel_downloads(std::uint8_t java_major, const LocalLaunchConfig &config,
                                  const JavaResolver &resolve_java, std::stop_token stop = {});

// The library half alone, for a launch whose Java is resolved elsewhere at the same time.
std::expected<void, std::string> predownload_version_libraries(const LocalLaunchConfig &config,
                                                               std::stop_token stop = {});

} // namespace corvane::launch
