// Directory links on POSIX: symlink(2), lstat(2), unlink(2); removals walk with lstat only.
#include "platform/links.h"

#include "platform/system_side.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {

// Reads errno as it stands, so it has to be called before any other call that could overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Removes the entries of the open folder `dir_fd` and then the folder `name` in `parent_fd`.
// Every entry is examined with fstatat(AT_SYMLINK_NOFOLLOW) and opened with O_NOFOLLOW, so a
// link swapped in meanwhile is removed as a link, never entered.
std::expected<void, std::error_code> remove_folder_at(int parent_fd, const char *name) {
  // Opening relative to parent_fd keeps the walk inside the folder already held open. O_NOFOLLOW
  // makes the open fail if the name has become a link, and O_DIRECTORY if it is no longer a
  // folder.
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  // On success the stream owns fd and closedir closes it; only the failure path closes fd itself.
  DIR *dir = ::fdopendir(fd);
  if (!dir) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  std::expected<void, std::error_code> result;
  while (result) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    dirent *entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) result = std::unexpected(last_error());
      break;
    }
    std::string_view entry_name(entry->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since readdir is already what the caller wants.
      if (errno == ENOENT) continue;
      result = std::unexpected(last_error());
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // Each nested level keeps its descriptor open until its content is gone. A failure here ends
      // the loop and leaves this folder in place.
      result = remove_folder_at(fd, entry->d_name);
    } else if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
      result = std::unexpected(last_error());
    }
  }
  ::closedir(dir);
  if (!result) return result;
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
    return std::unexpected(last_error());
  return {};
}

} // namespace

std::expected<void, std::error_code> system_side::link_directory(const fs::path &link,
                                                              const fs::path &target) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

bool is_link(const fs::path &path) {
  struct stat st {};
  // lstat reads the link itself, so a dangling link still counts; a failed lstat gives false.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::expected<void, std::error_code> remove_link(const fs::path &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISLNK(st.st_mode))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> remove_tree_no_follow(const fs::path &given) {
  // A trailing slash would make lstat follow a link. "a/b/" has no filename, so its parent "a/b"
  // is used.
  fs::path path = given.has_filename() ? given : given.parent_path();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_error());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    return {};
  }
  auto parent = path.parent_path();
  // A bare name such as "build" has an empty parent, which open would refuse.
  if (parent.empty()) parent = ".";
  int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return std::unexpected(last_error());
  auto name = path.filename();
  auto result = remove_folder_at(parent_fd, name.c_str());
  ::close(parent_fd);
  return result;
}

} // namespace corvane::platform
