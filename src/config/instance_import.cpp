// Instance import from the launcher's own modpack folders, loose folders and local modpacks.
#include "config/instance_import.h"

#include <algorithm>
#include <unordered_set>

#include "config/compat_import.h"
#include "config/instance_dirs.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::config {

namespace fs = std::filesystem;

namespace {

// Adds game folders found on disk to the configuration when their names are not yet known.
// import_compat_instances searches the folders of the configured modpacks, runs the PCL2 and Prism
// passes, and then takes what else lies in the modpacks folder, either as a single instance or as
// a new "local:" modpack. Its own finds go through append_instance, which picks an id, checks the
// folder for JARs and records the name in the KnownNames that the passes share. Version texts come
// from data/versions.json, with the two defaults below where it gives none.
constexpr std::string_view kDefaultVersion = "v0.0.1";
constexpr std::string_view kDefaultGameVersion = "未提供";

struct Candidate {
  std::string id;
  std::string name;
  fs::path dir;
};

// The names the own passes know: the catalogue's at the start plus every name they add.
class KnownNames {
public:
  explicit KnownNames(const std::vector<Instance> &instances) {
    for (const auto &i : instances)
      names_.insert(i.instance_name);
  }
  bool contains(const std::string &name) const { return names_.contains(name); }
  void add(const std::string &name) { names_.insert(name); }

private:
  std::unordered_set<std::string> names_;
};

std::optional<fs::path> versions_json_path() {
  auto exe = platform::executable_path();
  if (!exe) return std::nullopt;
  // The climb starts at the executable file itself, so the first step only reaches its folder.
  // With /a/b/c/d/app the four steps end at /a, and /a/data/versions.json is tried. The parent
  // test stops the climb at the root.
  fs::path base = *exe;
  for (int i = 0; i < 4 && base.has_parent_path() && base.parent_path() != base; ++i)
    base = base.parent_path();
  auto path = base / "data" / "versions.json";
  if (is_file(path)) return path;
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  path = cwd / "data" / "versions.json";
  if (is_file(path)) return path;
  return std::nullopt;
}

// Appends one imported instance of a game folder, unless its name is known or no id is free.
void append_instance(AppConfig &config, KnownNames &known, const fs::path &game_dir,
                     std::string name, const ModpackVersionInfo &info, std::string instance_name,
                     std::string modpack_id) {
  // The id is worked out from the current list each time, so instances added earlier in the same
  // run are counted.
  auto id = next_instance_id(config.instances);
  if (!id) return;
  // instance_name is passed as a copy, unlike the other texts, because known.add still needs it
  // below.
  auto instance = imported_instance(*id, std::move(name), info.version, info.game_version,
                                    instance_name, std::move(modpack_id));
  // An incomplete folder is still imported, but in the error state and with the reason as its last
  // error.
  if (auto problem = check_install_completeness(game_dir)) {
    instance.install_state = InstallState::error;
    instance.last_error = std::move(*problem);
  }
  config.instances.push_back(std::move(instance));
  known.add(instance_name);
}

} // namespace

std::optional<std::uint32_t> next_instance_id(const std::vector<Instance> &instances) {
  if (instances.empty()) return 1;
  std::uint32_t largest = 0;
  for (const auto &i : instances)
    largest = std::max(largest, i.id);
  // Gaps are left alone while there is room above: ids 1 and 5 give 6. Only when the largest
  // possible id is taken does the search for a free one begin.
  if (largest < UINT32_MAX) return largest + 1;
  std::vector<std::uint32_t> ids;
  ids.reserve(instances.size());
  for (const auto &i : instances)
    ids.push_back(i.id);
  // The sort lets one walk find the smallest free id: with 1, 2 and 4294967295 the candidate rises
  // to 3, and the next id is larger, so 3 is returned.
  std::sort(ids.begin(), ids.end());
  std::uint32_t candidate = 1;
  for (auto id : ids) {
    // Skips an id of 0 and repeated ids, which would otherwise upset the count.
    if (id < candidate) continue;
    if (id > candidate) return candidate;
    // Tested before the increment, which would wrap round to 0.
    if (candidate == UINT32_MAX) return std::nullopt;
    ++candidate;
  }
  return candidate;
}

