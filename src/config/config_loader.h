// Loading the configuration: read or default, import, repair the selections, save back.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace corvane::config {

// How load_config writes back a configuration its repairs changed.
enum class ConfigSave {
  before_return,
  // On a thread of its own while the caller goes on (a launch, whose steps need only the copy in
  // memory and the file as written, which kept_config_file_as_written answers meanwhile). Its
  // last report lines come when the file is written; finish_config_save() waits for that.
  alongside,
};

// The one way to obtain the configuration. Reports its steps on standard error; only a launcher
// folder that cannot be found or a config.json that cannot be read as UTF-8 text fail it.
std::expected<AppConfig, std::string> load_config(ConfigSave save = ConfigSave::before_return);
// Waits for a save that load_config left running, if any.
void finish_config_save();

// A launch loads the configuration once and keeps that copy for its later steps (the Java search,
// the library roots, the JVM settings), which would otherwise each read, repair and save the file
// again. kept_or_load_config() returns the kept copy, or loads when none is kept.
void keep_loaded_config(AppConfig config);
std::expected<AppConfig, std::string> kept_or_load_config();
// config.json parsed as written (no repair, stored folders as they are), from load_config's own
// read of it: only while a copy is kept and `file` is the file it read, unchanged since (by size
// and modification time). None means: read the file.
std::optional<AppConfig> kept_config_file_as_written(const std::filesystem::path &file);
// Drops the kept copy (tests; a process that launches again with a changed file).
void forget_kept_config();

// Creates root_dir, modpacks_dir, user_data_dir and the folder of config_file.
std::expected<void, std::string> ensure_launcher_dirs(const LauncherPaths &paths);

// The PCL2 favourites of PCL.ini under the PCL2 root; empty when it cannot be read.
std::set<std::string> read_pcl_favourites(const AppConfig &config);

// Stable: favourites first, each group in its old order.
void sort_instances_favourites_first(std::vector<Instance> &instances,
                                     const std::set<std::string> &favourites);

} // namespace corvane::config
