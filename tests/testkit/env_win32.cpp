// Environment changes of the tests on Windows: the wide calls, so UTF-8 values arrive unchanged.
#include "testkit/scoped_env.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>

namespace corvane::testkit {

namespace {

std::wstring widen(const std::string &s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

} // namespace

std::optional<std::string> get_env(const std::string &name) {
  std::wstring buffer(32768, L'\0');
  ::SetLastError(ERROR_SUCCESS);
  DWORD n = ::GetEnvironmentVariableW(widen(name).c_str(), buffer.data(),
                                      static_cast<DWORD>(buffer.size()));
  if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  buffer.resize(n);
  int m = ::WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(n), nullptr, 0, nullptr,
                                nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(n), out.data(), m, nullptr,
                        nullptr);
  return out;
}

void set_env(const std::string &name, const std::optional<std::string> &value) {
  ::SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

// The C library keeps its own copy of the environment, which _tzset reads.
void LocalZone::set_zone(const std::optional<std::string> &tz) {
  set_env("TZ", tz);
  ::_putenv_s("TZ", tz ? tz->c_str() : "");
  ::_tzset();
}

} // namespace corvane::testkit
