// Ordering of version texts.
#include <gtest/gtest.h>

#include "util/version_text.h"

using corvane::util::compare_version_texts;

// Compares pairs of version texts in both directions, then checks that a text without any digits
// gives no result on either side.
TEST(VersionText, OrdersLikeReleasesDo) {
  struct Case {
    const char *a;
    const char *b;
    int expected;
  }; // -1 less, 0 equal, 1 greater
  // Missing parts count as zero, so "1.20" equals "1.20.0", and parts compare as numbers, so 1.9
  // is below 1.10. A pre-release sorts below its release. The last pair has parts too large for a
  // 64-bit integer.
  const Case cases[] = {
      {"1.20", "1.20.1", -1},
      {"1.20.1", "1.20.1", 0},
      {"1.20.2", "1.20.1", 1},
      {"1.21.1", "1.20.1", 1},
      {"1.20", "1.20.0", 0},
      {"1.20.0.0", "1.20", 0},
      {"1.9", "1.10", -1},
      {"1.20.01", "1.20.1", 0},
      {"2", "1.99.99", 1},
      {"1.20-pre1", "1.20", -1},
      {"1.20.1-rc1", "1.20.1", -1},
      {"1.20-pre2", "1.20-pre10", -1},
      {"1.20-pre1", "1.20-rc1", -1},
      {"1.20.1", "1.20-pre1", 1},
      {"23w13a", "23w14a", -1},
      {"1.20_1", "1.20.1", 0},
      {"99999999999999999999999.1", "99999999999999999999998.9", 1},
  };
  for (const auto &c : cases) {
    auto r = compare_version_texts(c.a, c.b);
    ASSERT_TRUE(r.has_value()) << c.a << " vs " << c.b;
    // Only the sign of the result matters, so it is reduced to -1, 0 or 1 first.
    int got = *r < 0 ? -1 : *r > 0 ? 1 : 0;
    EXPECT_EQ(got, c.expected) << c.a << " vs " << c.b;
    auto back = compare_version_texts(c.b, c.a);
    // Swapping the sides must flip the sign: -1 becomes 1, and 0 stays 0.
    EXPECT_EQ(*back < 0 ? -1 : *back > 0 ? 1 : 0, -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(VersionText, TextWithoutNumbersCannotBeRead) {
  for (const char *text : {"", "latest", "snapshot-pre", "..."}) {
    EXPECT_FALSE(compare_version_texts(text, "1.20.1").has_value()) << text;
    EXPECT_FALSE(compare_version_texts("1.20.1", text).has_value()) << text;
  }
}
