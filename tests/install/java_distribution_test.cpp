// Distribution packages: the archive address and the checksum and size each service publishes
// for it, read from answers of the real shape (the real documents where there are some), the
// queries and their User-Agent, and how answers without a package or a checksum, malformed
// answers and error statuses become a package without a checksum or an error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "install/java_distribution.h"
#include "java_test_support.h"
#include "testkit/http_server.h"

using namespace corvane;
using install::JavaDistribution;
namespace fs = std::filesystem;

namespace {

// Every distribution service pointed at one local server.
struct LocalServices {
  // Declared first because members are built in order: the overrides below need the base address
  // of a running server. On destruction the order is reversed, so the overrides go before the
  // server they point to.
  testkit::HttpServer server;
  // The four services share one base address, so the server tells them apart by path alone. Routes
  // for different services can be set side by side without clashing.
  testkit::ScopedEnv temurin{"CORVANE_TEMURIN_URL", server.base_url()};
  testkit::ScopedEnv graalvm{"CORVANE_GRAALVM_URL", server.base_url()};
  testkit::ScopedEnv zulu{"CORVANE_ZULU_URL", server.base_url()};
  testkit::ScopedEnv foojay{"CORVANE_FOOJAY_URL", server.base_url()};
};

// Address of the package list, and also the stem of the details address: a package's id is
// appended after a slash.
constexpr const char *kZuluPath = "/metadata/v1/zulu/packages";
constexpr const char *kFoojayPath = "/disco/v3.0/packages";
const std::string kDigest(64, 'a');

// Gives the path without a query, which is how routes are registered; for 17 it is
// "/v3/assets/feature_releases/17/ga". The request log keeps the query, so expectations on a
// logged target append it.
std::string temurin_path(int major) {
  return "/v3/assets/feature_releases/" + std::to_string(major) + "/ga";
}

// The documents lie in a folder beside the source directory and may be absent from a checkout.
// Callers test for the file and skip before they parse it.
fs::path real_java_document(const std::string &name) {
  return fs::path(CORVANE_SOURCE_DIR) / ".." / "shared" / "real-documents" / "java" / name;
}

} // namespace

// Temurin's answer as the service gives it: releases with several binaries, one per system; the
// one of the target is taken with its package's link, checksum and size.
TEST(DistributionPackage, TemurinTakesTheTargetsBinaryOfTheNewestRelease) {
  const fs::path real = real_java_document("adoptium-v3-assets-version-temurin.json");
  if (!fs::is_regular_file(real)) GTEST_SKIP() << "no real documents at " << real;
  // The real answer lists JDK images; as the JRE query's answer the images are JREs.
  auto answer = nlohmann::ordered_json::parse(testkit::read_text(real));
  // The image type is rewritten in every release and binary, because the lookup takes only JREs.
  // With the answer left as it is, the call ends in "No packages found", which the last part of
  // this test checks.
  for (auto &release : answer)
    for (auto &binary : release["binaries"])
      binary["image_type"] = "jre";
  // Must exist before the first lookup, since its overrides are what send the query to the local
  // server.
  LocalServices local;
  // One reply serves both targets, whatever the query says. The lookup therefore has to pick the
  // binary by system itself and cannot rely on the service having filtered the list.
  local.server.route(temurin_path(16), testkit::Reply::ok(answer.dump(), "application/json"));
  struct Case {
    const platform::TargetPlatform *target;
    const char *os;
  };
  for (const Case &c : {Case{&platform::linux_x64_target(), "linux"},
                        Case{&platform::windows_x64_target(), "windows"}}) {
    // Starts as JSON null and stays null if no binary of the first release is for this system. The
    // assertion after the loop then stops the test before null is indexed like an object.
    nlohmann::ordered_json expected;
    // The first release is the newest, as the query asks for descending order. The match is on the
    // system name alone, and if several binaries shared it the last one would be the expected one.
    for (const auto &binary : answer[0]["binaries"])
      if (binary["os"] == c.os) expected = binary["package"];
    ASSERT_FALSE(expected.is_null()) << c.os;
    // Clears what the previous target logged; otherwise the second round would see two requests
    // and fail the count of one below.
    local.server.reset_log();
    auto package = install::distribution_package(*c.target, JavaDistribution::Temurin, 16);
    ASSERT_TRUE(package) << package.error().message();
    EXPECT_EQ(package->url, expected["link"].get<std::string>()) << c.os;
    EXPECT_EQ(package->sha256, expected["checksum"].get<std::string>()) << c.os;
    EXPECT_EQ(package->size, expected["size"].get<std::uint64_t>()) << c.os;
    auto requests = local.server.requests();
    // Asserted, not merely expected, because the next lines index the first request.
    ASSERT_EQ(requests.size(), 1u);
    // The target is compared as exact text, so the order of the query parameters counts too: here
    // they are alphabetical. A page size of 1 asks for one release, and the system name is the
    // only part that differs between the two rounds.
    EXPECT_EQ(requests[0].target,
              temurin_path(16) + "?architecture=x64&heap_size=normal&image_type=jre&jvm_impl=" +
                  "hotspot&os=" + c.os +
                  "&page=0&page_size=1&project=jdk&sort_order=DESC&vendor=eclipse");
    EXPECT_EQ(requests[0].header("User-Agent").value_or(""), "Pellix-Launcher-Agent");
  }
  // Only the JRE of the target counts: the real answer's JDKs are no package of this query.
  local.server.route(temurin_path(16),
                     testkit::Reply::ok(testkit::read_text(real), "application/json"));
  // The route now gives the untouched document, with status 200 and valid JSON. The error thus
  // comes from finding no JRE in a well-formed answer, not from a failed request.
  auto jdk_only =
      install::distribution_package(platform::linux_x64_target(), JavaDistribution::Temurin, 16);
  ASSERT_FALSE(jdk_only);
  EXPECT_EQ(jdk_only.error().message(), "No packages found for Temurin");
}

