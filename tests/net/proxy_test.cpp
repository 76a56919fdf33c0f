// Proxies from the environment: https through a CONNECT tunnel, plain http in absolute form, and
// no_proxy going direct. The test proxy logs what it was asked, and it alone resolves the name
// "corvane-proxy.test", so a request for that name can only have gone through it.
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "testkit/connect_proxy.h"
#include "testkit/http_server.h"
#include "testkit/nginx_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"

using namespace corvane;

namespace {

using EnvValues = std::map<std::string, std::optional<std::string>>;
constexpr const char *kProxiedName = "corvane-proxy.test";

class ProxyTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ca_ = new testkit::TestCa({kProxiedName});
    www_ = new testkit::TempDir();
    www_->write("hello.txt", "hello through the proxy");
    tls_ = new testkit::NginxServer(www_->path(), ca_);
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete www_;
    delete ca_;
  }

  // A GET by a client built under `env` (on top of: no proxy variables, the test's CA trusted).
  static net::HttpResult fetch_with(const EnvValues &env, const std::string &url) {
    EnvValues all = {{"http_proxy", std::nullopt},     {"https_proxy", std::nullopt},
                     {"HTTPS_PROXY", std::nullopt},    {"all_proxy", std::nullopt},
                     {"ALL_PROXY", std::nullopt},      {"no_proxy", std::nullopt},
                     {"NO_PROXY", std::nullopt},       {"SSL_CERT_DIR", std::nullopt},
                     {"CURL_CA_BUNDLE", std::nullopt}, {"SSL_CERT_FILE", ca_->ca_file().string()}};
    for (const auto &[k, v] : env)
      all[k] = v;
    testkit::ScopedEnv scoped(all);
    auto client = net::HttpClient::create();
    EXPECT_TRUE(client.has_value());
    return (*client)->get(url);
  }

  static std::string tls_url(const std::string &host) {
    return "https://" + host + ":" + std::to_string(tls_->port()) + "/hello.txt";
  }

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

  for (const char *variable : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
    testkit::ConnectProxy proxy(std::map<std::string, std::string>{{kProxiedName, "127.0.0.1"}});
    auto r = fetch_with({{variable, proxy.url()}}, tls_url(kProxiedName));
    ASSERT_TRUE(r) << variable << ": " << r.error().message();
    EXPECT_EQ(r->body, "hello through the proxy");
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
  ASSERT_EQ(proxy.requests().size(), 1u);

  for (const EnvValues &exempt :
       {EnvValues{{"no_proxy", host}}, EnvValues{{"no_proxy", "example.org, " + host}},
        EnvValues{{"NO_PROXY", host}}, EnvValues{{"no_proxy", "*"}}}) {
    EnvValues env = exempt;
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
  EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST_F(ProxyTest, PlainHttpGoesThroughTheProxyOfHttpProxy) {
  testkit::HttpServer server;
  server.route("/plain", testkit::Reply::ok("plain through the proxy", "text/plain"));
  testkit::ConnectProxy proxy;

  auto r = fetch_with({{"http_proxy", proxy.url()}, {"https_proxy", "http://127.0.0.1:9"}},
                      server.url("/plain"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "plain through the proxy");
  EXPECT_EQ(proxy.requests(),
            std::vector<std::string>{"GET " + server.url("/plain") + " HTTP/1.1"});
  EXPECT_EQ(server.request_count("/plain"), 1u);

  auto direct =
      fetch_with({{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}}, server.url("/plain"));
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.request_count("/plain"), 2u);
}

// An old document's plain address of a real host is fetched over https: the name exists only
// behind the proxy's tunnel, and the port behind it speaks TLS alone.
TEST_F(ProxyTest, PlainHttpOfAnotherHostIsFetchedOverHttps) {
  testkit::ConnectProxy proxy(std::map<std::string, std::string>{{kProxiedName, "127.0.0.1"}});
  const std::string plain =
      "http://" + std::string(kProxiedName) + ":" + std::to_string(tls_->port()) + "/hello.txt";
  auto r = fetch_with({{"https_proxy", proxy.url()}, {"http_proxy", "http://127.0.0.1:9"}}, plain);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "hello through the proxy");
  EXPECT_EQ(proxy.requests(),
            std::vector<std::string>{"CONNECT " + std::string(kProxiedName) + ":" +
                                     std::to_string(tls_->port()) + " HTTP/1.1"});
}

} // namespace
