// PCL2 and Prism passes of the instance import.
#include "config/compat_import.h"

#include <algorithm>
#include <unordered_set>

#include "config/ini_text.h"
#include "config/instance_dirs.h"
#include "config/instance_import.h"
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

// Turns the version folders of PCL2 and the instance folders of Prism into records in
// `config.instances`. Each pass finds the other launcher's folder, makes sure a modpack entry
// exists to group its instances, collects the instance names already recorded, then lists the
// subfolders and appends one record per new name. The names are the memory between runs: a folder
// whose decoded name is already recorded is skipped, so importing again adds no second record. A
// missing folder or failed listing ends a pass quietly, and an unreadable metadata file only leads
// to fallback values.
constexpr std::string_view kUnknownGame = "未知";

// An entry that already has this id keeps its name, and its icon is filled in only when empty, so
// values stored in the configuration survive repeated imports.
void ensure_pseudo_modpack(AppConfig &config, std::string_view id, std::string_view name,
                           std::string_view icon) {
  for (auto &m : config.modpacks) {
    if (m.id != id) continue;
    if (m.icon.empty()) m.icon = std::string(icon);
    return;
  }
  Modpack modpack;
  modpack.id = std::string(id);
  modpack.name = std::string(name);
  modpack.icon = std::string(icon);
  config.modpacks.push_back(std::move(modpack));
}

