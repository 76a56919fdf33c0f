// The download engine and the address mapping of net/endpoints together, on purpose: a download
// under the mirror preset whose body fails its SHA-1 at the first source is fetched from the second
// one within the same attempt, both ways; nothing unverified is ever kept. The official side is the
// public library host, carried by the test proxy to nginx.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "install/download_engine.h"
#include "net/endpoints.h"
#include "testkit/connect_proxy.h"
#include "testkit/http_server.h"
#include "testkit/nginx_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"
#include "util/sha1.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

using EnvValues = std::map<std::string, std::optional<std::string>>;

constexpr const char *kPath = "/com/example/lib/1.0/lib-1.0.jar";
constexpr const char *kOfficial = "https://libraries.minecraft.net/com/example/lib/1.0/lib-1.0.jar";
const std::string kGood = "the real library bytes";
const std::string kBad = "an error page, served 200";

class ChecksumFallback : public ::testing::Test {
protected:
  ChecksumFallback()
      : ca_({"libraries.minecraft.net"}), official_(www_.path(), &ca_, false),
        proxy_({{"libraries.minecraft.net", "127.0.0.1:" + std::to_string(official_.port())}}) {}

  install::DownloadResult download(const EnvValues &more, const fs::path &destination,
                                   const std::string &url = kOfficial) {
    EnvValues env = {{"CORVANE_MIRROR", "bmclapi"},
                     {"CORVANE_MIRROR_URL", mirror_.base_url()},
                     {"CORVANE_MIRROR_FALLBACK", std::nullopt},
                     {"CORVANE_LIBRARIES_URL", std::nullopt},
                     {"https_proxy", proxy_.url()},
                     {"HTTPS_PROXY", std::nullopt},
                     {"http_proxy", std::nullopt},
                     {"all_proxy", std::nullopt},
                     {"ALL_PROXY", std::nullopt},
                     {"no_proxy", std::nullopt},
                     {"NO_PROXY", std::nullopt},
                     {"SSL_CERT_DIR", std::nullopt},
                     {"CURL_CA_BUNDLE", std::nullopt},
                     {"SSL_CERT_FILE", ca_.ca_file().string()}};
    for (const auto &[k, v] : more)
      env[k] = v;
    testkit::ScopedEnv scoped(env);
    auto client = net::HttpClient::create();
    EXPECT_TRUE(client);
    install::DownloadContext context;
    context.client = client->get();
    context.limits = install::DownloadLimits{
        .max_concurrent_downloads = 4, .retry_base_delay_ms = 1, .max_retries = 2};
    return install::download_file_with_retry(
        install::DownloadTask{url, destination, util::sha1_hex(kGood), kGood.size()}, nullptr,
        context);
  }

  std::size_t official_requests() {
    std::size_t n = 0;
    for (const auto &line : official_.stop_and_read_log())
      n += line.uri == kPath;
    return n;
  }

  // Nothing but the finished file in the destination's folder.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    if (fs::exists(out_.path()))
      for (const auto &e : fs::recursive_directory_iterator(out_.path()))
        if (e.is_regular_file() && e.path().filename() != "lib.jar") out.push_back(e.path());
    return out;
  }

  testkit::TempDir www_;
  testkit::TempDir out_;
  testkit::TestCa ca_;
  testkit::NginxServer official_;
  testkit::ConnectProxy proxy_;
  testkit::HttpServer mirror_;
};

} // namespace

TEST_F(ChecksumFallback, WrongBytesAtTheMirrorAreFetchedAgainFromTheOfficialAddress) {
  www_.write(std::string(kPath).substr(1), kGood);
  mirror_.route("/libraries" + std::string(kPath), testkit::Reply::ok(kBad));
  const fs::path destination = out_.path() / "lib.jar";
  auto r = download({}, destination);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(util::sha1_file_hex(destination).value_or(""), util::sha1_hex(kGood));
  EXPECT_EQ(mirror_.request_count(), 1u) << "one attempt: the second source within it";
  EXPECT_EQ(official_requests(), 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ChecksumFallback, OfficialFirstTakesTheMirrorsVerifiedBytes) {
  www_.write(std::string(kPath).substr(1), kBad);
  mirror_.route("/libraries" + std::string(kPath), testkit::Reply::ok(kGood));
  const fs::path destination = out_.path() / "lib.jar";
  auto r = download({{"CORVANE_MIRROR_FALLBACK", "official-first"}}, destination);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(util::sha1_file_hex(destination).value_or(""), util::sha1_hex(kGood));
  EXPECT_EQ(mirror_.request_count(), 1u);
  EXPECT_EQ(official_requests(), 1u);
}

TEST_F(ChecksumFallback, WrongEverywhereFailsAndKeepsNothing) {
  www_.write(std::string(kPath).substr(1), kBad);
  mirror_.route("/libraries" + std::string(kPath), testkit::Reply::ok(kBad + "!"));
  const fs::path destination = out_.path() / "lib.jar";
  auto r = download({}, destination);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(leftovers().empty());
  // Two attempts, each at both sources.
  EXPECT_EQ(mirror_.request_count(), 2u);
  EXPECT_EQ(official_requests(), 2u);
}

TEST_F(ChecksumFallback, ASecondSourceReachedAfterARefusalIsNotAskedTwice) {
  www_.write(std::string(kPath).substr(1), kBad);
  mirror_.route("/libraries" + std::string(kPath), testkit::Reply::status_only(404));
  const fs::path destination = out_.path() / "lib.jar";
  auto r = download({}, destination);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(leftovers().empty());
  // Each attempt: the mirror refuses, the official address sends the wrong bytes; then done.
  EXPECT_EQ(mirror_.request_count(), 2u);
  EXPECT_EQ(official_requests(), 2u);
}

// An old document's plain-http address goes to the mirror as well, and its official side (fetched
// over https) counts as the second source once reached, whichever form the address had.
TEST_F(ChecksumFallback, PlainHttpAddressesGoToTheMirrorAndTheirSecondSourceOnce) {
  const std::string plain = "http://libraries.minecraft.net" + std::string(kPath);
  const fs::path destination = out_.path() / "lib.jar";
  www_.write(std::string(kPath).substr(1), kBad);
  mirror_.route("/libraries" + std::string(kPath), testkit::Reply::status_only(404));
  auto failed = download({}, destination, plain);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(mirror_.request_count(), 2u);
  www_.write(std::string(kPath).substr(1), kGood);
  mirror_.route("/libraries" + std::string(kPath), testkit::Reply::ok(kBad));
  auto r = download({}, destination, plain);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(util::sha1_file_hex(destination).value_or(""), util::sha1_hex(kGood));
  EXPECT_EQ(mirror_.request_count(), 3u);
  // Two attempts of one request each after the refusals, then one after the wrong bytes.
  EXPECT_EQ(official_requests(), 3u);
}
