// Distribution addresses: the built ones without any request, the metadata services' queries and
// how their answers (good, empty, malformed, with an error status) become an address or an error.
#include <gtest/gtest.h>

#include "install/java_distribution.h"
#include "java_test_support.h"
#include "testkit/http_server.h"

using namespace corvane;
using install::JavaDistribution;

namespace {

// Every distribution service pointed at one local server.
struct LocalServices {
  testkit::HttpServer server;
  testkit::ScopedEnv temurin{"CORVANE_TEMURIN_URL", server.base_url()};
  testkit::ScopedEnv graalvm{"CORVANE_GRAALVM_URL", server.base_url()};
  testkit::ScopedEnv zulu{"CORVANE_ZULU_URL", server.base_url()};
  testkit::ScopedEnv foojay{"CORVANE_FOOJAY_URL", server.base_url()};
};

constexpr const char *kZuluPath = "/metadata/v1/zulu/packages";
constexpr const char *kFoojayPath = "/disco/v3.0/packages";

} // namespace

TEST(DistributionDownloadUrl, BuiltAddressesMakeNoRequest) {
  LocalServices local;
  const std::string base = local.server.base_url();
  struct Case {
    JavaDistribution distribution;
    std::uint8_t major;
    std::string expected;
  };
  const auto &windows = platform::windows_x64_target();
  const auto &linux_x64 = platform::linux_x64_target();
  struct TargetCase {
    const platform::TargetPlatform *target;
    Case case_;
  };
  const TargetCase cases[] = {
      {&windows,
       {JavaDistribution::Temurin, 21,
        base + "/v3/binary/latest/21/ga/windows/x64/jre/hotspot/normal/eclipse?project=jdk"}},
      {&windows,
       {JavaDistribution::Temurin, 8,
        base + "/v3/binary/latest/8/ga/windows/x64/jre/hotspot/normal/eclipse?project=jdk"}},
      {&windows,
       {JavaDistribution::GraalVM, 17,
        base + "/graalvm/17/archive/graalvm-jdk-17.0.12_windows-x64_bin.zip"}},
      {&windows,
       {JavaDistribution::GraalVM, 21,
        base + "/graalvm/21/latest/graalvm-jdk-21_windows-x64_bin.zip"}},
      {&linux_x64,
       {JavaDistribution::Temurin, 17,
        base + "/v3/binary/latest/17/ga/linux/x64/jre/hotspot/normal/eclipse?project=jdk"}},
      {&linux_x64,
       {JavaDistribution::GraalVM, 17,
        base + "/graalvm/17/archive/graalvm-jdk-17.0.12_linux-x64_bin.tar.gz"}},
      {&linux_x64,
       {JavaDistribution::GraalVM, 21,
        base + "/graalvm/21/latest/graalvm-jdk-21_linux-x64_bin.tar.gz"}},
  };
  for (const auto &[target, c] : cases) {
    auto url = install::distribution_download_url(*target, c.distribution, c.major);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, c.expected);
  }
  // Without a target the machine's own is asked for.
  auto own = install::distribution_download_url(JavaDistribution::Temurin, 17);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, *install::distribution_download_url(platform::host_target(),
                                                      JavaDistribution::Temurin, 17));
  for (std::uint8_t major : {8, 16}) {
    auto url = install::distribution_download_url(JavaDistribution::GraalVM, major);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message(),
              "Unsupported Java version " + std::to_string(major) + " for distribution GraalVM");
  }
  EXPECT_EQ(local.server.request_count(), 0u);
}

TEST(DistributionDownloadUrl, DefaultsArePublicHttpsServices) {
  testkit::ScopedEnv temurin{"CORVANE_TEMURIN_URL", std::nullopt};
  auto url = install::distribution_download_url(platform::windows_x64_target(),
                                                JavaDistribution::Temurin, 17);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "https://api.adoptium.net/v3/binary/latest/17/ga/windows/x64/jre/hotspot/"
                  "normal/eclipse?project=jdk");
}

