// The resolved launch target of one instance: its game folder, its version document and what that
// document says about the loader and the game version.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "loaders/version.h"
#include "json/reader.h"

namespace corvane::launch {

struct LocalLaunchConfig {
  std::string version_name; // the document's name without ".json"; also the install-marker key
  std::filesystem::path version_json_path; // game_dir / (version_name + ".json")
  std::filesystem::path game_dir;          // the launch root, or its alias
  std::string loader_version;              // empty for vanilla
  std::string minecraft_version;
  loaders::LoaderKind loader = loaders::LoaderKind::Vanilla;
  bool operator==(const LocalLaunchConfig &) const = default;
};

} // namespace corvane::launch
