// The launch step clock and the install cache marker.
#include "launch/install_marker.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "install/natives.h"
#include "launch/launch_arguments.h"
#include "launch/library_roots.h"
#include "launch/version_files.h"
#include "platform/file.h"
#include "util/console.h"
#include "util/files.h"
#include "util/parallel.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"

namespace corvane::launch {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMetadataStateFailed = "读取版本元数据状态失败: ";
constexpr std::string_view kCreateCacheDirFailed = "创建启动缓存目录失败: ";
constexpr std::string_view kWriteMarkerFailed = "写入启动缓存标记失败: ";

std::string display(const fs::path &p) { return util::decode_utf8_lossy(util::path_to_utf8(p)); }

// A folder that can be listed and holds at least one entry; one that cannot be listed is empty.
bool non_empty_folder(const fs::path &dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it != fs::directory_iterator();
}

bool is_file(const fs::path &p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A regular file (links followed) of `size` bytes when a size is known: one look-up.
bool whole_file(const fs::path &path, std::optional<std::uint64_t> size) {
  auto found = platform::regular_file_size(path);
  return found && (!size || *found == *size);
}

long long whole_ms(std::chrono::steady_clock::duration d) {
  if (d < d.zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

LaunchTimer::LaunchTimer(std::string name, Clock c)
    : instance_name(std::move(name)), clock(std::move(c)), start(clock()), last_mark(start) {}

std::string launch_timing_start_line(std::string_view instance_name) {
  return "[LAUNCH TIMING] " + std::string(instance_name) + " start";
}

void mark_launch_timing(LaunchTimer &timer, std::string_view step) {
  const auto now = timer.clock();
  const auto step_ms = whole_ms(now - timer.last_mark);
  const auto total_ms = whole_ms(now - timer.start);
  timer.last_mark = now;
  util::print_out("[LAUNCH TIMING] " + timer.instance_name + " " + std::string(step) + " step=" +
                  std::to_string(step_ms) + "ms total=" + std::to_string(total_ms) + "ms");
}

bool warm_launch_outputs_ready(const LocalLaunchConfig &config) {
  std::error_code ec;
  return is_file(config.game_dir / util::path_from_utf8(config.version_name + ".jar")) &&
         fs::is_directory(config.game_dir / "libraries", ec) &&
         non_empty_folder(config.game_dir / "assets" / "objects") &&
         neoforge_main_files_ready(config) && forge_version_json_ready(config);
}

fs::path install_cache_marker_path(const LocalLaunchConfig &config) {
  return config.game_dir / ".launcher-cache" /
         util::path_from_utf8(config.version_name + ".install-ok");
}

std::expected<std::string, std::string> install_cache_marker_text(const LocalLaunchConfig &config) {
  auto st = platform::file_info(config.version_json_path);
  if (!st)
    return std::unexpected(std::string(kMetadataStateFailed) + util::io_error_text(st.error()));
  // Whole milliseconds since 1970, truncated; 0 before 1970.
  long long modified_ms = 0;
  if (auto since = st->modified.time_since_epoch(); since.count() >= 0)
    modified_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return "schema=2\nversion=" + config.version_name +
         "\nmetadata_len=" + std::to_string(static_cast<unsigned long long>(st->size)) +
         "\nmetadata_modified_ms=" + std::to_string(modified_ms) +
         "\nloader=" + loaders::debug_text(config.loader) +
         "\nloader_version=" + config.loader_version + "\nmc=" + config.minecraft_version + "\n";
}

bool install_cache_marker_valid(const LocalLaunchConfig &config) {
  auto expected = install_cache_marker_text(config);
  if (!expected) return false;
  auto text = util::read_file(install_cache_marker_path(config));
  return text && *text == *expected;
}

std::expected<void, std::string> write_install_cache_marker(const LocalLaunchConfig &config) {
  const fs::path path = install_cache_marker_path(config);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Named with the folder that refused: "Read-only file system" alone says not where.
  if (ec)
    return std::unexpected(std::string(kCreateCacheDirFailed) +
                           util::write_error_text(path.parent_path(), ec));
  auto text = install_cache_marker_text(config);
  if (!text) return std::unexpected(text.error());
  if (auto written = util::write_file_atomic(path, *text); !written)
    return std::unexpected(std::string(kWriteMarkerFailed) +
                           util::write_error_text(path, written.error()));
  return {};
}

bool warm_install_scan(const LocalLaunchConfig &config, const loaders::Version &version) {
  const fs::path &g = config.game_dir;
  auto missing = [](std::string_view what, const fs::path &path) {
    util::print_out("[LAUNCH] warm install check missing " + std::string(what) + ": " +
                    display(path));
    return false;
  };

  // 1. Libraries, where the class path finds them.
  const auto roots = shared_library_roots();
  std::vector<const loaders::Library *> libraries;
  for (const auto &library : version.libraries)
    if (library.path) libraries.push_back(&library);
  std::vector<char> libraries_ok(libraries.size(), 0);
  util::for_each_index(libraries.size(), [&](std::size_t i) {
    const auto &library = *libraries[i];
    libraries_ok[i] =
        whole_file(resolve_library_file(g, *library.path, roots), library.size);
  });
  for (std::size_t i = 0; i < libraries.size(); ++i)
    if (!libraries_ok[i]) return missing("library", g / "libraries" / *libraries[i]->path);

  // 2. The client JAR, where the installer puts it.
  if (version.client && version.client->url) {
    const fs::path client = g / (config.version_name + ".jar");
    if (!whole_file(client, version.client->size)) return missing("client", client);
  }

  // 3. Mods.
  if (version.mods)
    for (const auto &mod : *version.mods) {
      if (!mod.url || !mod.path) continue;
      auto file = util::confined_join(g / "mods", *mod.path);
      if (!file || !whole_file(*file, mod.size))
        return missing("mod", g / "mods" / *mod.path);
    }

  // 4. Native archives, and every native library each one puts into the natives folder: an
  // unpacking cut short leaves a folder that only looks ready.
  if (version.natives) {
    // Entries of one name (in two archives, or two folders of one) are unpacked over each
    // other: the file left is any one of them.
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> unpacked;
    for (const auto &native : *version.natives) {
      if (!native.path) continue;
      auto archive = util::confined_join(g / "libraries", *native.path);
      if (!archive || !whole_file(*archive, native.size))
        return missing("native archive", g / "libraries" / *native.path);
      auto files = install::native_files_of_archive(*archive);
      if (!files) return missing("native archive", *archive);
      for (auto &file : *files) {
        auto same = std::ranges::find(unpacked, file.name, &decltype(unpacked)::value_type::first);
        if (same == unpacked.end())
          unpacked.push_back({std::move(file.name), {file.size}});
        else
          same->second.push_back(file.size);
      }
    }
    const fs::path natives = g / "natives";
    for (const auto &[name, sizes] : unpacked) {
      const fs::path file = natives / util::path_from_utf8(name);
      auto size = platform::regular_file_size(file);
      if (!size || std::ranges::find(sizes, *size) == sizes.end())
        return missing("native library", file);
    }
  }

  // 5. Every asset object, by existence and size: each took its name only after its SHA-1
  // check, so a present file of the right size is the downloaded one.
  const fs::path objects = g / "assets" / "objects";
  if (!non_empty_folder(objects)) return missing("assets objects", objects);
  if (version.assets) {
    std::vector<const loaders::Asset *> assets;
    assets.reserve(version.assets->objects.size());
    for (const auto &[name, asset] : version.assets->objects)
      assets.push_back(&asset);
    std::vector<char> assets_ok(assets.size(), 0);
    // Each look-up starts at the objects folder: a short path per file, not the whole one.
    auto lookup = platform::FolderLookup::open(objects);
    if (!lookup) return missing("assets objects", objects);
    util::for_each_index(assets.size(), [&](std::size_t i) {
      const auto &asset = *assets[i];
      if (!util::is_sha1_hex(asset.hash)) return; // the installer names the bad hash
      char relative[43];
      relative[0] = asset.hash[0];
      relative[1] = asset.hash[1];
      relative[2] = '/';
      asset.hash.copy(relative + 3, 40);
      assets_ok[i] = lookup->regular_file_size(std::string_view(relative, 43)) == asset.size;
    });
    for (std::size_t i = 0; i < assets.size(); ++i)
      if (!assets_ok[i]) {
        const std::string &hash = assets[i]->hash;
        return missing("asset object",
                       util::is_sha1_hex(hash) ? objects / hash.substr(0, 2) / hash : objects);
      }
  }

  // 6. The asset index.
  if (version.assets_index) {
    const fs::path index = g / "assets" / "indexes" / (version.assets_index->id + ".json");
    if (!is_file(index)) return missing("assets index", index);
  }
  if (version.logging) {
    // A few kilobytes that keep the game's logging safe: checked whole, not only for presence.
    auto file = logging_config_path(version, config.game_dir);
    std::expected<std::string, std::error_code> text = std::unexpected(std::error_code{});
    if (file) text = util::read_file(*file);
    if (!text || text->size() != version.logging->size ||
        !util::sha1_hex_equal(util::sha1_hex(*text), version.logging->sha1)) {
      util::print_out("[LAUNCH] warm install check missing logging config: " +
                      display(file.value_or(config.game_dir / "assets" / "log_configs")));
      return false;
    }
  }
  return true;
}

} // namespace corvane::launch
