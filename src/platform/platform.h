// What the launcher needs of the operating system, in its own terms. posix.cpp and win32.cpp implement it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane::platform {

// The running executable's own path.
std::expected<std::filesystem::path, std::error_code> executable_path();

// An environment variable; nullopt when it is unset.
std::optional<std::string> env_var(const std::string &name);

// The system's folders each of whose entries may be an installed Java runtime: /usr/lib/jvm here,
// replaced by the folders of CORVANE_JVM_DIRS when it is set (a list separated like PATH; empty:
// none). None on Windows, whose runtimes lie under the ProgramFiles folders.
std::vector<std::filesystem::path> system_java_folders();

// Known folders: the user's profile, roaming application data and local application data.
std::optional<std::filesystem::path> user_profile_dir();
std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> local_app_data_dir();

// Fills `bytes` from the system's random source (for unpredictable temporary names); false when
// the system has none to give.
bool fill_random(std::span<unsigned char> bytes);

// True when `text` is an IPv4 or IPv6 address literal (no brackets) in the loopback range.
bool is_loopback_address_literal(const std::string &text);

// Number of logical processors (at least 1).
unsigned processor_count();

// The separator of class-path and PATH lists.
#ifdef _WIN32
constexpr char path_list_separator = ';';
#else
constexpr char path_list_separator = ':';
#endif

struct DirEntry {
  std::filesystem::path path;
  std::string name;
  bool is_dir = false;     // follows symbolic links
  bool is_file = false;    // follows symbolic links
  bool is_symlink = false; // the entry itself is a link (or junction)
};

// The entries of a folder, sorted by name with ASCII letters folded to one case (the order NTFS
// lists them in), so that results never depend on the file system's own order.
std::expected<std::vector<DirEntry>, std::error_code>
list_directory(const std::filesystem::path &dir);

// Adds the execute permissions to every regular file (links skipped) directly in `folder`, for
// programs unpacked from archives that carry no permissions. Nothing on Windows, where no
// permission bit decides whether a file runs.
std::expected<void, std::error_code> make_files_runnable(const std::filesystem::path &folder);

// An exclusive lock on a file, held while the object lives; the system drops it when the process
// ends however it ends, so a crashed holder never blocks the next one. The file descriptor is
// not inherited by child processes. `handle` is the system's own (a descriptor here, a HANDLE on
// Windows), -1 for none.
class FileLock {
public:
  FileLock() = default;
  explicit FileLock(std::intptr_t handle) : fd_(handle) {}
  FileLock(FileLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock &operator=(FileLock &&other) noexcept;
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;
  ~FileLock();
  bool held() const { return fd_ >= 0; }

private:
  std::intptr_t fd_ = -1;
};

// Creates `path` when missing and takes its lock without waiting; the error
// std::errc::resource_unavailable_try_again when another holder has it.
std::expected<FileLock, std::error_code> try_lock_file(const std::filesystem::path &path);

} // namespace corvane::platform
