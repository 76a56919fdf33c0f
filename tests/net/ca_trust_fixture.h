// What the certificate-authority tests share: nginx over TLS with a certificate of a CA made in
// the test, another CA that did not sign it, and a request by a client built under given values
// of the three variables.
#pragma once

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "testkit/nginx_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"

namespace corvane::net::ca_tests {

using EnvValues = std::map<std::string, std::optional<std::string>>;

// The three variables as a case sets them; unset unless named.
inline EnvValues ca_env(EnvValues values) {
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
  static HttpResult fetch_with(const EnvValues &env) {
    testkit::ScopedEnv scoped(ca_env(env));
    auto client = HttpClient::create();
    EXPECT_TRUE(client.has_value());
    return (*client)->get(server_->url("/hello.txt"));
  }

  static void expect_served(const EnvValues &env, const char *what) {
    auto r = fetch_with(env);
    ASSERT_TRUE(r) << what << ": " << r.error().message();
    EXPECT_EQ(r->status, 200) << what;
    EXPECT_EQ(r->body, "hello over TLS") << what;
  }

  // Every request of the client fails before it is sent, with `expected` as the cause.
  static void expect_refused(const EnvValues &env, const std::string &expected) {
    auto r = fetch_with(env);
    ASSERT_FALSE(r) << expected;
    EXPECT_EQ(r.error().kind, HttpErrorKind::connect);
    EXPECT_EQ(r.error().message(),
              "error sending request for url (" + server_->url("/hello.txt") + "): " + expected);
  }

  static inline testkit::TestCa *ca_ = nullptr;
  static inline testkit::TestCa *other_ =
      nullptr; // a CA that did not sign the server's certificate
  static inline testkit::TempDir *www_ = nullptr;
  static inline testkit::NginxServer *server_ = nullptr;
};

} // namespace corvane::net::ca_tests
