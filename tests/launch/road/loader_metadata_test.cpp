// The launch pipeline's metadata step: every loader kind answered through the cached queries,
// shared answers, failures not kept, and the launcher's own error text.
#include <gtest/gtest.h>

#include "launch/road/loader_metadata.h"
#include "loaders/loader_world.h"

using namespace corvane;
using namespace corvane::loaders;
namespace fx = corvane::loaders::fixtures;

namespace {

// Drives get_complete_metadata against a test HTTP server that plays the version manifest, the
// loader profiles and the NeoForge installer. A test routes the replies, builds a request from the
// world, and then compares the answer, the error text or the number of requests that reached the
// server. Answers are shared objects found by instance name, so tests use names of their own, and
// pointer equality tells a cached answer from a rebuilt one.
const char *kFabricPath = "/v2/versions/loader/1.21.1/0.16.5/profile/json";
const char *kQuiltPath = "/v3/versions/loader/1.21.1/0.26.4/profile/json";
const char *kNeoJar = "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";

// Sets up game version 1.21.1 and the loaders that need replies of their own: Fabric, Quilt and
// NeoForge. The Forge, OptiFine and PellixUpdater cases get no route here and are expected to
// answer with the vanilla main class.
void serve_loaders(fx::LoaderWorld &world) {
  world.add_vanilla("1.21.1");
  world.server.route(kFabricPath,
                     testkit::Reply::ok(fx::fabric_profile(
                         "1.21.1", {R"({"name":"net.fabricmc:fabric-loader:0.16.5","sha1":")" +
                                    kSha1 + R"(","size":7})"})));
  world.server.route(kQuiltPath,
                     testkit::Reply::ok(fx::quilt_profile(
                         "1.21.1", {R"({"name":"org.quiltmc:quilt-loader:0.26.4","url":")" +
                                    world.server.base_url() + R"("})"})));
  // The JAR is built once and kept, so that the served bytes and the .sha1 beside them agree.
  const std::string jar = fx::standard_installer();
  world.server.route(kNeoJar, testkit::Reply::ok(jar));
  world.server.route(std::string(kNeoJar) + ".sha1", testkit::Reply::ok(util::sha1_hex(jar)));
}

// Gives a reference into the shared answer, so the answer must outlive it. If the variant holds
// something other than a Version, std::get throws and the test fails.
const Version &version_of(const std::shared_ptr<const VersionQueryPart> &answer) {
  return std::get<Version>(*answer);
}

} // namespace

TEST(CompleteMetadata, EveryLoaderKindAnswersOnceThenFromTheCache) {
  fx::LoaderWorld world;
  serve_loaders(world);
  struct Case {
    LoaderKind kind;
    const char *loader_version;
    const char *main_class;
  };
  const Case cases[] = {
      {LoaderKind::Fabric, "0.16.5", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
      {LoaderKind::NeoForge, "21.1.77", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
      {LoaderKind::Optifine, "", "net.minecraft.client.main.Main"},
      {LoaderKind::Quilt, "0.26.4", "org.quiltmc.loader.impl.launch.knot.KnotClient"},
      {LoaderKind::Vanilla, "", "net.minecraft.client.main.Main"},
      {LoaderKind::Forge, "47.1.106", "net.minecraft.client.main.Main"},
      {LoaderKind::PellixUpdater, "", "net.minecraft.client.main.Main"},
  };
  for (const auto &c : cases) {
    // The kind is part of the name because the name keys the cache; one common name would let a
    // case receive the answer of an earlier one. The check after the loop relies on this form with
    // "instance-Fabric".
    const std::string name = "instance-" + debug_text(c.kind);
    SCOPED_TRACE(name);
    auto request = world.request(name, c.kind, "1.21.1", c.loader_version);
    auto first = launch::get_complete_metadata(request);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(version_of(*first).main_class.main_class, c.main_class);
    EXPECT_TRUE(version_of(*first).client.has_value());

    // The repeat makes no request and hands out the very same object.
    const std::size_t requests = world.server.request_count();
    auto again = launch::get_complete_metadata(request);
    ASSERT_TRUE(again.has_value());
    // Compares the addresses held by the two shared pointers, so an equal but rebuilt Version
    // would fail.
    EXPECT_EQ(again->get(), first->get());
    EXPECT_EQ(world.server.request_count(), requests);

    // The name alone keys the caches: another game version under the same name gets this answer.
    auto other = request;
    // The world has no 1.20.1, so a real lookup could not succeed here.
    other.game_version = "1.20.1";
    other.loader_version = "0.0.1";
    auto same = launch::get_complete_metadata(other);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->get(), first->get());
    EXPECT_EQ(world.server.request_count(), requests);
  }
  // The same name through two families: separate caches, both computed.
  auto vanilla = launch::get_complete_metadata(
      world.request("instance-Fabric", LoaderKind::Vanilla, "1.21.1"));
  ASSERT_TRUE(vanilla.has_value());
  // A cache shared with the Fabric case would give KnotClient here.
  EXPECT_EQ(version_of(*vanilla).main_class.main_class, "net.minecraft.client.main.Main");
}

TEST(CompleteMetadata, FailuresAreNotKept) {
  fx::LoaderWorld world;
  world.add_vanilla("1.21.1");
  // The body is no JSON, and the expected error speaks of decoding the body, not of the 404
  // status.
  world.server.route(kFabricPath, loaders::fixtures::reply(404, "no such loader"));
  auto request = world.request("fabric-failing", LoaderKind::Fabric, "1.21.1", "0.16.5");
  auto failed = launch::get_complete_metadata(request);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "获取启动元数据失败: Network error: error decoding response body");

  world.server.route(kFabricPath, testkit::Reply::ok(fx::fabric_profile("1.21.1", {})));
  auto fixed = launch::get_complete_metadata(request);
  ASSERT_TRUE(fixed.has_value()) << fixed.error();
  // One request for the failed call and one for the good one: the failure was neither retried nor
  // remembered.
  EXPECT_EQ(world.count("GET", kFabricPath), 2u);

  auto unknown =
      launch::get_complete_metadata(world.request("vanilla-unknown", LoaderKind::Vanilla, "9.9"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "获取启动元数据失败: Version '9.9' not found in manifest");
}

TEST(CompleteMetadata, AFetchedProfileOutlivesAFailedBuild) {
  fx::LoaderWorld world;
  // Only the Quilt profile is served at first, so the fetch succeeds and the build on top of it
  // fails.
  world.server.route(kQuiltPath, testkit::Reply::ok(fx::quilt_profile("1.21.1", {})));
  auto request = world.request("quilt-later", LoaderKind::Quilt, "1.21.1", "0.26.4");
  auto failed = launch::get_complete_metadata(request); // the manifest lacks 1.21.1 for now
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "获取启动元数据失败: Version '1.21.1' not found in manifest");

  world.add_vanilla("1.21.1");
  auto built = launch::get_complete_metadata(request);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(world.count("GET", kQuiltPath), 1u); // the profile came from the raw cache
  // The manifest, unlike the profile, is fetched again after the failed build; otherwise the
  // version added in between would stay unknown.
  EXPECT_EQ(world.count("GET", fx::LoaderWorld::manifest_path), 2u);
}
