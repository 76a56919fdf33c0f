// The address mapping: every public base of every service to its variable's base, the BMCLAPI
// preset's layout, the settings that refuse to fetch at all, and the second source of a preset
// tried once both ways, against a mirror on 127.0.0.1 and the real public address of a service
// carried (through a proxy that alone resolves it) to a TLS server of the test.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/endpoints.h"
#include "net/http_client.h"
#include "testkit/connect_proxy.h"
#include "testkit/http_server.h"
#include "testkit/nginx_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"

using namespace corvane;

namespace {

using EnvValues = std::map<std::string, std::optional<std::string>>;

// Every variable that changes the mapping, unset.
EnvValues clean_env() {
  // std::nullopt stands for a variable that is to be unset, which is not the same as setting it to
  // an empty string. These three belong to the preset and have no row in endpoint_settings(), so
  // they are named by hand.
  EnvValues env = {{"CORVANE_MIRROR", std::nullopt},
                   {"CORVANE_MIRROR_URL", std::nullopt},
                   {"CORVANE_MIRROR_FALLBACK", std::nullopt}};
  // The service variables come from the product's own table, so a service added there is cleared
  // by these tests without an edit.
  for (const auto &setting : net::endpoint_settings())
    env[std::string(setting.variable)] = std::nullopt;
  return env;
}

// Takes `env` by value, so the caller's map stays as it was. An entry of `more` replaces the one
// with the same key or adds a new one, and as std::nullopt is a value like the others, `more` can
// also unset what `env` sets.
EnvValues with(EnvValues env, const EnvValues &more) {
  for (const auto &[k, v] : more)
    env[k] = v;
  return env;
}

// "http://" in place of "https://".
std::string plain_http_form(std::string_view url) {
  std::string out(url);
  if (out.starts_with("https://")) out.erase(4, 1);
  return out;
}

// One row feeds both the test of the service variables and the test of the preset, so a new public
// base needs its expected address under each.
struct MapCase {
  const char *url;
  const char *variable; // the service's variable
  const char *with_var; // the URL with that variable set to "http://127.0.0.1:9/svc/"
  const char *bmclapi;  // the URL under the preset; null where the preset keeps it
};

// Several hosts can share one variable: four of them go to CORVANE_META_URL. What is cut from the
// front differs by service. The Quilt Maven rows lose "/repository/release" and the old Forge host
// loses "/maven", while Maven Central keeps "maven2" behind the replacement. NeoForge keeps
// "releases" under its variable but loses it under the preset, so the two expected columns cannot
// be derived from each other.
const MapCase kCases[] = {
    {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", "CORVANE_META_URL",
     "http://127.0.0.1:9/svc/mc/game/version_manifest_v2.json",
     "https://bmclapi2.bangbang93.com/mc/game/version_manifest_v2.json"},
    {"https://launchermeta.mojang.com/v1/packages/ab/1.7.10.json", "CORVANE_META_URL",
     "http://127.0.0.1:9/svc/v1/packages/ab/1.7.10.json",
     "https://bmclapi2.bangbang93.com/v1/packages/ab/1.7.10.json"},
    {"https://piston-data.mojang.com/v1/objects/cd/client.jar", "CORVANE_META_URL",
     "http://127.0.0.1:9/svc/v1/objects/cd/client.jar",
     "https://bmclapi2.bangbang93.com/v1/objects/cd/client.jar"},
    {"https://launcher.mojang.com/v1/objects/ef/client.jar", "CORVANE_META_URL",
     "http://127.0.0.1:9/svc/v1/objects/ef/client.jar",
     "https://bmclapi2.bangbang93.com/v1/objects/ef/client.jar"},
    {"https://resources.download.minecraft.net/0a/0a1b2c", "CORVANE_ASSETS_URL",
     "http://127.0.0.1:9/svc/0a/0a1b2c", "https://bmclapi2.bangbang93.com/assets/0a/0a1b2c"},
    {"https://libraries.minecraft.net/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar",
     "CORVANE_LIBRARIES_URL",
     "http://127.0.0.1:9/svc/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar",
     "https://bmclapi2.bangbang93.com/libraries/com/mojang/brigadier/1.0.18/"
     "brigadier-1.0.18.jar"},
    {"https://meta.fabricmc.net/v2/versions/loader/1.20.1/0.16.5/profile/json",
     "CORVANE_FABRIC_META_URL",
     "http://127.0.0.1:9/svc/v2/versions/loader/1.20.1/0.16.5/profile/json",
     "https://bmclapi2.bangbang93.com/fabric-meta/v2/versions/loader/1.20.1/0.16.5/profile/json"},
    {"https://maven.fabricmc.net/net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar",
     "CORVANE_FABRIC_MAVEN_URL",
     "http://127.0.0.1:9/svc/net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar",
     "https://bmclapi2.bangbang93.com/maven/net/fabricmc/intermediary/1.20.1/"
     "intermediary-1.20.1.jar"},
    {"https://meta.quiltmc.org/v3/versions/loader/1.20.1/0.26.0/profile/json",
     "CORVANE_QUILT_META_URL",
     "http://127.0.0.1:9/svc/v3/versions/loader/1.20.1/0.26.0/profile/json", nullptr},
    {"https://maven.quiltmc.org/repository/release/org/quiltmc/quilt-loader/0.26.0/x.jar",
     "CORVANE_QUILT_MAVEN_URL", "http://127.0.0.1:9/svc/org/quiltmc/quilt-loader/0.26.0/x.jar",
     nullptr},
    {"https://maven.minecraftforge.net/net/minecraftforge/forge/1.20.1-47.3.0/x.jar",
     "CORVANE_FORGE_MAVEN_URL",
     "http://127.0.0.1:9/svc/net/minecraftforge/forge/1.20.1-47.3.0/x.jar",
     "https://bmclapi2.bangbang93.com/maven/net/minecraftforge/forge/1.20.1-47.3.0/x.jar"},
    {"https://files.minecraftforge.net/maven/net/minecraftforge/forge/1.7.10/x.jar",
     "CORVANE_FORGE_MAVEN_URL", "http://127.0.0.1:9/svc/net/minecraftforge/forge/1.7.10/x.jar",
     "https://bmclapi2.bangbang93.com/maven/net/minecraftforge/forge/1.7.10/x.jar"},
    {"http://files.minecraftforge.net/maven/org/scala-lang/scala-library/2.11.1/x.jar",
     "CORVANE_FORGE_MAVEN_URL", "http://127.0.0.1:9/svc/org/scala-lang/scala-library/2.11.1/x.jar",
     "https://bmclapi2.bangbang93.com/maven/org/scala-lang/scala-library/2.11.1/x.jar"},
    {"https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.1/x.jar",
     "CORVANE_NEOFORGE_MAVEN_URL",
     "http://127.0.0.1:9/svc/releases/net/neoforged/neoforge/21.1.1/x.jar",
     "https://bmclapi2.bangbang93.com/maven/net/neoforged/neoforge/21.1.1/x.jar"},
    {"https://repo1.maven.org/maven2/org/ow2/asm/asm/9.6/asm-9.6.jar", "CORVANE_MAVEN_CENTRAL_URL",
     "http://127.0.0.1:9/svc/maven2/org/ow2/asm/asm/9.6/asm-9.6.jar", nullptr},
    {"https://repo.maven.apache.org/maven2/org/ow2/asm/asm/9.6/asm-9.6.jar",
     "CORVANE_MAVEN_CENTRAL_URL", "http://127.0.0.1:9/svc/maven2/org/ow2/asm/asm/9.6/asm-9.6.jar",
     nullptr},
};

} // namespace