// A JSON document read from a UTF-8 file, or nullopt.
std::optional<json::Value> read_json_file(const fs::path &path) {
  auto text = util::read_file(path);
  if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
  auto doc = json::parse_value(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// Gives nullopt for a non-object, a missing key and a non-string value alike, so callers can pass
// any parsed JSON without checking its shape first.
std::optional<std::string> string_member(const json::Value &doc, const char *key) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The name as Unicode text, or `fallback` when it is not valid UTF-8 or missing.
std::string strict_name(const platform::DirEntry &entry, std::string_view fallback) {
  if (entry.name.empty() || !platform::is_valid_utf8(entry.name)) return std::string(fallback);
  return entry.name;
}

bool starts_with_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// Without a dash, `find` gives npos and the whole text is returned: "1.20.1-forge" becomes
// "1.20.1", while "1.20.1" stays as it is.
std::string before_dash(std::string_view s) { return std::string(s.substr(0, s.find('-'))); }

// Either sign is enough: a jar and a JSON named after the folder, the JSON having a string
// "mainClass", or a "PCL" subfolder. A JSON that does not parse falls through to the second test.
bool is_pcl2_version_folder(const fs::path &dir, const std::string &name) {
  if (is_file(dir / platform::path_from_utf8(name + ".json")) &&
      is_file(dir / platform::path_from_utf8(name + ".jar"))) {
    if (auto doc = read_json_file(dir / platform::path_from_utf8(name + ".json"));
        doc && string_member(*doc, "mainClass"))
      return true;
  }
  return is_folder(dir / "PCL");
}

// An imported instance of another launcher: no target version, unlike the own passes' records.
void append_compat_instance(AppConfig &config, std::string name, std::string version,
                            std::string game_version, std::string instance_name,
                            std::string modpack_id) {
  auto id = next_instance_id(config.instances);
  // With no id to be had, the folder is dropped without a report.
  if (!id) return;
  auto instance =
      imported_instance(*id, std::move(name), std::move(version), std::move(game_version),
                        std::move(instance_name), std::move(modpack_id));
  instance.target_version.reset();
  config.instances.push_back(std::move(instance));
}

} // namespace

void import_pcl2_instances(AppConfig &config) {
  auto versions_dir = pcl2_versions_dir(config);
  if (!is_folder(versions_dir)) return;
  ensure_pseudo_modpack(config, "pcl2", "PCL2", "compat:pcl2");
  std::unordered_set<std::string> known;
  // Names from every modpack count here, unlike in the Prism pass: a PCL2 folder sharing its name
  // with any recorded instance is not imported.
  for (const auto &i : config.instances)
    known.insert(i.instance_name);

  auto listing = platform::list_directory(versions_dir);
  if (!listing) return;
  for (const auto &entry : *listing) {
    if (!entry.is_dir) continue;
    if (!is_pcl2_version_folder(entry.path, strict_name(entry, ""))) continue;
    // The lossy name is what gets stored and compared, so two folders whose names decode to the
    // same text yield one record.
    auto name = platform::decode_utf8_lossy(entry.name);
    if (name.empty() || known.contains(name)) continue;

    auto own = strict_name(entry, "unknown");
    std::string version = own, game_version;
    if (auto doc = read_json_file(entry.path / (own + ".json"))) {
      auto id = string_member(*doc, "id");
      if (id) version = *id;
      // Id "1.20.1-forge-47.2.0" gives game version "1.20.1". An id starting with a letter, such
      // as "fabric-loader-0.15.7-1.20.1", or no id at all, gives the whole folder name instead.
      game_version = id && starts_with_digit(*id) ? before_dash(*id) : own;
    } else {
      // With no readable JSON the folder name must serve: "1.20.1-test" gives "1.20.1", "MyPack"
      // gives the unknown marker.
      game_version = starts_with_digit(own) ? before_dash(own) : std::string(kUnknownGame);
    }
    append_compat_instance(config, "PCL2", std::move(version), std::move(game_version), name,
                           "pcl2");
    known.insert(name);
  }
}

// Unusable text yields empty fields rather than an error. When several loaders are listed, the
// last one wins.
PrismComponents prism_components(std::string_view mmc_pack_text) {
  PrismComponents out;
  if (!platform::is_valid_utf8(mmc_pack_text)) return out;
  auto doc = json::parse_value(mmc_pack_text);
  if (!doc || !doc->is_object()) return out;
  auto components = doc->find("components");
  if (components == doc->end() || !components->is_array()) return out;
  for (const auto &c : *components) {
    auto uid = string_member(c, "uid").value_or("");
    auto version = string_member(c, "version");
    // Consulted only when "version" is missing or not a string; an empty "version" string is kept.
    if (!version) version = string_member(c, "cachedVersion");
    auto v = version.value_or("");
    if (uid == "net.minecraft")
      out.game = v;
    else if (uid == "net.minecraftforge")
      out.loader = "Forge " + v;
    else if (uid == "net.neoforged")
      out.loader = "NeoForge " + v;
    else if (uid == "net.fabricmc.fabric-loader")
      out.loader = "Fabric " + v;
    else if (uid == "org.quiltmc.quilt-loader")
      out.loader = "Quilt " + v;
  }
  return out;
}

void import_prism_instances(AppConfig &config) {
  auto instances_dir = prism_instances_dir(config.launcher.prism_root_dir);
  if (!instances_dir || !is_folder(*instances_dir)) return;
  ensure_pseudo_modpack(config, "prism", "Prism", "compat:prism");
  std::unordered_set<std::string> known;
  // Only instances under "prism" count, so a Prism folder may share its name with an instance of
  // another modpack.
  for (const auto &i : config.instances)
    if (i.modpack_id == "prism") known.insert(i.instance_name);

  auto listing = platform::list_directory(*instances_dir);
  if (!listing) return;
  for (const auto &entry : *listing) {
    auto name = platform::decode_utf8_lossy(entry.name);
    if (name.empty() || name.starts_with('.') || !entry.is_dir) continue;
    auto pack_file = entry.path / "mmc-pack.json", cfg_file = entry.path / "instance.cfg";
    // One of the two files suffices; the other's details then fall back below.
    if (!is_file(pack_file) && !is_file(cfg_file)) continue;
    if (known.contains(name)) continue;

    std::string display = name;
    if (auto cfg = util::read_file(cfg_file); cfg && platform::is_valid_utf8(*cfg))
      if (auto n = instance_cfg_name(*cfg)) display = *n;
    PrismComponents components;
    if (auto pack = util::read_file(pack_file)) components = prism_components(*pack);
    std::string game = components.game.empty() ? std::string(kUnknownGame) : components.game;
    // Game "1.20.1" with loader "Fabric 0.15.7" reads "1.20.1 (Fabric 0.15.7)", and without a
    // loader just "1.20.1". The display name appears only when neither is known.
    std::string version = !components.loader.empty() ? game + " (" + components.loader + ")"
                          : game == kUnknownGame     ? display
                                                     : game;
    append_compat_instance(config, "Prism", std::move(version), game, name, "prism");
    known.insert(name);
  }
}

} // namespace corvane::config
