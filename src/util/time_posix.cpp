// Local time through the C library's time zone (TZ, /etc/localtime).
#include "util/local_time.h"

namespace corvane::util {

LocalTimeParts local_time_parts(std::chrono::sys_seconds s) {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(s));
  LocalTimeParts parts;
  ::localtime_r(&tt, &parts.tm);
  parts.utc_offset_seconds = parts.tm.tm_gmtoff;
  return parts;
}

} // namespace corvane::util
