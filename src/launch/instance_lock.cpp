// The per-instance launch lock.
#include "launch/instance_lock.h"

#include <system_error>

#include "config/run_state.h"
#include "util/files.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// Reserves an instance for one launch through a lock file named by its id, for example
// launch-locks/instance-7.lock. lock_instance_launch supplies the configuration folder, and
// lock_instance_launch_in creates the lock folder, then tries the lock, whose outcome alone
// decides. The resulting FileLock passes to the caller, who holds it for as long as the
// reservation should last.
fs::path lock_file_in(const fs::path &config_dir, std::uint32_t instance_id) {
  return config_dir / "launch-locks" / ("instance-" + std::to_string(instance_id) + ".lock");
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
  // A folder that already exists sets no error, so repeated launches pass through here.
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected("创建启动锁目录失败 " + path.parent_path().string() + ": " +
                           util::io_error_text(ec));
  auto lock = platform::try_lock_file(path);
  if (lock) return std::move(*lock);
  // Only this condition means the lock is held elsewhere; other errors get the text with the path
  // and the system's reason.
  if (lock.error() == std::errc::resource_unavailable_try_again)
    return std::unexpected("实例 " + instance_name + " (" + std::to_string(instance_id) +
                           ") 正在另一个启动进程中准备或运行，请等它结束后再启动");
  return std::unexpected("创建启动锁失败 " + path.string() + ": " +
                         util::io_error_text(lock.error()));
}

std::expected<platform::FileLock, std::string>
lock_instance_launch(std::uint32_t instance_id, const std::string &instance_name) {
  auto dir = config::config_dir_path();
  if (!dir) return std::unexpected(dir.error());
  return lock_instance_launch_in(*dir, instance_id, instance_name);
}

} // namespace corvane::launch
