// The modpack-folder listing: reads each folder's identity file, or writes it once the folder
// can be matched to a modpack.
#include "config/modpack_folders.h"

#include <algorithm>
#include <chrono>

#include "config/instance_dirs.h"
#include "util/files.h"
#include "util/text.h"

namespace corvane::json {

template <> struct Record<config::ModpackFolderMetadata> {
  using T = config::ModpackFolderMetadata;
  static constexpr std::string_view name = "ModpackFolderMetadata";
  static auto fields() {
    return std::make_tuple(required<config::StringIdValue>("id", &T::id),
                           required("name", &T::name), defaulted("icon", &T::icon),
                           defaulted("folder_name", &T::folder_name),
                           defaulted("updated_at", &T::updated_at));
  }
};

} // namespace corvane::json

namespace corvane::config {

namespace fs = std::filesystem;

namespace {

std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The modpack a folder without a valid identity file belongs to, if any.
std::optional<Modpack> match_modpack(std::string_view folder, const fs::path &path,
                                     const ModpackFolderListing &listing) {
  for (const auto &m : listing.modpacks) {
    if ((!util::is_blank(m.name) && sanitize_folder_name(m.name) == folder) ||
        (!util::is_blank(m.id) && sanitize_folder_name(m.id) == folder))
      return m;
  }
  std::vector<std::string> names;
  for (const auto &p : list_instance_folders(path))
    names.push_back(entry_name_text(p));
  for (const auto &instance : listing.instances) {
    if (util::is_blank(instance.modpack_id)) continue;
    if (std::find(names.begin(), names.end(), instance.instance_name) == names.end()) continue;
    for (const auto &m : listing.modpacks)
      if (m.id == instance.modpack_id) return m;
    Modpack made;
    made.id = instance.modpack_id;
    made.name = util::is_blank(instance.name) ? std::string(folder) : instance.name;
    return made;
  }
  return std::nullopt;
}

void write_metadata(const fs::path &dir, std::string_view folder, const Modpack &modpack) {
  ModpackFolderMetadata metadata;
  metadata.id = std::string(util::trim(modpack.id));
  metadata.name = std::string(util::trim(modpack.name));
  if (metadata.name.empty()) metadata.name = std::string(folder);
  metadata.icon = std::string(util::trim(modpack.icon));
  metadata.folder_name = std::string(folder);
  metadata.updated_at = now_seconds();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A folder that cannot take the file is still listed; the next listing tries again.
  (void)util::write_file_atomic(modpack_metadata_file_path(dir),
                                modpack_metadata_to_pretty_json(metadata));
}

} // namespace

fs::path modpack_metadata_file_path(const fs::path &dir) { return dir / ".corvane-modpack.json"; }

std::optional<ModpackFolderMetadata> read_modpack_metadata(std::string_view text) {
  auto metadata = json::from_json<ModpackFolderMetadata>(text);
  if (!metadata) return std::nullopt;
  return std::move(*metadata);
}

std::string modpack_metadata_to_pretty_json(const ModpackFolderMetadata &metadata) {
  return json::to_pretty_json(metadata);
}

ModpackFolderListing open_modpack_folder_listing(const fs::path &modpacks_dir,
                                                 const std::vector<Modpack> &modpacks,
                                                 const std::vector<Instance> &instances) {
  ModpackFolderListing listing{{}, 0, modpacks, instances};
  if (auto entries = platform::list_directory(modpacks_dir)) listing.entries = std::move(*entries);
  return listing;
}

std::optional<ModpackFolder> next_modpack_folder(ModpackFolderListing &listing) {
  while (listing.next < listing.entries.size()) {
    const auto &entry = listing.entries[listing.next++];
    if (!entry.is_dir || entry.name.empty()) continue;
    std::string folder = util::decode_utf8_lossy(entry.name);
    if (util::is_blank(folder) || util::equals_ignore_ascii_case(folder, "logs")) continue;

    auto text = util::read_file(modpack_metadata_file_path(entry.path));
    if (text && util::is_valid_utf8(*text)) {
      if (auto metadata = read_modpack_metadata(*text)) {
        return ModpackFolder{util::is_blank(metadata->id) ? "local:" + folder : metadata->id,
                             util::is_blank(metadata->name) ? folder : metadata->name,
                             metadata->icon, entry.path};
      }
    }
    if (!looks_like_instance_root(entry.path) && list_instance_folders(entry.path).empty())
      continue;
    if (auto modpack = match_modpack(folder, entry.path, listing)) {
      write_metadata(entry.path, folder, *modpack);
      return ModpackFolder{modpack->id, modpack->name, modpack->icon, entry.path};
    }
    return ModpackFolder{"local:" + folder, folder, "", entry.path};
  }
  return std::nullopt;
}

std::vector<ModpackFolder> list_modpack_folders(const fs::path &modpacks_dir,
                                                const std::vector<Modpack> &modpacks,
                                                const std::vector<Instance> &instances) {
  auto listing = open_modpack_folder_listing(modpacks_dir, modpacks, instances);
  std::vector<ModpackFolder> out;
  while (auto folder = next_modpack_folder(listing))
    out.push_back(std::move(*folder));
  return out;
}

} // namespace corvane::config
