// Instance import: appends the game folders found on disk that the catalogue lacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"

namespace corvane::config {

// Runs the own passes over the modpack folders, the PCL2 and Prism passes and the pass over loose
// folders and local modpacks. Never fails; folders and files that cannot be read are skipped.
void import_compat_instances(AppConfig &config);

struct ModpackVersionInfo {
  std::string version;
  std::string game_version;
};

// From versions.json in the installation's "data" folder; "v0.0.1" and "未提供" otherwise.
ModpackVersionInfo modpack_version_info(std::string_view modpack_id);

// None when the game folder looks complete, else why not.
std::optional<std::string> check_install_completeness(const std::filesystem::path &game_dir);

// A ".jar" file somewhere below `dir`. Links are not followed, so the walk ends on any tree.
bool dir_contains_jar(const std::filesystem::path &dir);

// The id for a new instance: one above the largest. When the largest is already the top of the
// range, the smallest id not in use, so that ids never wrap or repeat; nullopt when none is free.
std::optional<std::uint32_t> next_instance_id(const std::vector<Instance> &instances);

// A new instance record of the import with the common fields set.
Instance imported_instance(std::uint32_t id, std::string name, std::string version,
                           std::string game_version, std::string instance_name,
                           std::string modpack_id);

} // namespace corvane::config
