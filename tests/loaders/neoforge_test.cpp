// The NeoForge installer: where it is fetched from and kept (the forge artifact up to 1.20.1, the
// neoforge artifact after it), and its cache against a real local Maven repository: when the
// installer is downloaded, when a cached one is kept, and that nothing unchecked is ever kept.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <stop_token>
#include <thread>

#include "archive/zip_writer.h"
#include "loader_world.h"
#include "loaders/branches.h"
#include "loaders/neoforge.h"
#include "loaders/version_queries.h"

using namespace corvane;
using namespace corvane::loaders;
namespace fx = corvane::loaders::fixtures;
namespace fs = std::filesystem;

namespace {

const std::string kJar = "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
const std::string kSha = kJar + ".sha1";

std::vector<std::string> log_of(const testkit::HttpServer &server) {
  std::vector<std::string> out;
  for (const auto &r : server.requests())
    out.push_back(r.method + " " + r.path);
  return out;
}

std::vector<std::string> folder_listing(const fs::path &folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(folder, ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace

TEST(NeoForgeFetch, InstallerCacheTable) {
  const std::string fresh = fx::standard_installer();
  // Another valid installer, told apart by its main class.
  const std::string older =
      fx::installer_jar(fx::install_profile_json({}), fx::version_json({}, "old.Main"));
  const std::string fresh_sha = util::sha1_hex(fresh);
  std::string upper_sha = fresh_sha;
  for (auto &c : upper_sha)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  using V = std::vector<std::string>;
  struct Case {
    const char *what;
    std::optional<std::string> cached;  // the installer already on disk
    testkit::Reply checksum;            // answer for the ".sha1"
    testkit::Reply installer;           // answer for the JAR
    std::optional<std::string> error;   // the whole display text when the fetch fails
    std::optional<std::string> on_disk; // the installer file afterwards (nullopt: none)
    V requests;
  };
  const std::vector<Case> cases = {
      {"no cache", std::nullopt,
       testkit::Reply::ok(fresh_sha + "  neoforge-21.1.77-installer.jar\n"),
       testkit::Reply::ok(fresh), std::nullopt, fresh, V{"GET " + kJar, "GET " + kSha}},
      {"cached and matching (upper-case checksum)", fresh, testkit::Reply::ok(upper_sha),
       testkit::Reply::ok(fresh), std::nullopt, fresh, V{"GET " + kSha}},
      {"cached, checksum missing", older, testkit::Reply::status_only(404),
       testkit::Reply::ok(fresh), std::nullopt, older, V{"GET " + kSha}},
      {"cached, checksum of 39 digits", older, testkit::Reply::ok(fresh_sha.substr(1)),
       testkit::Reply::ok(fresh), std::nullopt, older, V{"GET " + kSha}},
      {"cached and different", older, testkit::Reply::ok(fresh_sha), testkit::Reply::ok(fresh),
       std::nullopt, fresh, V{"GET " + kSha, "GET " + kJar, "GET " + kSha}},
      {"fresh download with a wrong checksum", std::nullopt,
       testkit::Reply::ok(util::sha1_hex("other")), testkit::Reply::ok(fresh),
       "Conversion error: Downloaded installer has invalid SHA1", std::nullopt,
       V{"GET " + kJar, "GET " + kSha}},
      {"cached and different, download wrong too", older,
       testkit::Reply::ok(util::sha1_hex("other")), testkit::Reply::ok(fresh),
       "Conversion error: Downloaded installer has invalid SHA1", older,
       V{"GET " + kSha, "GET " + kJar, "GET " + kSha}},
      {"fresh download, the checksum unavailable", std::nullopt, testkit::Reply::status_only(503),
       testkit::Reply::ok(fresh),
       "Conversion error: Failed to verify downloaded installer: Failed to fetch SHA1 from Maven",
       std::nullopt, V{"GET " + kJar, "GET " + kSha}},
      {"installer missing", std::nullopt, testkit::Reply::ok(fresh_sha),
       testkit::Reply::status_only(404), "", std::nullopt, V{"GET " + kJar}},
  };
  fx::LoaderWorld world;
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    world.server.reset_log();
    world.server.route(kSha, c.checksum);
    world.server.route(kJar, c.installer);
    auto request = world.request("neo", LoaderKind::NeoForge, "1.21.1", "21.1.77");
    const std::string game = "game" + std::to_string(n++);
    request.game_dir = world.dir.path() / game;
    const fs::path file = neoforge_installer_file(request);
    if (c.cached) world.dir.write(game + "/.neoforge/neoforge-21.1.77-installer.jar", *c.cached);

    auto fetched = fetch_neoforge_metadata(request);
    if (c.error) {
      ASSERT_FALSE(fetched.has_value());
      EXPECT_EQ(fetched.error().kind, QueryError::Kind::Conversion);
      if (c.error->empty())
        EXPECT_EQ(fetched.error().message(),
                  "Conversion error: Failed to download installer: HTTP request failed: "
                  "HTTP status client error (404 Not Found) for url (" +
                      world.server.url(kJar) + ")");
      else
        EXPECT_EQ(fetched.error().message(), *c.error);
    } else {
      ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
      EXPECT_EQ(fetched->version, "neoforge-21.1.77");
    }
    EXPECT_EQ(log_of(world.server), c.requests);
    if (c.on_disk) {
      EXPECT_TRUE(testkit::read_text(file) == *c.on_disk);
      EXPECT_EQ(folder_listing(file.parent_path()),
                V{"neoforge-21.1.77-installer.jar"}); // no temporary left
    } else {
      EXPECT_EQ(folder_listing(file.parent_path()), V{});
    }
  }
}

// A repository that serves no ".sha1" (404): the installer is taken unchecked, with a note beside
// it; once a checksum is published, the cached installer is checked and the note goes.
TEST(NeoForgeFetch, AnInstallerWithoutAPublishedChecksumIsTakenUncheckedAndNoted) {
  const std::string fresh = fx::standard_installer();
  fx::LoaderWorld world;
  world.server.route(kJar, testkit::Reply::ok(fresh));
  world.server.route(kSha, testkit::Reply::status_only(404));
  auto request = world.request("neo", LoaderKind::NeoForge, "1.21.1", "21.1.77");
  const fs::path file = neoforge_installer_file(request);
  auto fetched = fetch_neoforge_metadata(request);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
  EXPECT_EQ(testkit::read_text(file), fresh);
  EXPECT_EQ(folder_listing(file.parent_path()),
            (std::vector<std::string>{"neoforge-21.1.77-installer.jar",
                                      "neoforge-21.1.77-installer.jar.unchecked"}));

  world.server.route(kSha, testkit::Reply::ok(util::sha1_hex(fresh)));
  auto checked = fetch_neoforge_metadata(request);
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  EXPECT_EQ(folder_listing(file.parent_path()),
            std::vector<std::string>{"neoforge-21.1.77-installer.jar"});
}

// A cached installer that cannot be read (taken unchecked, it may have been an error page served
// as the file) is never kept trusted: it is fetched once more, and a good one replaces it.
TEST(NeoForgeFetch, ACachedInstallerThatCannotBeReadIsFetchedAgain) {
  const std::string fresh = fx::standard_installer();
  fx::LoaderWorld world;
  world.server.route(kJar, testkit::Reply::ok(fresh));
  world.server.route(kSha, testkit::Reply::status_only(404));
  auto request = world.request("neo", LoaderKind::NeoForge, "1.21.1", "21.1.77");
  const fs::path file = neoforge_installer_file(request);
  world.dir.write("game/.neoforge/neoforge-21.1.77-installer.jar", "<html>not found</html>");
  world.dir.write("game/.neoforge/neoforge-21.1.77-installer.jar.unchecked", "noted");
  auto fetched = fetch_neoforge_metadata(request);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
  EXPECT_EQ(testkit::read_text(file), fresh);
  EXPECT_EQ(log_of(world.server),
            (std::vector<std::string>{"GET " + kSha, "GET " + kJar, "GET " + kSha}));

  // When the repository still serves no good one, the error is the download's, and the next
  // fetch tries again.
  world.dir.write("game/.neoforge/neoforge-21.1.77-installer.jar", "<html>not found</html>");
  world.server.route(kJar, testkit::Reply::status_only(404));
  world.server.reset_log();
  auto failed = fetch_neoforge_metadata(request);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("Failed to download installer: "), std::string::npos)
      << failed.error().message();
  EXPECT_EQ(log_of(world.server), (std::vector<std::string>{"GET " + kSha, "GET " + kJar}));
}

TEST(NeoForgeFetch, MalformedChecksumAnswerKeepsTheCachedInstaller) {
  // A checksum answer cut short: the transfer fails, and a cached installer is used offline.
  testkit::RawResponder raw(
      "HTTP/1.1 200 OK\r\nContent-Length: 400\r\nConnection: close\r\n\r\n0123456789");
  fx::LoaderWorld world;
  testkit::set_env("CORVANE_NEOFORGE_MAVEN_URL", raw.url(""));
  auto request = world.request("neo", LoaderKind::NeoForge, "1.21.1", "21.1.77");
  world.dir.write("game/.neoforge/neoforge-21.1.77-installer.jar", fx::standard_installer());
  auto fetched = fetch_neoforge_metadata(request);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
  EXPECT_EQ(raw.connection_count(), 1u);
  auto verified = verify_against_maven_sha1(raw.url("") + kJar, neoforge_installer_file(request));
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().message(), "Conversion error: Failed to fetch SHA1 from Maven");
}