TEST(DistributionDownloadUrl, MetadataQueriesCarryTheirQueryAndUserAgent) {
  LocalServices local;
  local.server.route(kZuluPath, testkit::Reply::ok(R"([{"download_url":"https://z/a.zip"},)"
                                                   R"({"download_url":"https://z/b.zip"}])",
                                                   "application/json"));
  local.server.route(kFoojayPath,
                     testkit::Reply::ok(R"({"result":[{"links":{"pkg_download_redirect":)"
                                        R"("https://f/a.zip","x":1},"id":"p"}],"message":""})",
                                        "application/json"));
  auto zulu =
      install::distribution_download_url(platform::windows_x64_target(), JavaDistribution::Zulu, 17);
  ASSERT_TRUE(zulu) << zulu.error().message();
  EXPECT_EQ(*zulu, "https://z/a.zip");
  auto liberica = install::distribution_download_url(platform::linux_x64_target(),
                                                     JavaDistribution::Liberica, 21);
  ASSERT_TRUE(liberica) << liberica.error().message();
  EXPECT_EQ(*liberica, "https://f/a.zip");

  auto requests = local.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target,
            "/metadata/v1/zulu/packages?os=windows&arch=x64&archive_type=zip&java_package_type=jre&"
            "release_status=ga&java_version=17&latest=true");
  EXPECT_EQ(
      requests[1].target,
      "/disco/v3.0/packages?distro=liberica&version=21&operating_system=linux&"
      "architecture=x64&archive_type=tar.gz&package_type=jre&release_status=ga&latest=available");
  for (const auto &r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent").value_or(""), "Pellix-Launcher-Agent");
  }
}

TEST(DistributionDownloadUrl, MetadataAnswersThatGiveNoAddress) {
  LocalServices local;
  struct Case {
    JavaDistribution distribution;
    const char *path;
    testkit::Reply reply;
    std::string expected;
  };
  const std::string decode = "error decoding response body";
  const Case cases[] = {
      {JavaDistribution::Zulu, kZuluPath, testkit::Reply::ok("[]"), "No packages found for Zulu"},
      {JavaDistribution::Zulu, kZuluPath, testkit::Reply::ok("{}"),
       "JSON parse error for Zulu: " + decode},
      {JavaDistribution::Zulu, kZuluPath, testkit::Reply::ok("[{\"url\":\"https://z\"}]"),
       "JSON parse error for Zulu: " + decode},
      {JavaDistribution::Zulu, kZuluPath, testkit::Reply::ok("<html>"),
       "JSON parse error for Zulu: " + decode},
      {JavaDistribution::Liberica, kFoojayPath, testkit::Reply::ok("{\"result\":[]}"),
       "No packages found for Liberica"},
      {JavaDistribution::Liberica, kFoojayPath, testkit::Reply::ok("[]"),
       "JSON parse error for Liberica: " + decode},
      {JavaDistribution::Liberica, kFoojayPath, testkit::Reply::ok("{}"),
       "JSON parse error for Liberica: " + decode},
      // The first package decides, even when a later one is complete.
      {JavaDistribution::Liberica, kFoojayPath,
       testkit::Reply::ok(
           R"({"result":[{"id":1},{"links":{"pkg_download_redirect":"https://f"}}]})"),
       "JSON parse error for Liberica: " + decode},
  };
  for (const auto &c : cases) {
    local.server.route(c.path, c.reply);
    auto url = install::distribution_download_url(c.distribution, 17);
    ASSERT_FALSE(url) << c.reply.body << " gave " << *url;
    EXPECT_EQ(url.error().message(), c.expected) << c.reply.body;
  }
}

TEST(DistributionDownloadUrl, ErrorStatusWithValidBodyStillGivesTheAddress) {
  LocalServices local;
  testkit::Reply reply = testkit::Reply::ok(R"([{"download_url":"https://z/first.zip"}])");
  reply.status = 500;
  local.server.route(kZuluPath, reply);
  auto url = install::distribution_download_url(JavaDistribution::Zulu, 11);
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "https://z/first.zip");
}

TEST(DistributionDownloadUrl, UnreachableServiceIsAnApiError) {
  testkit::RawResponder closed(""); // accepts, reads the request, closes without an answer
  testkit::ScopedEnv zulu{"CORVANE_ZULU_URL", closed.url("")};
  auto url = install::distribution_download_url(JavaDistribution::Zulu, 17);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().kind, install::DistributionError::Kind::ApiError);
  EXPECT_TRUE(url.error().message().starts_with("API error for Zulu: error sending request"))
      << url.error().message();
}
