// The one call that asks the system for local time: the broken-down time and the offset from UTC
// that held at that moment (time_posix.cpp, time_win32.cpp).
#pragma once

#include <chrono>
#include <ctime>

namespace corvane::util {

struct LocalTimeParts {
  std::tm tm{};
  long utc_offset_seconds = 0;
};

LocalTimeParts local_time_parts(std::chrono::sys_seconds s);

} // namespace corvane::util
