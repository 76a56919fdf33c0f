// The platform the launcher selects game data for: the machine it runs on. Every choice that
// depends on the operating system (rules, natives, Java archives and executable names) asks here.
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

struct TargetPlatform {
  // The OS name of version-document rules and `natives` map keys: "linux", "windows" or "osx".
  std::string_view os_name;
  // The architecture that `os.arch` rules match, as the JVM names it ("x86_64", "aarch64").
  std::string_view os_arch;
  // The value of `${arch}` in native classifiers: "64" or "32".
  std::string_view arch_bits;
  // The OS version that `os.version` rules match as a regular expression ("10.0", "6.1.0-18").
  std::string os_version;
  // The Java distribution query: OS, architecture and archive type.
  std::string_view java_os;      // "linux", "windows", "mac"
  std::string_view java_arch;    // "x64", "aarch64"
  std::string_view java_archive; // "tar.gz" or "zip"
  // The Java executable names inside a runtime's bin folder; the windowless one equals java_name
  // where the system has none.
  std::string_view java_name;
  std::string_view javaw_name;
};

// The machine's own platform, computed once.
const TargetPlatform &host_target();

// The 64-bit Windows platform, as a Windows launcher selects for it.
const TargetPlatform &windows_x64_target();
// 64-bit Linux on x86_64.
const TargetPlatform &linux_x64_target();

} // namespace corvane::platform
