// On Windows the TLS library is Schannel: the system store and CA files, no certificate folders.
// SSL_CERT_DIR is not read, and the named files go in as one bundle (libcurl's default file and
// folder of the build machine are none of Schannel's).
#include <string>

#include "ca_trust_fixture.h"
#include "net/ca_trust.h"

namespace corvane::net::ca_tests {
namespace {

// Shells of POSIX tools on Windows set it to paths of their own, which no request may fail for.
TEST_F(CaTrustTest, SslCertDirIsNotRead) {
  testkit::TempDir t;
  for (const std::string &dirs :
       {ca_->hashed_dir().string(), (t.path() / "no-such-folder").string(),
        std::string("/usr/ssl/certs"),
        ca_->hashed_dir().string() + ";" + (t.path() / "gone").string()}) {
    testkit::ScopedEnv scoped(ca_env({{"SSL_CERT_DIR", dirs}}));
    auto trust = ca_trust_from_environment();
    ASSERT_TRUE(trust) << dirs << ": " << trust.error();
    EXPECT_EQ(trust->ca_file, std::nullopt) << dirs;
    EXPECT_EQ(trust->bundle_pem, std::nullopt) << dirs;
    EXPECT_EQ(trust->ca_path, std::nullopt) << dirs;
    expect_served({{"SSL_CERT_DIR", dirs}, {"SSL_CERT_FILE", ca_->ca_file().string()}},
                  dirs.c_str());
  }
}

TEST_F(CaTrustTest, NamedFilesGoInAsOneBundle) {
  const std::string ca = ca_->ca_file().string(), other = other_->ca_file().string();
  struct Case {
    EnvValues env;
    std::optional<std::string> bundle_pem;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"SSL_CERT_FILE", ca}}, testkit::read_text(ca)},
      {{{"SSL_CERT_FILE", other}, {"CURL_CA_BUNDLE", ca}},
       testkit::read_text(other) + testkit::read_text(ca)},
  };
  for (const auto &c : cases) {
    testkit::ScopedEnv scoped(ca_env(c.env));
    auto trust = ca_trust_from_environment();
    ASSERT_TRUE(trust) << trust.error();
    EXPECT_EQ(trust->ca_file, std::nullopt);
    EXPECT_EQ(trust->bundle_pem, c.bundle_pem);
    EXPECT_EQ(trust->ca_path, std::nullopt);
  }
}

} // namespace
} // namespace corvane::net::ca_tests
