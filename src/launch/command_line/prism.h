// Prism instances made launchable: the components of "mmc-pack.json" give the loader and game
// version, a launcher-written version document is placed in the game folder, and the vanilla
// client JAR and the asset indexes are brought within reach.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "launch/command_line/local_launch_config.h"

namespace corvane::launch {

// The instance's game folder (config::prism_game_folder), with a line that says which one is
// used whenever ".minecraft" is there.
std::filesystem::path prism_game_dir(const std::filesystem::path &instance_dir);

// `prism_root_setting` is the configuration's prism_root_dir setting, known to give a Prism root
// and an instances folder.
std::expected<LocalLaunchConfig, std::string>
materialize_prism_instance(std::string_view prism_root_setting, const config::Instance &instance);

} // namespace corvane::launch
