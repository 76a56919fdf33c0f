// The raw file calls on Windows handles. Files are opened sharing read, write and delete (so a
// replace or a removal by another process is not refused while one reads) and never inheritable.
#include "platform/file.h"

#include "platform/win32_support.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return win32::last_error_win(); }
std::error_code error_of(std::errc e) { return std::make_error_code(e); }

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

FileInfo info_of(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME &written) {
  FileInfo info;
  info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory
              : (attributes & FILE_ATTRIBUTE_DEVICE)  ? FileKind::other
                                                       : FileKind::regular;
  info.size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  ULARGE_INTEGER t;
  t.LowPart = written.dwLowDateTime;
  t.HighPart = written.dwHighDateTime;
  constexpr long long unix_epoch = 116444736000000000LL; // 1970 in 100 ns units since 1601
  info.modified = std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::nanoseconds((static_cast<long long>(t.QuadPart) - unix_epoch) * 100));
  info.permissions = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return info;
}

std::expected<FileInfo, std::error_code> info_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(h, &data)) {
    // Pipes and consoles have no file information.
    if (::GetFileType(h) != FILE_TYPE_DISK) return FileInfo{};
    return std::unexpected(last_error());
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) data.nFileSizeHigh = data.nFileSizeLow = 0;
  return info_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                 data.ftLastWriteTime);
}

// Windows reports a path through a file ("file\x") as not found; POSIX callers tell that case
// apart as not_a_directory.
std::error_code path_error(const fs::path &path, DWORD e) {
  if (e == ERROR_PATH_NOT_FOUND || e == ERROR_DIRECTORY) {
    for (fs::path p = path.parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
      DWORD a = ::GetFileAttributesW(p.c_str());
      if (a == INVALID_FILE_ATTRIBUTES) continue;
      if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return error_of(std::errc::not_a_directory);
      break;
    }
  }
  if (e == ERROR_ACCESS_DENIED) {
    DWORD a = ::GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
      return error_of(std::errc::is_a_directory);
  }
  return win32::error_of_win(e);
}

} // namespace

std::expected<void, std::error_code> File::close() {
  if (!is_open()) return {};
  if (!::CloseHandle(handle_of(release()))) return std::unexpected(last_error());
  return {};
}

std::expected<std::size_t, std::error_code> File::read_some(std::span<char> buffer) const {
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(handle_of(handle_), buffer.data(), want, &got, nullptr)) {
    DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(win32::error_of_win(e));
  }
  return got;
}

std::expected<std::size_t, std::error_code> File::read_at(std::span<char> buffer,
                                                          std::uint64_t offset) const {
  HANDLE h = handle_of(handle_);
  // A positioned read on a synchronous handle moves its position: put it back afterwards.
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(h, zero, &position, FILE_CURRENT)) return std::unexpected(last_error());
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  BOOL ok = ::ReadFile(h, buffer.data(), want, &got, &at);
  DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
  ::SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
  if (!ok) {
    if (e == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(win32::error_of_win(e));
  }
  return got;
}

std::expected<void, std::error_code> File::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    DWORD put = 0;
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handle_of(handle_), bytes.data(), n, &put, nullptr))
      return std::unexpected(last_error());
    bytes.remove_prefix(put);
  }
  return {};
}

std::expected<void, std::error_code> File::sync() const {
  if (!::FlushFileBuffers(handle_of(handle_))) return std::unexpected(last_error());
  return {};
}

std::expected<FileInfo, std::error_code> File::info() const {
  return info_of_handle(handle_of(handle_));
}

std::expected<void, std::error_code> File::set_permissions(unsigned) const { return {}; }

