// Whole-file reads and atomic writes on POSIX descriptors.
#include "util/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::util {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

} // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path &path,
                                                       std::string_view bytes,
                                                       const std::filesystem::path &temporary) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  // The replacement keeps the permissions of the file it replaces, as an overwrite in place would:
  // a file its owner made private stays private.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(last_error());
  if (::close(fd) != 0 && written) written = std::unexpected(last_error());
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
    written = std::unexpected(last_error());
  if (!written) ::unlink(temporary.c_str());
  return written;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path &path,
                                                       std::string_view bytes) {
  // A unique name, so that two writers in one process never share a temporary file.
  static std::atomic<unsigned> counter{0};
  auto temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  return write_file_atomic(path, bytes, temporary);
}

std::string io_error_text(const std::error_code &ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

} // namespace corvane::util