TEST(EndpointMapping, EveryPublicBaseGoesToItsServiceVariable) {
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.url);
    {
      // The inner block ends this environment before the next one is set up, so the two do not
      // nest.
      testkit::ScopedEnv env(clean_env());
      auto plain = net::url_sources(c.url);
      EXPECT_EQ(plain.primary, c.url) << "nothing configured: the address stays";
      EXPECT_FALSE(plain.fallback);
    }
    testkit::ScopedEnv env(with(clean_env(), {{c.variable, "http://127.0.0.1:9/svc/"}}));
    auto mapped = net::url_sources(c.url);
    EXPECT_EQ(mapped.primary, c.with_var);
    // A service variable replaces the public base outright, so a failure there has no public
    // address to fall back to.
    EXPECT_FALSE(mapped.fallback);
    // Old documents name the same base over plain http: it goes to the replacement too.
    EXPECT_EQ(net::map_url(plain_http_form(c.url)), c.with_var);
    // Another service's variable leaves it alone.
    for (const auto &other : kCases) {
      // The conversion to std::string makes this compare the text; two const char pointers would
      // compare by address. Rows with the same variable are skipped because they do move: with
      // CORVANE_META_URL set, the launchermeta row is mapped as well as the piston-meta one.
      if (std::string(other.variable) != c.variable) {
        EXPECT_EQ(net::map_url(other.url), other.url);
      }
    }
  }
}

