// Fabric's profile: fetched from its metadata service and merged into the vanilla version.
#include <gtest/gtest.h>

#include "loader_world.h"
#include "loaders/fabric.h"

using namespace corvane;
using namespace corvane::loaders;
using fixtures::LoaderWorld;

namespace {

// Forty hex digits, the shape of a SHA-1, shared by all three library entries of the profile.
const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";
// Holds the game version and then the loader version. Both must match the request made in the
// test, or the fetch asks for a path that has no route.
const char *kFabricPath = "/v2/versions/loader/1.21.1/0.16.5/profile/json";

} // namespace

// Fetches the profile, builds the merged version from it, then queries the same profile for its
// parts alone.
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
  auto request = world.request("fabric-1.21.1", LoaderKind::Fabric, "1.21.1", "0.16.5");
  auto profile = fetch_fabric_metadata(request);
  ASSERT_TRUE(profile.has_value()) << profile.error().message();
  // The build and the later queries share this one read-only profile, so the queries also show
  // that merging left it unchanged.
  auto shared = std::make_shared<const FabricMetaData>(std::move(*profile));
  auto version = build_fabric_version(request, shared);
  ASSERT_TRUE(version.has_value()) << version.error().message();

  EXPECT_EQ(version->main_class.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(version->java_version.major_version, 21);
  // These come from the game, as the profile's own game list is empty.
  EXPECT_EQ(version->arguments.game,
            (std::vector<std::string>{"--username", "${auth_player_name}"}));
  // The game's arguments precede the profile's. The spaces around the class name belong to the
  // value, so it must be neither trimmed nor split.
  EXPECT_EQ(version->arguments.jvm,
            (std::vector<std::string>{"-Xss1M", "-DFabricMcEmu= net.minecraft.client.main.Main "}));
  EXPECT_EQ(fixtures::library_names(version->libraries),
            (std::vector<std::string>{"org.ow2.asm:asm:9.7.1", "net.fabricmc:intermediary:1.21.1",
                                      "net.fabricmc:fabric-loader:0.16.5",
                                      "com.mojang:brigadier:1.0.18"}));
  // The entry's "url" is only a repository base; the path is derived from the name.
  EXPECT_EQ(version->libraries[0].url,
            "https://maven.fabricmc.test/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar");
  // This entry has no "url", so its address falls back to the test server.
  EXPECT_EQ(version->libraries[1].url,
            world.server.url("/net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar"));
  EXPECT_FALSE(version->mods.has_value());
  ASSERT_TRUE(version->client.has_value());
  // Named after the requested version, not after the game version.
  EXPECT_EQ(version->client->path, "fabric-1.21.1.jar");
  ASSERT_TRUE(version->assets.has_value());
  EXPECT_EQ(version->assets->objects.size(), 1u);

  // The queries answer the profile's own parts, never vanilla ones.
  auto libraries = query_fabric_version(FabricQuery::Libraries, shared, request);
  ASSERT_TRUE(libraries.has_value());
  // Three, against four in the merged list, because brigadier belongs to the game.
  EXPECT_EQ(fixtures::library_names(std::get<std::vector<Library>>(*libraries)).size(), 3u);
  auto arguments = query_fabric_version(FabricQuery::Arguments, shared, request);
  EXPECT_EQ(
      std::get<Arguments>(*arguments),
      (Arguments{{}, std::vector<std::string>{"-DFabricMcEmu= net.minecraft.client.main.Main "}}));
  auto main_class = query_fabric_version(FabricQuery::MainClass, shared, request);
  EXPECT_EQ(std::get<MainClass>(*main_class).main_class,
            "net.fabricmc.loader.impl.launch.knot.KnotClient");
}
