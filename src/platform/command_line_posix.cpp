// A process's command line from /proc/<pid>/cmdline: its arguments, each ended by a NUL.
#include "platform/command_line.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace corvane::platform {

// Reads the whole /proc file into one string and then cuts it at the NULs. A missing process gives
// nullopt, an empty file an empty list, and other failures their errno.
std::expected<std::optional<std::vector<std::string>>, std::error_code>
process_command_line(Pid pid) {
  if (pid < 1 || pid > static_cast<Pid>(INT_MAX)) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ESRCH) return std::nullopt;
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      auto ec = std::error_code(errno, std::generic_category());
      ::close(fd);
      // The process ended between the open and the read.
      if (ec == std::errc::no_such_process) return std::nullopt;
      return std::unexpected(ec);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::vector<std::string> arguments;
  // Empty arguments survive: "a", NUL, NUL, "b", NUL gives "a", "" and "b". Stepping past each NUL
  // adds nothing after the last one, and a tail without a NUL still counts.
  for (std::size_t start = 0; start < bytes.size();) {
    auto end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    arguments.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return arguments;
}

} // namespace corvane::platform
