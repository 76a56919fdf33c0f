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
    other_ = new testkit::TestCa();
    www_ = new testkit::TempDir();
    www_->write("hello.txt", "hello over TLS");
    server_ = new testkit::NginxServer(www_->path(), ca_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete www_;
    delete ca_;
    delete other_;
  }

  // A request by a client built under `env` (the client reads the variables when it is built).
  static net::HttpResult fetch_with(const EnvValues &env) {
    testkit::ScopedEnv scoped(ca_env(env));
    auto client = net::HttpClient::create();
    EXPECT_TRUE(client.has_value());
    return (*client)->get(server_->url("/hello.txt"));
  }

  static testkit::TestCa *ca_;
  static testkit::TestCa *other_; // a CA that did not sign the server's certificate
  static testkit::TempDir *www_;
  static testkit::NginxServer *server_;
};

testkit::TestCa *CaTrustTest::ca_ = nullptr;
testkit::TestCa *CaTrustTest::other_ = nullptr;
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
      // Another CA in one variable does not hide the CA of the other.
      {"SSL_CERT_FILE beside a CURL_CA_BUNDLE of another CA",
       {{"SSL_CERT_FILE", ca}, {"CURL_CA_BUNDLE", other_->ca_file().string()}}},
      {"CURL_CA_BUNDLE beside an SSL_CERT_FILE of another CA",
       {{"SSL_CERT_FILE", other_->ca_file().string()}, {"CURL_CA_BUNDLE", ca}}},
      {"SSL_CERT_DIR beside an SSL_CERT_FILE of another CA",
       {{"SSL_CERT_FILE", other_->ca_file().string()}, {"SSL_CERT_DIR", dir}}},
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
       {EnvValues{}, EnvValues{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}, {"CURL_CA_BUNDLE", ""}},
        // a CA that did not sign the server's certificate
        EnvValues{{"SSL_CERT_FILE", other_->ca_file().string()}}}) {
    auto r = fetch_with(env);
    ASSERT_FALSE(r) << "a server signed by an unknown CA was trusted";
    EXPECT_EQ(r.error().kind, net::HttpErrorKind::connect);
    EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
  }
}

TEST_F(CaTrustTest, ANamedCaIsAddedToTheSystemsNotInItsPlace) {
  // The system's authorities stay by their folder (libcurl's default file is what a named file
  // replaces); several named files go in as one bundle.
  const std::string ca = ca_->ca_file().string(), other = other_->ca_file().string();
  const std::string dir = ca_->hashed_dir().string(), system_dir = "/etc/ssl/certs";
  ASSERT_TRUE(fs::is_directory(system_dir)) << "the system CA folder of ca-certificates is missing";
  struct Case {
    EnvValues env;
    std::optional<std::string> ca_file, bundle_pem, ca_path;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, std::nullopt},
      {{{"SSL_CERT_FILE", ca}}, ca, std::nullopt, system_dir},
      {{{"SSL_CERT_DIR", dir}}, std::nullopt, std::nullopt, dir + ":" + system_dir},
      {{{"SSL_CERT_FILE", ca}, {"SSL_CERT_DIR", dir}}, ca, std::nullopt, dir + ":" + system_dir},
      {{{"SSL_CERT_FILE", other}, {"CURL_CA_BUNDLE", ca}},
       std::nullopt,
       testkit::read_text(other) + testkit::read_text(ca),
       system_dir},
  };
  for (const auto &c : cases) {
    testkit::ScopedEnv scoped(ca_env(c.env));
    auto trust = net::ca_trust_from_environment();
    ASSERT_TRUE(trust) << trust.error();
    EXPECT_EQ(trust->ca_file, c.ca_file);
    EXPECT_EQ(trust->bundle_pem, c.bundle_pem);
    EXPECT_EQ(trust->ca_path, c.ca_path);
  }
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
