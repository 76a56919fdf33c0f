// Texts put into a URL path: the encoding table, and what a real server on 127.0.0.1 receives.
#include <cctype>
#include <cstdio>
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/url.h"
#include "testkit/http_server.h"

using namespace corvane;

namespace {

// Checks how text becomes part of a URL and which URLs may be fetched. One table of texts and
// their encoded forms serves two tests: the first compares the encoder's output directly, the
// second sends the encoded text through a real client and looks at what the server logged. The
// last two tests need no server and run the http-to-https rewrite and the URL check over their own
// tables.
struct SegmentCase {
  std::string text;
  const char *encoded;
};

const SegmentCase kSegments[] = {
    {"1.20.1", "1.20.1"},
    {"0.4.8+build.155", "0.4.8+build.155"}, // "+" is literal in a path: old addresses stay
    {"a_b-c~d", "a_b-c~d"},
    {"1.14 Pre-Release 5", "1.14%20Pre-Release%205"},
    {"1.21.1/../../x", "1.21.1%2F..%2F..%2Fx"},
    {"1.20?x=1#top", "1.20%3Fx%3D1%23top"},
    {"100%", "100%25"},       // a literal "%" is never read as an escape
    {"1.20%2F", "1.20%252F"}, // nor is an escape already in the text
    {"a\\b", "a%5Cb"},
    {"1.20\n", "1.20%0A"},
    {"快照", "%E5%BF%AB%E7%85%A7"},
    {"", ""},
};

} // namespace

TEST(PercentEncodePathSegment, EncodesAllButUnreservedAndPlus) {
  for (const auto &c : kSegments)
    EXPECT_EQ(net::percent_encode_path_segment(c.text), c.encoded) << c.text;
  // Every byte value: kept ones are exactly the letters, digits and "-._~+".
  for (int b = 0; b < 256; ++b) {
    // The count-and-char constructor keeps byte 0 as a one-character string, so NUL is tested too
    // and must give "%00".
    const std::string text(1, static_cast<char>(b));
    const bool kept =
        std::isalnum(b) || text == "-" || text == "." || text == "_" || text == "~" || text == "+";
    // Room for "%", two hex digits and the terminating NUL: byte 0x2F gives "%2F". The digits must
    // be upper case, as the comparison is exact.
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", b);
    EXPECT_EQ(net::percent_encode_path_segment(text), kept ? text : std::string(escaped)) << b;
  }
}

TEST(PercentEncodePathSegment, ServerReceivesTheTextAsOneSegment) {
  testkit::HttpServer server;
  auto client = net::HttpClient::create({});
  ASSERT_TRUE(client.has_value());
  for (const auto &c : kSegments) {
    // The test server answers a path with a control character itself, without routing it.
    if (c.text.empty() || c.text.find('\n') != std::string::npos) continue;
    // The route is registered under the unescaped text, while the request below carries the
    // escaped one, so a 200 needs the server to decode the path exactly once.
    const std::string path = "/v/" + c.text + "/end";
    server.route(path, testkit::Reply::ok("found"));
    auto response =
        (*client)->get(server.url("/v/" + net::percent_encode_path_segment(c.text) + "/end"));
    ASSERT_TRUE(response.has_value()) << c.text << ": " << response.error().message();
    EXPECT_EQ(response->status, 200) << c.text;
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The target is the path as sent, the path its decoded form: "1.20%2F" travels as "1.20%252F"
    // and comes back as "1.20%2F".
    EXPECT_EQ(requests.back().target, "/v/" + std::string(c.encoded) + "/end") << c.text;
    EXPECT_EQ(requests.back().path, path) << c.text;
  }
}

TEST(UpgradePlainHttp, OtherHostsGoToHttpsLoopbackAndTheRestStay) {
  // An explicit port 80 is dropped, since https on port 80 would miss the default 443, but 8080 is
  // kept. The scheme matches in any case, and the host keeps its spelling.
  const std::pair<const char *, const char *> cases[] = {
      {"http://files.minecraftforge.net/maven/net/minecraftforge/forge/a.jar",
       "https://files.minecraftforge.net/maven/net/minecraftforge/forge/a.jar"},
      {"HTTP://Example.org/a?b=1#c", "https://Example.org/a?b=1#c"},
      {"http://example.org:80/a", "https://example.org/a"},
      {"http://example.org:8080/a", "https://example.org:8080/a"},
      {"http://user@example.org/a", "https://user@example.org/a"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a"},
      {"http://localhost/a", "http://localhost/a"},
      {"http://[::1]:81/a", "http://[::1]:81/a"},
      {"https://example.org/a", "https://example.org/a"},
      {"ftp://example.org/a", "ftp://example.org/a"},
      {"not a url", "not a url"},
  };
  for (const auto &[in, out] : cases) {
    const std::string upgraded = net::upgrade_plain_http(in);
    EXPECT_EQ(upgraded, out) << in;
    // What the upgrade leaves plain is still judged by the check.
    if (std::string_view(out).starts_with("http://")) {
      // Reached only by the three loopback rows; the ftp address and the non-URL also come back
      // unchanged but are not checked here.
      EXPECT_TRUE(net::check_url_allowed(upgraded)) << in;
    }
  }
}

TEST(UrlCheck, OnlyHttpsAndLoopbackHttp) {
  struct Case {
    const char *url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a", true},   {"HTTPS://example.com/a", true},
      {"http://127.0.0.1:8080/x", true}, {"http://127.5.6.7/x", true},
      {"http://localhost/x", true},      {"http://[::1]:99/x", true},
      {"http://example.com/x", false},   {"http://10.0.0.1/x", false},
      {"http://128.0.0.1/x", false},     {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/x", false},      {"gopher://127.0.0.1/x", false},
      {"/relative/path", false},         {"", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(net::check_url_allowed(c.url).has_value(), c.allowed) << c.url;
}