// An installer is held in memory until its checksum is checked: one without end is refused at
// the installers' limit, naming its address, and nothing of it is kept; a real installer far
// larger than any document (this one 70 MiB) is taken whole.
TEST(NeoForgeFetch, AnInstallerWithoutEndIsRefusedAtTheInstallersLimit) {
  fx::LoaderWorld world;
  world.server.route(kJar,
                     testkit::Reply::endless(std::string(65536, 'P'), "application/java-archive"));
  world.server.route(kSha, testkit::Reply::ok(util::sha1_hex("anything")));
  auto request = world.request("neo", LoaderKind::NeoForge, "1.21.1", "21.1.77");
  const fs::path file = neoforge_installer_file(request);
  auto fetched = fetch_neoforge_metadata(request);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().message(),
            "Conversion error: Failed to download installer: HTTP request failed: error "
            "reading response body for url (" +
                world.server.url(kJar) + "): response body over 256 MiB, refused");
  EXPECT_EQ(log_of(world.server), std::vector<std::string>{"GET " + kJar});
  EXPECT_EQ(folder_listing(file.parent_path()), std::vector<std::string>{});

  archive::ZipWriter big;
  ASSERT_TRUE(big.add("install_profile.json", fx::install_profile_json({})));
  ASSERT_TRUE(big.add("version.json", fx::version_json({})));
  std::string filler(70u << 20, '\0');
  for (std::size_t i = 0; i < filler.size(); i += 4096)
    filler[i] = static_cast<char>(i >> 12);
  ASSERT_TRUE(big.add("filler.bin", filler, archive::Method::Stored));
  auto jar = big.finish();
  ASSERT_TRUE(jar);
  world.server.route(kJar, testkit::Reply::ok(*jar));
  world.server.route(kSha, testkit::Reply::ok(util::sha1_hex(*jar)));
  auto large = fetch_neoforge_metadata(request);
  ASSERT_TRUE(large.has_value()) << large.error().message();
  EXPECT_EQ(fs::file_size(file), jar->size());
}

