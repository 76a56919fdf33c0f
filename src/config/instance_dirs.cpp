// Instance folders and the folder-name rule.
#include "config/instance_dirs.h"

#include <algorithm>

#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::config {

namespace fs = std::filesystem;

// Turns the names and ids of a configuration into folders on disk and judges what those folders
// hold. resolve_instance_dir picks the rule for an instance by its modpack id: the PCL2 versions
// folder, a Prism instance, a listed modpack folder, or a path built from names. Names pass
// through sanitize_folder_name before they are joined to a base. ModpackFolderLookup keeps the
// listing of modpack folders between calls, so a pass over many instances should share one. The
// folder tests answer false on errors instead of throwing.
std::string sanitize_folder_name(std::string_view name) {
  std::string text =
      platform::is_valid_utf8(name) ? std::string(name) : platform::decode_utf8_lossy(name);
  // Going byte by byte is sound in UTF-8: the replaced characters are ASCII, and no byte of a
  // multi-byte character has an ASCII value.
  for (char &c : text) {
    switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      c = '_';
      break;
    default:
      break;
    }
  }
  // White space goes first so that dots behind it are reached: " ..a:b. " has become " ..a_b. "
  // and ends as "a_b".
  std::string_view trimmed = util::trim(text);
  while (trimmed.starts_with('.'))
    trimmed.remove_prefix(1);
  while (trimmed.ends_with('.'))
    trimmed.remove_suffix(1);
  // Names made only of dots end here, so ".." cannot lead to the parent folder.
  if (trimmed.empty()) return "_unknown";
  return std::string(trimmed);
}

fs::path join_sanitized_name(const fs::path &base, std::string_view name) {
  // The sanitized name holds no separator and is not empty, so the result is one level below the
  // base.
  return base / platform::path_from_utf8(sanitize_folder_name(name));
}

fs::path join_two_sanitized_names(const fs::path &base, std::string_view first,
                                  std::string_view second) {
  return base / platform::path_from_utf8(sanitize_folder_name(first)) /
         platform::path_from_utf8(sanitize_folder_name(second));
}

fs::path pcl2_root_dir(const AppConfig &config) {
  std::string_view setting = util::trim(config.launcher.pcl2_root_dir);
  if (!setting.empty()) return platform::path_from_utf8(setting);
  return platform::path_from_utf8(config.paths.root_dir);
}

fs::path pcl2_versions_dir(const AppConfig &config) {
  return pcl2_root_dir(config) / ".minecraft" / "versions";
}

std::optional<fs::path> prism_root_dir(std::string_view setting) {
  std::string_view trimmed = util::trim(setting);
  // A configured folder is returned without asking whether it exists; only the APPDATA default
  // below has to be a folder.
  if (!trimmed.empty()) return platform::path_from_utf8(trimmed);
  auto app_data = platform::env_var("APPDATA");
  if (!app_data || !platform::is_valid_utf8(*app_data)) return std::nullopt;
  auto root = platform::path_from_utf8(*app_data) / "PrismLauncher";
  if (!is_folder(root)) return std::nullopt;
  return root;
}

std::optional<fs::path> prism_instances_dir(std::string_view setting) {
  auto root = prism_root_dir(setting);
  if (!root) return std::nullopt;
  return *root / "instances";
}

namespace {

// What is in a game folder: the player's own data, only what a game start writes by itself
// (options, empty folders, logs), or nothing of a game at all.
enum class GameData { none, traces, content };

constexpr std::string_view kGameTraces[] = {"saves",       "mods",   "options.txt", "resourcepacks",
                                            "shaderpacks", "config", "screenshots", "servers.dat"};

bool has_entry(const fs::path &dir, bool (*counts)(const fs::directory_entry &)) {
  std::error_code ec;
  // A folder that is missing or cannot be opened sets ec, which skips the loop and counts as
  // having no entry. A failing increment ends the loop in the same way.
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (counts(*it)) return true;
  return false;
}

GameData game_data_in(const fs::path &dir) {
  // A world is a folder with its level.dat; mods are JARs; packs and screenshots any entry.
  if (has_entry(dir / "saves", [](const fs::directory_entry &world) {
        std::error_code ec;
        return fs::is_regular_file(world.path() / "level.dat", ec);
      }))
    return GameData::content;
  if (has_entry(dir / "mods", [](const fs::directory_entry &mod) {
        std::error_code ec;
        return util::to_lower_ascii(platform::path_to_utf8(mod.path().extension())) == ".jar" &&
               mod.is_regular_file(ec);
      }))
    return GameData::content;
  for (auto name : {"resourcepacks", "shaderpacks", "screenshots"})
    if (has_entry(dir / name, [](const fs::directory_entry &) { return true; }))
      return GameData::content;
  // Only folders without player data get this far, so a single name from the list is enough for
  // traces. symlink_status does not follow links, so even a link whose target is gone counts.
  std::error_code ec;
  for (auto name : kGameTraces)
    if (fs::exists(fs::symlink_status(dir / std::string(name), ec))) return GameData::traces;
  return GameData::none;
}

} // namespace

