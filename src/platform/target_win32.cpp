// The Windows side of the target: 64-bit Windows, with the version the system really runs (the
// version query of kernel32 answers what the program's manifest claims, ntdll's does not).
#include "platform/target.h"

#include "platform/system_side.h"

#include "platform/win32_support.h"

#include <string>

namespace corvane::platform {

namespace {

struct OsVersion {
  ULONG size, major, minor, build, platform_id;
  WCHAR service_pack[128];
};

} // namespace

TargetPlatform system_side::make_host_target() {
  TargetPlatform t = windows_x64_target();
  using RtlGetVersionFn = LONG(WINAPI *)(OsVersion *);
  if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void *>(::GetProcAddress(ntdll, "RtlGetVersion")));
    OsVersion v{};
    v.size = sizeof v;
    if (fn && fn(&v) == 0) t.os_version = std::to_string(v.major) + "." + std::to_string(v.minor);
  }
  return t;
}

} // namespace corvane::platform