// A base matches when the address ends right after it or goes on with "/" or "?".
// "libraries.minecraft.network" and "libraries.minecraft.net.example.com" begin with the same
// letters but go on with the host name, so they stay. Scheme and host ignore case, and a base
// found in the middle of another address does not count.
TEST(EndpointMapping, OnlyWholeBasesMatchAndHostsIgnoreCase) {
  testkit::ScopedEnv env(with(clean_env(), {{"CORVANE_LIBRARIES_URL", "http://127.0.0.1:9"}}));
  const std::pair<const char *, const char *> cases[] = {
      {"https://libraries.minecraft.net", "http://127.0.0.1:9"},
      {"HTTPS://Libraries.Minecraft.NET/a/b.jar", "http://127.0.0.1:9/a/b.jar"},
      {"https://libraries.minecraft.net?x=1", "http://127.0.0.1:9?x=1"},
      {"https://libraries.minecraft.net.example.com/a.jar",
       "https://libraries.minecraft.net.example.com/a.jar"},
      {"https://libraries.minecraft.network/a.jar", "https://libraries.minecraft.network/a.jar"},
      {"http://libraries.minecraft.net/a.jar", "http://127.0.0.1:9/a.jar"},
      {"HTTP://LIBRARIES.minecraft.net/a.jar", "http://127.0.0.1:9/a.jar"},
      {"http://libraries.minecraft.network/a.jar", "http://libraries.minecraft.network/a.jar"},
      {"https://example.com/https://libraries.minecraft.net/a.jar",
       "https://example.com/https://libraries.minecraft.net/a.jar"},
  };
  for (const auto &[url, expected] : cases)
    EXPECT_EQ(net::map_url(url), expected) << url;
  // A path below the base compares exactly: a Maven Central look-alike path is not the base.
  testkit::ScopedEnv central(
      with(clean_env(), {{"CORVANE_MAVEN_CENTRAL_URL", "http://127.0.0.1:9"}}));
  // The kCases rows keep "maven2" after the replacement, yet the match still asks for it: with
  // "/maven22/x" the character after the base is a "2", and "/other/x" lacks the base's path, so
  // both stay on the public host.
  EXPECT_EQ(net::map_url("https://repo1.maven.org/maven22/x"), "https://repo1.maven.org/maven22/x");
  EXPECT_EQ(net::map_url("https://repo1.maven.org/other/x"), "https://repo1.maven.org/other/x");
}

TEST(EndpointMapping, BmclapiPresetLayoutWithTheOfficialAddressAsSecondSource) {
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.url);
    // The blocks further down each override one variable on top of this environment, so the preset
    // stays on inside them, and each override ends with its block.
    testkit::ScopedEnv env(with(clean_env(), {{"CORVANE_MIRROR", "bmclapi"}}));
    auto sources = net::url_sources(c.url);
    // A null `bmclapi` marks a service the preset has no layout for. The `continue` is needed as
    // well as right: the steps below build strings from that pointer.
    if (!c.bmclapi) {
      EXPECT_EQ(sources.primary, c.url) << "the preset keeps this service's own address";
      EXPECT_FALSE(sources.fallback);
      continue;
    }
    EXPECT_EQ(sources.primary, c.bmclapi);
    EXPECT_EQ(sources.fallback, std::optional<std::string>(c.url));
    // The plain-http form too; its official side stays as written (the client upgrades it).
    auto plain = net::url_sources(plain_http_form(c.url));
    EXPECT_EQ(plain.primary, c.bmclapi);
    EXPECT_EQ(plain.fallback, std::optional<std::string>(plain_http_form(c.url)));
    {
      // Turning the order round swaps the two sources and changes neither address.
      testkit::ScopedEnv order("CORVANE_MIRROR_FALLBACK", "official-first");
      auto reversed = net::url_sources(c.url);
      EXPECT_EQ(reversed.primary, c.url);
      EXPECT_EQ(reversed.fallback, std::optional<std::string>(c.bmclapi));
    }
    {
      // A company copy of the layout: only the root changes.
      testkit::ScopedEnv root("CORVANE_MIRROR_URL", "https://mirror.example.cn/bmcl/");
      std::string expected = std::string("https://mirror.example.cn/bmcl") +
                             (c.bmclapi + net::bmclapi_public_root.size());
      EXPECT_EQ(net::map_url(c.url), expected);
    }
    {
      // The service's own variable wins over the preset, with no second source.
      testkit::ScopedEnv own(c.variable, "http://127.0.0.1:9/svc");
      // The variable has no trailing slash this time, and the expected address is the same
      // `with_var` as with one.
      auto sources_own = net::url_sources(c.url);
      EXPECT_EQ(sources_own.primary, c.with_var);
      EXPECT_FALSE(sources_own.fallback);
    }
  }
}

