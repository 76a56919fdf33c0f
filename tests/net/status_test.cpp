// The status line's text: the number with its reason phrase, known or not.
#include <gtest/gtest.h>

#include "net/status.h"

using namespace corvane;

TEST(StatusText, NumberAndReasonPhrase) {
  EXPECT_EQ(net::status_text(404), "404 Not Found");
  EXPECT_EQ(net::status_text(200), "200 OK");
  EXPECT_EQ(net::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(net::status_text(418), "418 I'm a teapot");
  EXPECT_EQ(net::status_text(499), "499 <unknown status code>");
  EXPECT_EQ(net::status_text(600), "600 <unknown status code>");
  EXPECT_FALSE(net::reason_phrase(0).has_value());
  EXPECT_EQ(net::reason_phrase(511), "Network Authentication Required");
}
