// The Windows side of the platform layer: known folders, environment, listings.
#include "platform/platform.h"

#include "platform/error_text.h"
#include "platform/links.h"
#include "platform/path_text.h"
#include "platform/system_side.h"
#include "platform/win32_support.h"

#include <bcrypt.h>
#include <shlobj.h>

#include <algorithm>
#include <utility>

namespace corvane::platform {

namespace fs = std::filesystem;
using win32::narrow;
using win32::widen;

std::expected<fs::path, std::error_code> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut and the full buffer size returned, so only a result below
    // the size is a whole path. The buffer then doubles from 260 up to 33280 characters before the
    // call gives up.
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(win32::last_error_win());
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    if (buffer.size() >= 32768) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    buffer.resize(buffer.size() * 2);
  }
}

bool fill_random(std::span<unsigned char> bytes) {
  while (!bytes.empty()) {
    // The length parameter is a 32-bit ULONG, so a larger span is filled in pieces of at most 1
    // GiB. After a failure the earlier pieces stay filled, and the caller must discard them all.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    bytes = bytes.subspan(n);
  }
  return true;
}

std::string error_text(const std::error_code &ec) {
  // The category has to match first: a Win32 error in system_category may carry the same number
  // with another meaning.
  if (ec.category() == std::generic_category()) {
    using std::errc;
    switch (static_cast<errc>(ec.value())) {
    case errc::not_supported: return "Operation not supported";
    case errc::timed_out: return "Connection timed out";
    case errc::operation_canceled: return "Operation canceled";
    case errc::too_many_symbolic_link_levels: return "Too many levels of symbolic links";
    case errc::value_too_large: return "Value too large for defined data type";
    default: break;
    }
  }
  return ec.message();
}

std::optional<std::string> env_var(const std::string &name) {
  // An embedded NUL would end the name early at c_str() and look up a different variable.
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is returned for a missing variable and for an empty one alike; the last error,
      // cleared before the call, tells them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success `n` leaves out the terminator, but when the buffer is too small it is the size
    // needed, terminator included. A value of 300 characters gives 301 first, then 300 in the
    // resized buffer. The loop also covers a value that grows between the calls.
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);
  }
}

std::vector<fs::path> system_java_folders() { return {}; }

// Windows has no execute permission bit to set, so this succeeds without touching the files.
std::expected<void, std::error_code> make_files_runnable(const fs::path &) { return {}; }

namespace {

// An empty variable counts as unset, so the folder lookups below fall back to known_folder.
std::optional<fs::path> non_empty_env(const char *name) {
  auto v = env_var(name);
  if (!v || v->empty()) return std::nullopt;
  return path_from_utf8(*v);
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::optional<fs::path> out;
  // The path takes its own copy, since the system's string is freed next, whether or not the call
  // succeeded.
  if (SUCCEEDED(hr) && raw && *raw) out = fs::path(raw);
  ::CoTaskMemFree(raw);
  return out;
}

} // namespace

// The environment names Windows sets for every process come first: they are the known folders as
// the session sees them, and a caller may point them elsewhere on purpose.
std::optional<fs::path> user_profile_dir() {
  if (auto v = non_empty_env("USERPROFILE")) return v;
  return known_folder(FOLDERID_Profile);
}

std::optional<fs::path> roaming_app_data_dir() {
  if (auto v = non_empty_env("APPDATA")) return v;
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<fs::path> local_app_data_dir() {
  if (auto v = non_empty_env("LOCALAPPDATA")) return v;
  return known_folder(FOLDERID_LocalAppData);
}

// A junction or a symbolic link is a reparse point; neither is descended as a folder of its own.
bool system_side::is_link_entry(const fs::directory_entry &entry) { return is_link(entry.path()); }

FileLock::~FileLock() {
  // `fd_` carries the HANDLE as an integer; a negative value means there is nothing to close.
  if (fd_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(fd_)); // and with it the lock
}

std::expected<FileLock, std::error_code> try_lock_file(const fs::path &path) {
  // Not inheritable (no security attributes): a game started meanwhile never holds it.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  // From here `lock` owns the handle, so the error returns below close it too.
  FileLock lock(reinterpret_cast<std::intptr_t>(h));
  // The zeroed offset together with the length of 1 locks the first byte, which works even while
  // the file is empty.
  OVERLAPPED at{};
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return lock;
  // Read before `lock` is destroyed, because CloseHandle may change the last error.
  const DWORD error = ::GetLastError();
  // A lock held elsewhere gets a code of its own, so the caller can tell it from a real failure.
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
}

} // namespace corvane::platform
