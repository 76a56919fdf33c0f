// The fixed descriptions of the platforms the launcher knows; host_target() picks the machine's.
#include "platform/target.h"

#include "platform/system_side.h"

namespace corvane::platform {

const TargetPlatform &host_target() {
  static const TargetPlatform t = system_side::make_host_target();
  return t;
}

const TargetPlatform &windows_x64_target() {
  static const TargetPlatform t{"windows", "x86_64", "64", "10.0", "windows",
                                "x64",     "zip",    "java.exe", "javaw.exe"};
  return t;
}

const TargetPlatform &linux_x64_target() {
  static const TargetPlatform t{"linux", "x86_64", "64", "", "linux", "x64", "tar.gz", "java",
                                "java"};
  return t;
}

} // namespace corvane::platform
