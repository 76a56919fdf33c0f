// Extra certificate authorities from SSL_CERT_FILE, CURL_CA_BUNDLE and SSL_CERT_DIR, against nginx
// serving over TLS with a certificate of a CA made in the test (verification always on).
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

#include "net/ca_trust.h"
#include "net/http_client.h"
#include "testkit/nginx_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

using EnvValues = std::map<std::string, std::optional<std::string>>;

// The three variables as a case sets them; unset unless named.
EnvValues ca_env(EnvValues values) {
  for (const char *name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"})
    values.try_emplace(name, std::nullopt);
  return values;
}

class CaTrustTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ca_ = new testkit::TestCa();
    www_ = new testkit::TempDir();
    www_->write("hello.txt", "hello over TLS");
    server_ = new testkit::NginxServer(www_->path(), ca_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete www_;
    delete ca_;
  }

  // A request by a client built under `env` (the client reads the variables when it is built).
  static net::HttpResult fetch_with(const EnvValues &env) {
    testkit::ScopedEnv scoped(ca_env(env));
    auto client = net::HttpClient::create();
    EXPECT_TRUE(client.has_value());
    return (*client)->get(server_->url("/hello.txt"));
  }

  static testkit::TestCa *ca_;
  static testkit::TempDir *www_;
  static testkit::NginxServer *server_;
};

testkit::TestCa *CaTrustTest::ca_ = nullptr;
testkit::TempDir *CaTrustTest::www_ = nullptr;
testkit::NginxServer *CaTrustTest::server_ = nullptr;

TEST_F(CaTrustTest, EachVariableAddsTheAuthorityItNames) {
  const std::string ca = ca_->ca_file().string();
  const std::string dir = ca_->hashed_dir().string();
  struct Case {
    const char *what;
    EnvValues env;
  };
  const Case cases[] = {
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", ca}}},
      {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", ca}}},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", dir}}},
      {"SSL_CERT_DIR as a list", {{"SSL_CERT_DIR", www_->path().string() + ":" + dir}}},
      {"an empty SSL_CERT_FILE beside CURL_CA_BUNDLE",
       {{"SSL_CERT_FILE", ""}, {"CURL_CA_BUNDLE", ca}}},
      {"SSL_CERT_FILE and CURL_CA_BUNDLE naming the same file",
       {{"SSL_CERT_FILE", ca}, {"CURL_CA_BUNDLE", ca}}},
  };
  for (const auto &c : cases) {
    auto r = fetch_with(c.env);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->status, 200) << c.what;
    EXPECT_EQ(r->body, "hello over TLS") << c.what;
  }
}

TEST_F(CaTrustTest, WithoutTheVariablesTheServerIsNotTrusted) {
  for (const EnvValues &env :
       {EnvValues{},
        EnvValues{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}, {"CURL_CA_BUNDLE", ""}}}) {
    auto r = fetch_with(env);
    ASSERT_FALSE(r) << "a server signed by an unknown CA was trusted";
    EXPECT_EQ(r.error().kind, net::HttpErrorKind::connect);
    EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
  }
}

TEST_F(CaTrustTest, ANamedCaIsAddedToTheSystemsNotInItsPlace) {
  auto trust = [&] {
    testkit::ScopedEnv scoped(ca_env({{"SSL_CERT_FILE", ca_->ca_file().string()},
                                      {"SSL_CERT_DIR", ca_->hashed_dir().string()}}));
    return net::ca_trust_from_environment();
  }();
  ASSERT_TRUE(trust) << trust.error();
  ASSERT_TRUE(trust->bundle_pem && trust->ca_path);
  auto system_bundle = testkit::read_text("/etc/ssl/certs/ca-certificates.crt");
  ASSERT_FALSE(system_bundle.empty()) << "the system bundle of ca-certificates is missing";
  EXPECT_TRUE(trust->bundle_pem->starts_with(system_bundle));
  EXPECT_TRUE(trust->bundle_pem->ends_with(testkit::read_text(ca_->ca_file())));
  EXPECT_EQ(*trust->ca_path, ca_->hashed_dir().string() + ":/etc/ssl/certs");

  testkit::ScopedEnv none(ca_env({}));
  auto defaults = net::ca_trust_from_environment();
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->bundle_pem || defaults->ca_path);
}

TEST_F(CaTrustTest, ANamedCaThatCannotBeUsedFailsEveryRequestWithItsCause) {
  testkit::TempDir t;
  auto not_pem = t.write("not-a-cert.pem", "just some text\n");
  fs::create_directories(t.path() / "a-folder");
  struct Case {
    EnvValues env;
    std::string expected;
  };
  const Case cases[] = {
      {{{"SSL_CERT_FILE", (t.path() / "missing.pem").string()}},
       "SSL_CERT_FILE names a certificate file that cannot be read (" +
           (t.path() / "missing.pem").string() + "): No such file or directory (os error 2)"},
      {{{"CURL_CA_BUNDLE", (t.path() / "a-folder").string()}},
       "CURL_CA_BUNDLE names a certificate file that cannot be read (" +
           (t.path() / "a-folder").string() + "): Is a directory (os error 21)"},
      {{{"SSL_CERT_FILE", not_pem.string()}},
       "SSL_CERT_FILE names a file that holds no PEM certificate (" + not_pem.string() + ")"},
      {{{"SSL_CERT_DIR", (t.path() / "no-such-folder").string()}},
       "SSL_CERT_DIR names a certificate folder that cannot be opened (" +
           (t.path() / "no-such-folder").string() + "): No such file or directory (os error 2)"},
      {{{"SSL_CERT_DIR", ca_->hashed_dir().string() + ":" + (t.path() / "gone").string()}},
       "SSL_CERT_DIR names a certificate folder that cannot be opened (" +
           (t.path() / "gone").string() + "): No such file or directory (os error 2)"},
      // A good file does not cover for a bad one.
      {{{"SSL_CERT_FILE", ca_->ca_file().string()}, {"CURL_CA_BUNDLE", not_pem.string()}},
       "CURL_CA_BUNDLE names a file that holds no PEM certificate (" + not_pem.string() + ")"},
  };
  for (const auto &c : cases) {
    auto r = fetch_with(c.env);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error().kind, net::HttpErrorKind::connect);
    EXPECT_EQ(r.error().message(),
              "error sending request for url (" + server_->url("/hello.txt") + "): " + c.expected);
  }
}

} // namespace
