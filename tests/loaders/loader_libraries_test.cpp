// Loader library paths, checksum-file words, Content-Length values and the keyed merge; and the
// resolution of a profile's libraries against a real local server: which lookups are made, and
// what their answers give.
#include <chrono>
#include <gtest/gtest.h>
#include <set>

#include "loader_world.h"
#include "loaders/loader_libraries.h"

using namespace corvane;
using namespace corvane::loaders;
using namespace std::chrono_literals;

namespace {

// Forty characters, the length checksum_file_word accepts; the tests below cut it to 39 with
// substr(1) or stretch it to 41 with an added digit to get words that must be refused.
const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";

// Reduces the server's log to distinct "METHOD path" texts. Being a set, it hides both the order
// of requests, which varies because lookups run concurrently, and repeats, so a test that cares
// about repeats must check request_count() as well.
std::set<std::string> request_log(const testkit::HttpServer &server) {
  std::set<std::string> out;
  for (const auto &r : server.requests())
    out.insert(r.method + " " + r.path);
  return out;
}

} // namespace

// The path is built from the coordinate alone and the address is the base, its trailing slashes
// dropped, plus "/" and that path. A name that fails the checks gives two empty strings and no
// error, so callers have to be ready for an empty path.
TEST(MavenLocation, PathAndAddressFromCoordinate) {
  struct Case {
    const char *name;
    const char *base;
    const char *path;
    const char *url;
  };
  // "org.example:tool:1.2" turns the dots of the group into directories, then adds artifact,
  // version and "tool-1.2.jar". A fourth part such as "sources" is accepted but does not reach the
  // file name. Names are refused for fewer than three parts, an empty group or group segment, a
  // leading dot, "..", a backslash or a question mark.
  const Case cases[] = {
      {"org.example:tool:1.2", "https://r.test", "org/example/tool/1.2/tool-1.2.jar",
       "https://r.test/org/example/tool/1.2/tool-1.2.jar"},
      {"org.example:tool:1.2", "https://r.test///", "org/example/tool/1.2/tool-1.2.jar",
       "https://r.test/org/example/tool/1.2/tool-1.2.jar"},
      {"org.example:tool:1.2:sources", "R", "org/example/tool/1.2/tool-1.2.jar",
       "R/org/example/tool/1.2/tool-1.2.jar"},
      {"g:a:1", "", "g/a/1/a-1.jar", "/g/a/1/a-1.jar"}, // empty base kept: a useless address
      {"org.example:tool", "R", "", ""},
      {"tool", "R", "", ""},
      {"g:a:..", "R", "", ""},
      {"g:a\\b:1", "R", "", ""},
      {".g:a:1", "R", "", ""},
      {":a:1", "R", "", ""},
      {"g..h:a:1", "R", "", ""},
      {"g:a:1?", "R", "", ""},
  };
  for (const auto &c : cases) {
    auto location = maven_library_location(c.name, c.base);
    EXPECT_EQ(location.path, c.path) << c.name;
    EXPECT_EQ(location.url, c.url) << c.name;
  }
}

// The word is judged by its length and not by its alphabet: leading white space is skipped, the
// text up to the next white space is taken, and it counts only when it is exactly forty bytes
// long.
TEST(ChecksumFile, FirstWordOfFortyBytes) {
  const std::string digits = "0123456789abcdef0123456789abcdef01234567";
  EXPECT_EQ(checksum_file_word(digits + "  tool-1.2.jar\n"), digits);
  EXPECT_EQ(checksum_file_word("\r\n " + digits + "\n"), digits);
  // G to J are not hexadecimal digits, yet the word passes, and its mixed case comes back
  // unchanged. Whoever compares the result with a computed hash has to allow for both.
  EXPECT_EQ(checksum_file_word("0123456789ABCDEFGHIJ0123456789abcdefghij"),
            "0123456789ABCDEFGHIJ0123456789abcdefghij");
  // The first word has 39 bytes, and the search does not go on to the later word "x". One byte too
  // many, as in the next check, is refused and not cut down to forty.
  EXPECT_FALSE(checksum_file_word(digits.substr(1) + " x").has_value());
  EXPECT_FALSE(checksum_file_word(digits + "0").has_value());
  EXPECT_FALSE(checksum_file_word("").has_value());
  EXPECT_FALSE(checksum_file_word(" \n\t").has_value());
}