Instance imported_instance(std::uint32_t id, std::string name, std::string version,
                           std::string game_version, std::string instance_name,
                           std::string modpack_id) {
  Instance instance;
  instance.id = id;
  instance.name = std::move(name);
  // Copied before the next line moves the text away; in the other order target_version would get a
  // moved-from string.
  instance.target_version = version;
  instance.version = std::move(version);
  instance.game_version = std::move(game_version);
  instance.instance_name = std::move(instance_name);
  instance.modpack_id = std::move(modpack_id);
  instance.install_state = InstallState::installed;
  return instance;
}

// Each step that finds something missing or of the wrong type returns what has been gathered so
// far. An entry with a latest_version but no channels therefore gives its own version and the
// default game version.
ModpackVersionInfo modpack_version_info(std::string_view modpack_id) {
  ModpackVersionInfo info{std::string(kDefaultVersion), std::string(kDefaultGameVersion)};
  auto path = versions_json_path();
  if (!path) return info;
  auto text = util::read_file(*path);
  if (!text || !platform::is_valid_utf8(*text)) return info;
  auto doc = json::parse_value(*text);
  if (!doc || !doc->is_object()) return info;
  auto modpacks = doc->find("modpacks");
  if (modpacks == doc->end() || !modpacks->is_object()) return info;
  auto entry = modpacks->find(std::string(modpack_id));
  if (entry == modpacks->end() || !entry->is_object()) return info;
  if (auto v = entry->find("latest_version"); v != entry->end() && v->is_string())
    info.version = v->get<std::string>();
  auto channels = entry->find("channels");
  if (channels == entry->end() || !channels->is_array() || channels->empty()) return info;
  // The game version is taken from the first version of the first channel, without comparing it
  // with latest_version.
  const auto &channel = channels->front();
  if (!channel.is_object()) return info;
  auto versions = channel.find("versions");
  if (versions == channel.end() || !versions->is_array() || versions->empty()) return info;
  const auto &first = versions->front();
  if (!first.is_object()) return info;
  if (auto g = first.find("game_version"); g != first.end() && g->is_string())
    info.game_version = g->get<std::string>();
  return info;
}

bool dir_contains_jar(const fs::path &dir) {
  // An explicit stack instead of recursion: depth is bounded by memory, not by the call stack.
  std::vector<fs::path> pending{dir};
  while (!pending.empty()) {
    auto current = std::move(pending.back());
    pending.pop_back();
    auto listing = platform::list_directory(current);
    // A folder that cannot be listed, a missing one included, is passed over, so it counts as
    // holding no JAR.
    if (!listing) continue;
    // The last folder pushed is searched first, so going backwards makes subfolders come off the
    // stack in listing order.
    for (auto it = listing->rbegin(); it != listing->rend(); ++it) {
      // Keeping linked folders off the stack also means that a link back to a parent cannot make
      // the search endless.
      if (it->is_dir && !it->is_symlink) {
        pending.push_back(it->path);
        continue;
      }
      if (it->is_dir) continue; // a linked folder is not searched
      auto ext = platform::path_to_utf8(it->path.extension());
      if (util::equals_ignore_ascii_case(ext, ".jar")) return true;
    }
  }
  return false;
}

std::optional<std::string> check_install_completeness(const fs::path &game_dir) {
  bool libraries = dir_contains_jar(game_dir / "libraries");
  bool main_jar = dir_contains_jar(game_dir / "versions") || dir_contains_jar(game_dir);
  if (!libraries && !main_jar) return "缺少 libraries 和 versions 文件，可能下载未完成";
  if (!libraries) return "缺少 libraries 中的 JAR 文件，下载可能中断";
  if (!main_jar) return "缺少 versions 中的主版本 JAR，启动文件可能不完整";
  return std::nullopt;
}

