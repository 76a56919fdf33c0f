// Local wall-clock time: RFC 3339 text with the local UTC offset, strftime-style formatting, and
// reading RFC 3339 text back into an instant.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

using TimePoint = std::chrono::system_clock::time_point;

// "2026-12-16T14:05:09.123+08:00": the local time with its offset ("+00:00" in UTC); the fraction
// has 3, 6 or 9 digits as needed and is left out when the time falls on a whole second.
std::string format_rfc3339_local(TimePoint t);
std::string now_rfc3339_local();

// The local time in a strftime format, e.g. "%Y%m%d-%H%M%S".
std::string format_local_time(TimePoint t, const char *strftime_format);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t", "z" and a space for "T" accepted);
// nullopt for anything else, including dates and times that do not exist.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

} // namespace corvane::util
