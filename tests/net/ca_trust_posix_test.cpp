// SSL_CERT_DIR (OpenSSL's hashed folders, ':'-separated) and how the named authorities join the
// system's folder of ca-certificates.
#include <filesystem>
#include <string>

#include "ca_trust_fixture.h"
#include "net/ca_trust.h"

namespace corvane::net::ca_tests {
namespace {

namespace fs = std::filesystem;

// Checks certificate folders at two levels: real TLS requests to the fixture's nginx server, and
// the trust settings computed from the environment without a request. The CAs and the server
// belong to the whole suite, while each case sets the variables only for its own scope. Cases that
// must succeed use a folder or file of the signing CA, and failing ones name folders that do not
// exist.
TEST_F(CaTrustTest, EachFolderOfSslCertDirAddsTheAuthoritiesInIt) {
  const std::string dir = ca_->hashed_dir().string();
  struct Case {
    const char *what;
    EnvValues env;
  };
  // In the list row the first folder holds only the served page, so the request succeeds only if
  // the second entry is read too. In the last row the file names a CA that did not sign the
  // certificate, so the folder must supply the trust.
  const Case cases[] = {
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", dir}}},
      {"SSL_CERT_DIR as a list", {{"SSL_CERT_DIR", www_->path().string() + ":" + dir}}},
      {"SSL_CERT_DIR beside an SSL_CERT_FILE of another CA",
       {{"SSL_CERT_FILE", other_->ca_file().string()}, {"SSL_CERT_DIR", dir}}},
  };
  for (const auto &c : cases)
    expect_served(c.env, c.what);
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
  // One named file is passed on as a path, but two different files leave ca_file empty and are
  // joined in bundle_pem, SSL_CERT_FILE first. Named folders come before the system's in ca_path,
  // and with no variable set all three stay empty.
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
    // Must stay alive while the variables are read on the next line. ca_env marks those a row does
    // not name as unset, so values from the machine running the test do not leak in.
    testkit::ScopedEnv scoped(ca_env(c.env));
    auto trust = ca_trust_from_environment();
    ASSERT_TRUE(trust) << trust.error();
    EXPECT_EQ(trust->ca_file, c.ca_file);
    EXPECT_EQ(trust->bundle_pem, c.bundle_pem);
    EXPECT_EQ(trust->ca_path, c.ca_path);
  }
}

TEST_F(CaTrustTest, AFolderThatCannotBeOpenedFailsEveryRequestWithItsCause) {
  testkit::TempDir t;
  // The path lies in a fresh temporary folder and is not created, so opening it fails with error
  // 2, which the message must carry.
  expect_refused({{"SSL_CERT_DIR", (t.path() / "no-such-folder").string()}},
                 "SSL_CERT_DIR names a certificate folder that cannot be opened (" +
                     (t.path() / "no-such-folder").string() +
                     "): No such file or directory (os error 2)");
  // A good folder does not cover for a bad one.
  expect_refused(
      {{"SSL_CERT_DIR", ca_->hashed_dir().string() + ":" + (t.path() / "gone").string()}},
      "SSL_CERT_DIR names a certificate folder that cannot be opened (" +
          (t.path() / "gone").string() + "): No such file or directory (os error 2)");
}

} // namespace
} // namespace corvane::net::ca_tests
