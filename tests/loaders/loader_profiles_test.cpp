// Fabric and Quilt: profile fetch, the queries, and the build merged into the vanilla version.
#include <chrono>
#include <gtest/gtest.h>

#include "loader_world.h"
#include "loaders/fabric.h"
#include "loaders/quilt.h"

using namespace corvane;
using namespace corvane::loaders;
using namespace std::chrono_literals;
using fixtures::LoaderWorld;

namespace {

const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";
// Both paths hold the game version and then the loader version. A test's request must use the same
// pair, 1.21.1 with 0.16.5 here or 0.26.4 for Quilt, or it misses the route.
const char *kFabricPath = "/v2/versions/loader/1.21.1/0.16.5/profile/json";
const char *kQuiltPath = "/v3/versions/loader/1.21.1/0.26.4/profile/json";

// Keeps order and duplicates, so comparing its result checks the sequence of a merged list as well
// as its members.
std::vector<std::string> names(const std::vector<Library> &list) {
  std::vector<std::string> out;
  for (const auto &l : list)
    out.push_back(l.name);
  return out;
}

} // namespace

// Follows one profile through the fetch, the build and the queries. The build starts from the
// vanilla version and lays the profile over it, while a query reads the profile alone.
TEST(FabricProfile, BuildMergesIntoVanilla) {
  LoaderWorld world;
  world.add_vanilla("1.21.1");
  // One library replaces a vanilla one by group and artifact; the others are new. The profile's
  // come first, then the game's it does not name.
  world.server.route(
      kFabricPath,
      testkit::Reply::ok(fixtures::fabric_profile(
          "1.21.1",
          {R"({"name":"org.ow2.asm:asm:9.7.1","url":"https://maven.fabricmc.test/","sha1":")" +
               kSha1 + R"(","size":5})",
           R"({"name":"net.fabricmc:intermediary:1.21.1","sha1":")" + kSha1 +
               R"(","size":6,"md5":"x","sha256":"y","sha512":null})",
           R"({"name":"net.fabricmc:fabric-loader:0.16.5","url":null,"sha1":")" + kSha1 +
               R"(","size":7})"})));
  // The name is the installation's own and differs from the game version; the build uses it for
  // the client's file name.
  auto request = world.request("fabric-1.21.1", LoaderKind::Fabric, "1.21.1", "0.16.5");
  auto profile = fetch_fabric_metadata(request);
  ASSERT_TRUE(profile.has_value()) << profile.error().message();
  // The build and the queries share one immutable profile through this pointer. The fetched value
  // is moved into it, so *profile must not be read afterwards.
  auto shared = std::make_shared<const FabricMetaData>(std::move(*profile));
  auto version = build_fabric_version(request, shared);
  ASSERT_TRUE(version.has_value()) << version.error().message();

  // The main class is replaced by the profile's, whereas the Java version below comes from the
  // vanilla document, as the profile does not name one.
  EXPECT_EQ(version->main_class.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(version->java_version.major_version, 21);
  // The profile's game list is empty, which adds nothing and does not clear the vanilla arguments.
  EXPECT_EQ(version->arguments.game,
            (std::vector<std::string>{"--username", "${auth_player_name}"}));
  // The profile's JVM arguments go after the game's. The blanks inside and at the end of the
  // Fabric argument belong to it: it stays one argument and is neither split nor trimmed.
  EXPECT_EQ(version->arguments.jvm,
            (std::vector<std::string>{"-Xss1M", "-DFabricMcEmu= net.minecraft.client.main.Main "}));
  // asm 9.7.1 takes the place of the vanilla 9.6 and moves to the front with the profile's other
  // libraries. Of the two vanilla libraries, only brigadier is left to follow them.
  EXPECT_EQ(names(version->libraries),
            (std::vector<std::string>{"org.ow2.asm:asm:9.7.1", "net.fabricmc:intermediary:1.21.1",
                                      "net.fabricmc:fabric-loader:0.16.5",
                                      "com.mojang:brigadier:1.0.18"}));
  // The base in the profile ends in a slash, and the joined address still has just one there.
  EXPECT_EQ(version->libraries[0].url,
            "https://maven.fabricmc.test/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar");
  // This entry has no "url" at all, so the default Fabric Maven base is used, here the test
  // server.
  EXPECT_EQ(version->libraries[1].url,
            world.server.url("/net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar"));
  EXPECT_FALSE(version->mods.has_value());
  ASSERT_TRUE(version->client.has_value());
  // Named after the request and not after the game version, so a modded installation gets a client
  // file of its own beside the vanilla one.
  EXPECT_EQ(version->client->path, "fabric-1.21.1.jar");
  ASSERT_TRUE(version->assets.has_value());
  EXPECT_EQ(version->assets->objects.size(), 1u);

  // The queries answer the profile's own parts, never vanilla ones.
  auto libraries = query_fabric_version(FabricQuery::Libraries, shared, request);
  ASSERT_TRUE(libraries.has_value());
  // Three are the profile's own; the merged version above has four because of brigadier.
  EXPECT_EQ(names(std::get<std::vector<Library>>(*libraries)).size(), 3u);
  auto arguments = query_fabric_version(FabricQuery::Arguments, shared, request);
  // Neither "-Xss1M" nor the user name arguments appear here, which shows that nothing was merged
  // in.
  EXPECT_EQ(
      std::get<Arguments>(*arguments),
      (Arguments{{}, std::vector<std::string>{"-DFabricMcEmu= net.minecraft.client.main.Main "}}));
  auto main_class = query_fabric_version(FabricQuery::MainClass, shared, request);
  EXPECT_EQ(std::get<MainClass>(*main_class).main_class,
            "net.fabricmc.loader.impl.launch.knot.KnotClient");
}

