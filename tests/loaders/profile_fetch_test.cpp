// The profile fetch that Fabric and Quilt share (profile_fetch.h), over both services: bad profiles,
// version texts in the address, and an unknown game version.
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
// The two paths spell out the same game and loader versions that the requests below pass; change
// one side alone and the fetch asks for a path without a route.
const char *kFabricPath = "/v2/versions/loader/1.21.1/0.16.5/profile/json";
const char *kQuiltPath = "/v3/versions/loader/1.21.1/0.26.4/profile/json";

} // namespace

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
  // Valid JSON followed by ` x` fails too, so the reader has to consume the whole body. For Quilt
  // a library's `url` must be a string: a null fails just as an absent key does.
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
    // Rows of one loader share a path, so each `route` call has to replace the reply of the row
    // before.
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
    // The text is the same for every row: neither the 404 status nor the reader's own reason shows
    // in it.
    EXPECT_EQ(message, "Network error: error decoding response body") << c.what;
  }
  // A profile that the service answers with an error status is still read.
  world.server.route(kFabricPath, loaders::fixtures::reply(404, fabric_ok));
  // Same 404 status as the failing row above, but with a readable body: the body decides, not the
  // status.
  EXPECT_TRUE(fetch_fabric_metadata(world.request("f", LoaderKind::Fabric, "1.21.1", "0.16.5"))
                  .has_value());
}

TEST(LoaderProfiles, VersionTextsArePercentEncodedInTheAddress) {
  LoaderWorld world;
  struct Case {
    LoaderKind loader;
    std::string game, loader_version;
    const char *target; // as the service receives it
  };
  // A space becomes %20, `/` %2F, `?` %3F, `=` %3D and `#` %23, while dots stay. So
  // `1.21.1/../../x` arrives as the single segment `1.21.1%2F..%2F..%2Fx` and cannot climb out of
  // `/versions/loader/`.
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
    // The route is registered under the raw texts although the request arrives encoded, so the
    // fetch succeeds only if the server matches the two forms. The exact encoding is checked
    // afterwards on the logged target.
    const std::string path = std::string(fabric ? "/v2" : "/v3") + "/versions/loader/" + c.game +
                             "/" + c.loader_version + "/profile/json";
    world.server.route(path, testkit::Reply::ok(fabric ? fixtures::fabric_profile(c.game, {})
                                                       : fixtures::quilt_profile(c.game, {})));
    // Clears the earlier rows' requests, so that the log holds this fetch alone and `requests[0]`
    // is its address.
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

// Encoding cannot help with these texts: an empty one leaves no segment, and `..` consists of
// unreserved characters that mean the parent folder in a path. Both are refused as conversion
// errors before a request is sent.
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
  EXPECT_EQ(world.server.request_count(), 0u);
}

// Only 1.21.1 is added as a vanilla version, while both builds ask for 1.99. That failure has to
// end the build without waiting for the library lookups: the 5 second limit lies well under the 20
// seconds that either route takes.
TEST(LoaderProfiles, UnknownGameVersionFailsAtOnceAndDropsSlowLookups) {
  LoaderWorld world;
  world.add_vanilla("1.21.1");
  const std::string base = world.server.base_url();
  world.server.route("/g/slow/1/slow-1.jar.sha1", loaders::fixtures::reply(200, kSha1, 20s));
  world.server.route("/g/slow/1/slow-1.jar", loaders::fixtures::reply(200, "x", 20s));
  // Made by hand, so no profile is fetched. `g:slow:1` under `base` gives `/g/slow/1/slow-1.jar`,
  // the path of the slow routes above.
  auto fabric = std::make_shared<const FabricMetaData>(FabricMetaData{
      {}, "id", "1.99", {{"g:slow:1", base, {}, {}, {}, {}, {}}}, "Main", "t", "t", "release"});
  auto quilt = std::make_shared<const QuiltMetaData>(
      QuiltMetaData{"id", "1.99", "release", "Main", {}, {{"g:slow:1", base}}, "t", "t"});
  for (int loader = 0; loader < 2; ++loader) {
    auto request = world.request("unknown", LoaderKind::Fabric, "1.99", "0.16.5");
    auto start = std::chrono::steady_clock::now();
    auto built =
        loader == 0 ? build_fabric_version(request, fabric) : build_quilt_version(request, quilt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), "Version '1.99' not found in manifest");
  }
}
