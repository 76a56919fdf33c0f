// Instance folders: the folder-name rule, the roots of PCL2 and Prism, the game-folder tests and
// the rule that finds the game folder of an instance.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/app_config.h"
#include "config/modpack_folders.h"

namespace corvane::config {

// `"*/:<>?\|` become "_", then white space and then dots are trimmed at both ends; never empty.
std::string sanitize_folder_name(std::string_view name);
std::filesystem::path join_sanitized_name(const std::filesystem::path &base, std::string_view name);
std::filesystem::path join_two_sanitized_names(const std::filesystem::path &base,
                                               std::string_view first, std::string_view second);

std::filesystem::path pcl2_root_dir(const AppConfig &config);
std::filesystem::path pcl2_versions_dir(const AppConfig &config);
// From the `prism_root_dir` setting, else "PrismLauncher" under APPDATA when that is a folder.
std::optional<std::filesystem::path> prism_root_dir(std::string_view setting);
std::optional<std::filesystem::path> prism_instances_dir(std::string_view setting);

// A Prism (or MultiMC) instance's game folder: "minecraft", or ".minecraft" (the older layout)
// when only that one exists, or when both exist and ".minecraft" holds more of the player's data:
// worlds, mod JARs, packs or screenshots count above what one game start writes (options.txt,
// empty folders), and that above nothing. The catalogue and the launch both use this rule.
std::filesystem::path prism_game_folder(const std::filesystem::path &instance_dir);

// Any error while asking counts as false.
bool is_file(const std::filesystem::path &path);
bool is_folder(const std::filesystem::path &path);

bool looks_like_instance_root(const std::filesystem::path &dir);
bool dir_has_entries(const std::filesystem::path &dir);
std::vector<std::filesystem::path> list_instance_folders(const std::filesystem::path &dir);

// The modpack folders in the order the folder lookup tries them (by name, ASCII case folded),
// listed on first use: the listing gives the same folders every time within one unchanged
// configuration, so a pass over many instances lists the modpacks folder once.
class ModpackFolderLookup {
public:
  ModpackFolderLookup(std::filesystem::path modpacks_dir, const AppConfig &config)
      : modpacks_dir_(std::move(modpacks_dir)), config_(config) {}
  const std::filesystem::path &modpacks_dir() const { return modpacks_dir_; }
  const std::vector<ModpackFolder> &folders();
  // The first of folders() with this id, nullptr when none has it.
  const ModpackFolder *folder_with_id(const std::string &id);

private:
  std::filesystem::path modpacks_dir_;
  const AppConfig &config_;
  std::optional<std::vector<ModpackFolder>> folders_;
  std::unordered_map<std::string, std::size_t> by_id_;
};

// The game folder of an instance (not tested for existence). May write the identity files of
// modpack folders that lack one.
std::filesystem::path resolve_instance_dir(const std::filesystem::path &modpacks_dir,
                                           const AppConfig &config, const Instance &instance);
std::filesystem::path resolve_instance_dir(ModpackFolderLookup &lookup, const AppConfig &config,
                                           const Instance &instance);
bool instance_is_present(const AppConfig &config, const Instance &instance);
// With the lookup made for the configuration's modpacks folder.
bool instance_is_present(ModpackFolderLookup &lookup, const AppConfig &config,
                         const Instance &instance);

// A folder entry's name as text, invalid UTF-8 replaced by U+FFFD.
std::string entry_name_text(const std::filesystem::path &path);

} // namespace corvane::config
