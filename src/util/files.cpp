// Whole-file reads, safe temporary files and atomic writes on POSIX descriptors.
#include "util/files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"

namespace corvane::util {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code errc(std::errc e) { return std::make_error_code(e); }

class FileCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "corvane.file"; }
  std::string message(int e) const override {
    switch (static_cast<FileErrc>(e)) {
    case FileErrc::not_regular_file:
      return "not a regular file";
    case FileErrc::too_large:
      return "file too large";
    }
    return "file error";
  }
};

constexpr std::string_view kTemporaryMark = ".tmp-";

std::string random_hex16() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) { // no entropy source: still unique in this process, and O_EXCL holds
    static unsigned long long counter = 0;
    unsigned long long v = (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter ^
                           static_cast<unsigned long long>(::time(nullptr)) * 0x9E3779B97F4A7C15ull;
    std::memcpy(bytes, &v, sizeof bytes);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The pid of a name "<anything>.tmp-<pid>-<hex digits>", nullopt for any other name.
std::optional<pid_t> temporary_file_pid(std::string_view name) {
  auto mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  auto rest = name.substr(mark + kTemporaryMark.size());
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9) return std::nullopt;
  auto pid_text = rest.substr(0, dash), tail = rest.substr(dash + 1);
  if (tail.empty() || tail.size() > 32) return std::nullopt;
  long long pid = 0;
  for (char c : pid_text) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : tail)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

} // namespace

const std::error_category &file_category() {
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileErrc e) { return {static_cast<int>(e), file_category()}; }

bool regular_file_holds(const fs::path &path, std::string_view bytes) {
  auto text = read_file(path, bytes.size());
  return text && *text == bytes;
}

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

std::expected<std::string, std::error_code> read_file(const fs::path &path, std::size_t limit) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  // Non-blocking, so that opening a FIFO returns at once; the flag does not matter for the
  // regular files that are then read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? errc(std::errc::is_a_directory)
                                               : make_error_code(FileErrc::not_regular_file));
  }
  std::string out;
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) <= limit)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    // One byte beyond the limit tells a file of exactly `limit` bytes from a longer one (the size
    // from fstat alone could change while reading, and /proc files have none).
    std::size_t room = limit - out.size() + 1;
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      ::close(fd);
      return std::unexpected(make_error_code(FileErrc::too_large));
    }
  }
  ::close(fd);
  return out;
}

std::string temporary_name_base(const fs::path &target) {
  std::string name = target.filename().string();
  if (name.size() <= 200) return name;
  // A cut name ends in a digest of the whole one, so that long names that begin alike differ.
  const std::string digest = sha1_hex(name).substr(0, 12);
  std::size_t cut = 200 - 1 - digest.size();
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  name.resize(cut);
  return name + "~" + digest;
}

std::expected<TemporaryFile, std::error_code> create_temporary_file(const fs::path &target,
                                                                    unsigned mode) {
  if (holds_nul(target) || !target.has_filename())
    return std::unexpected(errc(std::errc::invalid_argument));
  // A target of the longest name a file may have still gets a temporary file beside it.
  const std::string stem = temporary_name_base(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto path = target.parent_path() / (stem + std::string(kTemporaryMark) +
                                        std::to_string(::getpid()) + "-" + random_hex16());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd >= 0) return TemporaryFile{fd, std::move(path)};
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(errc(std::errc::file_exists));
}

std::expected<fs::path, std::error_code> final_link_target(const fs::path &path) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    auto status = fs::symlink_status(current, ec);
    if (ec || !fs::is_symlink(status)) return current; // missing or not a link: written there
    auto link = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(ec);
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return std::unexpected(errc(std::errc::too_many_symbolic_link_levels));
}

std::expected<void, std::error_code> write_file_atomic(const fs::path &path, std::string_view bytes,
                                                       const AtomicWriteOptions &options) {
  auto target = options.follow_links ? final_link_target(path) : path;
  if (!target) return std::unexpected(target.error());
  auto temporary = create_temporary_file(*target, options.new_file_mode & 07777);
  if (!temporary) return std::unexpected(temporary.error());
  int fd = temporary->fd;
  std::expected<void, std::error_code> written;
  // A replaced file keeps its permissions, as an overwrite in place would: a file its owner made
  // private stays private.
  struct stat old {};
  if (options.mode) {
    if (::fchmod(fd, static_cast<mode_t>(*options.mode & 07777)) != 0)
      written = std::unexpected(last_error());
  } else if (::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) written = std::unexpected(last_error());
  }
  if (written) written = write_all(fd, bytes);
  if (written && options.sync && ::fsync(fd) != 0) written = std::unexpected(last_error());
  if (::close(fd) != 0 && written) written = std::unexpected(last_error());
  if (written && ::rename(temporary->path.c_str(), target->c_str()) != 0)
    written = std::unexpected(last_error());
  if (!written) ::unlink(temporary->path.c_str());
  return written;
}

void sweep_stale_temporary_files(const fs::path &dir) {
  if (holds_nul(dir)) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    auto pid = temporary_file_pid(name);
    if (!pid || process_runs(*pid)) continue;
    std::error_code ignored;
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    ::unlink(it->path().c_str());
  }
}

std::string io_error_text(const std::error_code &ec) {
  if (ec.category() == file_category()) return ec.message();
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string create_folder_error_text(const std::filesystem::path &folder,
                                     const std::error_code &ec) {
  const bool permission = ec == std::errc::permission_denied ||
                          ec == std::errc::operation_not_permitted ||
                          ec == std::errc::read_only_file_system;
  if (!permission) return io_error_text(ec);
  std::filesystem::path refused = folder;
  std::error_code probe;
  while (refused.has_relative_path() && !std::filesystem::exists(refused, probe))
    refused = refused.parent_path();
  return decode_utf8_lossy(refused.native()) + ": " + io_error_text(ec);
}

} // namespace corvane::util