TEST(EndpointMapping, PresetLowersTheDownloadConcurrency) {
  {
    testkit::ScopedEnv env(clean_env());
    // Without a preset the caller's own figure comes back unchanged.
    EXPECT_EQ(net::download_concurrency(50), 50u);
  }
  testkit::ScopedEnv env(with(clean_env(), {{"CORVANE_MIRROR", "bmclapi"}}));
  // The test pins a range, not a value, so the preset's figure can be tuned between 6 and 16
  // without touching it.
  auto limit = net::download_concurrency(50);
  EXPECT_GE(limit, 6u);
  EXPECT_LE(limit, 16u);
  EXPECT_LE(net::download_concurrency(4), 4u) << "never above the caller's own limit";
}

TEST(HostLimits, DefaultAndTheVariable) {
  // std::nullopt leaves the variable unset and "" sets it to nothing; both must end in the
  // defaults.
  struct Case {
    std::optional<std::string> value;
    std::size_t requests, connections;
  };
  // Values from 1 to 1024 are taken; 0 and 1025 lie just outside. A value that is out of range or
  // not a plain number is no error, unlike a wrong mirror setting: it gives the default of 256
  // requests. Connections follow the requests up to 64, so "32" gives 32 and 32, while "100" gives
  // 100 and 64.
  for (const Case &c :
       {Case{std::nullopt, 256, 64}, Case{"100", 100, 64}, Case{"32", 32, 32}, Case{"1", 1, 1},
        Case{"1024", 1024, 64}, Case{"0", 256, 64}, Case{"1025", 256, 64}, Case{"-5", 256, 64},
        Case{"12x", 256, 64}, Case{"", 256, 64}, Case{" 80", 256, 64}}) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    testkit::ScopedEnv env("CORVANE_HOST_REQUESTS", c.value);
    auto limits = net::host_limits();
    EXPECT_EQ(limits.requests, c.requests);
    EXPECT_EQ(limits.connections, c.connections);
  }
}

// The preset's limit holds for a client as a whole, however many parts of the launcher ask at
// once: the others wait their turn, and every request still ends.
TEST(EndpointMapping, PresetLimitsTheTransfersAtTheMirrorAtOnce) {
  testkit::HttpServer mirror;
  constexpr int kRequests = 40;
  // The 200 ms delay keeps the requests overlapping. With instant answers one could end before the
  // next began, and the peak would stay low even without a limit.
  for (int i = 0; i < kRequests; ++i) {
    testkit::Reply slow = testkit::Reply::ok("jar " + std::to_string(i));
    slow.delay = std::chrono::milliseconds(200);
    mirror.route("/libraries/x/" + std::to_string(i) + ".jar", slow);
  }
  testkit::ScopedEnv env(with(
      clean_env(), {{"CORVANE_MIRROR", "bmclapi"}, {"CORVANE_MIRROR_URL", mirror.base_url()}}));
  auto client = net::HttpClient::create();
  ASSERT_TRUE(client);
  std::vector<net::PendingRequest> pending;
  // All 40 are started before the first is awaited. That is well over the preset's ceiling of 16,
  // so a client that did not hold them back would show it in the peak.
  for (int i = 0; i < kRequests; ++i)
    pending.push_back((*client)->start(
        {net::Method::get, "https://libraries.minecraft.net/x/" + std::to_string(i) + ".jar", {}}));
  for (int i = 0; i < kRequests; ++i) {
    auto r = pending[i].take();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "jar " + std::to_string(i));
  }
  // Exactly 40: a request that waited its turn was neither dropped nor sent twice.
  EXPECT_EQ(mirror.request_count(), static_cast<std::size_t>(kRequests));
  // download_concurrency() depends on the preset, so it has to be asked while `env` is still in
  // force. The check is an upper bound; it does not ask that the limit be reached.
  EXPECT_LE(mirror.peak_concurrency(), net::download_concurrency(50));
}

