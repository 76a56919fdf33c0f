// The raw file calls on POSIX descriptors.
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to run before any other call that could change it. The generic category
// is what makes these codes compare equal to std::errc values.
std::error_code last_error() { return {errno, std::generic_category()}; }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

FileInfo info_of(const struct stat &st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileKind::regular
              : S_ISDIR(st.st_mode) ? FileKind::directory
                                    : FileKind::other;
  // A negative size becomes 0 instead of wrapping to a huge unsigned number.
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.modified = std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  // Drops the file type bits: 0100644 becomes 0644.
  info.permissions = static_cast<unsigned>(st.st_mode & 07777);
  return info;
}

} // namespace

// release() sets handle_ to kInvalid before the system call reports back, so even a failed close
// is never repeated by the destructor, which could otherwise hit a descriptor number already in
// use again.
std::expected<void, std::error_code> File::close() {
  if (!is_open()) return {};
  // Not retried after EINTR: the descriptor is gone either way on Linux.
  if (::close(fd_of(release())) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

std::expected<std::size_t, std::error_code> File::read_some(std::span<char> buffer) const {
  for (;;) {
    ssize_t n = ::read(fd_of(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::size_t, std::error_code> File::read_at(std::span<char> buffer,
                                                          std::uint64_t offset) const {
  for (;;) {
    // pread takes its own offset and leaves the descriptor's position alone, so read_some carries
    // on where it was.
    ssize_t n = ::pread(fd_of(handle_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<void, std::error_code> File::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_of(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // After a short write the rest goes out next: if 4 of 10 bytes were taken, the loop continues
    // with the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> File::sync() const {
  if (::fsync(fd_of(handle_)) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<FileInfo, std::error_code> File::info() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return std::unexpected(last_error());
  return info_of(st);
}

std::expected<void, std::error_code> File::set_permissions(unsigned mode) const {
  // Unlike the mode given to open, this one is not reduced by the umask.
  if (::fchmod(fd_of(handle_), static_cast<mode_t>(mode & 07777)) != 0)
    return std::unexpected(last_error());
  return {};
}

std::expected<File, std::error_code> open_file(const fs::path &path, const OpenOptions &options) {
  int flags = O_CLOEXEC | (options.access == OpenAccess::read ? O_RDONLY : O_WRONLY);
  switch (options.creation) {
  case OpenCreation::existing:
    break;
  case OpenCreation::create_new:
    // With O_EXCL a symbolic link at the path counts as existing, even one that leads nowhere.
    flags |= O_CREAT | O_EXCL;
    break;
  case OpenCreation::create_or_truncate:
    flags |= O_CREAT | O_TRUNC;
    break;
  }
  // Covers the last path component only; links in the folders above are still followed. A refused
  // link gives ELOOP, which equals too_many_symbolic_link_levels.
  if (!options.follow_links) flags |= O_NOFOLLOW;
  // O_NOCTTY keeps an opened terminal from becoming the process's controlling terminal.
  if (options.never_block) flags |= O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.mode & 07777));
  if (fd < 0) return std::unexpected(last_error());
  return File::adopt(fd);
}

std::expected<File, std::error_code> lock_directory(const fs::path &dir) {
  auto opened = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return std::unexpected(last_error());
  // Owned before the wait, so a failed lock closes the descriptor on return.
  File file = File::adopt(opened);
  // flock ties the lock to this one open of the folder, not to the process, so two threads calling
  // this exclude each other. A signal only restarts the wait.
  while (::flock(opened, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return file;
}

std::expected<void, std::error_code> replace_file(const fs::path &from, const fs::path &to) {
  // rename works within one file system only, so `from` has to be on the same one as `to`.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> copy_file_over(const fs::path &from, const fs::path &to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

std::expected<void, std::error_code> remove_file(const fs::path &path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<FileInfo, std::error_code> file_info(const fs::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return info_of(st);
}

std::optional<std::uint64_t> regular_file_size(const fs::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<FolderLookup, std::error_code> FolderLookup::open(const fs::path &dir) {
  FolderLookup lookup;
  lookup.fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The destructor skips a negative descriptor, so returning here closes nothing.
  if (lookup.fd_ < 0) return std::unexpected(last_error());
  lookup.dir_ = dir;
  return lookup;
}

// The source is left with -1, so only one object closes the descriptor.
FolderLookup::FolderLookup(FolderLookup &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), dir_(std::move(other.dir_)) {}

FolderLookup::~FolderLookup() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> FolderLookup::regular_file_size(std::string_view relative) const {
  char name[256];
  // The name needs room for its terminator: 255 bytes fit, 256 give nullopt, just as a missing
  // file does.
  if (fd_ < 0 || relative.size() >= sizeof name) return std::nullopt;
  relative.copy(name, relative.size());
  name[relative.size()] = '\0';
  struct stat st {};
  // The name is resolved from the open folder, so it must be relative: a leading '/' would bypass
  // fd_. The 0 flag follows links.
  if (::fstatat(fd_, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<char *>(data_), size_);
}

std::expected<MappedFile, std::error_code> map_file(const File &file, std::size_t size) {
  MappedFile out;
  // mmap refuses a length of 0, so an empty file gets an empty view with null data_, which the
  // destructor leaves alone.
  if (size == 0) return out;
  // Populated in one call: a fault per page costs more than reading them all in.
  void *at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                    fd_of(file.native_handle()), 0);
  // Failure is MAP_FAILED, not null. A successful mapping stays valid after `file` is closed.
  if (at == MAP_FAILED) return std::unexpected(last_error());
  out.data_ = static_cast<const char *>(at);
  out.size_ = size;
  return out;
}

void prefault_for_write(char *data, std::size_t size) {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; an older kernel refuses it, which changes nothing
#endif
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0 || size < 4 * page) return;
  // madvise needs a page-aligned start, and only whole pages inside the buffer are asked for. With
  // 4096-byte pages, data at 10000 and size 20000, begin is 12288 and end 28672: four pages, while
  // the partial ones at both edges fault in as usual.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > begin) (void)::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
}

} // namespace corvane::platform