TEST(NeoForgeFetch, OlderGameVersionsUseTheForgeArtifact) {
  struct Case {
    const char *game;
    const char *path;
  };
  const Case cases[] = {
      {"1.20.1",
       "/releases/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-installer.jar"},
      {"1.20", "/releases/net/neoforged/forge/1.20-47.1.106/forge-1.20-47.1.106-installer.jar"},
      {"1.20.2", "/releases/net/neoforged/neoforge/47.1.106/neoforge-47.1.106-installer.jar"},
  };
  const std::string jar = fx::standard_installer();
  fx::LoaderWorld world;
  for (const auto &c : cases) {
    world.server.route(c.path, testkit::Reply::ok(jar));
    world.server.route(std::string(c.path) + ".sha1", testkit::Reply::ok(util::sha1_hex(jar)));
    auto request = world.request("neo", LoaderKind::NeoForge, c.game, "47.1.106");
    request.game_dir = world.dir.path() / c.game;
    auto fetched = fetch_neoforge_metadata(request);
    ASSERT_TRUE(fetched.has_value()) << c.game << ": " << fetched.error().message();
    EXPECT_EQ(world.count("GET", c.path), 1u) << c.game;
    // The cached file keeps the NeoForge name whatever artifact it came from.
    EXPECT_TRUE(fs::exists(world.dir.path() / c.game / ".neoforge/neoforge-47.1.106-installer.jar"))
        << c.game;
  }
}

TEST(NeoForgeFetch, UnsafeLoaderVersionTouchesNothing) {
  // The loader version names the cached installer file, so it keeps the strict check.
  const std::pair<std::string, const char *> cases[] = {
      {"../../../evil", "Conversion error: Invalid loader_version \"../../../evil\": "
                        "only letters, digits, '.', '-', '_' and '+' are allowed"},
      {"21.1 77", "Conversion error: Invalid loader_version \"21.1 77\": "
                  "only letters, digits, '.', '-', '_' and '+' are allowed"},
      {"", "Conversion error: Empty loader_version: a version is required"},
  };
  for (const auto &[loader_version, message] : cases) {
    fx::LoaderWorld world;
    auto request = world.request("neo", LoaderKind::NeoForge, "1.21.1", loader_version);
    auto fetched = fetch_neoforge_metadata(request);
    ASSERT_FALSE(fetched.has_value()) << loader_version;
    EXPECT_EQ(fetched.error().message(), message);
    EXPECT_EQ(world.server.request_count(), 0u) << loader_version;
    EXPECT_FALSE(fs::exists(world.dir.path() / "game")) << loader_version;
  }
}