TEST(EndpointMapping, WrongSettingsAreRefusedAndNothingIsFetched) {
  testkit::HttpServer server;
  server.route("/x", testkit::Reply::ok("x"));
  // `error` is the beginning of the message, because the rows about an unusable mirror address end
  // in a colon with the reason after it.
  struct Case {
    EnvValues env;
    const char *error;
  };
  // The rows cover an unknown preset, an unknown order, a mirror on plain http outside loopback, a
  // mirror with a scheme that is not fetched, and a mirror address without the preset that gives
  // it a layout.
  const Case cases[] = {
      {{{"CORVANE_MIRROR", "tuna"}}, "未知的镜像预设 CORVANE_MIRROR=tuna（可用的值: bmclapi）"},
      {{{"CORVANE_MIRROR", "bmclapi"}, {"CORVANE_MIRROR_FALLBACK", "never"}},
       "未知的回退顺序 CORVANE_MIRROR_FALLBACK=never（可用的值: mirror-first, official-first）"},
      {{{"CORVANE_MIRROR", "bmclapi"}, {"CORVANE_MIRROR_URL", "http://mirror.example.cn"}},
       "镜像地址 CORVANE_MIRROR_URL 不可用: "},
      {{{"CORVANE_MIRROR", "bmclapi"}, {"CORVANE_MIRROR_URL", "ftp://127.0.0.1/"}},
       "镜像地址 CORVANE_MIRROR_URL 不可用: "},
      {{{"CORVANE_MIRROR_URL", server.base_url()}},
       "CORVANE_MIRROR_URL 需要同时设置 CORVANE_MIRROR"},
  };
  // One client, made before the wrong settings are in place, serves all the cases. The refusal
  // therefore has to come from settings looked at when a request is made, not when the client is
  // created.
  auto client = net::HttpClient::create();
  ASSERT_TRUE(client);
  for (const auto &c : cases) {
    testkit::ScopedEnv env(with(clean_env(), c.env));
    auto settings = net::mirror_settings();
    ASSERT_FALSE(settings);
    EXPECT_TRUE(settings.error().starts_with(c.error)) << settings.error();
    // Not even an address outside the table is fetched while the settings are wrong.
    auto r = (*client)->get(server.url("/x"));
    ASSERT_FALSE(r);
    // The caller gets the settings' own text as the detail, so the user learns which variable to
    // correct.
    EXPECT_EQ(r.error().kind, net::HttpErrorKind::invalid_url);
    EXPECT_EQ(r.error().detail, settings.error());
  }
  EXPECT_EQ(server.request_count(), 0u);
  // The counterpart that must pass: plain http is accepted for the loopback mirror, the trailing
  // slash is cut from the root, and naming "mirror-first" leaves official_first false.
  testkit::ScopedEnv env(with(clean_env(), {{"CORVANE_MIRROR", "bmclapi"},
                                            {"CORVANE_MIRROR_URL", server.base_url() + "/"},
                                            {"CORVANE_MIRROR_FALLBACK", "mirror-first"}}));
  auto settings = net::mirror_settings();
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->root, server.base_url());
  EXPECT_FALSE(settings->official_first);
}

// The official side: the public library host, which only the proxy resolves, carried to nginx
// with a certificate for that name. The mirror side: a server of the test on 127.0.0.1.
class MirrorFallback : public ::testing::Test {
protected:
  // Begins with a slash because it serves as the end of the mirror's route and as the URI in
  // nginx's log; substr(1) turns it into a file name relative to the served folder. kOfficial has
  // to end in the same path, so the two change together.
  static constexpr const char *kPath = "/com/example/lib/1.0/lib-1.0.jar";
  static constexpr const char *kOfficial =
      "https://libraries.minecraft.net/com/example/lib/1.0/lib-1.0.jar";

  // The proxy takes the library host to nginx's own port, so an address with the default https
  // port still reaches a server that listens elsewhere.
  MirrorFallback()
      : ca_({"libraries.minecraft.net"}), official_(www_.path(), &ca_, false),
        proxy_({{"libraries.minecraft.net", "127.0.0.1:" + std::to_string(official_.port())}}) {}