std::expected<File, std::error_code> open_file(const fs::path &path, const OpenOptions &options) {
  const bool write = options.access == OpenAccess::write;
  DWORD creation = OPEN_EXISTING;
  switch (options.creation) {
  case OpenCreation::existing:
    break;
  case OpenCreation::create_new:
    creation = CREATE_NEW;
    break;
  case OpenCreation::create_or_truncate:
    creation = CREATE_ALWAYS;
    break;
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  const bool is_dir = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (is_dir && creation == CREATE_NEW) return std::unexpected(error_of(std::errc::file_exists));
  if (is_dir && write) return std::unexpected(error_of(std::errc::is_a_directory));
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (is_dir) flags |= FILE_FLAG_BACKUP_SEMANTICS; // a folder opens for reading, as on POSIX
  if (!options.follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           creation, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(path_error(path, ::GetLastError()));
  File file = File::adopt(reinterpret_cast<std::intptr_t>(h));
  if (!options.follow_links && creation != CREATE_NEW) {
    // The link itself was opened: refuse it, as O_NOFOLLOW does.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return std::unexpected(error_of(std::errc::too_many_symbolic_link_levels));
  }
  return file;
}

std::expected<File, std::error_code> lock_directory(const fs::path &dir) {
  // A folder's own handle cannot be locked on Windows: a hidden lock file in it takes that role.
  // The lock belongs to the handle, so another thread with its own handle waits as well, and it
  // ends with the handle (or the process).
  DWORD a = ::GetFileAttributesW(dir.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return std::unexpected(path_error(dir, ::GetLastError()));
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(error_of(std::errc::not_a_directory));
  const fs::path lock_path = dir / L".corvane-lock";
  HANDLE h = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(path_error(lock_path, ::GetLastError()));
  File file = File::adopt(reinterpret_cast<std::intptr_t>(h));
  OVERLAPPED whole{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    return std::unexpected(last_error());
  return file;
}

namespace {

// The rename of Windows 10 (1607 and later, on NTFS) that replaces a file which others hold open,
// as POSIX rename does; false where the system or its file system lacks it.
bool rename_over_open_file(const fs::path &from, const fs::path &to) {
  // The SDK's names for these need a newer _WIN32_WINNT than the build's: FileRenameInfoEx, the
  // FILE_RENAME_FLAG_* values, and FILE_RENAME_INFO with its Flags member.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  struct RenameInfoEx {
    DWORD Flags;
    HANDLE RootDirectory;
    DWORD FileNameLength;
    WCHAR FileName[1];
  };
  static_assert(offsetof(RenameInfoEx, FileName) == offsetof(FILE_RENAME_INFO, FileName));
  const fs::path target = fs::absolute(to);
  const std::wstring &name = target.native();
  win32::Handle h(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return false;
  const DWORD bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::vector<char> storage(sizeof(RenameInfoEx) + bytes);
  auto *info = reinterpret_cast<RenameInfoEx *>(storage.data());
  info->Flags = kReplaceIfExists | kPosixSemantics;
  info->RootDirectory = nullptr;
  info->FileNameLength = bytes;
  std::copy(name.begin(), name.end(), info->FileName);
  return ::SetFileInformationByHandle(h.get(), kFileRenameInfoEx, info,
                                      static_cast<DWORD>(storage.size()));
}

} // namespace

std::expected<void, std::error_code> replace_file(const fs::path &from, const fs::path &to) {
  if (rename_over_open_file(from, to)) return {};
  // The classic move refuses a target that a reader holds open (a status query reading the run
  // state, say), even one opened for sharing deletion: readers hold it for moments only, so the
  // move is tried again for a while before that counts as a failure.
  constexpr auto kPatience = std::chrono::seconds(2);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  DWORD pause_ms = 1;
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD e = ::GetLastError();
    const DWORD a = ::GetFileAttributesW(to.c_str());
    const bool held_open = (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) &&
                           a != INVALID_FILE_ATTRIBUTES &&
                           !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) &&
                           ::GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!held_open || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(path_error(to, e));
    ::Sleep(pause_ms);
    pause_ms = std::min<DWORD>(pause_ms * 2, 50);
  }
}

// Not std::filesystem::copy_file: mingw's libstdc++ finds every two files of one drive "equivalent"
// (its stat has no file index) and refuses to overwrite with file_exists.
std::expected<void, std::error_code> copy_file_over(const fs::path &from, const fs::path &to) {
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    DWORD e = ::GetLastError();
    DWORD a = ::GetFileAttributesW(from.c_str());
    return std::unexpected(a == INVALID_FILE_ATTRIBUTES ? path_error(from, e) : path_error(to, e));
  }
  return {};
}

std::expected<void, std::error_code> remove_file(const fs::path &path) {
  if (::DeleteFileW(path.c_str())) return {};
  DWORD e = ::GetLastError();
  DWORD a = ::GetFileAttributesW(path.c_str());
  if (e == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(error_of(std::errc::is_a_directory));
    // A read-only file is removed as POSIX removes it: its folder decides, not the file.
    if ((a & FILE_ATTRIBUTE_READONLY) &&
        ::SetFileAttributesW(path.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) &&
        ::DeleteFileW(path.c_str()))
      return {};
  }
  return std::unexpected(path_error(path, e));
}

std::expected<FileInfo, std::error_code> file_info(const fs::path &path) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(path_error(path, ::GetLastError()));
  win32::Handle owned(h);
  return info_of_handle(h);
}

std::optional<std::uint64_t> regular_file_size(const fs::path &path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: the size of what it leads to.
    auto info = file_info(path);
    if (!info || info->kind != FileKind::regular) return std::nullopt;
    return info->size;
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::expected<FolderLookup, std::error_code> FolderLookup::open(const fs::path &dir) {
  auto info = file_info(dir);
  if (!info) return std::unexpected(info.error());
  if (info->kind != FileKind::directory)
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  FolderLookup lookup;
  lookup.dir_ = dir;
  return lookup;
}

FolderLookup::FolderLookup(FolderLookup &&other) noexcept
    : fd_(other.fd_), dir_(std::move(other.dir_)) {}

FolderLookup::~FolderLookup() = default;

std::optional<std::uint64_t> FolderLookup::regular_file_size(std::string_view relative) const {
  return platform::regular_file_size(dir_ / fs::path(std::u8string(relative.begin(), relative.end())));
}

MappedFile::~MappedFile() {
  if (data_) ::UnmapViewOfFile(data_);
}

std::expected<MappedFile, std::error_code> map_file(const File &file, std::size_t size) {
  MappedFile out;
  if (size == 0) return out;
  // The view keeps the mapping alive on its own: both handles close here.
  HANDLE mapping = ::CreateFileMappingW(handle_of(file.native_handle()), nullptr, PAGE_READONLY,
                                        0, 0, nullptr);
  if (!mapping) return std::unexpected(last_error());
  void *at = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  const auto failure = at ? std::error_code{} : last_error();
  ::CloseHandle(mapping);
  if (!at) return std::unexpected(failure);
  out.data_ = static_cast<const char *>(at);
  out.size_ = size;
  return out;
}

// Committed pages are backed as they are first touched; there is no cheaper way to ask.
void prefault_for_write(char *, std::size_t) {}

} // namespace corvane::platform
