// The launcher file downloader with the address mapping of net/endpoints, together on purpose: the
// downloader under the mirror preset: both of its ways (the client and the system curl program) ask
// the mirror and the official address in the download engine's order, and a file whose SHA-1 is
// wrong at one source is fetched from the other. The official side is the public library host,
// carried by the test proxy to nginx.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "launch/files/file_downloader.h"
#include "testkit/connect_proxy.h"
#include "testkit/http_server.h"
#include "testkit/nginx_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"
#include "util/sha1.h"

using namespace corvane;
namespace fs = std::filesystem;
using testkit::Reply;
using EnvValues = std::map<std::string, std::optional<std::string>>;

namespace {

constexpr const char *kPath = "/com/example/lib/1.0/lib-1.0.jar";
constexpr const char *kOfficial = "https://libraries.minecraft.net/com/example/lib/1.0/lib-1.0.jar";
const std::string kGood = "the real library bytes";
const std::string kBad = "an error page, served 200";

class DownloaderMirror : public ::testing::Test {
protected:
  DownloaderMirror()
      : ca_({"libraries.minecraft.net"}), official_(www_.path(), &ca_, false),
        proxy_({{"libraries.minecraft.net", "127.0.0.1:" + std::to_string(official_.port())}}) {}

  // The environment of both ways: the preset on the test's mirror, the proxy that alone knows
  // the public host, and the test authority (for the client and for the curl program).
  EnvValues environment(const EnvValues &more) const {
    EnvValues env = {{"CORVANE_MIRROR", "bmclapi"},
                     {"CORVANE_MIRROR_URL", mirror_.base_url()},
                     {"CORVANE_MIRROR_FALLBACK", std::nullopt},
                     {"CORVANE_LIBRARIES_URL", std::nullopt},
                     {"https_proxy", proxy_.url()},
                     {"HTTPS_PROXY", std::nullopt},
                     {"http_proxy", std::nullopt},
                     {"all_proxy", std::nullopt},
                     {"ALL_PROXY", std::nullopt},
                     {"no_proxy", "127.0.0.1"},
                     {"NO_PROXY", std::nullopt},
                     {"SSL_CERT_DIR", std::nullopt},
                     {"CURL_CA_BUNDLE", ca_.ca_file().string()},
                     {"SSL_CERT_FILE", ca_.ca_file().string()}};
    for (const auto &[k, v] : more)
      env[k] = v;
    return env;
  }

  // A client that refuses every request (its authorities cannot be read): only the curl
  // program fetches.
  static std::unique_ptr<net::HttpClient> refusing_client() {
    testkit::ScopedEnv unreadable("SSL_CERT_FILE", "/nonexistent/ca.pem");
    return std::move(*net::HttpClient::create(launch::download_client_settings()));
  }

  std::expected<void, std::string> download(const EnvValues &more, net::HttpClient *client) {
    testkit::ScopedEnv env(environment(more));
    std::unique_ptr<net::HttpClient> own;
    if (!client) {
      own = std::move(*net::HttpClient::create(launch::download_client_settings()));
      client = own.get();
    }
    launch::DownloaderSetup setup{client};
    return launch::download_file_with_fallback(kOfficial, target(),
                                               {kGood.size(), util::sha1_hex(kGood)}, {}, setup);
  }

  fs::path target() const { return out_.path() / "lib.jar"; }

  std::size_t official_requests() {
    std::size_t n = 0;
    for (const auto &line : official_.stop_and_read_log())
      n += line.uri == kPath;
    return n;
  }

  std::vector<fs::path> files() const {
    std::vector<fs::path> found;
    for (const auto &e : fs::recursive_directory_iterator(out_.path()))
      if (e.is_regular_file()) found.push_back(e.path());
    return found;
  }

  testkit::TempDir www_;
  testkit::TempDir out_;
  testkit::TestCa ca_;
  testkit::NginxServer official_;
  testkit::ConnectProxy proxy_;
  testkit::HttpServer mirror_;
};

} // namespace

TEST_F(DownloaderMirror, WrongBytesAtOneSourceAreFetchedFromTheOtherBothWays) {
  struct Case {
    const char *order;
    const std::string &mirror, &official;
  };
  for (const Case &c : {Case{"mirror-first", kBad, kGood}, Case{"official-first", kGood, kBad}}) {
    SCOPED_TRACE(c.order);
    www_.write(std::string(kPath).substr(1), c.official);
    mirror_.route("/libraries" + std::string(kPath), Reply::ok(c.mirror));
    fs::remove_all(out_.path());
    fs::create_directories(out_.path());
    auto r = download({{"CORVANE_MIRROR_FALLBACK", c.order}}, nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testkit::read_text(target()), kGood);
    EXPECT_EQ(files(), std::vector<fs::path>{target()});
  }
  EXPECT_EQ(mirror_.request_count(), 2u) << "once each way round";
  EXPECT_EQ(official_requests(), 2u);
}

TEST_F(DownloaderMirror, TheCurlProgramAsksTheOtherSourceToo) {
  www_.write(std::string(kPath).substr(1), kGood);
  mirror_.route("/libraries" + std::string(kPath), Reply::ok(kBad));
  auto client = refusing_client();
  auto r = download({}, client.get());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testkit::read_text(target()), kGood);
  EXPECT_EQ(files(), std::vector<fs::path>{target()});
  EXPECT_EQ(mirror_.request_count(), 1u);
  EXPECT_EQ(official_requests(), 1u);
}

TEST_F(DownloaderMirror, WrongEverywhereFailsWithEachSourcesReasonAndKeepsNothing) {
  www_.write(std::string(kPath).substr(1), kBad);
  mirror_.route("/libraries" + std::string(kPath), Reply::status_only(404));
  auto r = download({}, nullptr);
  ASSERT_FALSE(r);
  const std::string mirrored = mirror_.base_url() + "/libraries" + kPath;
  EXPECT_EQ(r.error(), "HTTP 下载请求失败，HTTP 状态码: 404 Not Found；HTTP 下载文件校验失败: " +
                           std::string(kOfficial) + ": expected " + std::to_string(kGood.size()) +
                           " bytes, got " + std::to_string(kBad.size()) +
                           "；PowerShell 下载失败: " + mirrored +
                           "；PowerShell 下载失败: " + kOfficial);
  EXPECT_TRUE(files().empty());
  // Each way asked each source once.
  EXPECT_EQ(mirror_.request_count(), 2u);
  EXPECT_EQ(official_requests(), 2u);
}
