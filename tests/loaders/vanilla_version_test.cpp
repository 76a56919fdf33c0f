// The vanilla fetch and build against a local mirror: a hand-made manifest, a modern and a legacy
// version document and their asset indexes, served on 127.0.0.1.
#include "loaders/vanilla_metadata.h"
#include "loaders/vanilla_version.h"
#include "loaders/version_queries.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "platform/target.h"
#include "testkit/http_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"
#include "util/sha1.h"

namespace corvane::loaders {
namespace {

namespace fs = std::filesystem;
using testkit::HttpServer;
using testkit::Reply;

std::string fixture(const std::string &name) {
  return testkit::read_text(fs::path(CORVANE_SOURCE_DIR) / "tests/loaders/fixtures" / name);
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would not end.
std::string substitute(std::string text, const std::string &from, const std::string &to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A document whose SHA-1 the manifest names correctly but which lacks `mainClass`.
const std::string kBrokenDocument =
    R"({"id":"1.19.2","type":"release","releaseTime":"r","time":"t","assets":"1.19",)"
    R"("assetIndex":{"id":"1.19","sha1":"s","size":1,"url":"u"},"downloads":{},"libraries":[]})";

// The mirror: the manifest service and the asset store of this test, on a port of its own.
class VanillaMirror : public ::testing::Test {
protected:
  // The order follows the hashes: the asset indexes are hashed first because the documents name
  // their SHA-1, and the documents next because the manifest names theirs. The server's address
  // goes into the documents as well, so their hashes are known only at run time.
  void SetUp() override {
    index5 = fixture("5.json");
    index18 = fixture("1.8.json");
    sha_index5 = util::sha1_hex(index5);
    sha_index18 = util::sha1_hex(index18);
    const std::string base = server.base_url();
    modern = substitute(substitute(fixture("1.20.1.json"), "{{BASE}}", base), "{{SHA_INDEX5}}",
                        sha_index5);
    legacy = substitute(substitute(fixture("1.8.9.json"), "{{BASE}}", base), "{{SHA_INDEX18}}",
                        sha_index18);
    // Taken from the text after both substitutions, since this is the text the server sends;
    // hashing the raw fixture would make the fetch of 1.20.1 fail verification.
    sha_modern = util::sha1_hex(modern);
    std::string sha_legacy = util::sha1_hex(legacy);
    std::string sha_broken = util::sha1_hex(kBrokenDocument);
    std::string manifest = fixture("version_manifest_v2.json");
    for (auto [from, to] : {std::pair<std::string, std::string>{"{{BASE}}", base},
                            {"{{SHA_MODERN}}", sha_modern},
                            {"{{SHA_LEGACY}}", sha_legacy},
                            {"{{SHA_BROKEN}}", sha_broken}}) {
      manifest = substitute(manifest, from, to);
    }
    index5_path = "/v1/packages/" + sha_index5 + "/5.json";
    server.route("/mc/game/version_manifest_v2.json", Reply::ok(manifest, "application/json"));
    server.route("/v1/packages/" + sha_modern + "/1.20.1.json", Reply::ok(modern));
    // Answers with the legacy document under the name 1.20.1, so a fetch that went here by mistake
    // would also show in the built version.
    server.route("/v1/packages/shadow/1.20.1.json", Reply::ok(legacy));
    server.route("/v1/packages/" + sha_legacy + "/1.8.9.json", Reply::ok(legacy));
    // Its hash matches, so the fetch gets past verification and fails while reading the document.
    server.route("/v1/packages/" + sha_broken + "/1.19.2.json", Reply::ok(kBrokenDocument));
    server.route(index5_path, Reply::ok(index5));
    server.route("/v1/packages/" + sha_index18 + "/1.8.json", Reply::ok(index18));
    testkit::set_env("CORVANE_META_URL", base);
    store = server.url("/store");
    // The variable gets a trailing slash while `store` has none; the expected asset addresses hold
    // a single slash, so the code has to join them without doubling it.
    testkit::set_env("CORVANE_ASSETS_URL", (store + "/"));
  }

  VersionRequest request(std::string name, std::string game_version) const {
    VersionRequest r;
    r.name = std::move(name);
    r.loader = LoaderKind::Vanilla;
    r.game_version = std::move(game_version);
    r.game_dir = game.path() / ".minecraft";
    return r;
  }

  // Uses `EXPECT_TRUE` because `ASSERT_TRUE` returns without a value and cannot stand in a
  // function that returns one. After a failure the test goes on with an empty document.
  VanillaMetaData fetch(const std::string &game_version) {
    auto document = fetch_vanilla_metadata(request("x", game_version));
    EXPECT_TRUE(document.has_value()) << document.error().message();
    return document.value_or(VanillaMetaData{});
  }

  fs::path index_file(const std::string &id) const {
    return game.path() / ".minecraft/assets/indexes" / (id + ".json");
  }

  // GoogleTest makes a new fixture object for each test, so each has its own server and its
  // request counts start at zero.
  HttpServer server;
  testkit::TempDir game;
  std::string index5, index18, sha_index5, sha_index18, modern, legacy, sha_modern;
  std::string index5_path, store;
};

// `const auto &` makes this a template, so that it takes libraries and natives alike; a file
// without a path shows as `-`.
std::vector<std::string> names_and_paths(const auto &files) {
  std::vector<std::string> out;
  for (const auto &f : files)
    out.push_back(f.name + " " + f.path.value_or("-"));
  return out;
}

// The document is read for the machine the test runs on.
bool host_is_windows() { return platform::host_target().os_name == "windows"; }

TEST_F(VanillaMirror, ModernVersionIsCompleteForTheHost) {
  VanillaMetaData document = fetch("1.20.1");
  auto version = build_vanilla_version(request("My Pack 1.20.1", "1.20.1"), document);
  ASSERT_TRUE(version.has_value()) << version.error().message();
  const Version &v = *version;

  EXPECT_EQ(v.main_class.main_class, "net.minecraft.client.main.Main");
  EXPECT_EQ(v.java_version.major_version, 17);
  // The `${...}` placeholders stay in place: the build passes them on and fills none of them in.
  EXPECT_EQ(
      v.arguments.game,
      (std::vector<std::string>{"--username", "${auth_player_name}", "--version", "${version_name}",
                                "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
                                "--assetIndex", "${assets_index_name}"}));
  // The Windows-only heap-dump name only there; the 32-bit stack size and macOS's bridge never.
  std::vector<std::string> jvm = {"-Djava.library.path=${natives_directory}", "-cp",
                                  "${classpath}"};
  if (host_is_windows())
    jvm.insert(jvm.begin(), "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_"
                            "minecraft.exe.heapdump");
  EXPECT_EQ(v.arguments.jvm, jvm);
  const std::string os = host_is_windows() ? "windows" : "linux";
  // The `natives-` jar of lwjgl 3.3.1 is an ordinary library and a native at once, so it stands in
  // this list and in `natives` below.
  EXPECT_EQ(names_and_paths(v.libraries),
            (std::vector<std::string>{
                "com.mojang:logging:1.1.1 com/mojang/logging/1.1.1/logging-1.1.1.jar",
                "org.lwjgl:lwjgl:3.3.1 org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                "org.lwjgl:lwjgl:3.3.1:natives-" + os +
                    " org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-" + os + ".jar"}));
  EXPECT_EQ(v.libraries[0], (Library{"com.mojang:logging:1.1.1",
                                     server.url("/lib/com/mojang/logging/1.1.1/logging-1.1.1.jar"),
                                     "com/mojang/logging/1.1.1/logging-1.1.1.jar",
                                     "832b8e6674a9b325a5175a3a6267dfaf34c85139", 15343}));
  ASSERT_TRUE(v.natives.has_value());
  const std::string platform_classifier =
      host_is_windows() ? "natives-windows-64" : "natives-linux";
  // Two kinds of natives meet here: a library with the classifier in its own name, and
  // `lwjgl-platform`, whose name has none and whose classifier shows only in the jar's path. The
  // second is not in `libraries`.
  EXPECT_EQ(
      names_and_paths(*v.natives),
      (std::vector<std::string>{"org.lwjgl:lwjgl:3.3.1:natives-" + os +
                                    " org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-" + os + ".jar",
                                "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209 "
                                "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                                "lwjgl-platform-2.9.4-nightly-20150209-" +
                                    platform_classifier + ".jar"}));
  EXPECT_EQ((*v.natives)[1].url, server.url("/lib/lwjgl-platform-" + platform_classifier + ".jar"));
  EXPECT_EQ(v.logging, (LoggingConfig{"-Dlog4j.configurationFile=${path}", "client-1.12.xml",
                                      server.url("/v1/objects/bd65/client-1.12.xml"),
                                      "bd65e7d2e3c237be76cfbef4c2405033d7f91521", 888}));
  EXPECT_FALSE(v.mods.has_value());
  // The jar is named after the request, `My Pack 1.20.1`, not after the game version.
  EXPECT_EQ(v.client,
            (Client{"client",
                    server.url("/v1/objects/0c3ec587af28e5a785c0b4a7b8a30f9a8f78f838/client.jar"),
                    "My Pack 1.20.1.jar", "0c3ec587af28e5a785c0b4a7b8a30f9a8f78f838", 23028853}));
  EXPECT_EQ(v.assets_index, (AssetIndex{"5", server.url(index5_path), sha_index5, 412, 618230}));

  ASSERT_TRUE(v.assets.has_value());
  const auto &objects = v.assets->objects;
  ASSERT_EQ(objects.size(), 3u);
  // An object's address is the store, the first two characters of its hash, then the whole hash:
  // `a1d0...` lies under `/a1/`.
  EXPECT_EQ(objects.at("minecraft/sounds/ambient/cave/cave1.ogg"),
            (Asset{"a1d0b0b7ba4c1bd2e0bcc4a3a5e3c0c4f3f1a2b3", 52000,
                   store + "/a1/a1d0b0b7ba4c1bd2e0bcc4a3a5e3c0c4f3f1a2b3"}));
  // An upper-case hash keeps its case in both parts of the address.
  EXPECT_EQ(objects.at("minecraft/lang/de_de.json").url,
            store + "/8D/8D1C0AE1C7E2B7C8A1D9E0F2A3B4C5D6E7F80912");
  EXPECT_EQ(objects.at("icons/icon_16x16.png").size, 3665u);

  // Saved byte for byte as served, so that its SHA-1 can be checked again by a later build.
  EXPECT_EQ(testkit::read_text(index_file("5")), index5);
  // One manifest request in all: the build works from the document it is handed and does not ask
  // for the manifest again.
  EXPECT_EQ(server.request_count("/mc/game/version_manifest_v2.json"), 1u);
  EXPECT_EQ(server.request_count("/v1/packages/shadow/1.20.1.json"), 0u); // the first entry wins
  EXPECT_EQ(server.request_count(index5_path), 1u);
}

TEST_F(VanillaMirror, LegacyVersionSplitsItsSingleArgumentText) {
  VanillaMetaData document = fetch("1.8.9");
  auto version = build_vanilla_version(request("1.8.9", "1.8.9"), document);
  ASSERT_TRUE(version.has_value()) << version.error().message();
  const Version &v = *version;
  EXPECT_EQ(v.java_version.major_version, 8); // no javaVersion in the document
  // The old format's one text comes out as ten separate arguments, equal to the modern version's
  // list.
  EXPECT_EQ(
      v.arguments.game,
      (std::vector<std::string>{"--username", "${auth_player_name}", "--version", "${version_name}",
                                "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
                                "--assetIndex", "${assets_index_name}"}));
  // Absent rather than empty: the old format has no JVM arguments to give.
  EXPECT_FALSE(v.arguments.jvm.has_value());
  EXPECT_EQ(names_and_paths(v.libraries),
            (std::vector<std::string>{
                "com.mojang:netty:1.8.8 com/mojang/netty/1.8.8/netty-1.8.8.jar",
                "org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209 "
                "org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar"}));
  ASSERT_TRUE(v.natives.has_value());
  const std::string os = host_is_windows() ? "windows" : "linux";
  EXPECT_EQ(names_and_paths(*v.natives),
            (std::vector<std::string>{"org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209 "
                                      "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                                      "lwjgl-platform-2.9.4-nightly-20150209-natives-" +
                                      os + ".jar"}));
  EXPECT_FALSE(v.logging.has_value()); // the document names no logging configuration
  EXPECT_EQ(v.client->path, "1.8.9.jar");
  ASSERT_TRUE(v.assets.has_value());
  EXPECT_EQ(v.assets->objects.at("sounds/step/grass1.ogg").url,
            store + "/22/227ab99bf7c6cf0b2002e0f7957d0ff7e5cb0c96");
  EXPECT_EQ(testkit::read_text(index_file("1.8")), index18);
}

TEST_F(VanillaMirror, IndexOnDiskIsReusedAndAStaleOneReplaced) {
  VanillaMetaData document = fetch("1.20.1");
  auto req = request("1.20.1", "1.20.1");
  ASSERT_TRUE(build_vanilla_version(req, document).has_value());
  ASSERT_EQ(server.request_count(index5_path), 1u);

  // The expected SHA-1 in upper case still matches the file: no request.
  VanillaMetaData upper = document;
  for (auto &c : upper.asset_index.sha1)
    c = static_cast<char>(std::toupper(c));
  auto again = build_vanilla_version(req, upper);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->assets->objects.size(), 3u);
  EXPECT_EQ(server.request_count(index5_path), 1u);

  // A stale file is downloaded anew and replaced.
  std::string stale = R"({"objects":{}})";
  // This is valid JSON with no objects, so only its SHA-1 gives it away. Reading it as it stands
  // would yield 0 objects instead of 3.
  game.write(".minecraft/assets/indexes/5.json", stale);
  auto replaced = build_vanilla_version(req, document);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(replaced->assets->objects.size(), 3u);
  EXPECT_EQ(server.request_count(index5_path), 2u);
  EXPECT_EQ(testkit::read_text(index_file("5")), index5);
}

// What the arguments need, for a launch that trusts its marker: the same version without the
// asset objects, and the index neither read nor fetched; the complete version afterwards still has
// them, kept apart in the query cache.
TEST_F(VanillaMirror, ArgumentsOnlyLeavesTheIndexUnreadAndIsCachedApart) {
  VanillaMetaData document = fetch("1.20.1");
  auto req = request("args-only 1.20.1", "1.20.1");
  auto complete = build_vanilla_version(req, document);
  ASSERT_TRUE(complete.has_value()) << complete.error().message();
  ASSERT_EQ(server.request_count(index5_path), 1u);
  // Junk makes both slips visible: reading the file would fail, and replacing it, as a complete
  // build does, would raise the request count to 2 and change the text.
  game.write(".minecraft/assets/indexes/5.json", "not an index at all");

  req.arguments_only = true;
  auto part = build_vanilla_version(req, document);
  ASSERT_TRUE(part.has_value()) << part.error().message();
  EXPECT_FALSE(part->assets.has_value());
  Version expected = *complete;
  expected.assets.reset();
  EXPECT_EQ(*part, expected);
  EXPECT_EQ(server.request_count(index5_path), 1u);
  EXPECT_EQ(testkit::read_text(index_file("5")), "not an index at all");

  // The partial version is asked for first: with a shared cache entry the complete request after
  // it would get back a version without assets.
  auto cached_part = get_vanilla_version_cached(req);
  ASSERT_TRUE(cached_part.has_value()) << cached_part.error().message();
  EXPECT_FALSE(std::get<Version>(**cached_part).assets.has_value());
  req.arguments_only = false;
  auto cached_whole = get_vanilla_version_cached(req);
  ASSERT_TRUE(cached_whole.has_value()) << cached_whole.error().message();
  ASSERT_TRUE(std::get<Version>(**cached_whole).assets.has_value());
  EXPECT_EQ(std::get<Version>(**cached_whole).assets->objects.size(), 3u);
}

TEST_F(VanillaMirror, UnreadableIndexIsReplacedAndAnEmptyIndexBuilds) {
  VanillaMetaData document = fetch("1.20.1");
  auto req = request("1.20.1", "1.20.1");
  // An empty folder where the index file belongs cannot be read as one: it goes, the index comes.
  fs::create_directories(index_file("5"));
  auto built = build_vanilla_version(req, document);
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_EQ(testkit::read_text(index_file("5")), index5);

  // An empty `objects` is a valid index; a body without the key fails, as a later test shows.
  const std::string empty = R"({"objects":{}})";
  server.route("/empty-objects.json", Reply::ok(empty));
  document.asset_index.id = "empty";
  document.asset_index.url = server.url("/empty-objects.json");
  document.asset_index.sha1 = util::sha1_hex(empty);
  auto bare = build_vanilla_version(req, document);
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_TRUE(bare->assets->objects.empty());
}

TEST_F(VanillaMirror, FetchErrorsAndTheirTexts) {
  struct Case {
    const char *game_version;
    std::string message;
  };
  // Ids are compared as whole texts: the trailing space is not trimmed and `latest` is no alias.
  // The last two rows fail after the id was found, 1.19.4 because its document does not match the
  // SHA-1 in the manifest, 1.19.2 because the match holds but `mainClass` is absent.
  const Case cases[] = {
      {"1.20.1 ", "Version '1.20.1 ' not found in manifest"},
      {"1.20.1-PRE1", "Version '1.20.1-PRE1' not found in manifest"},
      {"latest", "Version 'latest' not found in manifest"},
      {"1.19.4", "Conversion error: Version document of 1.19.4 failed SHA1 verification"},
      {"1.19.2", "Network error: error decoding response body"},
  };
  for (const auto &c : cases) {
    auto result = fetch_vanilla_metadata(request("x", c.game_version));
    ASSERT_FALSE(result.has_value()) << c.game_version;
    EXPECT_EQ(result.error().message(), c.message);
  }
  auto broken = fetch_vanilla_metadata(request("x", "1.19.2"));
  // The message stays general, while `cause` keeps the reader's own reason.
  EXPECT_NE(broken.error().cause.find("missing field `mainClass`"), std::string::npos)
      << broken.error().cause;

  auto bad_url = fetch_vanilla_metadata(request("x", "1.6.4"));
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_EQ(bad_url.error().kind, QueryError::Kind::Network);
  EXPECT_TRUE(bad_url.error().message().starts_with("Network error: "));

  // The service answers 404 with a JSON error object: read as a manifest, it lacks `latest`.
  Reply not_found = Reply::ok(R"({"error":"Not Found"})", "application/json");
  // The manifest's status is not reported, in contrast to the asset index, whose error names `HTTP
  // 404`.
  not_found.status = 404;
  server.route("/mc/game/version_manifest_v2.json", not_found);
  // Earlier fetches in this test read a good manifest, so this failure also shows that the
  // manifest is requested anew.
  auto missing = fetch_vanilla_metadata(request("x", "1.20.1"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Network error: error decoding response body");
}

TEST_F(VanillaMirror, StopRequestEndsAFetchThatWaits) {
  Reply slow = Reply::ok("{}");
  // Long enough that the fetch can end early only through the stop request.
  slow.delay = std::chrono::seconds(60);
  server.route("/mc/game/version_manifest_v2.json", slow);
  std::stop_source stop;
  // Waits for the server to log the request, so that the stop meets a fetch that is already
  // waiting and not one yet to start. Declared after `stop`, the thread is joined before `stop` is
  // destroyed.
  std::jthread canceller([&] {
    while (server.request_count() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  auto result = fetch_vanilla_metadata(request("x", "1.20.1"), stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Network error: request cancelled for url (" +
                                          server.url(std::string(kVersionManifestPath)) + ")");
}

TEST_F(VanillaMirror, AssetIndexErrorsLeaveNothingOnDisk) {
  const VanillaMetaData document = fetch("1.20.1");
  // An object's hash becomes part of its address, and `../../../x` would lead out of the store, so
  // such a text is refused although the JSON itself reads well.
  const std::string evil_index = R"({"objects":{"evil":{"hash":"../../../x","size":1}}})";
  server.route("/evil.json", Reply::ok(evil_index));
  server.route("/empty.json", Reply::ok("{}"));
  server.route("/teapot.json", Reply::status_only(418));
  struct Case {
    const char *what;
    std::function<void(VanillaMetaData &)> change;
    std::string message;
  };
  // The rows fail at different stages: the HTTP status, the SHA-1 of the download, the JSON, the
  // hash of an object, and the Java version. The index of the Java row is good, yet no copy of it
  // may stay behind either.
  const Case cases[] = {
      {"index answers 404", [&](auto &d) { d.asset_index.url = server.url("/nothing-here.json"); },
       "Conversion error: Failed to download asset index: HTTP 404 Not Found"},
      {"index answers 418", [&](auto &d) { d.asset_index.url = server.url("/teapot.json"); },
       "Conversion error: Failed to download asset index: HTTP 418 I'm a teapot"},
      {"index SHA-1 differs",
       [&](auto &d) { d.asset_index.sha1 = "0000000000000000000000000000000000000000"; },
       "Conversion error: Downloaded asset index failed SHA1 verification"},
      {"object hash is not 40 hex digits",
       [&](auto &d) {
         d.asset_index.url = server.url("/evil.json");
         // With the digest of the changed body the download passes verification, so the check of
         // the object's hash is reached.
         d.asset_index.sha1 = util::sha1_hex(evil_index);
       },
       "Conversion error: Asset `evil` has an invalid hash `../../../x`"},
      {"index lacks objects",
       [&](auto &d) {
         d.asset_index.url = server.url("/empty.json");
         d.asset_index.sha1 = util::sha1_hex("{}");
       },
       "JSON parsing error: missing field `objects` at line 1 column 2"},
      {"Java above 255", [](auto &d) { d.java_version->major_version = 264; },
       "Conversion error: Java major version 264 is out of range"},
  };
  for (const auto &c : cases) {
    // Each row changes a copy, so that it starts from the good document and not from the previous
    // row's change.
    VanillaMetaData changed = document;
    c.change(changed);
    auto result = build_vanilla_version(request("1.20.1", "1.20.1"), changed);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().message(), c.message) << c.what;
    // A bad index with a matching SHA-1 left on disk would be taken as current by the next build.
    // No row changes the index id, so `5` is the right file to look for.
    EXPECT_FALSE(fs::exists(index_file("5"))) << c.what;
  }
}

TEST_F(VanillaMirror, UnsafeIndexIdTouchesNothing) {
  VanillaMetaData document = fetch("1.20.1");
  // Drops the requests of the fetch, so the count at the end covers the asset step alone.
  server.reset_log();
  // The fetch keeps its copy of the document; the asset step must add nothing to that.
  auto entries = [&] {
    std::vector<fs::path> out;
    if (fs::exists(game.path()))
      for (const auto &e : fs::recursive_directory_iterator(game.path()))
        out.push_back(e.path());
    // The directory iterator has no fixed order, so the lists are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = entries();
  // The id becomes a file name with `.json` behind it: `../5` would leave the index folder, `a/b`
  // would nest below it, `..` and the empty text are no names of their own, and a colon is not
  // allowed in Windows file names. The expected refusal is the same on every host.
  for (const char *id : {"../5", "a/b", "..", "con:", ""}) {
    document.asset_index.id = id;
    auto result = load_vanilla_assets(request("1.20.1", "1.20.1"), document);
    ASSERT_FALSE(result.has_value()) << id;
    EXPECT_EQ(result.error().message(),
              "Conversion error: Asset index id `" + std::string(id) + "` is not a safe file name");
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(entries(), before);
  // Not even the folder may be created before the id is checked.
  EXPECT_FALSE(fs::exists(game.path() / ".minecraft" / "assets"));
}

TEST_F(VanillaMirror, IndexFolderBlockedByAFileIsAnIoError) {
  VanillaMetaData document = fetch("1.20.1");
  // A plain file stands where the folder has to be, so the folder cannot be made. The message ends
  // with the system's text for error 20, `ENOTDIR` on Linux.
  game.write(".minecraft/assets/indexes", "not a folder");
  auto result = build_vanilla_version(request("1.20.1", "1.20.1"), document);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error().message(),
      "IO error: " + platform::path_to_utf8(game.path() / ".minecraft" / "assets" / "indexes") +
          ": Not a directory (os error 20)");
}

TEST_F(VanillaMirror, QueriesAnswerTheirPart) {
  VanillaMetaData document = fetch("1.20.1");
  auto req = request("1.20.1", "1.20.1");
  auto natives = query_vanilla_version(VanillaQuery::Natives, document, req);
  ASSERT_TRUE(natives.has_value());
  EXPECT_EQ(query_part_name(*natives), "Natives");
  EXPECT_EQ(std::get<std::vector<Native>>(*natives).size(), 2u);
  EXPECT_EQ(server.request_count(index5_path), 0u); // only the asset queries touch the index

  auto whole = query_vanilla_version(VanillaQuery::Version, document, req);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(std::get<Version>(*whole).natives, std::get<std::vector<Native>>(*natives));

  VanillaMetaData no_client = document;
  // A document without a client jar fails the query for the client, while the whole build goes
  // through and leaves `client` absent.
  no_client.downloads.client.reset();
  auto client = query_vanilla_version(VanillaQuery::Client, no_client, req);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(), "Missing field 'client' in manifest data");
  auto built = build_vanilla_version(req, no_client);
  ASSERT_TRUE(built.has_value());
  EXPECT_FALSE(built->client.has_value());

  VanillaMetaData no_java = document;
  // A document without a Java version gets 8, as in the legacy test, also when this part is asked
  // for alone.
  no_java.java_version.reset();
  auto java = query_vanilla_version(VanillaQuery::JavaVersion, no_java, req);
  ASSERT_TRUE(java.has_value());
  EXPECT_EQ(std::get<JavaVersion>(*java).major_version, 8);
}

} // namespace
} // namespace corvane::loaders
