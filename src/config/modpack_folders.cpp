// The modpack-folder listing: reads each folder's identity file, or writes it once the folder
// can be matched to a modpack.
#include "config/modpack_folders.h"

#include <algorithm>
#include <chrono>

#include "config/instance_dirs.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/text.h"

namespace corvane::json {

// Walks the folders under a modpacks folder one at a time and gives each an id, a name and an
// icon. A readable identity file settles the matter; without one, the folder has to hold a game
// instance and is then matched by its own name, and after that by the instances inside it. A match
// is written back as an identity file, so later listings read it instead of matching again. The
// listing object carries the cursor and a lookup index whose positions point into the caller's
// lists, so those lists must outlive it and stay unchanged meanwhile.
template <> struct Record<config::ModpackFolderMetadata> {
  using T = config::ModpackFolderMetadata;
  static constexpr std::string_view name = "ModpackFolderMetadata";
  static auto fields() {
    // Only the id and the name must be present; a file that lacks the other three still reads.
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
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

const ModpackFolderListing::Index &index_of(ModpackFolderListing &listing) {
  if (!listing.index) {
    auto &index = listing.index.emplace();
    for (std::size_t i = 0; i < listing.modpacks.size(); ++i) {
      const auto &m = listing.modpacks[i];
      // emplace keeps the entry already there, so on equal keys the earlier modpack wins, and an
      // earlier modpack's id even beats a later one's name.
      if (!util::is_blank(m.name))
        index.modpack_by_folder_name.emplace(sanitize_folder_name(m.name), i);
      if (!util::is_blank(m.id))
        index.modpack_by_folder_name.emplace(sanitize_folder_name(m.id), i);
      index.modpack_by_id.emplace(m.id, i);
    }
    for (std::size_t i = 0; i < listing.instances.size(); ++i) {
      const auto &instance = listing.instances[i];
      // Filtered before the insert: an instance without a modpack id would otherwise take the name
      // and hide a later one that has an id.
      if (!util::is_blank(instance.modpack_id))
        index.instance_by_name.emplace(instance.instance_name, i);
    }
  }
  return *listing.index;
}

// The modpack a folder without a valid identity file belongs to, if any.
std::optional<Modpack> match_modpack(std::string_view folder, const fs::path &path,
                                     ModpackFolderListing &listing) {
  const auto &index = index_of(listing);
  if (auto m = index.modpack_by_folder_name.find(std::string(folder));
      m != index.modpack_by_folder_name.end())
    return listing.modpacks[m->second];
  // The first instance in list order that has a folder here decides.
  std::optional<std::size_t> first;
  // The lowest position wins, whatever order the disk gives: folders found at positions 3 and then
  // 0 end with 0.
  for (const auto &p : list_instance_folders(path)) {
    auto found = index.instance_by_name.find(entry_name_text(p));
    if (found != index.instance_by_name.end() && (!first || found->second < *first))
      first = found->second;
  }
  if (!first) return std::nullopt;
  const auto &instance = listing.instances[*first];
  if (auto m = index.modpack_by_id.find(instance.modpack_id); m != index.modpack_by_id.end())
    return listing.modpacks[m->second];
  // The instance names a modpack that the list doesn't have, so a record is made from the
  // instance, with no icon.
  Modpack made;
  made.id = instance.modpack_id;
  made.name = util::is_blank(instance.name) ? std::string(folder) : instance.name;
  return made;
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
  // The error is dropped on purpose, as is the result of the write below.
  fs::create_directories(dir, ec);
  // A folder that cannot take the file is still listed; the next listing tries again.
  util::sweep_stale_temporary_files(dir);
  // An identity file lost in a crash is written again on the next listing: no flush to disk.
  util::AtomicWriteOptions options;
  options.sync = false;
  (void)util::write_file_atomic(modpack_metadata_file_path(dir),
                                modpack_metadata_to_pretty_json(metadata), options);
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
  // Binds references to both lists, so temporaries must not be passed by a caller that keeps the
  // listing.
  ModpackFolderListing listing{{}, 0, modpacks, instances, std::nullopt};
  if (auto entries = platform::list_directory(modpacks_dir)) listing.entries = std::move(*entries);
  return listing;
}

std::optional<ModpackFolder> next_modpack_folder(ModpackFolderListing &listing) {
  while (listing.next < listing.entries.size()) {
    // The cursor moves on before any check, so each `continue` below goes to the next entry.
    const auto &entry = listing.entries[listing.next++];
    if (!entry.is_dir || entry.name.empty()) continue;
    std::string folder = platform::decode_utf8_lossy(entry.name);
    if (util::is_blank(folder) || util::equals_ignore_ascii_case(folder, "logs")) continue;

    auto text = util::read_file(modpack_metadata_file_path(entry.path));
    // A missing, unreadable, non-UTF-8 or unparsable file falls through to matching, and a match
    // then replaces it.
    if (text && platform::is_valid_utf8(*text)) {
      if (auto metadata = read_modpack_metadata(*text)) {
        // A blank id in a folder "Foo" becomes "local:Foo". This return comes before the instance
        // check, so a folder with a valid file is listed even when it holds no instance.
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
    // Nothing is written for an unmatched folder, so a later listing can still match it.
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
