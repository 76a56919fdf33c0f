// Modpack folders under the modpacks folder and their identity file, .corvane-modpack.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "platform/platform.h"

namespace corvane::config {

// The content of .corvane-modpack.json.
struct ModpackFolderMetadata {
  std::string id;
  std::string name;
  std::string icon;
  std::string folder_name;
  std::uint64_t updated_at = 0;
};

// One modpack folder as the listing yields it.
struct ModpackFolder {
  std::string id;
  std::string name;
  std::string icon;
  std::filesystem::path path;
};

std::filesystem::path modpack_metadata_file_path(const std::filesystem::path &dir);

// Strict reading (object or array form); nullopt for any invalid text.
std::optional<ModpackFolderMetadata> read_modpack_metadata(std::string_view text);
std::string modpack_metadata_to_pretty_json(const ModpackFolderMetadata &metadata);

// The listing state: the entries of the modpacks folder and what the configuration knows.
struct ModpackFolderListing {
  std::vector<platform::DirEntry> entries;
  std::size_t next = 0;
  const std::vector<Modpack> &modpacks;
  const std::vector<Instance> &instances;
};

// Opens the listing; a modpacks folder that cannot be listed has no modpack folders.
ModpackFolderListing open_modpack_folder_listing(const std::filesystem::path &modpacks_dir,
                                                 const std::vector<Modpack> &modpacks,
                                                 const std::vector<Instance> &instances);

// The next modpack folder, or nullopt at the end. Writes the identity file of a folder that lacks
// a valid one when the folder can be matched to a modpack.
std::optional<ModpackFolder> next_modpack_folder(ModpackFolderListing &listing);

// The whole listing, in the platform's order.
std::vector<ModpackFolder> list_modpack_folders(const std::filesystem::path &modpacks_dir,
                                                const std::vector<Modpack> &modpacks,
                                                const std::vector<Instance> &instances);

} // namespace corvane::config
