// Prism materialisation: components, the generated document, the client JAR and the assets link.
#include "launch/command_line/prism.h"

#include <system_error>
#include <vector>

#include "config/instance_dirs.h"
#include "launch/command_line/launch_root_alias.h"
#include "launch/files/file_ops.h"
#include "launch/files/version_files.h"
#include "launch/road/launch_events.h"
#include "loaders/loader_libraries.h"
#include "platform/links.h"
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

// Turns a Prism instance into a launch target. It reads the components from mmc-pack.json, derives
// the game version, loader and version id from them, then prepares the game folder with a version
// document, the client JAR for a plain game and an assets folder. The order matters: the id names
// the document and the JAR, and the folder must exist before either is written. A failed step
// returns its error text and leaves earlier results in place, and a repeated run keeps an
// installer's document and an existing assets entry.
std::string io(const std::error_code &ec) { return util::io_error_text(ec); }

// Ties the component uid used in mmc-pack.json to the short name used in version ids and generated
// documents, and to the enum value returned to the launch.
struct LoaderRow {
  std::string_view uid;
  std::string_view name;
  LoaderKind kind;
};
constexpr LoaderRow kLoaders[] = {
    {"net.minecraftforge", "forge", LoaderKind::Forge},
    {"net.neoforged", "neoforge", LoaderKind::NeoForge},
    {"net.fabricmc.fabric-loader", "fabric", LoaderKind::Fabric},
    {"org.quiltmc.quilt-loader", "quilt", LoaderKind::Quilt},
};

// Fabric 0.15.0 on game 1.20.1 gives "fabric-1.20.1-0.15.0", while NeoForge 20.4.80 gives
// "neoforge-20.4.80" without the game version. A name outside the four, "vanilla" included, gives
// the bare game version.
std::string version_id(std::string_view loader, std::string_view game, std::string_view v) {
  std::string g(game), l(v);
  if (loader == "forge") return g + "-forge-" + l;
  if (loader == "neoforge") return "neoforge-" + l;
  if (loader == "fabric") return "fabric-" + g + "-" + l;
  if (loader == "quilt") return "quilt-" + g + "-" + l;
  return g;
}

LoaderKind kind_of(std::string_view loader) {
  for (const auto &row : kLoaders)
    if (row.name == loader) return row.kind;
  // "vanilla" has no row in the table, so it ends here too.
  return LoaderKind::Vanilla;
}

// Builds a minimal document with no libraries and the plain game's main class, whatever the
// loader. That class carries none of the marks is_loader_document looks for, so a later run may
// replace this document but not an installer's. detect_version_loader tries the launcher fields
// first, so reading the document back yields the loader and versions given here.
json::Value generated_document(const std::string &id, const std::string &loader,
                               const std::string &loader_version, const std::string &game) {
  json::Value game_arguments = json::Value::array();
  // Forge and NeoForge state their versions as marker and value pairs; for the other loaders the
  // array stays empty.
  if (loader == "forge")
    game_arguments = {"--fml.forgeVersion", loader_version, "--fml.mcVersion", game};
  else if (loader == "neoforge")
    game_arguments = {"--fml.neoForgeVersion", loader_version, "--fml.mcVersion", game};
  json::Value doc = json::Value::object();
  doc["arguments"] = json::Value::object();
  doc["arguments"]["game"] = game_arguments;
  doc["id"] = id;
  doc["launcherGenerated"] = true;
  doc["launcherLoader"] = loader;
  doc["launcherLoaderVersion"] = loader_version;
  doc["launcherMinecraftVersion"] = game;
  doc["libraries"] = json::Value::array();
  doc["mainClass"] = "net.minecraft.client.main.Main";
  return doc;
}

