// The Java command line of a launch: the launch variables, the assembly from the version's
// argument templates, the optional preview file, and the fix-ups and Java settings applied right
// before the game starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "install/arguments.h"
#include "launch/command_line/library_resolver.h"
#include "loaders/version.h"

namespace corvane::launch {

// What the variables are made of; the pipeline gathers it from the resolved instance, the player
// and the complete version.
struct LaunchVariableInputs {
  std::string player_name;
  std::string uuid;
  std::optional<std::string> access_token;
  std::string account_type;
  std::string version_name;
  std::string game_version;
  std::filesystem::path game_dir;
  std::filesystem::path runtime_dir; // instance_runtime_dir
  std::string class_path;
};

// The folder the game gets as its game directory: the alias's "runtime" link when the game
// folder is an alias under the launch-roots folder and that link exists, else the game folder.
std::filesystem::path instance_runtime_dir(const std::filesystem::path &game_dir,
                                           const std::optional<std::filesystem::path> &roots);

// Every library path resolved through the library roots, then the client JAR
// ("<version_name>.jar", the name a loader's ignore list gives it) last when it exists or the
// install will fetch it; joined with the system's separator, duplicates kept.
std::string build_class_path(const loaders::Version &version, const std::filesystem::path &game_dir,
                             std::string_view version_name,
                             const LibraryFileResolver &resolve_library_file);

install::LaunchVariables build_launch_variables(const LaunchVariableInputs &in,
                                                const loaders::Version &version);

// Where the version's logging configuration lies: <game_dir>/assets/log_configs/<id>; none when
// the version has none or its id is not a plain file name.
std::optional<std::filesystem::path> logging_config_path(const loaders::Version &version,
                                                         const std::filesystem::path &game_dir);

// The logging configuration's JVM argument with "${path}" replaced by the file below
// `assets_root`; none when the version has no configuration or its id is not a plain file name.
std::optional<std::string> logging_argument(const loaders::Version &version,
                                            std::string_view assets_root);

// JVM arguments (the logging argument last among them), the main class, then the game arguments.
std::vector<std::string> build_launch_arguments(const loaders::Version &version,
                                                const install::LaunchVariables &variables);

// The preview file's content. `secret` (the access token), when not empty, never appears in it.
std::string launch_preview_text(const std::vector<std::string> &arguments,
                                const loaders::Version &version, std::string_view secret = {});

// Writes the preview beside the version document and prints its summary, only when
// LAUNCHER_WRITE_PREVIEW is set; a write failure is printed and otherwise ignored.
void write_launch_preview(const std::vector<std::string> &arguments,
                          const loaders::Version &version,
                          const std::filesystem::path &version_json_path,
                          std::string_view secret = {});

// Sets `option` to `value`: the first occurrence keeps its place with the new value, later
// occurrences go with their values; appended when absent.
void upsert_argument(std::vector<std::string> &arguments, std::string_view option,
                     std::string_view value);

// Splits the configured JVM options like a command line (quotes, backslash inside quotes).
std::vector<std::string> split_java_args(std::string_view text);

struct ArgumentDirs {
  std::filesystem::path game_dir;
  std::filesystem::path runtime_dir;
};

// The folder fix-ups, the duplicate player options, and the memory and extra JVM options of
// `java`, in place.
void finalize_launch_arguments(std::vector<std::string> &arguments, const ArgumentDirs &dirs,
                               const config::JavaConfig &java, std::string_view secret = {});

// Same with the Java settings of the configuration as it is now (the defaults when it cannot
// be loaded).
void finalize_launch_arguments(std::vector<std::string> &arguments, const ArgumentDirs &dirs,
                               std::string_view secret = {});

} // namespace corvane::launch
