// Instance resolution: the instance's root, its launch root and version document, the loader of
// that document, and the alias or Prism materialisation it needs.
#include "launch/command_line/local_launch_config.h"

#include <algorithm>
#include <system_error>

#include "config/config_loader.h"
#include "config/defaults.h"
#include "config/instance_dirs.h"
#include "launch/command_line/launch_root_alias.h"
#include "launch/command_line/prism.h"
#include "launch/files/file_ops.h"
#include "launch/files/version_files.h"
#include "loaders/document_readers.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::launch {

namespace fs = std::filesystem;
using loaders::LoaderKind;

namespace {

constexpr std::string_view kConfigReadFailed = "读取实例配置失败";
constexpr std::string_view kNotRecognised =
    "当前实例不是可识别的 Vanilla/NeoForge 版本，暂不支持启动";
constexpr std::string_view kMissingMcVersion =
    "实例元数据缺少 --fml.mcVersion，无法识别 Minecraft 版本";

std::string io(const std::error_code &ec) { return util::io_error_text(ec); }

const std::string *string_member(const json::Value &v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get_ptr<const std::string *>() : nullptr;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The version of the first library named group:artifact:version with that group:artifact.
std::optional<std::string> library_version(const json::Value &document, std::string_view key) {
  if (!document.is_object()) return std::nullopt;
  auto libraries = document.find("libraries");
  if (libraries == document.end() || !libraries->is_array()) return std::nullopt;
  const std::string prefix = std::string(key) + ":";
  for (const auto &library : *libraries) {
    auto *name = string_member(library, "name");
    if (!name || !name->starts_with(prefix)) continue;
    auto version = name->substr(prefix.size());
    version = version.substr(0, version.find_first_of(":@"));
    if (!version.empty()) return version;
  }
  return std::nullopt;
}

// NeoForge, whatever the document calls itself: its own group in the game arguments or its main
// class, or one of its libraries (the artifact of its 1.20.1 releases is net.neoforged:forge).
bool neoforged(const json::Value &document) {
  if (game_argument_value(document, "--fml.neoForgeVersion")) return true;
  if (game_argument_value(document, "--fml.forgeGroup") == "net.neoforged") return true;
  if (auto *main = string_member(document, "mainClass");
      main && main->starts_with("net.neoforged."))
    return true;
  for (const char *key :
       {"net.neoforged:neoforge", "net.neoforged:forge", "net.neoforged:fmlloader"})
    if (library_version(document, key)) return true;
  return false;
}

// The Forge version of an older Forge document built on `game`: its "net.minecraftforge:forge" (or
// ":minecraftforge") library, whose version reads "<game>-<forge>" and sometimes ends in
// "-<game>" ("1.7.10-10.13.3.1400-1.7.10"). None when there is no such library.
std::optional<std::string> legacy_forge_version(const json::Value &document,
                                                const std::string &game) {
  auto version = library_version(document, "net.minecraftforge:forge");
  if (!version) version = library_version(document, "net.minecraftforge:minecraftforge");
  if (!version) return std::nullopt;
  std::string v = *version;
  if (v.starts_with(game + "-")) v.erase(0, game.size() + 1);
  if (v.ends_with("-" + game) && v.size() > game.size() + 1) v.erase(v.size() - game.size() - 1);
  if (v.empty()) return std::nullopt;
  return v;
}

std::expected<config::AppConfig, std::string>
read_configuration(const std::optional<fs::path> &config_file) {
  if (!config_file) return std::unexpected(std::string(kConfigReadFailed));
  // The launch command has just read and parsed this file.
  if (auto kept = config::kept_config_file_as_written(*config_file)) return std::move(*kept);
  auto text = util::read_file(*config_file);
  if (!text || !platform::is_valid_utf8(*text))
    return std::unexpected(std::string(kConfigReadFailed));
  auto config = config::read_app_config(*text);
  if (!config) return std::unexpected(std::string(kConfigReadFailed));
  return std::move(*config);
}

const config::Instance *find_instance(const config::AppConfig &config, std::uint32_t id) {
  for (const auto &instance : config.instances)
    if (instance.id == id) return &instance;
  return nullptr;
}

std::string missing_instance(std::uint32_t id) {
  return "实例 ID " + std::to_string(id) + " 不存在";
}

std::expected<void, std::string> ensure_instance_dir(const fs::path &root) {
  std::error_code ec;
  if (fs::exists(root, ec)) return {};
  fs::create_directories(root, ec);
  if (ec) return std::unexpected("创建实例目录失败: " + io(ec));
  return {};
}

fs::path resolve_instance_folder(const fs::path &modpacks_dir, const config::AppConfig &config,
                                 const config::Instance &instance) {
  auto a = config::resolve_instance_dir(modpacks_dir, config, instance);
  std::error_code ec;
  if (fs::exists(a, ec)) return a;
  auto b = config::join_sanitized_name(modpacks_dir, instance.instance_name);
  if (fs::exists(b, ec)) return b;
  return a;
}

// The folder that holds the instance's documents: the root itself, else its first sub-folder
// (in listing order, never ".launch-root") that holds one; with that folder's documents.
struct LaunchRoot {
  fs::path dir;
  loaders::FolderVersionDocuments documents;
};
std::expected<LaunchRoot, std::string> find_launch_root(const fs::path &root) {
  if (auto documents = loaders::folder_version_documents(root); documents.any())
    return LaunchRoot{root, std::move(documents)};
  auto listing = platform::list_directory(root);
  if (!listing) return std::unexpected("读取实例目录失败: " + io(listing.error()));
  for (const auto &entry : *listing) {
    if (entry.name == ".launch-root" || !entry.is_dir) continue;
    if (auto documents = loaders::folder_version_documents(entry.path); documents.any())
      return LaunchRoot{entry.path, std::move(documents)};
  }
  return std::unexpected(
      std::string("未找到可启动的实例根目录（缺少可识别的 Minecraft/Forge 版本 JSON）"));
}

std::expected<json::Value, std::string>
read_document(const fs::path &path, std::string_view read_failed, std::string_view parse_failed) {
  auto text = util::read_file(path);
  if (!text) return std::unexpected(std::string(read_failed) + io(text.error()));
  if (!platform::is_valid_utf8(*text))
    return std::unexpected(std::string(read_failed) + "stream did not contain valid UTF-8");
  auto value = json::parse_value(*text);
  if (!value) return std::unexpected(std::string(parse_failed) + value.error().to_string());
  return std::move(*value);
}

// The sub-folder of "versions/" whose document an earlier launch of this root took. An installer
// that adds its own sub-folder (one that sorts first) must not change the instance's document, and
// with it its alias and name, from one launch to the next.
fs::path versions_choice_file(const fs::path &launch_root) {
  return launch_root / ".launcher-cache" / "versions-document";
}

std::optional<fs::path> remembered_versions_document(const fs::path &launch_root) {
  auto text = util::read_file(versions_choice_file(launch_root));
  if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
  const std::string name(util::trim(*text));
  if (!util::is_safe_path_component(name)) return std::nullopt;
  return loaders::read_version_json_info(launch_root / "versions" / platform::path_from_utf8(name));
}

// Best effort: without the note the next launch chooses as this one did, by order.
void remember_versions_document(const fs::path &launch_root, const fs::path &document) {
  const auto name = platform::path_to_utf8(document.parent_path().filename());
  if (!util::is_safe_path_component(name)) return;
  std::error_code ec;
  fs::create_directories(versions_choice_file(launch_root).parent_path(), ec);
  if (!ec) (void)write_if_changed(versions_choice_file(launch_root), name);
}

} // namespace

std::expected<DetectedLoader, std::string> detect_version_loader(const json::Value &document) {
  // The launcher's own fields.
  if (auto *loader = string_member(document, "launcherLoader")) {
    const std::string *game = string_member(document, "launcherMinecraftVersion");
    if (!game) game = string_member(document, "id");
    if (game) {
      auto *v = string_member(document, "launcherLoaderVersion");
      std::string version = v ? *v : std::string();
      auto name = util::to_lower_ascii(*loader);
      std::optional<LoaderKind> kind;
      if (name == "fabric") kind = LoaderKind::Fabric;
      if (name == "quilt") kind = LoaderKind::Quilt;
      if (name == "neoforge") kind = LoaderKind::NeoForge;
      if (name == "forge") kind = neoforged(document) ? LoaderKind::NeoForge : LoaderKind::Forge;
      if (name == "vanilla") kind = LoaderKind::Vanilla;
      if (kind) return DetectedLoader{*kind, version, *game};
    }
  }
  // NeoForge and Forge name their versions in the game arguments.
  for (auto [marker, kind] : {std::pair{"--fml.neoForgeVersion", LoaderKind::NeoForge},
                              std::pair{"--fml.forgeVersion", LoaderKind::Forge}}) {
    if (auto version = game_argument_value(document, marker)) {
      auto game = game_argument_value(document, "--fml.mcVersion");
      if (!game) return std::unexpected(std::string(kMissingMcVersion));
      if (kind == LoaderKind::Forge && neoforged(document)) kind = LoaderKind::NeoForge;
      return DetectedLoader{kind, *version, *game};
    }
  }
  // Fabric and Quilt versions of other launchers: the loader library names the loader version,
  // and the version they build on (or their intermediary mappings) the game version.
  for (auto [key, kind] : {std::pair{"org.quiltmc:quilt-loader", LoaderKind::Quilt},
                           std::pair{"net.fabricmc:fabric-loader", LoaderKind::Fabric}}) {
    auto version = library_version(document, key);
    if (!version) continue;
    std::optional<std::string> game;
    if (auto *parent = string_member(document, "inheritsFrom"))
      game = *parent;
    else
      game = library_version(document, "net.fabricmc:intermediary");
    if (!game) return std::unexpected(std::string(kNotRecognised));
    return DetectedLoader{kind, *version, *game};
  }
  // Older Forge (launchwrapper, "minecraftArguments"), as PCL2 and other launchers keep it: the
  // Forge library names the loader version, the version it builds on the game version.
  if (auto *parent = string_member(document, "inheritsFrom")) {
    if (auto version = legacy_forge_version(document, *parent))
      return DetectedLoader{LoaderKind::Forge, *version, *parent};
    // A version built on another one is never the plain game under its own id.
    return std::unexpected(std::string(kNotRecognised));
  }
  if (auto *id = string_member(document, "id");
      id && !id->empty() && (*id)[0] >= '0' && (*id)[0] <= '9')
    return DetectedLoader{LoaderKind::Vanilla, "", *id};
  return std::unexpected(std::string(kNotRecognised));
}

std::expected<LocalLaunchConfig, std::string>
build_local_launch_config_in(const std::optional<fs::path> &launcher_dir,
                             std::optional<std::uint32_t> instance_id,
                             const std::string &instance_name) {
  // 1. The launcher's folders (stored paths are never used).
  auto paths = config::launcher_paths_in(launcher_dir ? *launcher_dir : fs::path("."));
  if (auto made = config::ensure_launcher_dirs(paths); !made) return std::unexpected(made.error());
  const fs::path modpacks_dir = platform::path_from_utf8(paths.modpacks_dir);
  {
    std::error_code ec;
    if (!fs::exists(modpacks_dir, ec)) {
      fs::create_directories(modpacks_dir, ec);
      if (ec) return std::unexpected("创建整合包目录失败: " + io(ec));
    }
  }
  std::optional<fs::path> config_file;
  if (launcher_dir) config_file = *launcher_dir / "config.json";

  // 2. The configuration as written, with the current folders in place of stored ones.
  auto config = read_configuration(config_file);
  if (!config) return std::unexpected(config.error());
  config->paths = paths;

  // 3 and 4. The instance root.
  fs::path root;
  if (instance_id) {
    auto *instance = find_instance(*config, *instance_id);
    if (!instance) return std::unexpected(missing_instance(*instance_id));
    root = resolve_instance_folder(modpacks_dir, *config, *instance);
    if (auto made = ensure_instance_dir(root); !made) return std::unexpected(made.error());
    auto again = read_configuration(config_file);
    if (!again) return std::unexpected(again.error());
    again->paths = paths;
    auto *current = find_instance(*again, *instance_id);
    if (!current) return std::unexpected(missing_instance(*instance_id));
    const auto &setting = again->launcher.prism_root_dir;
    if (current->modpack_id == "prism" && config::prism_root_dir(setting) &&
        config::prism_instances_dir(setting))
      return materialize_prism_instance(setting, *current);
  } else {
    auto selected = std::string(util::trim(config->selected_modpack_id));
    const config::Instance *match = nullptr;
    bool name_elsewhere = false;
    if (!selected.empty()) {
      for (const auto &instance : config->instances) {
        if (instance.instance_name != instance_name) continue;
        if (instance.modpack_id == selected) {
          match = &instance;
          break;
        }
        name_elsewhere = true;
      }
      if (!match && name_elsewhere)
        return std::unexpected("当前整合包分类下没有名为 " + instance_name +
                               " 的实例，请先切换到实例所属整合包");
    }
    if (match) {
      root = resolve_instance_folder(modpacks_dir, *config, *match);
    } else {
      root = config::join_sanitized_name(modpacks_dir, instance_name);
      std::error_code ec;
      if (!fs::exists(root, ec))
        root = config::join_two_sanitized_names(modpacks_dir, "_unknown", instance_name);
    }
    if (auto made = ensure_instance_dir(root); !made) return std::unexpected(made.error());
  }

  // 5. The launch root.
  auto found = find_launch_root(root);
  if (!found) return std::unexpected(found.error());
  const fs::path &launch_root = found->dir;

  // 6. The version document.
  auto chosen = found->documents.chosen();
  if (!chosen) return std::unexpected(std::string("实例目录中没有可识别的版本元数据"));
  if (!found->documents.own) {
    if (auto kept = remembered_versions_document(launch_root))
      chosen = std::move(kept);
    else
      remember_versions_document(launch_root, *chosen);
  }

  // 7. The game folder: the launch root itself, or its ASCII alias.
  // The folder's own document was read while choosing it.
  auto document = [&]() -> std::expected<json::Value, std::string> {
    if (chosen != found->documents.own)
      return read_document(*chosen, "读取版本元数据失败: ", "解析版本元数据失败: ");
    auto value = json::parse_value(found->documents.own_text);
    if (!value) return std::unexpected("解析版本元数据失败: " + value.error().to_string());
    return std::move(*value);
  }();
  if (!document) return std::unexpected(document.error());
  auto file_name = platform::path_to_utf8(chosen->filename());
  if (file_name.empty() || !platform::is_valid_utf8(file_name))
    return std::unexpected(std::string("实例版本文件名无效"));
  std::string version_name =
      file_name.ends_with(".json") ? file_name.substr(0, file_name.size() - 5) : file_name;
  if (!chosen->has_parent_path()) return std::unexpected(std::string("实例版本元数据路径无效"));
  fs::path game_dir;
  if (chosen->parent_path() == launch_root && is_ascii(path_text(launch_root)) &&
      is_ascii(version_name)) {
    game_dir = launch_root;
  } else {
    auto alias =
        prepare_ascii_launch_root(launch_root, *chosen, *document, version_name, instance_name);
    if (!alias) return std::unexpected(alias.error());
    game_dir = alias->dir;
    version_name = alias->name;
  }

  // 8. The document the launch reads.
  auto version_json_path = game_dir / platform::path_from_utf8(version_name + ".json");
  // Without an alias that is the document just read.
  std::shared_ptr<const json::Value> launched;
  if (version_json_path == *chosen) {
    launched = std::make_shared<const json::Value>(std::move(*document));
  } else {
    auto read =
        read_document(version_json_path, "读取实例版本元数据失败: ", "解析实例版本元数据失败: ");
    if (!read) return std::unexpected(read.error());
    launched = std::make_shared<const json::Value>(std::move(*read));
  }

  // 9. Its loader.
  auto detected = detect_version_loader(*launched);
  if (!detected) return std::unexpected(detected.error());
  return LocalLaunchConfig{version_name,
                           version_json_path,
                           game_dir,
                           detected->loader_version,
                           detected->minecraft_version,
                           detected->loader,
                           std::move(launched)};
}

std::expected<LocalLaunchConfig, std::string>
build_local_launch_config(std::optional<std::uint32_t> instance_id,
                          const std::string &instance_name) {
  auto dir = config::resolve_launcher_dir();
  return build_local_launch_config_in(dir ? std::optional<fs::path>(*dir) : std::nullopt,
                                      instance_id, instance_name);
}

} // namespace corvane::launch
