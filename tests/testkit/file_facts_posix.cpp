// File facts of the tests on POSIX: lstat and utimensat.
#include "testkit/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace corvane::testkit {

std::optional<std::string> entry_state(const std::filesystem::path &path) {
  struct stat st {};
  // lstat describes a link itself, so swapping the link shows even when its target stays the same.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // The change time shows a write even where the modification time was set back afterwards. The
  // nanoseconds are not padded, so the text serves to test for equality, not to order times.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " +
         std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>>
modified_time(const std::filesystem::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

bool set_modified_time(const std::filesystem::path &path,
                       std::chrono::sys_time<std::chrono::nanoseconds> when) {
  const long long ns = when.time_since_epoch().count();
  // Splits the count into whole seconds and the rest: 2500000000 ns becomes 2 s and 500000000 ns.
  const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // utimensat takes the access time first, then the modification time.
  const timespec times[2] = {t, t};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

} // namespace corvane::testkit