TEST(NeoForgeBuild, MergesInstallerIntoVanilla) {
  fx::LoaderWorld world;
  world.add_vanilla("1.21.1");
  const std::string jar = fx::standard_installer();
  world.server.route(kJar, testkit::Reply::ok(jar));
  world.server.route(kSha, testkit::Reply::ok(util::sha1_hex(jar)));
  auto request = world.request("neo-1.21.1", LoaderKind::NeoForge, "1.21.1", "21.1.77");
  auto raw = fetch_neoforge_metadata(request);
  ASSERT_TRUE(raw.has_value()) << raw.error().message();
  auto shared = std::make_shared<const NeoForgeMetaData>(std::move(*raw));
  auto answer = query_neoforge_version(NeoForgeQuery::Version, request, shared);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  const auto &v = std::get<Version>(*answer);
  EXPECT_EQ(v.main_class.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  std::vector<std::string> names;
  for (const auto &l : v.libraries)
    names.push_back(l.name);
  // The installer's version document joined to the game's: its libraries first, the game's
  // after them; the profile's (ASM 9.8 for its processors) never; the ignore list whole, and the
  // game's client JAR kept.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "net.neoforged:bus:8.0.5", "net.neoforged.fancymodloader:loader:4.0.24",
                       "org.ow2.asm:asm:9.6", "com.mojang:brigadier:1.0.18"}));
  EXPECT_EQ(v.arguments.jvm,
            (std::vector<std::string>{"-Xss1M", "-DignoreList=client-extra,${version_name}.jar",
                                      "-DlibraryDirectory=${library_directory}"}));
  EXPECT_EQ(v.arguments.game, (std::vector<std::string>{"--username", "${auth_player_name}",
                                                        "--fml.neoForgeVersion", "21.1.77"}));
  ASSERT_TRUE(v.client.has_value());
  EXPECT_EQ(v.client->path, "neo-1.21.1.jar");

  // A corrupt installer on disk fails the build at once with the reader's error, while the
  // vanilla documents are still on their way; that fetch is abandoned.
  world.dir.write("game/.neoforge/neoforge-21.1.77-installer.jar", "garbage");
  world.server.route(fx::LoaderWorld::manifest_path,
                     fx::reply(200, "{}", std::chrono::seconds(20)));
  auto start = std::chrono::steady_clock::now();
  auto broken = build_neoforge_version(request, shared);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message().rfind("Conversion error: Failed to open ZIP archive: ", 0),
            0u);
}

TEST(NeoForgeFetch, StopDuringTheChecksumOfACachedInstallerKeepsNothing) {
  // An interrupted check proves nothing: the cached installer must not become the raw metadata
  // that is then kept for an hour.
  using namespace std::chrono_literals;
  fx::LoaderWorld world;
  const std::string jar = fx::standard_installer();
  world.server.route(kSha, fx::reply(200, util::sha1_hex("other"), 30s));
  world.server.route(kJar, testkit::Reply::ok(jar));
  auto request = world.request("neo", LoaderKind::NeoForge, "1.21.1", "21.1.77");
  world.dir.write("game/.neoforge/neoforge-21.1.77-installer.jar", jar);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto fetched = fetch_neoforge_metadata(request, stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(), cancelled_query_error());
  EXPECT_EQ(world.count("GET", kJar), 0u);
  EXPECT_TRUE(testkit::read_text(neoforge_installer_file(request)) == jar);
}

TEST(NeoForgeInstallerAddress, AroundOnePointTwentyOne) {
  struct Case {
    const char *game;
    const char *loader;
    const char *tail;
  };
  const Case cases[] = {
      {"1.20.1", "47.1.106",
       "/releases/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-installer.jar"},
      {"1.20", "47.0.1",
       "/releases/net/neoforged/forge/1.20-47.0.1/forge-1.20-47.0.1-installer.jar"},
      {"1.20.2", "20.2.88",
       "/releases/net/neoforged/neoforge/20.2.88/neoforge-20.2.88-installer.jar"},
      {"1.21.1", "21.1.77",
       "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar"},
      {"snapshot", "21.1.77",
       "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar"},
      // Version texts are percent-encoded in the address.
      {"1.20.1 Pre-Release 1", "47.1.106",
       "/releases/net/neoforged/forge/1.20.1%20Pre-Release%201-47.1.106/"
       "forge-1.20.1%20Pre-Release%201-47.1.106-installer.jar"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(neoforge_installer_address("http://m.test", c.game, c.loader),
              std::string("http://m.test") + c.tail);
  VersionRequest request;
  request.game_dir = "/games/one";
  request.game_version = "1.20.1";
  request.loader_version = "47.1.106";
  EXPECT_EQ(neoforge_installer_file(request),
            "/games/one/.neoforge/neoforge-47.1.106-installer.jar");
}
