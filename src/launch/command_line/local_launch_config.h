// The resolved launch target of one instance: its game folder, its version document and what that
// document says about the loader and the game version.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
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
  // The document at version_json_path as this resolution read it, for the launch's later steps
  // (none: they read the file). What it was read from, not part of the target's identity.
  std::shared_ptr<const json::Value> document;
  bool operator==(const LocalLaunchConfig &o) const {
    return version_name == o.version_name && version_json_path == o.version_json_path &&
           game_dir == o.game_dir && loader_version == o.loader_version &&
           minecraft_version == o.minecraft_version && loader == o.loader;
  }
};

// What a version document says of its loader: the launcher's own fields, a NeoForge or Forge
// argument list, a Fabric or Quilt loader library, or a vanilla id.
struct DetectedLoader {
  loaders::LoaderKind loader = loaders::LoaderKind::Vanilla;
  std::string loader_version;
  std::string minecraft_version;
  bool operator==(const DetectedLoader &) const = default;
};
std::expected<DetectedLoader, std::string> detect_version_loader(const json::Value &document);

// Finds the instance's game folder and version document, decides its loader and game version,
// and builds the launch-root alias or materialises a Prism instance where needed.
std::expected<LocalLaunchConfig, std::string>
build_local_launch_config(std::optional<std::uint32_t> instance_id,
                          const std::string &instance_name);

// The same for the launcher folder `launcher_dir` (nullopt: it cannot be determined).
std::expected<LocalLaunchConfig, std::string>
build_local_launch_config_in(const std::optional<std::filesystem::path> &launcher_dir,
                             std::optional<std::uint32_t> instance_id,
                             const std::string &instance_name);

} // namespace corvane::launch