fs::path prism_game_folder(const fs::path &instance_dir) {
  std::error_code ec;
  const auto plain = instance_dir / "minecraft";
  const auto dotted = instance_dir / ".minecraft";
  // Prism itself takes "minecraft" when both are there; an earlier launch may have made one
  // beside the player's ".minecraft" and started the game in it once, which must not win.
  if (!fs::is_directory(dotted, ec)) return plain;
  // From here ".minecraft" exists. The contents are compared only when both folders do, since that
  // opens several folders on each side.
  if (!fs::is_directory(plain, ec)) return dotted;
  // The comparison relies on the order of the GameData values: none, traces, content. A
  // ".minecraft" with a world beats a "minecraft" with only options.txt; on a tie "minecraft"
  // wins.
  return game_data_in(dotted) > game_data_in(plain) ? dotted : plain;
}

bool is_file(const fs::path &path) {
  // System calls end a path at its first NUL, so such a path would be tested as a different,
  // shorter one.
  if (platform::holds_nul(path)) return false;
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool is_folder(const fs::path &path) {
  if (platform::holds_nul(path)) return false;
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// One marker is enough: either manifest file, or any one of the listed folders, even an empty one.
bool looks_like_instance_root(const fs::path &dir) {
  if (is_file(dir / "manifest.json") || is_file(dir / "modrinth.index.json")) return true;
  for (auto name : {"libraries", "versions", "mods", "overrides", "config"})
    if (is_folder(dir / name)) return true;
  return false;
}

bool dir_has_entries(const fs::path &dir) {
  // Anything but a folder (links followed) fails to open as one: no look-up of its own first.
  if (platform::holds_nul(dir)) return false;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it != fs::directory_iterator();
}

std::vector<fs::path> list_instance_folders(const fs::path &dir) {
  std::vector<fs::path> out;
  auto listing = platform::list_directory(dir);
  if (!listing) return out;
  // The listing's own is_dir flag is asked first, so plain files cost no further disk access.
  for (const auto &entry : *listing)
    if (entry.is_dir && dir_has_entries(entry.path) && looks_like_instance_root(entry.path))
      out.push_back(entry.path);
  return out;
}

const std::vector<ModpackFolder> &ModpackFolderLookup::folders() {
  // Later calls return the same list, so a change to the configuration after the first call is not
  // seen. The configuration is held by reference and must outlive the lookup.
  if (!folders_) {
    folders_ = list_modpack_folders(modpacks_dir_, config_.modpacks, config_.instances);
    std::stable_sort(folders_->begin(), folders_->end(), [](const auto &a, const auto &b) {
      return util::to_lower_ascii(a.name) < util::to_lower_ascii(b.name);
    });
    // The indexes refer to the sorted order, so this has to follow the sort. emplace keeps an
    // entry that is already there: when two folders share an id, the first by name answers.
    for (std::size_t i = 0; i < folders_->size(); ++i)
      by_id_.emplace((*folders_)[i].id, i);
  }
  return *folders_;
}

const ModpackFolder *ModpackFolderLookup::folder_with_id(const std::string &id) {
  // This call must come before the search, because it fills by_id_ on first use.
  const auto &all = folders();
  auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : &all[found->second];
}

fs::path resolve_instance_dir(ModpackFolderLookup &lookup, const AppConfig &config,
                              const Instance &instance) {
  if (instance.modpack_id == "pcl2")
    return join_sanitized_name(pcl2_versions_dir(config), instance.instance_name);
  if (instance.modpack_id == "prism") {
    // Without a Prism root the instance is not given up: it goes on to the folder lookup and the
    // name rule below.
    if (auto instances = prism_instances_dir(config.launcher.prism_root_dir))
      return prism_game_folder(join_sanitized_name(*instances, instance.instance_name));
  }
  if (const auto *folder = lookup.folder_with_id(instance.modpack_id))
    return join_sanitized_name(folder->path, instance.instance_name);

  // The modpack's name, else the instance's own modpack name, else the id itself.
  auto modpack = std::find_if(config.modpacks.begin(), config.modpacks.end(),
                              [&](const Modpack &m) { return m.id == instance.modpack_id; });
  // For a modpack named "My:Pack" and an instance "v1" this ends in "My_Pack/v1" below the
  // modpacks folder.
  std::string_view folder_name = instance.modpack_id;
  if (modpack != config.modpacks.end() && !util::is_blank(modpack->name))
    folder_name = modpack->name;
  else if (!util::is_blank(instance.name))
    folder_name = instance.name;
  return join_two_sanitized_names(lookup.modpacks_dir(), folder_name, instance.instance_name);
}

fs::path resolve_instance_dir(const fs::path &modpacks_dir, const AppConfig &config,
                              const Instance &instance) {
  // This lookup lives for one call, so each call lists the modpack folders anew when it needs
  // them; loops should use the overload that takes a lookup.
  ModpackFolderLookup lookup(modpacks_dir, config);
  return resolve_instance_dir(lookup, config, instance);
}

bool instance_is_present(ModpackFolderLookup &lookup, const AppConfig &config,
                         const Instance &instance) {
  // The second test covers loose folders, which the import registers under a modpack's id although
  // they lie directly in the modpacks folder.
  return looks_like_instance_root(resolve_instance_dir(lookup, config, instance)) ||
         looks_like_instance_root(
             join_sanitized_name(lookup.modpacks_dir(), instance.instance_name));
}

bool instance_is_present(const AppConfig &config, const Instance &instance) {
  ModpackFolderLookup lookup(platform::path_from_utf8(config.paths.modpacks_dir), config);
  return instance_is_present(lookup, config, instance);
}

std::string entry_name_text(const fs::path &path) {
  return platform::decode_utf8_lossy(platform::path_to_utf8(path.filename()));
}

} // namespace corvane::config
