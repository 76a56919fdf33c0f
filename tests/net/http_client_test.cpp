// The HTTP client against a real server on 127.0.0.1: bodies, heads, decoding, redirects, time
// limits (a stall limit beside the whole-request one), faults, streaming, cancellation and
// connection reuse; and proxies from the environment, through a test proxy (below).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/endpoints.h"
#include "net/http_client.h"
#include "testkit/connect_proxy.h"
#include "testkit/http_server.h"
#include "testkit/nginx_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"

using namespace corvane;
using namespace std::chrono_literals;
using testkit::Reply;

namespace {

// Hands over the client by moving the pointer out of the result. The check is an EXPECT because
// gtest's ASSERT macros need a function that returns void.
std::unique_ptr<net::HttpClient> make_client(net::HttpClientSettings settings = {}) {
  auto client = net::HttpClient::create(settings);
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

std::string big_text(std::size_t size) {
  std::string s;
  s.reserve(size);
  for (std::size_t i = 0; s.size() < size; ++i)
    s += "line " + std::to_string(i) + "\n";
  s.resize(size);
  return s;
}

} // namespace

TEST(HttpClient, GetsStatusHeadersAndBodyWithTheDefaultRequestHeaders) {
  testkit::HttpServer server;
  Reply reply = Reply::ok("hello", "text/plain");
  // A status other than 200 shows that the server's own status is passed on.
  reply.status = 201;
  reply.headers.emplace_back("X-Thing", "one");
  server.route("/a", reply);
  auto client = make_client();

  // The route is registered as "/a" without a query; the query still has to arrive in the request
  // target and remain in the response's URL.
  auto r = client->get(server.url("/a?q=1"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "hello");
  // The server sent "X-Thing": lookup of a header ignores case.
  EXPECT_EQ(r->header("x-thing"), "one");
  EXPECT_EQ(r->url, server.url("/a?q=1"));

  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/a?q=1");
  // The list is compared as a whole, so adding an encoding or changing the order changes what
  // servers see and fails here.
  EXPECT_EQ(seen.header("Accept-Encoding"), "zstd,gzip,br");
  EXPECT_EQ(seen.header("Accept"), "*/*");
  EXPECT_FALSE(seen.header("User-Agent").has_value());
}

TEST(HttpClient, HeadReturnsContentLengthOfAnyStatusWithoutBody) {
  testkit::HttpServer server;
  // The 512 bytes are there to give Content-Length its value; a HEAD answer carries the header
  // without them.
  Reply reply = Reply::ok(std::string(512, 'x'));
  reply.status = 404;
  server.route("/lib.jar", reply);
  auto client = make_client();
  auto r = client->head(server.url("/lib.jar"));
  // A 404 is a normal result of the call. An error means that no usable answer came back.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->header("Content-Length"), "512");
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

TEST(HttpClient, DecodesCompressedBodiesUnlessTheCallerChoseAnEncoding) {
  const std::string plain = big_text(200000);
  struct Case {
    const char *encoding;
    std::string encoded;
  };
  const Case cases[] = {
      {"gzip", testkit::gzip_compress(plain)},
      {"zstd", testkit::zstd_compress(plain)},
      {"br", testkit::brotli_compress(plain)},
  };
  testkit::HttpServer server;
  auto client = make_client();
  for (const auto &c : cases) {
    Reply reply = Reply::ok(c.encoded, "application/json");
    reply.headers.emplace_back("Content-Encoding", c.encoding);
    // Each encoding gets its own path, so the two requests of a pass meet the same compressed
    // reply.
    std::string path = std::string("/") + c.encoding;
    server.route(path, reply);

    auto decoded = client->get(server.url(path));
    ASSERT_TRUE(decoded) << c.encoding << ": " << decoded.error().message();
    EXPECT_EQ(decoded->body, plain) << c.encoding;

    // Naming Accept-Encoding oneself turns decoding off: the caller gets the bytes as sent, even
    // for an encoding the client could decode.
    auto raw = client->send(
        net::HttpRequest{net::Method::get, server.url(path), {{"Accept-Encoding", c.encoding}}});
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_EQ(raw->body, c.encoded) << c.encoding;
  }
}

TEST(HttpClient, BodyThatFailsToDecodeIsADecodeError) {
  testkit::HttpServer server;
  // A gzip stream begins with the bytes 1f 8b, so this text fails at its very first byte although
  // the header announces gzip.
  Reply reply = Reply::ok("this is not gzip at all");
  reply.headers.emplace_back("Content-Encoding", "gzip");
  server.route("/bad", reply);
  auto client = make_client();
  auto r = client->get(server.url("/bad"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::HttpErrorKind::decode);
  // The text is fixed and carries no address, unlike the message for a body over its limit.
  EXPECT_EQ(r.error().message(), "error decoding response body");
  // What callers raise for a body they cannot read shows the same fixed text.
  EXPECT_EQ(net::HttpError::decoding("missing field `latest`").message(),
            "error decoding response body");
}

// A body held in memory ends at its limit, decoded bytes counted: an endless answer or one that
// inflates without end is an error naming the address, never memory that grows until the
// launcher aborts. A body streamed to a sink is the sink's to bound.
TEST(HttpClient, BodiesHeldInMemoryEndAtTheirLimit) {
  testkit::HttpServer server;
  server.route("/endless", Reply::endless(std::string(65536, '[')));
  server.route("/bomb", Reply::endless_gzip_of_zeros());
  const std::string kilobyte = big_text(1000);
  server.route("/kilobyte", Reply::ok(kilobyte));
  // The lambda is called on the spot, so the route gets a finished reply: the same kilobyte,
  // compressed and labelled as gzip.
  server.route("/kilobyte.gz", [&] {
    Reply r = Reply::ok(testkit::gzip_compress(kilobyte));
    r.headers.emplace_back("Content-Encoding", "gzip");
    return r;
  }());
  auto client = make_client();
  // `limit_text` is the limit as the message words it: whole mebibytes for the large ones, plain
  // bytes for 999. Rows that fit leave it empty because no message is compared.
  struct Case {
    const char *path;
    std::size_t limit;
    bool fits;
    const char *limit_text;
  };
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999. The endless
  // routes have no length to check beforehand, so they can only be stopped by counting what
  // arrives or is decoded.
  const Case cases[] = {
      {"/endless", net::document_body_limit, false, "64 MiB"},
      {"/bomb", net::document_body_limit, false, "64 MiB"},
      {"/endless", net::installer_body_limit, false, "256 MiB"},
      {"/kilobyte", 1000, true, ""},
      {"/kilobyte", 999, false, "999 bytes"},
      // Decoded bytes count, not the fewer that came over the wire.
      {"/kilobyte.gz", 999, false, "999 bytes"},
      {"/kilobyte.gz", 1000, true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
    net::HttpRequest request{net::Method::get, server.url(c.path), {}};
    request.body_limit = c.limit;
    auto r = client->send(std::move(request));
    // Just the two kilobyte routes have rows that fit, so the body can be compared with one text
    // whichever of them was asked.
    if (c.fits) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->body, kilobyte);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, net::HttpErrorKind::body);
    EXPECT_EQ(r.error().message(), "error reading response body for url (" + server.url(c.path) +
                                       "): response body over " + c.limit_text + ", refused");
  }
  // The default is the documents' limit.
  auto plain = client->get(server.url("/endless"));
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message().find("response body over 64 MiB"), std::string::npos);

  std::size_t streamed = 0;
  net::HttpRequest small{net::Method::get, server.url("/kilobyte"), {}};
  // Ten bytes against a body of 1000: if the limit applied to streamed bodies, this call would
  // fail. The head callback is left empty, and the data callback returns true to let the transfer
  // go on.
  small.body_limit = 10;
  auto sunk = client->stream(std::move(small), net::BodySink{{}, [&](std::string_view chunk) {
                                                               streamed += chunk.size();
                                                               return true;
                                                             }});
  ASSERT_TRUE(sunk) << sunk.error().message();
  EXPECT_EQ(streamed, kilobyte.size());
}

TEST(HttpClient, FollowsTenRedirectsAndFailsOnTheEleventh) {
  testkit::HttpServer server;
  // "/r0" to "/r10" each point to the next number and "/r11" ends the chain, so the starting point
  // sets the count: ten redirects from "/r1", eleven from "/r0".
  for (int i = 0; i < 11; ++i)
    server.route("/r" + std::to_string(i), Reply::redirect("/r" + std::to_string(i + 1)));
  server.route("/r11", Reply::ok("end"));
  auto client = make_client();

  auto ten = client->get(server.url("/r1")); // r1 -> ... -> r11: ten redirects
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->body, "end");
  EXPECT_EQ(ten->url, server.url("/r11"));

  // The first fetch did reach "/r11", so its entry has to go before the count below can show that
  // the second one did not.
  server.reset_log();
  auto eleven = client->get(server.url("/r0"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, net::HttpErrorKind::redirect);
  EXPECT_EQ(server.request_count("/r11"), 0u);
}

TEST(HttpClient, RefusesRedirectsToAddressesItMayNotFetch) {
  // This server would answer whoever connects. An attempt to follow the ftp target would therefore
  // show in its connection count, even if the request failed later for another reason.
  testkit::RawResponder never("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
  const std::string targets[] = {
      "file:///etc/passwd",
      "ftp://127.0.0.1:" + std::to_string(never.port()) + "/x",
      "http://192.0.2.1/plain-http-elsewhere",
  };
  testkit::HttpServer server;
  auto client = make_client();
  for (const auto &target : targets) {
    // The same path is given a new target on each pass. The last target is plain http outside
    // loopback: a first request to such an address is moved to https, but a redirect to one is
    // refused.
    server.route("/go", Reply::redirect(target, 301));
    auto r = client->get(server.url("/go"));
    ASSERT_FALSE(r) << target;
    // The kind is redirect, not invalid_url: the address the caller gave was fine, and the one the
    // server named was not.
    EXPECT_EQ(r.error().kind, net::HttpErrorKind::redirect)
        << target << ": " << r.error().message();
  }
  EXPECT_EQ(never.connection_count(), 0u);
}

TEST(HttpClient, RefusesRequestsToAddressesItMayNotFetch) {
  auto client = make_client();
  // (Plain http of a host other than loopback is fetched over https instead: proxy_test.)
  for (const char *url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url"}) {
    auto r = client->get(url);
    ASSERT_FALSE(r) << url;
    // A scheme that is not fetched and a text that is no address at all give the same kind.
    EXPECT_EQ(r.error().kind, net::HttpErrorKind::invalid_url) << url;
  }
}

TEST(HttpClient, ServerThatNeverAnswersHitsTheTotalTimeLimit) {
  testkit::HttpServer server;
  Reply reply = Reply::ok("late");
  reply.delay = 1h;
  server.route("/slow", reply);
  net::HttpClientSettings settings;
  // No stall limit is set in these settings; with one, the whole-request limit would not cut the
  // transfer, as the StallLimit test shows.
  settings.total_timeout = 300ms;
  auto client = make_client(settings);
  // The steady clock is not moved by changes to the system time, which could otherwise spoil the
  // measurement.
  auto started = std::chrono::steady_clock::now();
  auto r = client->get(server.url("/slow"));
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::HttpErrorKind::timeout) << r.error().message();
  // Far above the 300 ms limit so that a loaded machine passes, yet far below the hour the server
  // would take.
  EXPECT_LT(elapsed, 5s);
}

TEST(HttpClient, TransportFaultsBecomeConnectOrBodyErrors) {
  testkit::HttpServer server;
  // The head announces 100000 bytes and the connection ends after 1000. The head did arrive, so
  // the failure counts as one of the body.
  Reply cut = Reply::ok(std::string(100000, 'c'));
  cut.cut_after = 1000;
  server.route("/cut", cut);
  // Accepts the connection and sends nothing. With no answer begun, this is a connect error
  // although the connection itself was made.
  testkit::RawResponder dropper("");
  testkit::RawResponder garbage("this is not http\r\n\r\n");
  auto client = make_client();

  auto r = client->get(server.url("/cut"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::HttpErrorKind::body) << r.error().message();

  auto dropped = client->get(dropper.url("/x"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, net::HttpErrorKind::connect) << dropped.error().message();
  EXPECT_NE(dropped.error().message().find("error sending request for url (" + dropper.url("/x")),
            std::string::npos)
      << dropped.error().message();

  auto bad = client->get(garbage.url("/x"));
  // Only the failure is asked for; the kind for a reply that is not HTTP is left open.
  EXPECT_FALSE(bad);

  // Nothing listens on a port that was just released.
  std::uint16_t closed_port;
  { closed_port = testkit::RawResponder("").port(); }
  // A temporary server supplied the port and was destroyed at the end of that statement, so the
  // connection is refused.
  auto refused = client->get("http://127.0.0.1:" + std::to_string(closed_port) + "/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::HttpErrorKind::connect);
}

TEST(HttpClient, StreamsBodyToSinkAndLetsTheSinkStop) {
  testkit::HttpServer server;
  // 3 << 20 is 3 MiB, enough to arrive in more than one piece, which the chunk count below relies
  // on.
  const std::string body = big_text(3 << 20);
  server.route("/big", Reply::ok(body));
  Reply missing = Reply::status_only(404);
  server.route("/missing", missing);
  auto client = make_client();

  std::string received;
  int head_status = 0;
  std::size_t chunks = 0;
  auto r = client->stream(net::HttpRequest{net::Method::get, server.url("/big"), {}},
                          net::BodySink{[&](const net::ResponseHead &head) {
                                          // Kept for the data callback to check. Returning true
                                          // lets the body come.
                                          head_status = head.status;
                                          return true;
                                        },
                                        [&](std::string_view chunk) {
                                          EXPECT_EQ(head_status, 200); // head comes first
                                          received += chunk;
                                          ++chunks;
                                          return true;
                                        }});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(received, body);
  EXPECT_GT(chunks, 1u);
  // The bytes went to the sink, so the response must not hold a second copy of them.
  EXPECT_TRUE(r->body.empty());

  bool data_seen = false;
  auto refused =
      client->stream(net::HttpRequest{net::Method::get, server.url("/missing"), {}},
                     net::BodySink{[](const net::ResponseHead &head) { return head.is_success(); },
                                   [&](std::string_view) { return data_seen = true; }});
  // The head callback returns false for the 404, and the caller's own stop is reported as
  // `aborted`, apart from `cancelled` for a cancel or a stop token. The data callback would have
  // set data_seen; its assignment also yields the true that it returns.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::HttpErrorKind::aborted);
  EXPECT_FALSE(data_seen);
}

TEST(HttpClient, CancellationEndsARequestPromptly) {
  testkit::HttpServer server;
  Reply slow = Reply::ok("late");
  slow.delay = 1h;
  server.route("/slow", slow);
  auto client = make_client();

  // The median of three: one cancel held back by a loaded machine does not fail the test, while
  // cancels that wait for the transfer thread's next poll (about 100 ms here) fail it every time.
  std::vector<std::chrono::steady_clock::duration> took;
  for (int round = 0; round < 3; ++round) {
    auto pending = client->start(net::HttpRequest{net::Method::get, server.url("/slow"), {}});
    // Shows that the request is still open and gives it 100 ms to get under way, so the cancel
    // meets a running transfer and not one still being set up.
    EXPECT_FALSE(pending.wait_for(100ms));
    auto asked = std::chrono::steady_clock::now();
    pending.cancel();
    auto r = pending.get();
    // Measured until get() returns, so this is the time the caller waits after asking, not just
    // the time cancel() takes.
    took.push_back(std::chrono::steady_clock::now() - asked);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, net::HttpErrorKind::cancelled);
  }
  std::ranges::sort(took);
  // After sorting, index 1 of three is the median.
  EXPECT_LT(took[1], 50ms);

  // The other way to cancel: a stop token given to a blocking call. The calling thread is held
  // inside get(), so the stop has to come from a second thread.
  std::stop_source stop;
  // Declared after `stop`, which the lambda uses by reference: the jthread is destroyed first and
  // joins before `stop` goes away.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto blocking = client->get(server.url("/slow"), stop.get_token());
  ASSERT_FALSE(blocking);
  EXPECT_EQ(blocking.error().kind, net::HttpErrorKind::cancelled);
}

TEST(HttpClient, RunsRequestsConcurrentlyAndReusesConnections) {
  testkit::HttpServer server;
  // Each request waits (a few seconds at most) until twenty are in at once.
  server.route_handler("/held", [&server](const testkit::ServedRequest &) {
    // The deadline turns a client that does not run twenty at once into a failed check on the
    // peak, instead of a test that hangs.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (server.peak_concurrency() < 20 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    return Reply::ok("x");
  });
  server.route("/quick", Reply::ok("q"));
  auto client = make_client();

  std::vector<net::PendingRequest> pending;
  // All twenty are started before the first is awaited; waiting inside this loop would hold each
  // request until the handler's deadline.
  for (int i = 0; i < 20; ++i)
    pending.push_back(client->start(net::HttpRequest{net::Method::get, server.url("/held"), {}}));
  for (auto &p : pending)
    ASSERT_TRUE(p.get());
  EXPECT_EQ(server.peak_concurrency(), 20u);

  // Removes the twenty held requests, so the log below has just the five that follow.
  server.reset_log();
  // Each call ends before the next begins, so one idle connection is enough for all five.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(client->get(server.url("/quick")));
  auto log = server.requests();
  ASSERT_EQ(log.size(), 5u);
  // The client's port identifies the TCP connection: the same port in all five entries means that
  // none of them opened a new one.
  for (const auto &r : log)
    EXPECT_EQ(r.remote_port, log[0].remote_port);
}

// 100 requests to one HTTP/1.1 host: 64 connections at once, the rest wait in the client. An
// urgent request made then goes ahead of the 36 still waiting: it takes the first connection
// that comes free, and nothing else starts before it. The first 64 answers end 25 ms apart, so
// that one connection comes free at a time: two sent at the same moment on two connections reach
// the server in either order.
TEST(HttpClient, HoldsAHostToItsConnectionsAndStartsUrgentRequestsFirst) {
  testkit::HttpServer server;
  // Each bulk answer waits (a few seconds at most) until 64 are in at once, then its turn.
  std::atomic<int> arrived = 0;
  server.route_handler("/bulk", [&server, &arrived](const testkit::ServedRequest &) {
    // Handlers run at the same time, so the counter is atomic, and taking its old value gives each
    // request a turn of its own from 0 upwards.
    const int turn = arrived++;
    auto until = std::chrono::steady_clock::now() + 5s;
    // Holding the first 64 until all of them are in keeps an early answer from freeing a
    // connection while the others are still arriving.
    while (server.peak_concurrency() < 64 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    Reply r = Reply::ok("b");
    // Turn 0 answers after 200 ms and turn 63 after 200 + 63 * 25 = 1775 ms. The first 200 ms
    // leave time to hand in the urgent request before a connection comes free. Later turns need no
    // delay, as the order under test is settled by then.
    if (turn < 64) r.delay = 200ms + turn * 25ms;
    return r;
  });
  server.route("/document", Reply::ok("d"));
  // Keeps the server from closing idle connections during the run, so the waiting requests go out
  // on connections that come free.
  server.keep_alive_for(30s);
  // A value left in the developer's environment could change the 64 connections this test counts
  // on, so it is unset before the client is made.
  testkit::ScopedEnv env("CORVANE_HOST_REQUESTS", std::nullopt);
  auto client = make_client();

  std::vector<net::PendingRequest> pending;
  for (int i = 0; i < 100; ++i)
    pending.push_back(client->start(net::HttpRequest{net::Method::get, server.url("/bulk"), {}}));
  // Without this wait the urgent request could be made before the connections are full. It would
  // then start at once and show nothing about the order of the queue.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (server.request_count() < 64 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  net::HttpRequest document{net::Method::get, server.url("/document"), {}};
  document.urgent = true;
  auto urgent = client->start(document);
  auto answer = urgent.get();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->body, "d");
  for (auto &p : pending) {
    auto r = p.get();
    ASSERT_TRUE(r) << r.error().message();
  }
  // The urgent request gets no connection of its own above the limit: the peak stays at 64, not
  // 65.
  EXPECT_EQ(server.peak_concurrency(), 64u);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 101u);
  // Index 64 is the 65th arrival, directly after the 64 that filled the connections and ahead of
  // the 36 bulk requests that were made before it.
  EXPECT_EQ(log[64].path, "/document");
}

TEST(HttpClient, TextUsesTheCharsetOfContentType) {
  // Built by hand: text() works from the stored body and headers alone, so no server is needed.
  net::HttpResponse r;
  // In ISO-8859-1 the byte e9 is "é", which UTF-8 writes as c3 a9.
  r.body = "caf\xe9";
  r.headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}};
  EXPECT_EQ(r.text(), "caf\xc3\xa9");
  r.headers = {{"Content-Type", "text/plain"}};
  // Without a charset the body is read as UTF-8, where a lone e9 is invalid and becomes the
  // replacement character, ef bf bd. A body in another encoding thus loses letters but still gives
  // text.
  EXPECT_EQ(r.text(), "caf\xef\xbf\xbd");
  r.body = "caf\xc3\xa9";
  // The charset value may stand in quotes, and text that is already UTF-8 comes through unchanged.
  r.headers = {{"Content-Type", "text/plain; charset=\"utf-8\""}};
  EXPECT_EQ(r.text(), "caf\xc3\xa9");
}

TEST(LibraryHttpClient, IsOneClientForTheProcess) {
  auto &a = net::get_library_http_client();
  auto &b = net::get_library_http_client();
  // Compares addresses: both calls must return the same object, not two clients with equal
  // settings.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.settings().connect_timeout, 5s);
  // Only a stall fails a download, never the length of the whole transfer.
  EXPECT_EQ(a.settings().stall_timeout, std::optional<std::chrono::seconds>(30s));
  // The same limit that the test of ten and eleven redirects meets with default settings.
  EXPECT_EQ(a.settings().max_redirects, 10);
  testkit::HttpServer server;
  server.route("/m", Reply::ok("manifest"));
  auto r = a.get(server.url("/m"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "manifest");
}

TEST(HttpClient, VerifiesCertificates) {
  auto server = testkit::HttpServer::with_self_signed_tls();
  server.route("/secret", Reply::ok("should not be read"));
  auto client = make_client();
  auto r = client->get(server.url("/secret"));
  ASSERT_FALSE(r);
  // The refusal falls in the TLS handshake, before any request is sent, so it is a connect error
  // and the server has counted no request.
  EXPECT_EQ(r.error().kind, net::HttpErrorKind::connect);
  EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(StallLimit, MovingTransferIsNotCutByTheWholeRequestLimit) {
  testkit::HttpServer server;
  testkit::Reply slow = testkit::Reply::ok(std::string(10, 'x'));
  // Ten bytes, one every 100 ms, take more than three times the whole-request limit of 300 ms,
  // though the pauses stay far below the stall limit of 30 s.
  slow.trickle_bytes = 1;
  slow.trickle_delay = 100ms; // about a second in all
  server.route("/slow", slow);
  // The two passes differ in the stall limit alone. With it, a transfer that keeps moving may run
  // past total_timeout; without it, total_timeout cuts the same transfer.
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

// Proxies from the environment: https through a CONNECT tunnel, plain http in absolute form, and
// no_proxy going direct. The test proxy logs what it was asked, and it alone resolves the name
// "corvane-proxy.test", so a request for that name can only have gone through it.
namespace {

using EnvValues = std::map<std::string, std::optional<std::string>>;
// Names under ".test" are reserved for testing, so public DNS has no answer for this one.
constexpr const char *kProxiedName = "corvane-proxy.test";

class ProxyTest : public ::testing::Test {
protected:
  // Runs once for the whole suite, so the tests share one CA, folder and server. nginx takes the
  // folder and the CA, so it is made last.
  static void SetUpTestSuite() {
    ca_ = new testkit::TestCa({kProxiedName});
    www_ = new testkit::TempDir();
    www_->write("hello.txt", "hello through the proxy");
    tls_ = new testkit::NginxServer(www_->path(), ca_);
  }
  // The reverse of the setup: nginx goes before the folder it serves and the CA it was given.
  static void TearDownTestSuite() {
    delete tls_;
    delete www_;
    delete ca_;
  }

  // A GET by a client built under `env` (on top of: no proxy variables, the test's CA trusted).
  static net::HttpResult fetch_with(const EnvValues &env, const std::string &url) {
    // Clearing both spellings keeps a proxy of the developer's machine out of the tests. The http
    // proxy appears in lower case alone, which is the one spelling libcurl reads for it.
    EnvValues all = {{"http_proxy", std::nullopt},     {"https_proxy", std::nullopt},
                     {"HTTPS_PROXY", std::nullopt},    {"all_proxy", std::nullopt},
                     {"ALL_PROXY", std::nullopt},      {"no_proxy", std::nullopt},
                     {"NO_PROXY", std::nullopt},       {"SSL_CERT_DIR", std::nullopt},
                     {"CURL_CA_BUNDLE", std::nullopt}, {"SSL_CERT_FILE", ca_->ca_file().string()}};
    // Entries of `env` replace those above, so a test states just the variables it is about.
    for (const auto &[k, v] : env)
      all[k] = v;
    // Stays in force through the creation of the client and the whole blocking request.
    testkit::ScopedEnv scoped(all);
    auto client = net::HttpClient::create();
    EXPECT_TRUE(client.has_value());
    return (*client)->get(url);
  }

  // The host is a parameter because one server is reached in two ways: by kProxiedName, which
  // needs the proxy, and by its own host, which also works directly.
  static std::string tls_url(const std::string &host) {
    return "https://" + host + ":" + std::to_string(tls_->port()) + "/hello.txt";
  }

  // Static because SetUpTestSuite() is, and because gtest makes a new fixture object for each test
  // while these have to outlive it.
  static testkit::TestCa *ca_;
  static testkit::TempDir *www_;
  static testkit::NginxServer *tls_;
};

testkit::TestCa *ProxyTest::ca_ = nullptr;
testkit::TempDir *ProxyTest::www_ = nullptr;
testkit::NginxServer *ProxyTest::tls_ = nullptr;

TEST_F(ProxyTest, HttpsGoesThroughTheProxyOfHttpsProxy) {
  // Without the proxy the name does not resolve at all.
  auto direct = fetch_with({}, tls_url(kProxiedName));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, net::HttpErrorKind::connect);

  // A new proxy on each pass means that its log holds this variable's request and no earlier one.
  for (const char *variable : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
    testkit::ConnectProxy proxy(std::map<std::string, std::string>{{kProxiedName, "127.0.0.1"}});
    auto r = fetch_with({{variable, proxy.url()}}, tls_url(kProxiedName));
    ASSERT_TRUE(r) << variable << ": " << r.error().message();
    EXPECT_EQ(r->body, "hello through the proxy");
    // Exactly one CONNECT, carrying the name and not an address: the client leaves resolving the
    // host to the proxy.
    EXPECT_EQ(proxy.requests(),
              std::vector<std::string>{"CONNECT " + std::string(kProxiedName) + ":" +
                                       std::to_string(tls_->port()) + " HTTP/1.1"})
        << variable;
  }
}

TEST_F(ProxyTest, NoProxyGoesDirect) {
  testkit::ConnectProxy proxy;
  const std::string host = tls_->host();
  // Loopback is not exempt by itself: without no_proxy the proxy carries it.
  auto proxied = fetch_with({{"https_proxy", proxy.url()}}, tls_url(host));
  ASSERT_TRUE(proxied) << proxied.error().message();
  // The starting point for the counts below: a request that bypasses the proxy leaves it at 1.
  ASSERT_EQ(proxy.requests().size(), 1u);

  // The forms accepted: a single host, a list with a space after the comma, the upper-case
  // variable, and "*" for all hosts.
  for (const EnvValues &exempt :
       {EnvValues{{"no_proxy", host}}, EnvValues{{"no_proxy", "example.org, " + host}},
        EnvValues{{"NO_PROXY", host}}, EnvValues{{"no_proxy", "*"}}}) {
    EnvValues env = exempt;
    // The proxy stays configured in each case, so a request that goes direct can owe it to the
    // exemption alone.
    env["https_proxy"] = proxy.url();
    auto r = fetch_with(env, tls_url(host));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "hello through the proxy");
  }
  EXPECT_EQ(proxy.requests().size(), 1u) << "no_proxy did not bypass the proxy";

  // A no_proxy entry for another host changes nothing.
  auto other =
      fetch_with({{"https_proxy", proxy.url()}, {"no_proxy", "example.org"}}, tls_url(host));
  ASSERT_TRUE(other) << other.error().message();
  // The bypassed requests added nothing and this one did, so the proxy's count goes from 1 to 2.
  EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST_F(ProxyTest, PlainHttpGoesThroughTheProxyOfHttpProxy) {
  testkit::HttpServer server;
  server.route("/plain", testkit::Reply::ok("plain through the proxy", "text/plain"));
  testkit::ConnectProxy proxy;

  // The two variables name different proxies, so choosing the one for https by mistake would miss
  // the test proxy and its log.
  auto r = fetch_with({{"http_proxy", proxy.url()}, {"https_proxy", "http://127.0.0.1:9"}},
                      server.url("/plain"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "plain through the proxy");
  // Plain http has no tunnel: the proxy gets a GET with the full address in its first line and
  // passes the request on itself.
  EXPECT_EQ(proxy.requests(),
            std::vector<std::string>{"GET " + server.url("/plain") + " HTTP/1.1"});
  EXPECT_EQ(server.request_count("/plain"), 1u);

  auto direct =
      fetch_with({{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}}, server.url("/plain"));
  ASSERT_TRUE(direct) << direct.error().message();
  // The second request left the proxy's log as it was and still reached the server, whose count
  // rises to 2.
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.request_count("/plain"), 2u);
}

// An old document's plain address of a real host is fetched over https: the name exists only
// behind the proxy's tunnel, and the port behind it speaks TLS alone.
TEST_F(ProxyTest, PlainHttpOfAnotherHostIsFetchedOverHttps) {
  testkit::ConnectProxy proxy(std::map<std::string, std::string>{{kProxiedName, "127.0.0.1"}});
  // The port is kept when the scheme changes, so this plain address has to name the TLS server's
  // own port.
  const std::string plain =
      "http://" + std::string(kProxiedName) + ":" + std::to_string(tls_->port()) + "/hello.txt";
  // http_proxy names another address, so a client that chose the proxy by the scheme as written,
  // not by the https it ends up using, would miss the test proxy.
  auto r = fetch_with({{"https_proxy", proxy.url()}, {"http_proxy", "http://127.0.0.1:9"}}, plain);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "hello through the proxy");
  // A CONNECT in place of a GET proves the change to https before anything was sent: the plain
  // address itself never reached the proxy.
  EXPECT_EQ(proxy.requests(),
            std::vector<std::string>{"CONNECT " + std::string(kProxiedName) + ":" +
                                     std::to_string(tls_->port()) + " HTTP/1.1"});
}

} // namespace
