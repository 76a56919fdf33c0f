// Quilt's profile: its queries, and the build merged into the vanilla version.
#include <gtest/gtest.h>

#include "loader_world.h"
#include "loaders/quilt.h"

using namespace corvane;
using namespace corvane::loaders;
using fixtures::LoaderWorld;

namespace {

const char *kQuiltPath = "/v3/versions/loader/1.21.1/0.26.4/profile/json";

} // namespace

TEST(QuiltProfile, QueriesAndBuild) {
  LoaderWorld world;
  world.add_vanilla("1.21.1");
  // The second library's URL carries one slash more than the first's. The paths counted at the end
  // begin with a single slash, so joining the URL and the library's path must not double it.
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

  EXPECT_EQ(
      std::get<MainClass>(*query_quilt_version(QuiltQuery::MainClass, shared, request)).main_class,
      "org.quiltmc.loader.impl.launch.knot.KnotClient");
  // This query gives the profile's own arguments; the game's appear only in the merged version
  // below.
  EXPECT_EQ(
      std::get<Arguments>(*query_quilt_version(QuiltQuery::Arguments, shared, request)),
      (Arguments{{"--quilt"}, std::vector<std::string>{"-Dloader.disable_forked_guis=true"}}));
  // The merge needs the vanilla 1.21.1 that `add_vanilla` set up; the profile alone lacks the
  // game's arguments and libraries.
  auto version = query_quilt_version(QuiltQuery::Version, shared, request);
  ASSERT_TRUE(version.has_value()) << version.error().message();
  const auto &v = std::get<Version>(*version);
  // The profile's JVM arguments follow the game's, like its game arguments.
  EXPECT_EQ(v.arguments.jvm,
            (std::vector<std::string>{"-Xss1M", "-Dloader.disable_forked_guis=true"}));
  EXPECT_EQ(v.arguments.game,
            (std::vector<std::string>{"--username", "${auth_player_name}", "--quilt"}));
  // The profile's libraries come first, in its own order, and the game's follow, the reverse of
  // the arguments' order.
  EXPECT_EQ(fixtures::library_names(v.libraries),
            (std::vector<std::string>{"org.ow2.asm:asm:9.7", "org.quiltmc:quilt-loader:0.26.4",
                                      "com.mojang:brigadier:1.0.18"}));
  // No checksum files or sizes are served: the lookups ran and left the fields absent.
  EXPECT_FALSE(v.libraries[0].sha1.has_value());
  // `org.quiltmc:quilt-loader:0.26.4` turns into folders from the dotted group, then name, version
  // and `name-version.jar`. One request of each kind after three queries shows that no lookup was
  // repeated.
  EXPECT_EQ(world.count("HEAD", "/org/quiltmc/quilt-loader/0.26.4/quilt-loader-0.26.4.jar"), 1u);
  EXPECT_EQ(world.count("GET", "/org/quiltmc/quilt-loader/0.26.4/quilt-loader-0.26.4.jar.sha1"),
            1u);
}