// Whatever the reason a body cannot be read as a profile, the caller sees one error kind and one
// message. The HTTP status plays no part in the decision.
TEST(LoaderProfiles, BadProfilesFailAsUndecodableBodies) {
  LoaderWorld world;
  const std::string fabric_ok = fixtures::fabric_profile("1.21.1", {});
  std::string without_type = fabric_ok;
  without_type.replace(without_type.find(R"("type":"release",)"), 16, "");
  struct Case {
    const char *what;
    const char *path;
    testkit::Reply reply;
    bool quilt;
  };
  // The flag selects the fetch function and has to agree with the path. For Quilt, both a null and
  // an absent "url" are errors, although Fabric profiles may have either.
  const Case cases[] = {
      {"fabric without type", kFabricPath, testkit::Reply::ok(without_type), false},
      {"fabric 404 page", kFabricPath, loaders::fixtures::reply(404, "no loader with that version"),
       false},
      {"fabric trailing text", kFabricPath, testkit::Reply::ok(fabric_ok + " x"), false},
      {"quilt null url", kQuiltPath,
       testkit::Reply::ok(fixtures::quilt_profile("1.21.1", {R"({"name":"g:a:1","url":null})"})),
       true},
      {"quilt library without url", kQuiltPath,
       testkit::Reply::ok(fixtures::quilt_profile("1.21.1", {R"({"name":"g:a:1"})"})), true},
  };
  for (const auto &c : cases) {
    // Each case replaces the reply for its path, so one world serves them all in turn.
    world.server.route(c.path, c.reply);
    std::string message;
    if (c.quilt) {
      auto r = fetch_quilt_metadata(world.request("q", LoaderKind::Quilt, "1.21.1", "0.26.4"));
      ASSERT_FALSE(r.has_value()) << c.what;
      message = r.error().message();
      EXPECT_EQ(r.error().kind, QueryError::Kind::Network);
    } else {
      auto r = fetch_fabric_metadata(world.request("f", LoaderKind::Fabric, "1.21.1", "0.16.5"));
      ASSERT_FALSE(r.has_value()) << c.what;
      message = r.error().message();
      EXPECT_EQ(r.error().kind, QueryError::Kind::Network);
    }
    // The message does not tell what was wrong with the body: a plain-text error page and a good
    // document followed by " x" read the same to the user.
    EXPECT_EQ(message, "Network error: error decoding response body") << c.what;
  }
  // A profile that the service answers with an error status is still read.
  world.server.route(kFabricPath, loaders::fixtures::reply(404, fabric_ok));
  // The same 404 status as the error page above, but this time with a readable profile as its
  // body, and the fetch succeeds.
  EXPECT_TRUE(fetch_fabric_metadata(world.request("f", LoaderKind::Fabric, "1.21.1", "0.16.5"))
                  .has_value());
}

