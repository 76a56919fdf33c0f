// The per-user folders, computed once.
#include "config/launcher_dirs.h"

#include "platform/platform.h"

namespace corvane::config {

std::expected<LauncherDirs, std::string>
launcher_dirs(const std::optional<std::filesystem::path> &roaming,
              const std::optional<std::filesystem::path> &local) {
  if (!roaming || !local) return std::unexpected(std::string(launcher_dirs_error));
  const std::filesystem::path relative = std::filesystem::path("launcher") / "minecraft";
  return LauncherDirs{
      .roaming_config_folder = *roaming / relative / "config",
      .roaming_data_folder = *roaming / relative / "data",
      .local_cache_folder = *local / relative / "cache",
  };
}

const std::expected<LauncherDirs, std::string> &get_launcher_dirs() {
  // Local first, then roaming, as the system is asked; a function-local static is initialised once
  // even when several threads arrive together.
  static const std::expected<LauncherDirs, std::string> dirs = [] {
    auto local = platform::local_app_data_dir();
    auto roaming = platform::roaming_app_data_dir();
    return launcher_dirs(roaming, local);
  }();
  return dirs;
}

} // namespace corvane::config