// A loader's own document (written by its installer) is kept; anything else is replaced.
bool is_loader_document(const fs::path &path) {
  auto doc = read_json_file_or_none(path);
  // With no readable document the answer is false, which makes the caller write one.
  if (!doc || !doc->is_object()) return false;
  auto main = doc->find("mainClass");
  if (main == doc->end() || !main->is_string()) return false;
  const auto &m = main->get_ref<const std::string &>();
  // A case-sensitive substring is enough: "net.fabricmc.loader.impl.launch.knot.KnotClient"
  // matches "fabric", while "net.minecraft.client.main.Main" matches nothing.
  for (std::string_view mark :
       {"BootstrapLauncher", "cpw.mods", "net.minecraftforge", "fabric", "quilt"})
    if (m.find(mark) != std::string::npos) return true;
  return false;
}

// The fallback for when the assets link cannot be made: it brings over the index files only, not
// the asset objects. `error` is set only when the target folder cannot be created; a missing
// source, a failed listing or a failed single copy leaves it empty.
void copy_asset_indexes(const fs::path &prism_assets, const fs::path &game_assets,
                        std::string &error) {
  std::error_code ec;
  auto from = prism_assets / "indexes";
  if (!fs::is_directory(from, ec)) return;
  fs::create_directories(game_assets / "indexes", ec);
  if (ec) {
    error = "创建 assets indexes 目录失败: " + io(ec);
    return;
  }
  auto listing = platform::list_directory(from);
  if (!listing) return;
  for (const auto &entry : *listing) {
    if (!entry.is_file || entry.is_symlink) continue;
    (void)copy_file_whole(entry.path, game_assets / "indexes" / entry.name);
  }
}

} // namespace

// The choice comes from config::prism_game_folder; the rest only picks the notice. An instance
// with just a "minecraft" folder logs nothing.
fs::path prism_game_dir(const fs::path &instance_dir) {
  auto chosen = config::prism_game_folder(instance_dir);
  std::error_code ec;
  const bool both = fs::is_directory(instance_dir / "minecraft", ec) &&
                    fs::is_directory(instance_dir / ".minecraft", ec);
  const bool dotted = chosen.filename() == ".minecraft";
  if (both)
    notice(std::string("[LAUNCH] Prism 实例同时有 minecraft 和 .minecraft 目录，使用") +
           (dotted ? "存有游戏数据的 .minecraft: " : " minecraft: ") + path_text(chosen));
  else if (dotted)
    notice("[LAUNCH] Prism 实例使用 .minecraft 游戏目录: " + path_text(chosen));
  return chosen;
}

