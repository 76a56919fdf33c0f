// The NeoForge installer's checksum with the address mapping of net/endpoints, together on purpose:
// the installer's ".sha1" under the mirror preset, both orders: only the official repository's own
// 404 or 410 says that no checksum is served (and lets an installer in unchecked); a mirror that
// has no copy says nothing of it, and a source that failed leaves the answer unknown, which refuses
// the download. The official side is the public NeoForge repository, carried by the test proxy to
// nginx.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "loaders/neoforge.h"
#include "testkit/connect_proxy.h"
#include "testkit/http_server.h"
#include "testkit/nginx_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"
#include "util/sha1.h"

namespace corvane::loaders {
namespace {

namespace fs = std::filesystem;
using testkit::Reply;
using EnvValues = std::map<std::string, std::optional<std::string>>;
using State = MavenSha1::State;

constexpr const char *kHost = "maven.neoforged.net";
constexpr const char *kInstaller =
    "https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.77/"
    "neoforge-21.1.77-installer.jar";
// Where the two sources keep the installer and its checksum.
constexpr const char *kOfficialPath =
    "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
constexpr const char *kMirrorPath =
    "/maven/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";

// What the official repository does with the ".sha1" request.
enum class Official {
  serves,      // the checksum file
  lacks,       // 404
  fails,       // 403: a folder stands where the file would be
  unreachable, // no connection
};

EnvValues environment(const std::string &mirror, const std::string &proxy, const fs::path &ca,
                      bool official_first) {
  EnvValues env = {{"CORVANE_MIRROR", "bmclapi"},
                   {"CORVANE_MIRROR_URL", mirror},
                   {"CORVANE_MIRROR_FALLBACK",
                    official_first ? std::optional<std::string>("official-first") : std::nullopt},
                   {"CORVANE_NEOFORGE_MAVEN_URL", std::nullopt}};
  env.merge(testkit::through_https_proxy(proxy, ca.string()));
  return env;
}

// One official repository for one case: nginx behind the proxy, or a proxy that leads nowhere.
struct OfficialSide {
  OfficialSide(Official kind, const testkit::TestCa &ca, const std::string &sha1) {
    if (kind == Official::unreachable) {
      std::uint16_t closed = testkit::RawResponder("").port();
      proxy.emplace(
          std::map<std::string, std::string>{{kHost, "127.0.0.1:" + std::to_string(closed)}});
      return;
    }
    const std::string file = std::string(kOfficialPath).substr(1) + ".sha1";
    if (kind == Official::serves) www.write(file, sha1 + "\n");
    if (kind == Official::fails) fs::create_directories(www.path() / file);
    nginx.emplace(www.path(), &ca, false);
    proxy.emplace(
        std::map<std::string, std::string>{{kHost, "127.0.0.1:" + std::to_string(nginx->port())}});
  }
  // Whether the checksum was asked of it (a folder's answer is a redirect, then the refusal).
  bool asked_for_checksum() {
    if (!nginx) return false;
    for (const auto &line : nginx->stop_and_read_log())
      if (line.uri.starts_with(std::string(kOfficialPath) + ".sha1")) return true;
    return false;
  }
  testkit::TempDir www;
  std::optional<testkit::NginxServer> nginx;
  std::optional<testkit::ConnectProxy> proxy;
};

// One test per process: the library client reads the test authority when it is first built.
TEST(InstallerChecksumSources, OnlyTheOfficialRepositorysOwnAnswerSaysNoChecksumIsServed) {
  testkit::TestCa ca({kHost});
  const std::string sha1 = util::sha1_hex("the installer");
  struct Case {
    const char *what;
    bool official_first;
    Official official;
    Reply mirror; // the mirror's answer for the ".sha1"
    State expected;
    bool official_asked, mirror_asked;
  } cases[] = {
      {"mirror 410, official serves", false, Official::serves, Reply::status_only(410),
       State::published, true, true},
      {"mirror 410, official 404", false, Official::lacks, Reply::status_only(410),
       State::not_served, true, true},
      {"mirror 404, official unreachable", false, Official::unreachable, Reply::status_only(404),
       State::unknown, false, true},
      {"mirror 503, official 404", false, Official::lacks, Reply::status_only(503),
       State::not_served, true, true},
      {"mirror 503, official fails", false, Official::fails, Reply::status_only(503),
       State::unknown, true, true},
      {"mirror serves", false, Official::lacks, Reply::ok(sha1), State::published, false, true},
      {"official-first: official unreachable, mirror 404", true, Official::unreachable,
       Reply::status_only(404), State::unknown, false, true},
      {"official-first: official fails, mirror 410", true, Official::fails, Reply::status_only(410),
       State::unknown, true, true},
      {"official-first: official 404", true, Official::lacks, Reply::ok(sha1), State::not_served,
       true, false},
      {"official-first: official unreachable, mirror serves", true, Official::unreachable,
       Reply::ok(sha1), State::published, false, true},
      {"official-first: official serves", true, Official::serves, Reply::status_only(404),
       State::published, true, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    testkit::HttpServer mirror;
    mirror.route(std::string(kMirrorPath) + ".sha1", c.mirror);
    OfficialSide official(c.official, ca, sha1);
    testkit::ScopedEnv env(
        environment(mirror.base_url(), official.proxy->url(), ca.ca_file(), c.official_first));
    auto found = lookup_maven_sha1(kInstaller);
    EXPECT_EQ(found.state, c.expected);
    if (c.expected == State::published) {
      EXPECT_EQ(found.sha1, sha1);
    }
    EXPECT_EQ(mirror.request_count(std::string(kMirrorPath) + ".sha1") == 1, c.mirror_asked);
    EXPECT_EQ(official.asked_for_checksum(), c.official_asked);
  }

  // The whole road: official first and unreachable, the mirror has an installer of its own and
  // no checksum. It is refused, and nothing of it is kept.
  testkit::TempDir game;
  testkit::HttpServer mirror;
  mirror.route(std::string(kMirrorPath) + ".sha1", Reply::status_only(404));
  mirror.route(kMirrorPath, Reply::ok("a changed installer"));
  OfficialSide official(Official::unreachable, ca, sha1);
  testkit::ScopedEnv env(environment(mirror.base_url(), official.proxy->url(), ca.ca_file(), true));
  VersionRequest request;
  request.name = "neo";
  request.loader = LoaderKind::NeoForge;
  request.game_version = "1.21.1";
  request.loader_version = "21.1.77";
  request.game_dir = game.path();
  auto fetched = fetch_neoforge_metadata(request);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(),
            "Conversion error: Failed to verify downloaded installer: Failed to fetch SHA1 from "
            "Maven");
  EXPECT_EQ(mirror.request_count(kMirrorPath), 1u);
  EXPECT_TRUE(fs::is_empty(game.path() / ".neoforge"));
}

} // namespace
} // namespace corvane::loaders
