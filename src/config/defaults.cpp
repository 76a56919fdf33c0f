// Configuration defaults and the launcher folder.
#include "config/defaults.h"

#include <system_error>

#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/target.h"
#include "platform/utf8.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view launcher_dir_error = "无法获取启动器所在目录";
// Where a Windows machine usually has its Java. Elsewhere no path is configured by default: the
// Java search finds the machine's own.
constexpr std::string_view windows_default_jvm_path = "C:/Program Files/Java/jdk-17/bin/javaw.exe";
constexpr std::string_view default_java_args =
    "-XX:+UseG1GC -Dsun.rmi.dgc.server.gcInterval=2147483646 -XX:+UnlockExperimentalVMOptions "
    "-XX:G1NewSizePercent=20 -XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 "
    "-XX:G1HeapRegionSize=32M";

// A path as the system gives it, bytes that are not UTF-8 included: a lossy form would name
// another folder. Only what is shown or stored as text is decoded (display_launcher_paths).
std::string path_text(const fs::path &p) { return platform::path_to_utf8(p); }

} // namespace

std::expected<fs::path, std::string> resolve_launcher_dir() {
  if (auto exe = platform::executable_path();
      exe && exe->has_parent_path() && exe->parent_path() != *exe) {
    return exe->parent_path();
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec || cwd.empty()) return std::unexpected(std::string(launcher_dir_error));
  return cwd;
}

LauncherPaths launcher_paths_in(const fs::path &dir) {
  // operator/ adds the separator only when the folder does not already end with one.
  return LauncherPaths{path_text(dir), path_text(dir / ".modpacks"), path_text(dir / "user-data"),
                       path_text(dir / "config.json")};
}

LauncherPaths default_launcher_paths() {
  auto dir = resolve_launcher_dir();
  return launcher_paths_in(dir ? *dir : fs::path("."));
}

std::string default_modpack_update_strategy() { return "balanced"; }

std::expected<fs::path, std::string> config_file_path() {
  auto dir = resolve_launcher_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "config.json";
}

JavaConfig default_java_config() {
  std::string jvm_path;
  if (platform::host_target().os_name == "windows") jvm_path = windows_default_jvm_path;
  return JavaConfig{std::move(jvm_path), 4096, false, std::string(default_java_args)};
}

LauncherSettings default_launcher_settings() {
  LauncherSettings s;
  s.auto_check_update = true;
  s.show_announcements_on_startup = true;
  s.dark_mode = true;
  s.animations_enabled = true;
  s.skin = "default";
  s.modpack_update_strategy = default_modpack_update_strategy();
  return s;
}

AppConfig default_app_config() {
  AppConfig c;
  c.paths = default_launcher_paths();
  c.launcher = default_launcher_settings();
  c.java = default_java_config();
  c.selected_account = SelectedAccount{std::nullopt, AccountType::official};
  return c;
}

void replace_with_default_paths(LauncherPaths &paths) { paths = default_launcher_paths(); }

LauncherPaths display_launcher_paths(const LauncherPaths &paths) {
  return LauncherPaths{platform::decode_utf8_lossy(paths.root_dir),
                       platform::decode_utf8_lossy(paths.modpacks_dir),
                       platform::decode_utf8_lossy(paths.user_data_dir),
                       platform::decode_utf8_lossy(paths.config_file)};
}

} // namespace corvane::config
