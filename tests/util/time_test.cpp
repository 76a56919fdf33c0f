// Local time in RFC 3339 and strftime form, under fixed time zones.
#include <gtest/gtest.h>

#include <ctime>

#include "testkit/scoped_env.h"
#include "util/time.h"

using namespace corvane::util;
using namespace std::chrono;

namespace {

using corvane::testkit::LocalZone;

// 2026-03-01 12:34:56 UTC.
const TimePoint kInstant = sys_days(year(2026) / 3 / 1) + 12h + 34min + 56s;

} // namespace

// In these zone texts the sign is the reverse of the printed offset: CST-8 lies east of UTC and
// prints +08:00, while NST3:30 lies west and turns 12:34:56 into 09:04:56-03:30. The fraction is
// left out when zero and otherwise takes three, six or nine digits, as few as hold it exactly.
TEST(Time, Rfc3339WithLocalOffset) {
  struct Case {
    const char *tz;
    nanoseconds fraction;
    std::string text;
  } cases[] = {
      // Zone texts of the form both C libraries read (the Windows one takes no "<+0545>" names).
      {"UTC0", 0ns, "2026-03-01T12:34:56+00:00"},
      {"CST-8", 0ns, "2026-03-01T20:34:56+08:00"},
      {"NST3:30", 0ns, "2026-03-01T09:04:56-03:30"},
      {"NPT-5:45", 120ms, "2026-03-01T18:19:56.120+05:45"},
      {"UTC0", 5us, "2026-03-01T12:34:56.000005+00:00"},
      {"UTC0", 7ns, "2026-03-01T12:34:56.000000007+00:00"},
  };
  for (const auto &c : cases) {
    LocalZone zone(c.tz);
    // The cast is needed where the system clock's unit is coarser than a nanosecond, since the sum
    // would not convert to it implicitly.
    auto t = kInstant + duration_cast<system_clock::duration>(c.fraction);
    EXPECT_EQ(format_rfc3339_local(t), c.text) << c.tz;
    // The text carries its own offset, so parsing must lead back to the same instant, fraction
    // included.
    EXPECT_EQ(parse_rfc3339(c.text), t) << c.text;
  }
}

TEST(Time, ParseAcceptsRfc3339AndRejectsTheRest) {
  EXPECT_EQ(parse_rfc3339("2026-03-01T12:34:56Z"), kInstant);
  EXPECT_EQ(parse_rfc3339("2026-03-01t12:34:56z"), kInstant);
  // A space may stand in place of the T, and the offset is subtracted: 14:34:56 at +02:00 is
  // 12:34:56 UTC.
  EXPECT_EQ(parse_rfc3339("2026-03-01 14:34:56+02:00"), kInstant);
  EXPECT_EQ(parse_rfc3339("2026-03-01T12:34:56.5Z"), kInstant + 500ms);
  // A time without an offset is refused rather than taken as local. So are 29 February in 2026,
  // which is no leap year, a point without digits, an offset without its colon and a trailing
  // space.
  for (std::string_view bad :
       {"", "2026-03-01", "2026-03-01T12:34:56", "2026-02-29T12:00:00Z", "2026-13-01T00:00:00Z",
        "2026-03-01T24:00:00Z", "2026-03-01T12:60:00Z", "2026-03-01T12:34:56.Z",
        "2026-03-01T12:34:56+0800", "2026-03-01T12:34:56+08:00 ", "26-03-01T12:34:56Z",
        "2026-03-01T12:34:56+24:00"}) {
    EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
  }
}

// The clock counts nanoseconds in 64 bits: about 1677-09-21 to 2262-04-11. A date beyond has no
// instant and must not wrap around into one.
TEST(Time, ParseRefusesDatesOutsideTheClock) {
  // The range applies to the instant in UTC: the last text, at offset -23:59, falls in the year
  // 10000.
  for (std::string_view outside :
       {"0000-01-01T00:00:00Z", "1000-06-15T12:00:00+08:00", "1677-09-20T00:00:00Z",
        "2262-04-12T00:00:00Z", "2300-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999-23:59"}) {
    EXPECT_EQ(parse_rfc3339(outside), std::nullopt) << outside;
  }
  auto near_start = parse_rfc3339("1678-01-01T00:00:00Z");
  auto near_end = parse_rfc3339("2262-01-01T00:00:00Z");
  ASSERT_TRUE(near_start && near_end);
  // Comparing with an instant between the two shows a wrapped value, which would land on the wrong
  // side.
  EXPECT_LT(*near_start, kInstant);
  EXPECT_GT(*near_end, kInstant);
}

TEST(Time, StrftimeStyleLocalFormat) {
  LocalZone zone("CST-8");
  EXPECT_EQ(format_local_time(kInstant, "%Y%m%d-%H%M%S"), "20260301-203456");
  // An empty format needs its own check because strftime returns 0 both for an empty result and
  // for a buffer that is too small.
  EXPECT_EQ(format_local_time(kInstant, ""), "");
}
