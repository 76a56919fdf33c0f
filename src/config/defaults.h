// Where the launcher keeps its data (the folder of the executable) and what a configuration holds
// when nothing else is known.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "config/app_config.h"

namespace corvane::config {

// The launcher folder: the running executable's folder, else the working folder.
std::expected<std::filesystem::path, std::string> resolve_launcher_dir();

// The four default paths below a launcher folder, with the bytes the system gives (on POSIX they
// need not be UTF-8).
LauncherPaths launcher_paths_in(const std::filesystem::path &launcher_dir);

// (declared in app_config.h) default_launcher_paths: launcher_paths_in(resolve_launcher_dir()),
// with "." when the folder cannot be determined; default_modpack_update_strategy: "balanced".

// The launcher folder joined with "config.json", or the error of resolve_launcher_dir.
std::expected<std::filesystem::path, std::string> config_file_path();

JavaConfig default_java_config();
LauncherSettings default_launcher_settings();
AppConfig default_app_config();

// Puts the current default paths in place of `paths`, so stored folders never take effect.
void replace_with_default_paths(LauncherPaths &paths);

// The paths as UTF-8 text for showing and storing (bytes that are not UTF-8 become U+FFFD).
LauncherPaths display_launcher_paths(const LauncherPaths &paths);

} // namespace corvane::config
