// Where a library's file may already lie: the game folder's "libraries", then the shared library
// folders of PCL2 and Prism, computed once per process from the configuration.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "loaders/version.h"

namespace corvane::launch {

// PCL2's <base>/".minecraft"/"libraries" (base: the trimmed pcl2_root_dir setting, else the
// configuration's root_dir), then Prism's <base>/"libraries" (base: the trimmed prism_root_dir
// setting, else APPDATA/"PrismLauncher"), each only when it is an existing folder.
std::vector<std::filesystem::path> library_roots_of(const config::AppConfig &config);

// The process-wide list: computed on first use from load_config (empty when that fails) and kept
// for the rest of the process.
std::vector<std::filesystem::path> shared_library_roots();

// Puts a list into the process-wide cell, as if it had been computed (for callers, tests and
// benchmarks that already know the roots; a later call replaces it).
void store_shared_library_roots(std::vector<std::filesystem::path> roots);

// game_dir/"libraries"/path when that is a file, else the first shared root holding the file,
// else game_dir/"libraries"/path (where a download puts it). `relative_path` is a library's
// confined "/"-separated path.
std::filesystem::path resolve_library_file(const std::filesystem::path &game_dir,
                                           const std::string &relative_path);
std::filesystem::path resolve_library_file(const std::filesystem::path &game_dir,
                                           const std::string &relative_path,
                                           std::span<const std::filesystem::path> roots);

// True when the same search finds a file.
bool library_file_present(const std::filesystem::path &game_dir, const std::string &relative_path);
bool library_file_present(const std::filesystem::path &game_dir, const std::string &relative_path,
                          std::span<const std::filesystem::path> roots);

// A walk over libraries with a fixed game folder, one class-path text per library with a path.
struct ResolvedLibraryWalk {
  std::span<const loaders::Library> libraries;
  std::filesystem::path game_dir;
  std::size_t next = 0;
};
// The display text of resolve_library_file for the next library that has a path, or nothing at
// the end; libraries without a path are passed over.
std::optional<std::string> next_resolved_library_path(ResolvedLibraryWalk &walk);

} // namespace corvane::launch
