// File facts of the tests on Windows: the handle's basic and standard information, SetFileTime.
#include "testkit/file_facts.h"

#include <windows.h>

namespace corvane::testkit {

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr long long kEpochOffset = 116444736000000000LL;

// Sharing read, write and delete lets the entry be opened while other processes use it. The backup
// flag is what allows a folder to be opened, and the reparse flag opens a link itself instead of
// its target. The caller closes the handle.
HANDLE open_entry(const std::filesystem::path &path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

} // namespace

std::optional<std::string> entry_state(const std::filesystem::path &path) {
  HANDLE h = open_entry(path, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION id{};
  FILE_BASIC_INFO basic{};
  // The first call gives the identity and size, the second the change time, which the first does
  // not report; the handle is closed whichever of them fails.
  const bool ok = ::GetFileInformationByHandle(h, &id) &&
                  ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  // Joins two 32-bit halves; the high one is widened before the shift, so high 1 and low 5 give
  // 4294967301.
  const unsigned long long index =
      (static_cast<unsigned long long>(id.nFileIndexHigh) << 32) | id.nFileIndexLow;
  const unsigned long long size =
      (static_cast<unsigned long long>(id.nFileSizeHigh) << 32) | id.nFileSizeLow;
  return std::to_string(id.dwVolumeSerialNumber) + ":" + std::to_string(index) + " " +
         std::to_string(size) + " " + std::to_string(basic.LastWriteTime.QuadPart) + " " +
         std::to_string(basic.ChangeTime.QuadPart);
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>>
modified_time(const std::filesystem::path &path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // File times count 100 ns ticks from 1601, so the offset moves them to the 1970 epoch before
  // they are scaled to nanoseconds.
  const long long ticks =
      (static_cast<long long>(data.ftLastWriteTime.dwHighDateTime) << 32 |
       data.ftLastWriteTime.dwLowDateTime) - kEpochOffset;
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(ticks * 100));
}

bool set_modified_time(const std::filesystem::path &path,
                       std::chrono::sys_time<std::chrono::nanoseconds> when) {
  // The reverse of modified_time: one second after 1970 is 10000000 ticks, plus the offset
  // 116444736010000000. What is finer than 100 ns is dropped.
  const long long ticks = when.time_since_epoch().count() / 100 + kEpochOffset;
  FILETIME t{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = open_entry(path, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The null argument leaves the creation time as it was.
  const bool ok = ::SetFileTime(h, nullptr, &t, &t);
  ::CloseHandle(h);
  return ok;
}

} // namespace corvane::testkit