void import_compat_instances(AppConfig &config) {
  const fs::path modpacks_dir = platform::path_from_utf8(config.paths.modpacks_dir);
  // Without a modpacks folder nothing is imported, and the PCL2 and Prism passes do not run
  // either.
  if (!is_folder(modpacks_dir)) return;

  std::vector<Candidate> candidates;
  for (const auto &m : config.modpacks)
    candidates.push_back(
        {m.id, m.name, join_sanitized_name(modpacks_dir, util::is_blank(m.name) ? m.id : m.name)});
  // With no modpack configured, the modpacks folder itself is searched as if it were the folder of
  // the selected modpack.
  if (candidates.empty()) candidates.push_back({config.selected_modpack_id, "", modpacks_dir});
  // Loose folders found further down are given to this modpack: the first configured one, else the
  // selected id.
  Candidate fallback =
      config.modpacks.empty()
          ? Candidate{config.selected_modpack_id, "", {}}
          : Candidate{config.modpacks.front().id, config.modpacks.front().name, {}};

  KnownNames known(config.instances);
  // The PCL2 and Prism passes add nothing when they run again, so they run once: after the first
  // listed candidate folder, and even when no candidate folder exists (as when only the pcl2 and
  // prism modpacks are configured), so that new versions there are still found.
  bool compat_done = false;
  auto run_compat_passes = [&] {
    if (compat_done) return;
    compat_done = true;
    import_pcl2_instances(config);
    import_prism_instances(config);
  };
  for (const auto &candidate : candidates) {
    if (!is_folder(candidate.dir)) continue;
    auto listing = platform::list_directory(candidate.dir);
    if (!listing) continue;
    auto info = modpack_version_info(candidate.id);
    for (const auto &entry : *listing) {
      if (!entry.is_dir || !looks_like_instance_root(entry.path)) continue;
      // The decoded name serves both as the key in known and as the stored instance name, so later
      // runs recognise the folder by the same text.
      auto folder = platform::decode_utf8_lossy(entry.name);
      if (known.contains(folder)) continue;
      append_instance(config, known, entry.path,
                      util::is_blank(candidate.name) ? folder : candidate.name, info, folder,
                      candidate.id);
    }
    run_compat_passes();
  }
  run_compat_passes();

  auto listing = platform::list_directory(modpacks_dir);
  if (!listing) return;
  // The folder names the modpacks claim and their ids, kept up to date as local modpacks are
  // added: one look-up per folder, whatever the number of modpacks.
  std::unordered_set<std::string> claimed_names, modpack_ids;
  auto note_modpack = [&](const Modpack &m) {
    // Claimed names are sanitized because they are compared with names on disk: a modpack called
    // "My:Pack" claims the folder "My_Pack".
    claimed_names.insert(sanitize_folder_name(util::is_blank(m.name) ? m.id : m.name));
    modpack_ids.insert(m.id);
  };
  for (const auto &m : config.modpacks)
    note_modpack(m);
  // Loose folders all fall to the default modpack: its versions are looked up once.
  const auto loose_info =
      util::is_blank(fallback.id)
          ? ModpackVersionInfo{std::string(kDefaultVersion), std::string(kDefaultGameVersion)}
          : modpack_version_info(fallback.id);
  for (const auto &entry : *listing) {
    if (!entry.is_dir || !dir_has_entries(entry.path)) continue;
    auto folder = platform::decode_utf8_lossy(entry.name);
    if (claimed_names.contains(folder)) continue; // the folder of a candidate
    auto instance_folders = list_instance_folders(entry.path);
    // A folder that looks like an instance, or has entries but no instance folders inside, becomes
    // one instance. Otherwise it is a modpack: "Fun" holding "a/mods" and "b/mods", neither of
    // them empty, gives "local:Fun" with the instances a and b.
    if (looks_like_instance_root(entry.path) || instance_folders.empty()) {
      if (known.contains(folder)) continue;
      append_instance(config, known, entry.path,
                      util::is_blank(fallback.name) ? folder : fallback.name, loose_info, folder,
                      fallback.id);
      continue;
    }
    std::string local_id = "local:" + folder;
    // The id can exist already although the folder is unclaimed, for example when the local
    // modpack now has another name. Its instances are then added to that modpack.
    if (!modpack_ids.contains(local_id)) {
      Modpack modpack;
      modpack.id = local_id;
      modpack.name = folder;
      // Must come before the move on the next line, which takes the id and name out of the object.
      note_modpack(modpack);
      config.modpacks.push_back(std::move(modpack));
    }
    auto info = modpack_version_info(local_id);
    for (const auto &dir : instance_folders) {
      auto name = entry_name_text(dir);
      // Names are compared across modpacks, not within one: an instance folder "a" in a second
      // local modpack is skipped once "a" is known.
      if (name.empty() || known.contains(name)) continue;
      append_instance(config, known, dir, folder, info, name, local_id);
    }
  }
}

} // namespace corvane::config