// The whole value must be digits, with at most one plus sign in front. The largest accepted number
// is 18446744073709551615, the top of a 64-bit unsigned integer; one more gives no value instead
// of wrapping round to 0.
TEST(ContentLength, OnlyPlainUnsignedDecimals) {
  struct Case {
    const char *value;
    std::optional<std::uint64_t> size;
  };
  // "0" gives a size of zero, which is not the same as no size. Trailing letters, inner blanks and
  // control bytes spoil the whole value; the digits before them are not used.
  const Case cases[] = {
      {"512", 512},
      {"+12", 12},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {"12\x7f", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parse_content_length(c.value), c.size) << c.value;
}

TEST(LibraryMerge, TheLoadersLibrariesComeFirst) {
  // The key is the first two parts of a name with three or more; a shorter name is its own key,
  // whole. The natives classifier is lost here, so this key alone cannot tell a library from its
  // natives, which the merge must do.
  EXPECT_EQ(library_group_artifact_key("org.example:tool:1.2"), "org.example:tool");
  EXPECT_EQ(library_group_artifact_key("org.example:tool:2.0:natives"), "org.example:tool");
  EXPECT_EQ(library_group_artifact_key("plain"), "plain");
  EXPECT_EQ(library_group_artifact_key("a:b"), "a:b");

  // The address is set only when one is given, so it can serve as a marker that tells apart two
  // entries with the same name.
  auto lib = [](const char *name, const char *url = nullptr) {
    Library l;
    l.name = name;
    if (url) l.url = url;
    return l;
  };
  // Shows the marker as "@url" after the name: "a:b:2@L" proves that the loader's entry was kept
  // whole, and not just its version copied over the game's entry.
  auto names = [](const std::vector<Library> &list) {
    std::vector<std::string> out;
    for (const auto &l : list)
      out.push_back(l.name + (l.url ? "@" + *l.url : ""));
    return out;
  };
  using V = std::vector<std::string>;
  // The loader's libraries come first, in their order; of the game's, those whose key the
  // loader does not name follow.
  EXPECT_EQ(names(merge_loader_libraries({lib("a:b:1"), lib("c:d:1")},
                                         {lib("x:y:1"), lib("a:b:2", "L")})),
            (V{"x:y:1", "a:b:2@L", "c:d:1"}));
  // Two vanilla libraries with one key leave the later, at the place of the first.
  EXPECT_EQ(names(merge_loader_libraries(
                {lib("g:a:1.0", "first"), lib("c:d:1"), lib("g:a:1.0", "second")}, {})),
            (V{"g:a:1.0@second", "c:d:1"}));
  // So do two of the loader's, and the game's library of that key stays out.
  EXPECT_EQ(names(merge_loader_libraries({lib("a:b:1"), lib("e:f:0")},
                                         {lib("e:f:1"), lib("x:y:1"), lib("e:f:2")})),
            (V{"e:f:2", "x:y:1", "a:b:1"}));
  EXPECT_EQ(names(merge_loader_libraries({}, {})), V{});
}

// A library and its natives (one group and artifact, a classifier apart) are two files the game
// needs: the merge keeps both, and a loader's newer one replaces only its own kind.
TEST(LibraryMerge, AClassifierMakesItsOwnLibrary) {
  auto lib = [](const char *name) {
    Library l;
    l.name = name;
    return l;
  };
  auto names = [](const std::vector<Library> &list) {
    std::vector<std::string> out;
    for (const auto &l : list)
      out.push_back(l.name);
    return out;
  };
  using V = std::vector<std::string>;
  // Two artifacts, each with a plain file and a natives file, all four of one version. A merge
  // keyed by group and artifact alone would shrink this list to two.
  const std::vector<Library> vanilla = {
      lib("org.lwjgl:lwjgl:3.3.1"), lib("org.lwjgl:lwjgl:3.3.1:natives-linux"),
      lib("org.lwjgl:lwjgl-glfw:3.3.1"), lib("org.lwjgl:lwjgl-glfw:3.3.1:natives-linux")};
  EXPECT_EQ(names(merge_loader_libraries(vanilla, {lib("net.fabricmc:fabric-loader:0.16.5")})),
            (V{"net.fabricmc:fabric-loader:0.16.5", "org.lwjgl:lwjgl:3.3.1",
               "org.lwjgl:lwjgl:3.3.1:natives-linux", "org.lwjgl:lwjgl-glfw:3.3.1",
               "org.lwjgl:lwjgl-glfw:3.3.1:natives-linux"}));
  // The loader's natives of lwjgl-glfw push out only the game's natives of it, and its plain lwjgl
  // only the plain one. Four names are left from six: the two replacements first, then the game's
  // remaining natives-linux of lwjgl and its plain lwjgl-glfw.
  EXPECT_EQ(names(merge_loader_libraries(vanilla, {lib("org.lwjgl:lwjgl-glfw:3.3.2:natives-linux"),
                                                   lib("org.lwjgl:lwjgl:3.3.2")})),
            (V{"org.lwjgl:lwjgl-glfw:3.3.2:natives-linux", "org.lwjgl:lwjgl:3.3.2",
               "org.lwjgl:lwjgl:3.3.1:natives-linux", "org.lwjgl:lwjgl-glfw:3.3.1"}));
  // An extension is not a classifier: "g:a:1@zip" and "g:a:2" are one library.
  EXPECT_EQ(names(merge_loader_libraries({lib("g:a:1@zip")}, {lib("g:a:2")})), (V{"g:a:2"}));
}

// A checksum or size given by the profile is taken as it is; a missing checksum costs one GET of
// the ".sha1" file and a missing size one HEAD of the JAR.
TEST(LibraryResolution, LooksUpOnlyWhatTheProfileLacks) {
  fixtures::LoaderWorld world;
  auto &server = world.server;
  // The 300 bytes are the size a HEAD reports, distinct from the 7 and 9 given in the profile, so
  // a given size that was overwritten would show.
  const std::string jar_body(300, 'j');
  // All four artifacts are served in full, also where no lookup is expected. A needless request
  // would therefore succeed, and its answer would differ from the given values.
  for (const char *artifact : {"both", "sha1only", "sizeonly", "neither"}) {
    std::string path = std::string("/org/example/") + artifact + "/1.0/" + artifact + "-1.0.jar";
    server.route(path, testkit::Reply::ok(jar_body));
    server.route(path + ".sha1",
                 testkit::Reply::ok(kSha1 + "  " + artifact + "-1.0.jar\n", "text/plain"));
  }
  auto profile = std::make_shared<FabricMetaData>();
  // Libraries without an address of their own fall back to the Fabric Maven base, which
  // LoaderWorld points at this server. "sizeonly" names the server itself with a trailing slash,
  // to cover the other way to the same address.
  profile->libraries = {
      {"org.example:both:1.0", std::nullopt, {}, "given-sha1", {}, {}, 7},
      {"org.example:sha1only:1.0", std::nullopt, {}, "given-sha1", {}, {}, std::nullopt},
      {"org.example:sizeonly:1.0", server.base_url() + "/", {}, std::nullopt, {}, {}, 9},
      {"org.example:neither:1.0", std::nullopt, {}, std::nullopt, {}, {}, std::nullopt},
      {"not-a-coordinate", std::nullopt, {}, std::nullopt, {}, {}, std::nullopt},
  };
  auto libraries = resolve_fabric_libraries(profile);

  // One HEAD for the missing size, one GET for the missing checksum, and both for "neither".
  // Neither "both" nor the name that is no coordinate may appear.
  const std::set<std::string> expected = {
      "HEAD /org/example/sha1only/1.0/sha1only-1.0.jar",
      "GET /org/example/sizeonly/1.0/sizeonly-1.0.jar.sha1",
      "HEAD /org/example/neither/1.0/neither-1.0.jar",
      "GET /org/example/neither/1.0/neither-1.0.jar.sha1",
  };
  EXPECT_EQ(request_log(server), expected);
  EXPECT_EQ(server.request_count(), 4u); // no lookup twice, none for the library that has both

  ASSERT_EQ(libraries.size(), 5u);
  const std::string base = server.base_url();
  EXPECT_EQ(libraries[0],
            (Library{"org.example:both:1.0", base + "/org/example/both/1.0/both-1.0.jar",
                     "org/example/both/1.0/both-1.0.jar", "given-sha1", 7}));
  EXPECT_EQ(libraries[1].sha1, "given-sha1");
  EXPECT_EQ(libraries[1].size, 300u);
  EXPECT_EQ(libraries[2].sha1, kSha1);
  EXPECT_EQ(libraries[2].size, 9u);
  EXPECT_EQ(libraries[2].url, base + "/org/example/sizeonly/1.0/sizeonly-1.0.jar");
  EXPECT_EQ(libraries[3].sha1, kSha1);
  EXPECT_EQ(libraries[3].size, 300u);
  // An unusable name: empty path and address, its lookups fail without reaching any server.
  EXPECT_EQ(libraries[4], (Library{"not-a-coordinate", "", "", std::nullopt, std::nullopt}));
}

// The two lookups of a library are independent: a refused checksum leaves the size in place, as
// "short" shows with no sha1 but a size of 3.
TEST(LibraryResolution, ChecksumAndSizeOnlyFromGoodAnswers) {
  fixtures::LoaderWorld world;
  auto &server = world.server;
  struct Case {
    const char *artifact;
    testkit::Reply checksum;
    testkit::Reply head;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
  };
  // "long" has an empty JAR body, so its size is 0 and present, while "missing" has no size at all
  // although its answer has 512 bytes.
  std::vector<Case> cases = {
      {"good", testkit::Reply::ok(kSha1 + "\n"), testkit::Reply::ok(std::string(512, 'x')), kSha1,
       512},
      {"short", testkit::Reply::ok(kSha1.substr(1) + "  a.jar"), testkit::Reply::ok("abc"),
       std::nullopt, 3},
      {"long", testkit::Reply::ok(kSha1 + "0"), testkit::Reply::ok(""), std::nullopt, 0},
      // An error answer counts for neither, whatever its body or length says.
      {"missing", loaders::fixtures::reply(404, kSha1),
       loaders::fixtures::reply(404, std::string(512, 'x')), std::nullopt, std::nullopt},
      {"empty", testkit::Reply::ok(""), loaders::fixtures::reply(500, "oops"), std::nullopt,
       std::nullopt},
  };
  auto profile = std::make_shared<QuiltMetaData>();
  for (const auto &c : cases) {
    std::string path = std::string("/g/") + c.artifact + "/1/" + c.artifact + "-1.jar";
    server.route(path + ".sha1", c.checksum);
    server.route(path, c.head);
    profile->libraries.push_back({std::string("g:") + c.artifact + ":1", server.base_url()});
  }
  auto libraries = resolve_quilt_libraries(profile);
  // Ends the test on a wrong count, because the loop below indexes both lists with the same i.
  ASSERT_EQ(libraries.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(libraries[i].sha1, cases[i].sha1) << cases[i].artifact;
    EXPECT_EQ(libraries[i].size, cases[i].size) << cases[i].artifact;
  }
  // Quilt carries neither checksum nor size: every library costs both lookups.
  EXPECT_EQ(server.request_count(), 2 * cases.size());
}

TEST(LibraryResolution, MalformedContentLengthGivesNoSize) {
  for (const char *value : {"12a", "-1", "1 2"}) {
    // The header is written as raw text so that its value can be malformed. The connection is
    // closed after the headers, and the fixed checksum below leaves the size as the one thing to
    // look up.
    testkit::RawResponder raw(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + value +
                              "\r\nConnection: close\r\n\r\n");
    FabricLibrary library{"g:a:1", raw.url(""), {}, kSha1, {}, {}, std::nullopt};
    auto resolved = resolve_fabric_library(library);
    EXPECT_EQ(resolved.sha1, kSha1) << value;
    EXPECT_FALSE(resolved.size.has_value()) << value;
    EXPECT_EQ(raw.connection_count(), 1u) << value; // the HEAD alone
  }
}

TEST(LibraryResolution, AllLookupsRunAtOnceAndKeepProfileOrder) {
  fixtures::LoaderWorld world;
  auto &server = world.server;
  auto profile = std::make_shared<QuiltMetaData>();
  // The delays run from 400 ms down to 150 ms. The JAR bodies grow from 10 to 15 bytes, so each
  // size tells which library it belongs to.
  for (int i = 0; i < 6; ++i) {
    std::string artifact = "lib" + std::to_string(i);
    std::string path = "/g/" + artifact + "/1/" + artifact + "-1.jar";
    // Later libraries answer sooner: the result must keep the profile's order anyway.
    auto delay = std::chrono::milliseconds(400 - 50 * i);
    server.route(path + ".sha1", loaders::fixtures::reply(200, kSha1, delay));
    server.route(path, loaders::fixtures::reply(200, std::string(10 + i, 'x'), delay));
    profile->libraries.push_back({"g:" + artifact + ":1", server.base_url()});
  }
  // The process's client is made (and under wine its system libraries loaded) before the clock.
  resolve_quilt_library({"g:warm-up:1", server.base_url()});
  auto start = std::chrono::steady_clock::now();
  auto libraries = resolve_quilt_libraries(profile);
  auto took = std::chrono::steady_clock::now() - start;
  // Six libraries with two lookups each make twelve requests, and all must be open together. The
  // shortest delay, 150 ms, is the time they have to overlap.
  EXPECT_EQ(server.peak_concurrency(), 12u);
  // One request after another would take 3300 ms, and one library after another 1650 ms, so the
  // limit rules out both; running all at once needs about 400 ms.
  EXPECT_LT(took, 1500ms);
  ASSERT_EQ(libraries.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(libraries[i].name, "g:lib" + std::to_string(i) + ":1");
    EXPECT_EQ(libraries[i].size, 10u + i);
  }
}

TEST(LibraryResolution, StopAbandonsSlowLookups) {
  fixtures::LoaderWorld world;
  world.server.route("/g/slow/1/slow-1.jar.sha1", loaders::fixtures::reply(200, kSha1, 30s));
  world.server.route("/g/slow/1/slow-1.jar", loaders::fixtures::reply(200, "x", 30s));
  std::stop_source stop;
  // The thread refers to stop, which is declared before it and so outlives it: a jthread joins
  // when it is destroyed, at the end of the test.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  // Stopping is not reported as an error. The call returns early with a library whose looked-up
  // fields are absent, just as after failed lookups, so only the token tells the two apart.
  auto library = resolve_quilt_library({"g:slow:1", world.server.base_url()}, stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(library.sha1.has_value());
  EXPECT_FALSE(library.size.has_value());
}
