// The POSIX side of the target: the OS and architecture this build runs on, the kernel release.
#include "platform/target.h"

#include "platform/system_side.h"

#include <sys/utsname.h>

namespace corvane::platform {

TargetPlatform system_side::make_host_target() {
#if defined(__APPLE__)
  TargetPlatform t{"osx", "x86_64", "64", "", "mac", "x64", "tar.gz", "java", "java"};
#else
  TargetPlatform t = linux_x64_target();
#endif
#if defined(__aarch64__)
  t.os_arch = "aarch64";
  t.java_arch = "aarch64";
#endif
  struct utsname u {};
  if (uname(&u) == 0) t.os_version = u.release;
  return t;
}

} // namespace corvane::platform
