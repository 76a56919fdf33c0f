// Helpers shared by the Windows side of the platform layer: UTF-8 ⇄ UTF-16 text, system error
// codes in the terms the rest of the launcher compares against, owned handles.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/utf8.h"

namespace corvane::platform::win32 {

// UTF-8 to the system's UTF-16 and back, as utf8_to_utf16 and utf16_to_utf8 convert them.
inline std::wstring widen(std::string_view text) {
  std::u16string wide = utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}
inline std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

// A Windows error as the portable condition callers compare with (std::errc), where one fits.
inline std::error_code error_of_win(DWORD e) {
  using std::errc;
  auto generic = [](errc c) { return std::make_error_code(c); };
  switch (e) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_NAME:
  case ERROR_BAD_NETPATH:
  case ERROR_INVALID_DRIVE: return generic(errc::no_such_file_or_directory);
  case ERROR_ACCESS_DENIED:
  case ERROR_PRIVILEGE_NOT_HELD: return generic(errc::permission_denied);
  case ERROR_ALREADY_EXISTS:
  case ERROR_FILE_EXISTS: return generic(errc::file_exists);
  case ERROR_INVALID_PARAMETER: return generic(errc::invalid_argument);
  case ERROR_BROKEN_PIPE:
  case ERROR_NO_DATA: return generic(errc::broken_pipe);
  case ERROR_INVALID_HANDLE: return generic(errc::bad_file_descriptor);
  case ERROR_NOT_SUPPORTED:
  case ERROR_INVALID_FUNCTION: return generic(errc::not_supported);
  case ERROR_DIRECTORY: return generic(errc::not_a_directory);
  case ERROR_DIR_NOT_EMPTY: return generic(errc::directory_not_empty);
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
  case ERROR_BUSY: return generic(errc::device_or_resource_busy);
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY: return generic(errc::not_enough_memory);
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL: return generic(errc::no_space_on_device);
  case ERROR_BAD_EXE_FORMAT: return generic(errc::executable_format_error);
  case ERROR_TIMEOUT:
  case WAIT_TIMEOUT: return generic(errc::timed_out);
  case ERROR_OPERATION_ABORTED: return generic(errc::operation_canceled);
  default: return {static_cast<int>(e), std::system_category()};
  }
}
inline std::error_code last_error_win() { return error_of_win(::GetLastError()); }

// A kernel handle, closed when it goes out of scope.
class Handle {
public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle &&o) noexcept : h_(o.release()) {}
  Handle &operator=(Handle &&o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

private:
  HANDLE h_ = nullptr;
};

// The attributes of the entry at `path` itself, as its folder lists it (a link's own, never its
// target's), or INVALID_FILE_ATTRIBUTES with the error set. The listing is asked because not
// every system reports a link's reparse attribute through GetFileAttributesW.
inline DWORD entry_attributes(const std::filesystem::path &path) {
  WIN32_FIND_DATAW data;
  if (path.has_filename() && path.native().find_first_of(L"*?") == std::wstring::npos) {
    HANDLE find = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      ::FindClose(find);
      return data.dwFileAttributes;
    }
  }
  return ::GetFileAttributesW(path.c_str());
}

// The named event through which `corvane-cli stop` tells the launch `pid` that the request to
// end its game is the command's (Windows has no signal that carries a tag): the launch's stop
// handler creates it and waits on it, the command sets it.
inline std::wstring stop_request_event_name(DWORD pid, int tag) {
  return L"Local\\corvane-stop-" + std::to_wstring(pid) + L"-" +
         std::to_wstring(static_cast<unsigned>(tag));
}

// FILETIME (100 ns since 1601) to the system clock.
inline std::chrono::system_clock::time_point time_of(const FILETIME &ft) {
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  constexpr unsigned long long unix_epoch = 116444736000000000ULL; // 1970 in FILETIME units
  long long since_unix = static_cast<long long>(v.QuadPart) - static_cast<long long>(unix_epoch);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<long long, std::ratio<1, 10000000>>(since_unix)));
}

} // namespace corvane::platform::win32