// What each service answers beside the address: the GraalVM checksum file, the Zulu package's
// details, the package-discovery package's information (the real answers of the list queries).
TEST(DistributionPackage, EachServicesChecksumIsAskedForBesideItsAddress) {
  LocalServices local;
  const std::string base = local.server.base_url();
  // GraalVM: the digest alone, or before the file name as sha256sum writes it.
  local.server.route("/graalvm/21/latest/graalvm-jdk-21_windows-x64_bin.zip.sha256",
                     testkit::Reply::ok(std::string(64, 'B') + "\n"));
  // The sha256sum form: digest, two spaces, file name, newline. The text after the digest must be
  // cut off, or the comparison with the bare digest below would fail.
  local.server.route("/graalvm/17/archive/graalvm-jdk-17.0.12_linux-x64_bin.tar.gz.sha256",
                     testkit::Reply::ok(kDigest + "  graalvm-jdk-17.0.12_linux-x64_bin.tar.gz\n"));
  // Version 21 is taken from the "latest" folder and 17 from "archive" with the full version
  // 17.0.12. The target sets the ending as well: zip for Windows, tar.gz for Linux.
  auto graal21 =
      install::distribution_package(platform::windows_x64_target(), JavaDistribution::GraalVM, 21);
  ASSERT_TRUE(graal21) << graal21.error().message();
  EXPECT_EQ(graal21->url, base + "/graalvm/21/latest/graalvm-jdk-21_windows-x64_bin.zip");
  // The file holds 64 upper-case B characters and a newline; the package carries them in lower
  // case with the newline gone.
  EXPECT_EQ(graal21->sha256, std::string(64, 'b'));
  EXPECT_EQ(graal21->size, std::nullopt); // GraalVM publishes none
  auto graal17 =
      install::distribution_package(platform::linux_x64_target(), JavaDistribution::GraalVM, 17);
  ASSERT_TRUE(graal17) << graal17.error().message();
  EXPECT_EQ(graal17->url, base + "/graalvm/17/archive/graalvm-jdk-17.0.12_linux-x64_bin.tar.gz");
  EXPECT_EQ(graal17->sha256, kDigest);
  // Versions on either side of the range that fail before any package is given. The number is a
  // std::uint8_t, which std::to_string promotes to int, so the message reads "8" and not a control
  // character.
  for (std::uint8_t major : {8, 16}) {
    auto old = install::distribution_package(JavaDistribution::GraalVM, major);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message(),
              "Unsupported Java version " + std::to_string(major) + " for distribution GraalVM");
  }

  const fs::path zulu_real = real_java_document("azul-metadata-v1-zulu-packages.json");
  const fs::path foojay_real =
      real_java_document("foojay-disco-v3.0-packages-jdk11-temurin-linux.json");
  // The GraalVM checks above need no documents and have already run here. Skipping leaves out the
  // Zulu and package-discovery parts, though the test as a whole is then reported as skipped.
  if (!fs::is_regular_file(zulu_real) || !fs::is_regular_file(foojay_real))
    GTEST_SKIP() << "no real documents beside " << zulu_real;
  const auto zulu_list = nlohmann::ordered_json::parse(testkit::read_text(zulu_real));
  const auto foojay_list = nlohmann::ordered_json::parse(testkit::read_text(foojay_real));
  local.server.route(kZuluPath, testkit::Reply::ok(zulu_list.dump(), "application/json"));
  // The details route below is built from the id of the first package in the list, the one the
  // lookup takes. A different id would leave the details request without this reply.
  const std::string uuid = zulu_list[0]["package_uuid"];
  // The address is repeated from the list, while digest and size are made up for this reply.
  // Finding 48123456 and the 64 a's in the package shows that the details were asked for and read.
  local.server.route(std::string(kZuluPath) + "/" + uuid,
                     testkit::Reply::ok(R"({"package_uuid":")" + uuid + R"(","sha256_hash":")" +
                                            kDigest + R"(","size":48123456,"download_url":")" +
                                            zulu_list[0]["download_url"].get<std::string>() +
                                            R"("})",
                                        "application/json"));
  auto zulu = install::distribution_package(JavaDistribution::Zulu, 21);
  ASSERT_TRUE(zulu) << zulu.error().message();
  EXPECT_EQ(zulu->url, zulu_list[0]["download_url"].get<std::string>());
  EXPECT_EQ(zulu->sha256, kDigest);
  EXPECT_EQ(zulu->size, 48123456u);

  // The information address is followed as the answer gives it: here the local service's, as a
  // mirror of the service would give its own.
  auto foojay_local = foojay_list;
  const std::string public_base = "https://api.foojay.io";
  std::string info_path = foojay_local["result"][0]["links"]["pkg_info_uri"];
  ASSERT_TRUE(info_path.starts_with(public_base));
  info_path.erase(0, public_base.size());
  // Only this link is redirected. Left alone, it would send the checksum request to the public
  // service instead of the local one.
  foojay_local["result"][0]["links"]["pkg_info_uri"] = local.server.url(info_path);
  local.server.route(kFoojayPath, testkit::Reply::ok(foojay_local.dump(), "application/json"));
  // The direct download address here differs on purpose from the redirect link in the list. The
  // URL check below would catch a lookup that took the address from this reply.
  local.server.route(
      info_path, testkit::Reply::ok(R"({"result":[{"filename":"a.tar.gz","direct_download_uri":)"
                                    R"("https://x/a.tar.gz","checksum":")" +
                                        kDigest + R"(","checksum_type":"sha256"}],"message":""})",
                                    "application/json"));
  auto liberica = install::distribution_package(JavaDistribution::Liberica, 11);
  ASSERT_TRUE(liberica) << liberica.error().message();
  EXPECT_EQ(liberica->url,
            foojay_list["result"][0]["links"]["pkg_download_redirect"].get<std::string>());
  EXPECT_EQ(liberica->sha256, kDigest);
  // The size comes from the list entry, since the information reply above contains none; the
  // checksum comes the other way round.
  EXPECT_EQ(liberica->size, foojay_list["result"][0]["size"].get<std::uint64_t>());
  // The log was not reset, so this covers the whole test: checksum files, package lists, details
  // and package information all have to carry the same agent.
  for (const auto &r : local.server.requests())
    EXPECT_EQ(r.header("User-Agent").value_or(""), "Pellix-Launcher-Agent") << r.target;
}