// Each version text has to remain a single path segment. A blank becomes %20, a slash %2F, a
// question mark %3F, an equals sign %3D and a hash sign %23, while dots and hyphens stay as they
// are.
TEST(LoaderProfiles, VersionTextsArePercentEncodedInTheAddress) {
  LoaderWorld world;
  struct Case {
    LoaderKind loader;
    std::string game, loader_version;
    const char *target; // as the service receives it
  };
  const Case cases[] = {
      {LoaderKind::Fabric, "1.14 Pre-Release 5", "0.16.5",
       "/v2/versions/loader/1.14%20Pre-Release%205/0.16.5/profile/json"},
      {LoaderKind::Quilt, "1.14 Pre-Release 5", "0.26.4",
       "/v3/versions/loader/1.14%20Pre-Release%205/0.26.4/profile/json"},
      // What would steer the address stays inside its segment.
      {LoaderKind::Fabric, "1.21.1/../../x", "0.16.5",
       "/v2/versions/loader/1.21.1%2F..%2F..%2Fx/0.16.5/profile/json"},
      {LoaderKind::Quilt, "1.21.1", "0.26.4?x=1#y",
       "/v3/versions/loader/1.21.1/0.26.4%3Fx%3D1%23y/profile/json"},
  };
  for (const auto &c : cases) {
    const bool fabric = c.loader == LoaderKind::Fabric;
    // The route is registered with the plain, unescaped text, since the server matches the decoded
    // path. The escaped form is visible only in the request's target, which is compared at the
    // end.
    const std::string path = std::string(fabric ? "/v2" : "/v3") + "/versions/loader/" + c.game +
                             "/" + c.loader_version + "/profile/json";
    world.server.route(path, testkit::Reply::ok(fabric ? fixtures::fabric_profile(c.game, {})
                                                       : fixtures::quilt_profile(c.game, {})));
    // Clears the requests of earlier cases, so that exactly one is left to check and requests[0]
    // belongs to this case.
    world.server.reset_log();
    auto request = world.request("v", c.loader, c.game, c.loader_version);
    bool fetched = fabric ? fetch_fabric_metadata(request).has_value()
                          : fetch_quilt_metadata(request).has_value();
    EXPECT_TRUE(fetched) << c.target;
    auto requests = world.server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.target;
    EXPECT_EQ(requests[0].target, c.target);
  }
}

// Percent-encoding cannot help with these: an empty segment vanishes and dots are not escaped, so
// ".." would still climb a level. They are refused before any request is sent, and the message
// names the field at fault.
TEST(LoaderProfiles, EmptyOrDotVersionTextsNeverReachTheService) {
  LoaderWorld world;
  auto fabric = fetch_fabric_metadata(world.request("f", LoaderKind::Fabric, "1.21.1", ""));
  ASSERT_FALSE(fabric.has_value());
  EXPECT_EQ(fabric.error().message(),
            "Conversion error: Empty loader_version: a version is required");
  auto quilt = fetch_quilt_metadata(world.request("q", LoaderKind::Quilt, "..", "0.26.4"));
  ASSERT_FALSE(quilt.has_value());
  EXPECT_EQ(quilt.error().message(),
            "Conversion error: Invalid game_version \"..\": not a version");
  // Checked after both calls, so it covers the empty Fabric loader version as well as the Quilt
  // game version.
  EXPECT_EQ(world.server.request_count(), 0u);
}