std::expected<LocalLaunchConfig, std::string>
materialize_prism_instance(std::string_view prism_root_setting, const config::Instance &instance) {
  auto prism_root = config::prism_root_dir(prism_root_setting);
  auto instances = config::prism_instances_dir(prism_root_setting);
  if (!prism_root || !instances) return std::unexpected(std::string("Prism 实例目录不存在"));
  auto instance_dir = config::join_sanitized_name(*instances, instance.instance_name);
  auto pack = instance_dir / "mmc-pack.json";

  auto text = util::read_file(pack);
  if (!text || !platform::is_valid_utf8(*text)) {
    std::string cause = text ? std::string("stream did not contain valid UTF-8") : io(text.error());
    return std::unexpected("读取 mmc-pack.json 失败 " + path_text(pack) + ": " + cause);
  }
  auto parsed = json::parse_value(*text);
  if (!parsed) return std::unexpected("解析 mmc-pack.json 失败: " + parsed.error().to_string());
  // find runs only on an object, and the next line tests is_object again before it dereferences
  // the iterator, so a top-level array or number ends in the error text.
  auto components = parsed->is_object() ? parsed->find("components") : parsed->end();
  if (!parsed->is_object() || components == parsed->end() || !components->is_array())
    return std::unexpected(std::string("mmc-pack.json 缺少 components 数组"));

  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto &c : *components) {
    if (!c.is_object()) continue;
    auto uid = c.find("uid");
    if (uid == c.end() || !uid->is_string()) continue;
    // "version" wins over "cachedVersion". A component with neither keeps an empty version and
    // still counts as a component.
    std::string version;
    if (auto v = c.find("version"); v != c.end() && v->is_string())
      version = v->get<std::string>();
    else if (auto cv = c.find("cachedVersion"); cv != c.end() && cv->is_string())
      version = cv->get<std::string>();
    pairs.emplace_back(uid->get<std::string>(), std::move(version));
  }
  if (pairs.empty()) return std::unexpected(std::string("mmc-pack.json 中没有有效组件"));

  std::string game, loader = "vanilla", loader_version;
  // The last matching component wins. With net.minecraft 1.20.1 and net.fabricmc.fabric-loader
  // 0.15.0 this leaves game "1.20.1", loader "fabric" and loader_version "0.15.0"; without a
  // loader component the loader stays "vanilla".
  for (const auto &[uid, version] : pairs) {
    if (uid == "net.minecraft") game = version;
    for (const auto &row : kLoaders)
      if (row.uid == uid) {
        loader = row.name;
        loader_version = version;
      }
  }
  // Also reached when the net.minecraft component is listed but has no version text.
  if (game.empty())
    return std::unexpected(
        std::string("Prism 实例缺少 net.minecraft 组件，无法识别 Minecraft 版本"));

  // The id names files in the game folder: it must be one safe file name.
  auto id = version_id(loader, game, loader_version);
  if (!util::is_safe_path_component(id) || !util::is_safe_path_component(id + ".json"))
    return std::unexpected("Prism 实例版本名无效: " + id);

  const auto game_dir = prism_game_dir(instance_dir);
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (ec) return std::unexpected("创建 Prism 游戏目录失败 " + path_text(game_dir) + ": " + io(ec));

  auto document = game_dir / platform::path_from_utf8(id + ".json");
  if (!is_loader_document(document)) {
    auto bytes = version_document_text(generated_document(id, loader, loader_version, game));
    // Written only when it differs: an unchanged document keeps its time for the install marker.
    if (auto saved = write_if_changed(document, bytes); !saved)
      return std::unexpected("写入 Prism 版本 JSON 失败 " + path_text(document) + ": " +
                             io(saved.error()));
  }

  // Only a plain game gets its JAR here. For 1.20.1 the source is
  // com/mojang/minecraft/1.20.1/minecraft-1.20.1-client.jar below Prism's libraries, and the
  // target is 1.20.1.jar beside the document.
  if (loader == "vanilla") {
    auto relative = loaders::maven_artifact_path("com.mojang:minecraft:" + game + ":client");
    if (relative) {
      auto source = *prism_root / "libraries" / *relative;
      auto target = game_dir / platform::path_from_utf8(id + ".jar");
      // A JAR that Prism has not downloaded is no error: nothing is copied and the work goes on.
      if (fs::is_regular_file(source, ec)) {
        if (auto copied = size_guarded_copy(source, target); !copied)
          return std::unexpected("复制 Prism 客户端 jar 失败 " + path_text(source) + " -> " +
                                 path_text(target) + ": " + io(copied.error()));
      }
    }
  }

  auto prism_assets = *prism_root / "assets";
  auto game_assets = game_dir / "assets";
  // symlink_status looks at the entry itself, so even a link whose target is gone counts as
  // existing and is left alone; following the link would report nothing there and lead to a second
  // attempt to create it.
  if (fs::is_directory(prism_assets, ec) && !fs::exists(fs::symlink_status(game_assets, ec))) {
    // The link shares Prism's whole assets folder without copying it.
    if (!platform::create_directory_link(game_assets, prism_assets)) {
      std::string error;
      copy_asset_indexes(prism_assets, game_assets, error);
      if (!error.empty()) return std::unexpected(error);
    }
  }

  auto kind = kind_of(loader);
  notice("[LAUNCH] Prism instance materialized: version=" + id +
         " loader=" + loaders::debug_text(kind) + " mc=" + game);
  // The null document makes later steps read the file, which may be an installer's kept one, while
  // the id and versions here come from mmc-pack.json.
  return LocalLaunchConfig{id, document, game_dir, loader_version, game, kind, nullptr};
}

} // namespace corvane::launch