  // A GET of the official address by a client built under the preset and `more`.
  net::HttpResult fetch(const EnvValues &more, net::HttpClientSettings settings = {}) {
    // https_proxy alone is set among the proxy variables: the official https address goes through
    // the tunnel, while the mirror on plain http is reached directly. SSL_CERT_FILE names the
    // test's CA, without which nginx's certificate would be refused.
    EnvValues env = with(clean_env(), {{"CORVANE_MIRROR", "bmclapi"},
                                       {"CORVANE_MIRROR_URL", mirror_.base_url()},
                                       {"https_proxy", proxy_.url()},
                                       {"HTTPS_PROXY", std::nullopt},
                                       {"http_proxy", std::nullopt},
                                       {"all_proxy", std::nullopt},
                                       {"ALL_PROXY", std::nullopt},
                                       {"no_proxy", std::nullopt},
                                       {"NO_PROXY", std::nullopt},
                                       {"SSL_CERT_DIR", std::nullopt},
                                       {"CURL_CA_BUNDLE", std::nullopt},
                                       {"SSL_CERT_FILE", ca_.ca_file().string()}});
    // `more` is applied last, so a test can replace any entry above, the proxy and the preset
    // included. The environment covers both the creation of the client and the whole blocking
    // request.
    testkit::ScopedEnv scoped(with(env, more));
    auto client = net::HttpClient::create(settings);
    // An EXPECT, since gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(client);
    return (*client)->get(kOfficial);
  }

  // Counts the log lines for kPath, each comparison adding 0 or 1. The log is read through
  // stop_and_read_log(), so the tests call this last, when nothing more is asked of nginx.
  std::size_t official_requests() {
    std::size_t n = 0;
    for (const auto &line : official_.stop_and_read_log())
      n += line.uri == kPath;
    return n;
  }

  // Members are built in the order of declaration, whatever the initializer list says. nginx needs
  // the folder and the CA, and the proxy needs nginx's port, so this order must be kept;
  // destruction runs the other way, proxy before nginx before folder.
  testkit::TempDir www_;
  testkit::TestCa ca_;
  testkit::NginxServer official_;
  testkit::ConnectProxy proxy_;
  testkit::HttpServer mirror_;
};

TEST_F(MirrorFallback, BrokenMirrorIsFollowedByTheOfficialAddressOnce) {
  www_.write(std::string(kPath).substr(1), "official bytes");
  // Client errors count as broken just as server errors do: a 404 may only mean that the mirror
  // lacks the file.
  for (int status : {403, 404, 500, 503}) {
    SCOPED_TRACE(status);
    mirror_.route("/libraries" + std::string(kPath), testkit::Reply::status_only(status));
    auto r = fetch({});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "official bytes");
  }
  // Four statuses, four requests on each side: one per pass, so neither source is retried.
  EXPECT_EQ(mirror_.request_count("/libraries" + std::string(kPath)), 4u);
  EXPECT_EQ(official_requests(), 4u);
}