TEST(QuiltProfile, QueriesAndBuild) {
  LoaderWorld world;
  world.add_vanilla("1.21.1");
  // One library's address has no trailing slash and the other's has one; both must lead to the
  // same form of address. The last argument adds a JVM list, which quilt_profile otherwise leaves
  // out.
  world.server.route(kQuiltPath, testkit::Reply::ok(fixtures::quilt_profile(
                                     "1.21.1",
                                     {R"({"name":"org.ow2.asm:asm:9.7","url":")" +
                                          world.server.base_url() + R"("})",
                                      R"({"name":"org.quiltmc:quilt-loader:0.26.4","url":")" +
                                          world.server.base_url() + R"(/"})"},
                                     R"(["-Dloader.disable_forked_guis=true"])")));
  auto request = world.request("quilt-1.21.1", LoaderKind::Quilt, "1.21.1", "0.26.4");
  auto profile = fetch_quilt_metadata(request);
  ASSERT_TRUE(profile.has_value()) << profile.error().message();
  auto shared = std::make_shared<const QuiltMetaData>(std::move(*profile));

  // MainClass and Arguments give back the profile's own values. The result is a variant, so
  // std::get must name the type that belongs to the query.
  EXPECT_EQ(
      std::get<MainClass>(*query_quilt_version(QuiltQuery::MainClass, shared, request)).main_class,
      "org.quiltmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(
      std::get<Arguments>(*query_quilt_version(QuiltQuery::Arguments, shared, request)),
      (Arguments{{"--quilt"}, std::vector<std::string>{"-Dloader.disable_forked_guis=true"}}));
  // The Version query does the whole build: it reads the vanilla version, merges the profile and
  // looks up checksums and sizes, and so can fail on any remote document the build needs.
  auto version = query_quilt_version(QuiltQuery::Version, shared, request);
  ASSERT_TRUE(version.has_value()) << version.error().message();
  // Refers into version, which has to stay alive for the checks below.
  const auto &v = std::get<Version>(*version);
  // The profile's JVM arguments follow the game's, like its game arguments.
  EXPECT_EQ(v.arguments.jvm,
            (std::vector<std::string>{"-Xss1M", "-Dloader.disable_forked_guis=true"}));
  EXPECT_EQ(v.arguments.game,
            (std::vector<std::string>{"--username", "${auth_player_name}", "--quilt"}));
  // The profile's asm 9.7 drives out the vanilla 9.6, the same rule as for Fabric.
  EXPECT_EQ(names(v.libraries),
            (std::vector<std::string>{"org.ow2.asm:asm:9.7", "org.quiltmc:quilt-loader:0.26.4",
                                      "com.mojang:brigadier:1.0.18"}));
  // No checksum files or sizes are served: the lookups ran and left the fields absent.
  EXPECT_FALSE(v.libraries[0].sha1.has_value());
  // Exactly one request at this path also proves the joining of addresses: a doubled slash after
  // the base would be logged under a different path and leave the count at 0.
  EXPECT_EQ(world.count("HEAD", "/org/quiltmc/quilt-loader/0.26.4/quilt-loader-0.26.4.jar"), 1u);
  EXPECT_EQ(world.count("GET", "/org/quiltmc/quilt-loader/0.26.4/quilt-loader-0.26.4.jar.sha1"),
            1u);
}

// Reading the vanilla version and looking up the libraries overlap. When the first fails, the
// result can no longer be used, so the build must give up the lookups and not wait out their 20
// seconds.
TEST(LoaderProfiles, UnknownGameVersionFailsAtOnceAndDropsSlowLookups) {
  LoaderWorld world;
  world.add_vanilla("1.21.1");
  const std::string base = world.server.base_url();
  world.server.route("/g/slow/1/slow-1.jar.sha1", loaders::fixtures::reply(200, kSha1, 20s));
  world.server.route("/g/slow/1/slow-1.jar", loaders::fixtures::reply(200, "x", 20s));
  // The profiles are built in place, without a fetch. Both ask for game version 1.99, which the
  // manifest lacks, and hold one library whose checksum and size are missing, so that both slow
  // lookups are needed.
  auto fabric = std::make_shared<const FabricMetaData>(FabricMetaData{
      {}, "id", "1.99", {{"g:slow:1", base, {}, {}, {}, {}, {}}}, "Main", "t", "t", "release"});
  auto quilt = std::make_shared<const QuiltMetaData>(
      QuiltMetaData{"id", "1.99", "release", "Main", {}, {{"g:slow:1", base}}, "t", "t"});
  // Round 0 builds with the Fabric profile and round 1 with the Quilt one; the time limit and the
  // error are the same for both.
  for (int loader = 0; loader < 2; ++loader) {
    auto request = world.request("unknown", LoaderKind::Fabric, "1.99", "0.16.5");
    auto start = std::chrono::steady_clock::now();
    auto built =
        loader == 0 ? build_fabric_version(request, fabric) : build_quilt_version(request, quilt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(built.has_value());
    // The manifest's error is passed on as it is, not covered up by one from the abandoned
    // lookups.
    EXPECT_EQ(built.error().message(), "Version '1.99' not found in manifest");
  }
}
