// Local time through the C library's time zone (TZ, /etc/localtime).
#include "platform/time.h"

namespace corvane::platform {

LocalTime local_time(std::time_t t) {
  LocalTime out;
  ::localtime_r(&t, &out.fields);
  out.utc_offset_seconds = out.fields.tm_gmtoff;
  return out;
}

} // namespace corvane::platform
