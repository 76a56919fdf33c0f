// Extra certificate authorities from SSL_CERT_FILE and CURL_CA_BUNDLE, against nginx serving over
// TLS with a certificate of a CA made in the test (verification always on). The folders of
// SSL_CERT_DIR: ca_trust_posix_test.cpp; Windows, which does not read it: ca_trust_win32_test.cpp.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "ca_trust_fixture.h"

namespace corvane::net::ca_tests {
namespace {

namespace fs = std::filesystem;

TEST_F(CaTrustTest, EachVariableAddsTheAuthorityItNames) {
  const std::string ca = ca_->ca_file().string();
  struct Case {
    const char *what;
    EnvValues env;
  };
  const Case cases[] = {
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", ca}}},
      {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", ca}}},
      {"an empty SSL_CERT_FILE beside CURL_CA_BUNDLE",
       {{"SSL_CERT_FILE", ""}, {"CURL_CA_BUNDLE", ca}}},
      {"SSL_CERT_FILE and CURL_CA_BUNDLE naming the same file",
       {{"SSL_CERT_FILE", ca}, {"CURL_CA_BUNDLE", ca}}},
      // Another CA in one variable does not hide the CA of the other.
      {"SSL_CERT_FILE beside a CURL_CA_BUNDLE of another CA",
       {{"SSL_CERT_FILE", ca}, {"CURL_CA_BUNDLE", other_->ca_file().string()}}},
      {"CURL_CA_BUNDLE beside an SSL_CERT_FILE of another CA",
       {{"SSL_CERT_FILE", other_->ca_file().string()}, {"CURL_CA_BUNDLE", ca}}},
  };
  for (const auto &c : cases)
    expect_served(c.env, c.what);
}

TEST_F(CaTrustTest, WithoutTheVariablesTheServerIsNotTrusted) {
  for (const EnvValues &env :
       {EnvValues{},
        EnvValues{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}, {"CURL_CA_BUNDLE", ""}}}) {
    auto r = fetch_with(env);
    ASSERT_FALSE(r) << "a server signed by an unknown CA was trusted";
    EXPECT_EQ(r.error().kind, HttpErrorKind::connect);
    EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
  }
}

TEST_F(CaTrustTest, ACaThatDidNotSignTheCertificateDoesNotMakeTheServerTrusted) {
  for (const char *variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    auto r = fetch_with({{variable, other_->ca_file().string()}});
    ASSERT_FALSE(r) << variable << ": a server signed by an unknown CA was trusted";
    EXPECT_EQ(r.error().kind, HttpErrorKind::connect);
    // OpenSSL says "certificate"; Schannel names its call, CertGetCertificateChain.
    std::string message = r.error().message();
    std::ranges::transform(message, message.begin(),
                           [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(message.find("certificate"), std::string::npos) << r.error().message();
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
      // A good file does not cover for a bad one.
      {{{"SSL_CERT_FILE", ca_->ca_file().string()}, {"CURL_CA_BUNDLE", not_pem.string()}},
       "CURL_CA_BUNDLE names a file that holds no PEM certificate (" + not_pem.string() + ")"},
  };
  for (const auto &c : cases)
    expect_refused(c.env, c.expected);
}

} // namespace
} // namespace corvane::net::ca_tests