TEST_F(MirrorFallback, OfficialFirstFallsBackToTheMirror) {
  // nginx has no such file: 404 at the official address, then the mirror answers.
  mirror_.route("/libraries" + std::string(kPath), testkit::Reply::ok("mirror bytes"));
  // The served folder is empty in this test, so the first source fails without further setup.
  auto r = fetch({{"CORVANE_MIRROR_FALLBACK", "official-first"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "mirror bytes");
  EXPECT_EQ(mirror_.request_count(), 1u);
  EXPECT_EQ(official_requests(), 1u);
}

TEST_F(MirrorFallback, UnreachableMirrorAndBothBroken) {
  www_.write(std::string(kPath).substr(1), "official bytes");
  {
    // A mirror that refuses connections: the closed port of a server that is gone.
    std::string gone;
    {
      // The server lives only to obtain a port; once the block ends, nothing answers at `gone`.
      testkit::HttpServer stopped;
      gone = stopped.base_url();
    }
    // The override takes mirror_ out of this fetch, which is why its count further down is 1 and
    // not 2.
    auto r = fetch({{"CORVANE_MIRROR_URL", gone}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "official bytes");
  }
  // Official first and both broken: each is asked once, and the last answer is the result.
  mirror_.route("/libraries" + std::string(kPath), testkit::Reply::status_only(502));
  // With the file removed nginx answers 404, so both sources now fail with different statuses and
  // the result shows which one was kept.
  std::filesystem::remove(www_.path() / std::string(kPath).substr(1));
  auto r = fetch({{"CORVANE_MIRROR_FALLBACK", "official-first"}});
  ASSERT_TRUE(r) << r.error().message();
  // The mirror was asked second, so its 502 is returned and not nginx's 404. An HTTP status stays
  // a result, not an error, even when no source could serve the file.
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(mirror_.request_count(), 1u);
  // One request from the first fetch, which nginx served, and one from the second, which it could
  // not.
  EXPECT_EQ(official_requests(), 2u);
}

// The error is the last source's: a mirror that stalls and an official host that refuses end
// with the refusal, not with the stall.
TEST_F(MirrorFallback, StallAtTheMirrorThenARefusedOfficialHostEndsWithTheRefusal) {
  // Five minutes is far past the stall limit of one second set below, so the mirror attempt ends
  // by that limit and not by an answer.
  testkit::Reply silent = testkit::Reply::ok("never sent");
  silent.delay = std::chrono::minutes(5);
  mirror_.route("/libraries" + std::string(kPath), silent);
  std::string closed;
  {
    testkit::HttpServer gone;
    closed = "127.0.0.1:" + std::to_string(gone.port());
  }
  // Used in place of proxy_: it takes the official host to a port nobody listens on, so the second
  // source fails while connecting.
  testkit::ConnectProxy refusing({{"libraries.minecraft.net", closed}});
  net::HttpClientSettings settings;
  settings.stall_timeout = std::chrono::seconds(1);
  auto r = fetch({{"https_proxy", refusing.url()}}, settings);
  ASSERT_FALSE(r);
  // Kind, address and text are checked together: an error mixed from both attempts, such as the
  // official address with the stall's wording, would fail one of them.
  EXPECT_EQ(r.error().kind, net::HttpErrorKind::connect) << r.error().message();
  EXPECT_EQ(r.error().url, kOfficial);
  EXPECT_EQ(r.error().message().find("no data received"), std::string::npos) << r.error().message();
  EXPECT_EQ(mirror_.request_count(), 1u);
  EXPECT_EQ(refusing.requests().size(), 1u);
}

TEST_F(MirrorFallback, WithoutAPresetNothingFallsBack) {
  mirror_.route("/libraries" + std::string(kPath), testkit::Reply::ok("mirror bytes"));
  // Both variables have to go: CORVANE_MIRROR_URL without CORVANE_MIRROR is itself refused as a
  // wrong setting, and nothing would be fetched.
  auto r = fetch({{"CORVANE_MIRROR", std::nullopt}, {"CORVANE_MIRROR_URL", std::nullopt}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 404) << "the official answer stands";
  EXPECT_EQ(mirror_.request_count(), 0u);
  EXPECT_EQ(official_requests(), 1u);
}

TEST(Endpoints, DefaultsAndEnvironmentOverrides) {
  // This test sets the process environment directly, with no scope to undo it, so it clears the
  // variable before the first check and again after the last one.
  testkit::set_env("CORVANE_META_URL", std::nullopt);
  EXPECT_EQ(net::endpoint_base(net::Endpoint::version_manifest), "https://piston-meta.mojang.com");
  testkit::set_env("CORVANE_META_URL", "http://127.0.0.1:9/mirror/");
  EXPECT_EQ(net::endpoint_base(net::Endpoint::version_manifest), "http://127.0.0.1:9/mirror");
  testkit::set_env("CORVANE_META_URL", "");
  // An empty value counts as unset and gives the public address, not an empty base.
  EXPECT_EQ(net::endpoint_base(net::Endpoint::version_manifest), "https://piston-meta.mojang.com");
  testkit::set_env("CORVANE_META_URL", std::nullopt);
  for (const auto &s : net::endpoint_settings()) {
    EXPECT_TRUE(s.variable.starts_with("CORVANE_")) << s.variable;
    EXPECT_TRUE(s.default_base.starts_with("https://")) << s.default_base;
    // Compares addresses, not contents: each setting must sit at the index equal to its enum
    // value. A new Endpoint has to be put at the same place in the table, or a lookup by that
    // value would find another service's row.
    EXPECT_EQ(&net::endpoint_settings()[static_cast<std::size_t>(s.endpoint)], &s);
  }
}
