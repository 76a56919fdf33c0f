// Modpack folders under the modpacks folder and their identity file, .corvane-modpack.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // Built on first need, so that matching a folder costs the same for any number of modpacks:
  // the first modpack by sanitized name or id, the first modpack by id, and the first instance
  // with a modpack id by instance name (positions in the lists above).
  struct Index {
    std::unordered_map<std::string, std::size_t> modpack_by_folder_name;
    std::unordered_map<std::string, std::size_t> modpack_by_id;
    std::unordered_map<std::string, std::size_t> instance_by_name;
  };
  std::optional<Index> index;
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
