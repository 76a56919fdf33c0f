// Local time through the C runtime's time zone (the system's, or TZ when set).
#include "platform/time.h"

namespace corvane::platform {

LocalTime local_time(std::time_t t) {
  LocalTime out;
  if (::localtime_s(&out.fields, &t) != 0) return out;
  // The local fields read as UTC lie the offset away from the instant.
  std::tm copy = out.fields;
  std::time_t as_utc = ::_mkgmtime(&copy);
  if (as_utc != static_cast<std::time_t>(-1))
    out.utc_offset_seconds = static_cast<long>(as_utc - t);
  return out;
}

} // namespace corvane::platform
