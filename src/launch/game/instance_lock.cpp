// The per-instance launch lock.
#include "launch/game/instance_lock.h"

#include <optional>
#include <system_error>

#include "config/run_state.h"
#include "config/run_state_commands.h"
#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// Turns an instance id into an exclusive launch permit, refused on two grounds: a lock file
// already held, or a recorded game that still runs. lock_instance_launch finds the configuration
// folder and passes it on to lock_instance_launch_in, which makes the lock folder, tries the lock
// and only then reads the run state. The caller receives the FileLock itself and keeps it while
// the instance must stay reserved; failures come back as finished message texts.
std::string display(const fs::path &p) {
  return platform::decode_utf8_lossy(platform::path_to_utf8(p));
}

// The id alone names the file, so instance 7 uses instance-7.lock whatever its display name is.
fs::path lock_file_in(const fs::path &config_dir, std::uint32_t instance_id) {
  return config_dir / "launch-locks" / ("instance-" + std::to_string(instance_id) + ".lock");
}

// The instance's recorded game that still runs (the same process, by pid and start time, as
// `status` tells it): a launcher killed while its game ran let go of the lock, not of the game.
// A file or a process table that cannot be read blocks nothing.
std::optional<std::uint32_t> running_game_of(const fs::path &config_dir,
                                             std::uint32_t instance_id) {
  auto state = config::read_run_state_file(config_dir / "run-state.json");
  if (!state) return std::nullopt;
  for (const auto &entry : state->instances) {
    if (entry.instance_id != instance_id) continue;
    auto game = config::find_recorded_game(entry);
    // Both layers must hold: a look-up that failed and one that found no game each move on to the
    // next entry.
    if (game && *game) return entry.pid;
  }
  return std::nullopt;
}

} // namespace

std::expected<fs::path, std::string> instance_lock_path(std::uint32_t instance_id) {
  auto dir = config::config_dir_path();
  if (!dir) return std::unexpected(dir.error());
  return lock_file_in(*dir, instance_id);
}

std::expected<platform::FileLock, std::string>
lock_instance_launch_in(const fs::path &config_dir, std::uint32_t instance_id,
                        const std::string &instance_name) {
  const auto path = lock_file_in(config_dir, instance_id);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected("创建启动锁目录失败 " + display(path.parent_path()) + ": " +
                           util::io_error_text(ec));
  auto lock = platform::try_lock_file(path);
  if (lock) {
    // Checked with the lock already held, so two launchers going through here cannot both pass
    // this test at once. On refusal the lock is destroyed on return instead of reaching the
    // caller.
    if (auto game = running_game_of(config_dir, instance_id))
      return std::unexpected("实例 " + instance_name + " (" + std::to_string(instance_id) +
                             ") 的游戏仍在运行 (PID " + std::to_string(*game) +
                             ")，请等它结束后再启动");
    return std::move(*lock);
  }
  if (lock.error() == std::errc::resource_unavailable_try_again)
    return std::unexpected("实例 " + instance_name + " (" + std::to_string(instance_id) +
                           ") 正在另一个启动进程中准备或运行，请等它结束后再启动");
  return std::unexpected("创建启动锁失败 " + display(path) + ": " +
                         util::io_error_text(lock.error()));
}

std::expected<platform::FileLock, std::string>
lock_instance_launch(std::uint32_t instance_id, const std::string &instance_name) {
  auto dir = config::config_dir_path();
  if (!dir) return std::unexpected(dir.error());
  return lock_instance_launch_in(*dir, instance_id, instance_name);
}

} // namespace corvane::launch