// A service that publishes no checksum for the package gives the package without one (the
// download refuses it); one whose checksum cannot be asked for is an error.
TEST(DistributionPackage, PackagesWithoutAPublishedChecksum) {
  LocalServices local;
  // System, architecture and image type all fit the Linux x64 target, so the binary is chosen and
  // the missing checksum is the only thing out of the ordinary.
  const std::string temurin_no_checksum =
      R"([{"binaries":[{"os":"linux","architecture":"x64","image_type":"jre",)"
      R"("package":{"link":"https://t/a.tar.gz","size":10}}]}])";
  // The id is hex digits and hyphens but shorter than a full UUID, and is still used to ask for
  // details. The id "../x" in a case below is not: it would change the path of the request, so the
  // package stays without a checksum.
  const std::string zulu_list =
      R"([{"download_url":"https://z/a.zip","package_uuid":"c4c965f6-654c-4511-987c"}])";
  struct Case {
    std::string name;
    JavaDistribution distribution;
    // Replies to set before the lookup, by path. Services that give the checksum in a second
    // answer need two entries, one for the list and one for the details.
    std::vector<std::pair<std::string, testkit::Reply>> routes;
  };
  const Case cases[] = {
      {"Temurin package without checksum",
       JavaDistribution::Temurin,
       {{temurin_path(17), testkit::Reply::ok(temurin_no_checksum)}}},
      {"Temurin checksum that is no SHA-256",
       JavaDistribution::Temurin,
       {{temurin_path(17),
         testkit::Reply::ok(R"([{"binaries":[{"os":"linux","architecture":"x64",)"
                            R"("image_type":"jre","package":{"link":"https://t/a.tar.gz",)"
                            R"("checksum":"abc","size":10}}]}])")}}},
      {"GraalVM without its checksum file",
       JavaDistribution::GraalVM,
       {{"/graalvm/17/archive/graalvm-jdk-17.0.12_linux-x64_bin.tar.gz.sha256",
         testkit::Reply::status_only(404)}}},
      {"Zulu package without an id",
       JavaDistribution::Zulu,
       {{kZuluPath, testkit::Reply::ok(R"([{"download_url":"https://z/a.zip"}])")}}},
      {"Zulu package whose id is no id",
       JavaDistribution::Zulu,
       {{kZuluPath,
         testkit::Reply::ok(R"([{"download_url":"https://z/a.zip","package_uuid":"../x"}])")}}},
      {"Zulu details without a hash",
       JavaDistribution::Zulu,
       {{kZuluPath, testkit::Reply::ok(zulu_list)},
        {std::string(kZuluPath) + "/c4c965f6-654c-4511-987c",
         testkit::Reply::ok(R"({"size":10})")}}},
      {"package discovery with a SHA-1 only",
       JavaDistribution::Liberica,
       {{kFoojayPath,
         testkit::Reply::ok(R"({"result":[{"links":{"pkg_download_redirect":"https://f/a",)"
                            R"("pkg_info_uri":")" +
                            local.server.url("/ids/1") + R"("},"size":10}]})")},
        {"/ids/1", testkit::Reply::ok(R"({"result":[{"checksum":")" + std::string(40, 'a') +
                                      R"(","checksum_type":"sha1"}]})")}}},
  };
  // The cases share one server and their routes pile up; setting a path again replaces its reply.
  // Each case therefore sets the list it depends on and does not count on what an earlier one
  // left.
  for (const auto &c : cases) {
    for (const auto &[path, reply] : c.routes)
      local.server.route(path, reply);
    // The target is given explicitly so that the result does not depend on the machine running the
    // test: the routes name Linux archives and the Temurin answers hold Linux binaries.
    auto package = install::distribution_package(platform::linux_x64_target(), c.distribution, 17);
    // A missing checksum is a success with an empty field, not an error. GraalVM shows the line
    // between them: a 404 for the checksum file lands here, while a 500 is among the failures
    // below.
    ASSERT_TRUE(package) << c.name << ": " << package.error().message();
    EXPECT_FALSE(package->url.empty()) << c.name;
    EXPECT_EQ(package->sha256, std::nullopt) << c.name;
  }

  // Asking for the checksum fails: the package is unknown.
  struct Failure {
    std::string name;
    JavaDistribution distribution;
    // The single path whose reply is replaced for this failure. For Zulu it is the details
    // address, for GraalVM the checksum file, for Temurin the release query itself.
    std::string path;
    testkit::Reply reply;
    std::string expected;
  };
  // Expected texts are complete messages, address included. Temurin's address carries its query
  // string, while the GraalVM file has none. A Temurin 404 counts as no package, but a 503 is an
  // API error that names the status.
  const Failure failures[] = {
      {"Zulu details 503", JavaDistribution::Zulu,
       std::string(kZuluPath) + "/c4c965f6-654c-4511-987c", testkit::Reply::status_only(503),
       "API error for Zulu: HTTP status server error (503 Service Unavailable) for url (" +
           local.server.url(std::string(kZuluPath) + "/c4c965f6-654c-4511-987c") + ")"},
      {"Zulu details not JSON", JavaDistribution::Zulu,
       std::string(kZuluPath) + "/c4c965f6-654c-4511-987c", testkit::Reply::ok("<html>"),
       "JSON parse error for Zulu: error decoding response body"},
      {"GraalVM checksum file 500", JavaDistribution::GraalVM,
       "/graalvm/17/archive/graalvm-jdk-17.0.12_linux-x64_bin.tar.gz.sha256",
       testkit::Reply::status_only(500),
       "API error for GraalVM: HTTP status server error (500 Internal Server Error) for url (" +
           local.server.url("/graalvm/17/archive/graalvm-jdk-17.0.12_linux-x64_bin.tar.gz.sha256") +
           ")"},
      {"GraalVM checksum file without a digest", JavaDistribution::GraalVM,
       "/graalvm/17/archive/graalvm-jdk-17.0.12_linux-x64_bin.tar.gz.sha256",
       testkit::Reply::ok("<html>moved</html>"),
       "API error for GraalVM: no SHA-256 digest in " +
           local.server.url("/graalvm/17/archive/graalvm-jdk-17.0.12_linux-x64_bin.tar.gz.sha256")},
      {"Temurin 404", JavaDistribution::Temurin, temurin_path(17), testkit::Reply::status_only(404),
       "No packages found for Temurin"},
      {"Temurin 503", JavaDistribution::Temurin, temurin_path(17), testkit::Reply::status_only(503),
       "API error for Temurin: HTTP status server error (503 Service Unavailable) for url (" +
           local.server.url(temurin_path(17)) +
           "?architecture=x64&heap_size=normal&image_type=jre&jvm_impl=hotspot&os=linux&page=0&"
           "page_size=1&project=jdk&sort_order=DESC&vendor=eclipse)"},
      {"Temurin empty answer", JavaDistribution::Temurin, temurin_path(17),
       testkit::Reply::ok("[]"), "No packages found for Temurin"},
      {"Temurin answer not of the shape", JavaDistribution::Temurin, temurin_path(17),
       testkit::Reply::ok(R"({"binaries":[]})"),
       "JSON parse error for Temurin: error decoding response body"},
  };
  // The list has to succeed and give a usable id, or the lookup would not get as far as the
  // details address. Without an id it would return a package lacking a checksum, and the Zulu
  // failures would not occur.
  local.server.route(kZuluPath, testkit::Reply::ok(zulu_list));
  for (const auto &f : failures) {
    local.server.route(f.path, f.reply);
    auto package = install::distribution_package(platform::linux_x64_target(), f.distribution, 17);
    ASSERT_FALSE(package) << f.name;
    EXPECT_EQ(package.error().message(), f.expected) << f.name;
  }
}

TEST(DistributionPackage, DefaultsArePublicHttpsServices) {
  // No value is given, so the built-in address is used even if the surrounding environment names
  // another one.
  testkit::ScopedEnv temurin{"CORVANE_TEMURIN_URL", std::nullopt};
  // Nothing leaves the machine: the client refuses every request, naming its address.
  auto offline = net::HttpClient::refusing({}, "offline");
  // The client is lent as a raw pointer and stays owned by the local variable, which has to
  // outlive the call.
  auto package = install::distribution_package(platform::windows_x64_target(),
                                               JavaDistribution::Temurin, 17, {}, offline.get());
  ASSERT_FALSE(package);
  // The refusal repeats the full address it was asked for, which is how the default host and the
  // https scheme can be checked without a connection.
  EXPECT_EQ(package.error().message(),
            "API error for Temurin: error sending request for url (https://api.adoptium.net/v3/"
            "assets/feature_releases/17/ga?architecture=x64&heap_size=normal&image_type=jre&"
            "jvm_impl=hotspot&os=windows&page=0&page_size=1&project=jdk&sort_order=DESC&"
            "vendor=eclipse): offline");
}

TEST(DistributionPackage, MetadataQueriesCarryTheirQueryAndUserAgent) {
  LocalServices local;
  // Two packages, to show that the first is taken. Neither has an id, so no details request
  // follows; this is what keeps the count below at two requests.
  local.server.route(kZuluPath, testkit::Reply::ok(R"([{"download_url":"https://z/a.zip"},)"
                                                   R"({"download_url":"https://z/b.zip"}])",
                                                   "application/json"));
  // There is no information link here, so no checksum request follows. The extra fields "x", "id"
  // and "message" must be passed over without an error.
  local.server.route(kFoojayPath,
                     testkit::Reply::ok(R"({"result":[{"links":{"pkg_download_redirect":)"
                                        R"("https://f/a.zip","x":1},"id":"p"}],"message":""})",
                                        "application/json"));
  auto zulu =
      install::distribution_package(platform::windows_x64_target(), JavaDistribution::Zulu, 17);
  ASSERT_TRUE(zulu) << zulu.error().message();
  EXPECT_EQ(zulu->url, "https://z/a.zip");
  auto liberica =
      install::distribution_package(platform::linux_x64_target(), JavaDistribution::Liberica, 21);
  ASSERT_TRUE(liberica) << liberica.error().message();
  EXPECT_EQ(liberica->url, "https://f/a.zip");

  auto requests = local.server.requests();
  // One list query per lookup, logged in call order: Zulu first, then Liberica. The exact count
  // also guards the indexing that follows.
  ASSERT_EQ(requests.size(), 2u);
  // The Windows target shows up twice, as the system name and as the zip archive type. The path is
  // spelled out here, so a wrong path constant would not go unnoticed.
  EXPECT_EQ(requests[0].target,
            "/metadata/v1/zulu/packages?os=windows&arch=x64&archive_type=zip&java_package_type=jre&"
            "release_status=ga&java_version=17&latest=true");
  // The same facts under other names: "version" for "java_version", "operating_system" for "os",
  // and "latest=available" for "latest=true". The Linux target turns the archive type into tar.gz.
  EXPECT_EQ(
      requests[1].target,
      "/disco/v3.0/packages?distro=liberica&version=21&operating_system=linux&"
      "architecture=x64&archive_type=tar.gz&package_type=jre&release_status=ga&latest=available");
  for (const auto &r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent").value_or(""), "Pellix-Launcher-Agent");
  }
}

TEST(DistributionPackage, MetadataAnswersThatGiveNoAddress) {
  LocalServices local;
  struct Case {
    JavaDistribution distribution;
    const char *path;
    testkit::Reply reply;
    std::string expected;
  };
  // Shared by broken JSON and by valid JSON of the wrong shape: "<html>" and "{}" give the same
  // text for Zulu.
  const std::string decode = "error decoding response body";
  // An empty list in the right place means there is no package; a wrong outer type or a missing
  // address field is a parse error. The two services differ in shape: "[]" is an empty answer for
  // Zulu but malformed for Liberica, which needs an object with a "result" list.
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
    auto url = install::distribution_package(c.distribution, 17);
    // The address in the message is read only when the assertion fails, which is when a package
    // exists; on the error path it is not evaluated.
    ASSERT_FALSE(url) << c.reply.body << " gave " << url->url;
    EXPECT_EQ(url.error().message(), c.expected) << c.reply.body;
  }
}

TEST(DistributionPackage, ErrorStatusWithValidBodyStillGivesTheAddress) {
  LocalServices local;
  testkit::Reply reply = testkit::Reply::ok(R"([{"download_url":"https://z/first.zip"}])");
  // The body stays valid and only the status changes. The Zulu list is judged by its body, unlike
  // the details request, where a 503 is an error even before any body is considered.
  reply.status = 500;
  local.server.route(kZuluPath, reply);
  // The entry has no id, so the lookup finishes with the list alone and the error status is met
  // just once.
  auto url = install::distribution_package(JavaDistribution::Zulu, 11);
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(url->url, "https://z/first.zip");
}

TEST(DistributionPackage, UnreachableServiceIsAnApiError) {
  testkit::RawResponder closed(""); // accepts, reads the request, closes without an answer
  // Replaces the usual local server for this one service, so the lookup does connect and fails
  // while waiting for an answer.
  testkit::ScopedEnv zulu{"CORVANE_ZULU_URL", closed.url("")};
  auto url = install::distribution_package(JavaDistribution::Zulu, 17);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().kind, install::DistributionError::Kind::ApiError);
  // Only the start is compared, since the rest holds the local address and the cause of the broken
  // connection, which can vary from run to run.
  EXPECT_TRUE(url.error().message().starts_with("API error for Zulu: error sending request"))
      << url.error().message();
}
