// Raw file calls in the launcher's own terms: opening (never inherited by child processes),
// reads at an offset, flushes to disk, exclusive locks, replacing renames and file facts. Every
// other file operation goes through std::filesystem.
//
// Errors that callers tell apart compare equal to the std::errc values (no_such_file_or_directory,
// file_exists, is_a_directory, not_a_directory, too_many_symbolic_link_levels) on every system.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace corvane::platform {

enum class FileKind { regular, directory, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  // The last modification, to the precision the file system keeps.
  std::chrono::sys_time<std::chrono::nanoseconds> modified{};
  // The permission bits (07777); Windows has none and reports 0666, or 0444 for a read-only file.
  unsigned permissions = 0;
};

// An open file, closed when the object goes.
class File {
public:
  File() = default;
  File(File &&other) noexcept : handle_(other.release()) {}
  File &operator=(File &&other) noexcept;
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File() { (void)close(); }

  bool is_open() const { return handle_ != kInvalid; }
  // Closes the file; a write error that the system reports only now shows here. Closing a closed
  // file does nothing.
  std::expected<void, std::error_code> close();

  // Reads what is there at the current position (at most `buffer.size()` bytes); 0 at the end.
  std::expected<std::size_t, std::error_code> read_some(std::span<char> buffer) const;
  // Reads at `offset` without moving the position (at most `buffer.size()` bytes); 0 at the end.
  std::expected<std::size_t, std::error_code> read_at(std::span<char> buffer,
                                                      std::uint64_t offset) const;
  // Writes all of `bytes`, resuming after short writes and interruptions.
  std::expected<void, std::error_code> write_all(std::string_view bytes) const;
  // Flushes the file's data to disk.
  std::expected<void, std::error_code> sync() const;
  std::expected<FileInfo, std::error_code> info() const;
  // Sets the permission bits (07777); nothing on Windows.
  std::expected<void, std::error_code> set_permissions(unsigned mode) const;

  // The system's handle: a descriptor, or a HANDLE's bits on Windows.
  std::intptr_t native_handle() const { return handle_; }
  static File adopt(std::intptr_t handle) { return File(handle); }

private:
  static constexpr std::intptr_t kInvalid = -1; // also INVALID_HANDLE_VALUE
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t release() { return std::exchange(handle_, kInvalid); }
  std::intptr_t handle_ = kInvalid;
};

enum class OpenAccess { read, write };

enum class OpenCreation {
  existing,          // the file must exist
  create_new,        // the file must not exist: a file or link already there fails with file_exists
  create_or_truncate // made, or emptied when it exists
};

struct OpenOptions {
  OpenAccess access = OpenAccess::read;
  OpenCreation creation = OpenCreation::existing;
  // Permissions of a file that is made (less the umask); nothing on Windows.
  unsigned mode = 0644;
  // When false, a symbolic link at the path itself makes the open fail instead of being followed.
  bool follow_links = true;
  // When true, opening never waits (a FIFO without a writer, a terminal): for readers that then
  // refuse whatever is not a regular file.
  bool never_block = false;
};

// Opens a file. A folder opened for reading opens (its info() tells it); for writing it fails with
// is_a_directory.
std::expected<File, std::error_code> open_file(const std::filesystem::path &path,
                                               const OpenOptions &options = {});

// Takes an exclusive lock that guards `dir` against the same update by another launcher process
// (or another thread of this one), waiting for it; the lock is held until the returned File closes.
std::expected<File, std::error_code> lock_directory(const std::filesystem::path &dir);

// Renames `from` to `to`, replacing a file at `to` in one step (a reader sees the old file or the
// new one), written through to disk where the system can.
std::expected<void, std::error_code> replace_file(const std::filesystem::path &from,
                                                  const std::filesystem::path &to);

// Copies the content of the regular file `from` onto `to`, made or replaced in place (not in one
// step: callers copy onto a temporary file and then replace_file it).
std::expected<void, std::error_code> copy_file_over(const std::filesystem::path &from,
                                                    const std::filesystem::path &to);

// Removes a file (not a folder); a missing file is an error (no_such_file_or_directory).
std::expected<void, std::error_code> remove_file(const std::filesystem::path &path);

// Facts of the file `path` names, links followed.
std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path &path);

// The size of the regular file at `path` (links followed); nullopt for anything else, or when it
// cannot be asked. One call: the install scan asks it of thousands of files.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path &path);

// A folder held open for many look-ups of short paths below it (the asset objects), each cheaper
// than a look-up of the whole path.
class FolderLookup {
public:
  static std::expected<FolderLookup, std::error_code> open(const std::filesystem::path &dir);
  FolderLookup(FolderLookup &&other) noexcept;
  FolderLookup &operator=(FolderLookup &&) = delete;
  ~FolderLookup();
  // regular_file_size of `relative` ('/'-separated ASCII) below the folder.
  std::optional<std::uint64_t> regular_file_size(std::string_view relative) const;

private:
  FolderLookup() = default;
  int fd_ = -1; // the POSIX side's descriptor
  std::filesystem::path dir_;
};

// A file's bytes mapped read-only instead of copied: a large file read once then costs no fresh
// memory, and each fresh page costs a fault (much of a big read's time on some virtual machines).
// On POSIX systems a file replaced by a rename stays mapped as it was, and one cut short in place
// by another program while it is mapped ends the process; Windows keeps a mapped file from being
// replaced or removed. So views are kept only for a short pass over a file the launcher writes
// whole, and let go before it is changed.
class MappedFile {
public:
  MappedFile() = default;
  MappedFile(MappedFile &&other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile &operator=(MappedFile &&other) noexcept {
    if (this != &other) {
      MappedFile gone(std::move(*this)); // unmaps the old view
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {data_, size_}; }

private:
  friend std::expected<MappedFile, std::error_code> map_file(const File &file, std::size_t size);
  const char *data_ = nullptr;
  std::size_t size_ = 0;
};

// Maps the first `size` bytes of an open regular file, its pages read in at once; a size of 0
// maps nothing.
std::expected<MappedFile, std::error_code> map_file(const File &file, std::size_t size);

// Asks the system to back `size` bytes of fresh memory at `data` in one call, best effort: a
// large read buffer then costs no fault per page as it fills (much of a big read's time on
// some virtual machines).
void prefault_for_write(char *data, std::size_t size);

} // namespace corvane::platform
