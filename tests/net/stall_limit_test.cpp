// A client with a stall limit: a slow but moving transfer outlives the whole-request limit.
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "testkit/http_server.h"

using namespace corvane;
using namespace std::chrono_literals;

TEST(StallLimit, MovingTransferIsNotCutByTheWholeRequestLimit) {
  testkit::HttpServer server;
  testkit::Reply slow = testkit::Reply::ok(std::string(10, 'x'));
  slow.trickle_bytes = 1;
  slow.trickle_delay = 100ms; // about a second in all
  server.route("/slow", slow);
  for (bool with_stall_limit : {true, false}) {
    net::HttpClientSettings settings;
    settings.total_timeout = 300ms;
    if (with_stall_limit) settings.stall_timeout = 30s;
    auto client = net::HttpClient::create(settings);
    ASSERT_TRUE(client);
    auto r = (*client)->get(server.url("/slow"));
    if (with_stall_limit) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->body, std::string(10, 'x'));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, net::HttpErrorKind::timeout);
    }
  }
}
