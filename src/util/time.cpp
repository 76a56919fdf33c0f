// Local time through the system's time zone (the platform layer's).
#include "util/time.h"

#include <cstdio>
#include <ctime>

#include "platform/time.h"

namespace corvane::util {

namespace {

using namespace std::chrono;

// Takes whole seconds because the system call does; callers floor their time first and handle any
// fraction themselves.
platform::LocalTime local_tm(sys_seconds s) {
  return platform::local_time(system_clock::to_time_t(system_clock::time_point(s)));
}

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t &pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // Moves only on success: after a failure `pos` is still where the number should have begun.
  pos += width;
  return v;
}

// `accepted` is a set of characters, not a word: one character of `text` is consumed if it is
// among them, otherwise `pos` stays.
bool take(std::string_view text, std::size_t &pos, std::string_view accepted) {
  if (pos >= text.size() || accepted.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

} // namespace

std::string format_rfc3339_local(TimePoint t) {
  // Floor, not truncation, keeps the fraction non-negative before 1970 too: -0.25 s becomes second
  // -1 plus 750000000 ns.
  auto whole = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - whole).count();
  const platform::LocalTime local = local_tm(whole);
  const std::tm &tm = local.fields;
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(date);
  char fraction[32] = "";
  if (nanos != 0) {
    // The shortest of three, six or nine digits that loses nothing: 250000000 ns gives ".250",
    // 1500 ns gives ".000001500". A whole second gets no fraction at all.
    if (nanos % 1000000 == 0)
      std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0)
      std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1000));
    else
      std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
  }
  out += fraction;
  long offset = local.utc_offset_seconds;
  char sign = offset < 0 ? '-' : '+';
  // The sign is already held in `sign`, so the divisions work on a positive number: -12600 gives
  // "-03:30".
  if (offset < 0) offset = -offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, offset / 60 % 60);
  out += zone;
  return out;
}

std::string now_rfc3339_local() { return format_rfc3339_local(system_clock::now()); }

std::string format_local_time(TimePoint t, const char *strftime_format) {
  std::tm tm = local_tm(floor<seconds>(t)).fields;
  std::string buffer(64, '\0');
  // The buffer grows through 64, 256, 1024, 4096 and 16384 bytes. At the last size any result is
  // accepted, so an empty one returns there, on the fifth attempt.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::size_t n = std::strftime(buffer.data(), buffer.size(), strftime_format, &tm);
    // 0 is also the size of a legitimately empty result; a larger buffer tells them apart.
    if (n > 0 || buffer.size() > 4096) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

// One cursor, `pos`, runs through the text: `digits` and `take` advance it field by field, and the
// first mismatch ends the parse with no value.
std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  auto y = digits(text, pos, 4);
  if (!y || !take(text, pos, "-")) return std::nullopt;
  auto mo = digits(text, pos, 2);
  if (!mo || !take(text, pos, "-")) return std::nullopt;
  auto d = digits(text, pos, 2);
  if (!d || !take(text, pos, "Tt ")) return std::nullopt;
  auto h = digits(text, pos, 2);
  if (!h || !take(text, pos, ":")) return std::nullopt;
  auto mi = digits(text, pos, 2);
  if (!mi || !take(text, pos, ":")) return std::nullopt;
  auto s = digits(text, pos, 2);
  if (!s) return std::nullopt;
  year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // `ok()` also rejects days the month lacks, such as 30 February. Second 60 is let through for
  // leap seconds; the sum below carries it into the next minute.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;

  nanoseconds fraction{0};
  if (take(text, pos, ".")) {
    std::size_t start = pos;
    // The weight in nanoseconds of the first digit: ".25" adds 200000000 and 50000000. After nine
    // digits it reaches 0, so further digits are accepted but add nothing.
    long long scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += nanoseconds((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }

  seconds offset{0};
  if (take(text, pos, "Zz")) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    bool negative = text[pos++] == '-';
    auto oh = digits(text, pos, 2);
    if (!oh || !take(text, pos, ":")) return std::nullopt;
    auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    // The offset is local time minus UTC and is subtracted below: 12:00+02:00 is 10:00 UTC.
    if (negative) offset = -offset;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone, even a space, makes the text invalid.
  if (pos != text.size()) return std::nullopt;

  // In whole seconds first: the clock's own unit spans only about 1678 to 2262, and a date
  // outside it has no instant here (it must not wrap around into one).
  auto instant =
      (sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*s) - offset).time_since_epoch();
  // The second taken off each end leaves room for the fraction, which is below one second, so
  // adding it at the end cannot overflow.
  constexpr auto latest = floor<seconds>(TimePoint::max().time_since_epoch()) - seconds(1);
  constexpr auto earliest = ceil<seconds>(TimePoint::min().time_since_epoch()) + seconds(1);
  if (instant > latest || instant < earliest) return std::nullopt;
  return TimePoint(duration_cast<system_clock::duration>(instant) + fraction);
}

} // namespace corvane::util
