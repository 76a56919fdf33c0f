// The launcher's per-user folders: downloaded Java runtimes, the Java path cache files and the
// default Java folder. Computed once per process; nothing here creates a folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::config {

struct LauncherDirs {
  std::filesystem::path roaming_config_folder; // {roaming}/launcher/minecraft/config
  std::filesystem::path roaming_data_folder;   // {roaming}/launcher/minecraft/data
  std::filesystem::path local_cache_folder;    // {local}/launcher/minecraft/cache
};

inline constexpr std::string_view launcher_dirs_error = "Failed to create project directories";

// The folders below the given roaming and local application-data folders; the error text when
// either is unknown.
std::expected<LauncherDirs, std::string>
launcher_dirs(const std::optional<std::filesystem::path> &roaming,
              const std::optional<std::filesystem::path> &local);

// The process-wide folders, computed on the first call from the system's known folders. An
// unknown folder is an error for the launch that asks, not an end of the process.
const std::expected<LauncherDirs, std::string> &get_launcher_dirs();

} // namespace corvane::config
