// The launch step clock and the install cache marker.
#include "launch/install_marker.h"

#include <chrono>

#include "launch/library_roots.h"
#include "launch/version_files.h"
#include "platform/file.h"
#include "util/console.h"
#include "util/files.h"
#include "util/paths.h"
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
  if (ec) return std::unexpected(std::string(kCreateCacheDirFailed) + util::io_error_text(ec));
  auto text = install_cache_marker_text(config);
  if (!text) return std::unexpected(text.error());
  if (auto written = util::write_file_atomic(path, *text); !written)
    return std::unexpected(std::string(kWriteMarkerFailed) + util::io_error_text(written.error()));
  return {};
}

bool warm_install_scan(const LocalLaunchConfig &config, const loaders::Version &version) {
  const auto roots = shared_library_roots();
  for (const auto &library : version.libraries) {
    if (!library.path) continue;
    const fs::path file = resolve_library_file(config.game_dir, *library.path, roots);
    std::error_code ec;
    const bool present = fs::is_regular_file(file, ec);
    // A file cut short by an interrupted download is not a library.
    const bool whole = present && (!library.size || fs::file_size(file, ec) == *library.size);
    if (!present || !whole || ec) {
      util::print_out("[LAUNCH] warm install check missing library: " +
                      display(config.game_dir / "libraries" / *library.path));
      return false;
    }
  }
  const fs::path objects = config.game_dir / "assets" / "objects";
  if (!non_empty_folder(objects)) {
    util::print_out("[LAUNCH] warm install check missing assets objects: " + display(objects));
    return false;
  }
  if (version.assets_index) {
    const fs::path index =
        config.game_dir / "assets" / "indexes" / (version.assets_index->id + ".json");
    if (!is_file(index)) {
      util::print_out("[LAUNCH] warm install check missing assets index: " + display(index));
      return false;
    }
  }
  return true;
}

} // namespace corvane::launch
