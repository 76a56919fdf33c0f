// The POSIX side of the platform layer: known folders, environment, listings.
#include "platform/platform.h"

#include "platform/error_text.h"
#include "platform/path_text.h"
#include "platform/system_side.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace corvane::platform {

namespace fs = std::filesystem;

std::string error_text(const std::error_code &ec) { return ec.message(); }

std::expected<fs::path, std::error_code> executable_path() {
  std::error_code ec;
  // On Linux this link names the file the process was started from, whatever the working folder or
  // argv[0] say.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return p;
}

bool fill_random(std::span<unsigned char> bytes) {
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
  // for the rest. An empty span succeeds without a call.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, as it would otherwise loop forever.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> env_var(const std::string &name) {
  const char *v = std::getenv(name.c_str());
  // Unset gives nullopt, while a variable set to nothing gives an empty string;
  // system_java_folders relies on the difference.
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<fs::path> system_java_folders() {
  // For machines that keep their runtimes elsewhere.
  auto dirs = env_var("CORVANE_JVM_DIRS");
  if (!dirs) return {"/usr/lib/jvm"};
  std::vector<fs::path> folders;
  std::size_t start = 0;
  // Empty pieces are skipped: "/a::/b" gives "/a" and "/b". An empty list runs the loop once, adds
  // nothing and returns no folders.
  while (start <= dirs->size()) {
    auto end = dirs->find(path_list_separator, start);
    if (end == std::string::npos) end = dirs->size();
    if (end > start) folders.push_back(path_from_utf8(dirs->substr(start, end - start)));
    start = end + 1;
  }
  return folders;
}

namespace {

// Treats an empty variable like an unset one, so the callers below fall through to their next
// choice.
std::optional<fs::path> non_empty_env(const char *name) {
  auto v = env_var(name);
  if (!v || v->empty()) return std::nullopt;
  return fs::path(*v);
}

} // namespace

// The Windows variable wins when it is set here too; HOME is the fallback.
std::optional<fs::path> user_profile_dir() {
  if (auto v = non_empty_env("USERPROFILE")) return v;
  return non_empty_env("HOME");
}

std::optional<fs::path> roaming_app_data_dir() {
  if (auto v = non_empty_env("APPDATA")) return v;
  if (auto v = non_empty_env("XDG_CONFIG_HOME")) return v;
  // With HOME=/home/u and nothing else set, the result is /home/u/.config.
  if (auto home = non_empty_env("HOME")) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> local_app_data_dir() {
  if (auto v = non_empty_env("LOCALAPPDATA")) return v;
  if (auto v = non_empty_env("XDG_DATA_HOME")) return v;
  if (auto home = non_empty_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

bool system_side::is_link_entry(const fs::directory_entry &entry) {
  std::error_code ignored;
  // Looks at the entry itself; an error reads as "not a link".
  return entry.is_symlink(ignored);
}

std::expected<void, std::error_code> make_files_runnable(const fs::path &folder) {
  auto entries = list_directory(folder);
  if (!entries) return std::unexpected(entries.error());
  for (const auto &entry : *entries) {
    // is_file follows links, so a link to a file has both flags set. Changing its permissions
    // would alter the target, which may lie outside the folder.
    if (!entry.is_file || entry.is_symlink) continue;
    std::error_code ec;
    // Adding keeps the other bits: 0644 becomes 0755.
    fs::permissions(entry.path,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    if (ec) return std::unexpected(ec);
  }
  return {};
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_)); // and with it the lock
}

std::expected<FileLock, std::error_code> try_lock_file(const fs::path &path) {
  // Without O_TRUNC an existing file keeps its content. O_NOFOLLOW makes the open fail when the
  // path is a link.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // Owns the descriptor from here on, so the error returns below close it.
  FileLock lock(fd);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    // A signal is no answer about the lock, so the call is repeated.
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
}

} // namespace corvane::platform
