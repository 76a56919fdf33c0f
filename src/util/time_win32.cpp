// Local time through the C runtime's view of the Windows time zone. The offset is the difference
// of the local and the UTC reading of the same moment, so daylight saving time is in it.
#include "util/local_time.h"

namespace corvane::util {

LocalTimeParts local_time_parts(std::chrono::sys_seconds s) {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(s));
  LocalTimeParts parts;
  ::localtime_s(&parts.tm, &tt);
  std::tm utc{};
  ::gmtime_s(&utc, &tt);
  std::tm local = parts.tm;
  // Both readings as if they were UTC: their difference is the offset.
  parts.utc_offset_seconds = static_cast<long>(::_mkgmtime(&local) - ::_mkgmtime(&utc));
  return parts;
}

} // namespace corvane::util
