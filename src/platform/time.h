// Local time as the system's time zone has it.
#pragma once

#include <ctime>

namespace corvane::platform {

struct LocalTime {
  std::tm fields{};
  // The zone's offset from UTC at that instant, daylight saving included (east positive).
  long utc_offset_seconds = 0;
};

// The local calendar time of the instant `t`.
LocalTime local_time(std::time_t t);

} // namespace corvane::platform
