// The metadata fetches (vanilla_metadata, fabric) with the address mapping of net/endpoints,
// together on purpose: the metadata documents under the mirror preset: a manifest, version
// document, asset index or Fabric profile that the first source answers wrongly (bytes whose SHA-1
// is not the named one, a body that does not read as the document, a body cut short) is asked of
// the other source once, both ways. The official side is the public hosts, carried by the test
// proxy to nginx.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "loaders/fabric.h"
#include "loaders/vanilla_metadata.h"
#include "loaders/vanilla_version.h"
#include "net/http_client.h"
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

constexpr const char *kManifestPath = "/mc/game/version_manifest_v2.json";
constexpr const char *kProfilePath = "/v2/versions/loader/1.20.1/0.16.5/profile/json";

std::string fixture(const std::string &name) {
  return testkit::read_text(fs::path(CORVANE_SOURCE_DIR) / "tests/loaders/fixtures" / name);
}

std::string substitute(std::string text, const std::string &from, const std::string &to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One test per process: the library client reads the test authority when it is first built.
class DocumentFallback : public ::testing::Test {
protected:
  DocumentFallback()
      : ca_({"piston-meta.mojang.com", "meta.fabricmc.net"}), official_(www_.path(), &ca_, false),
        proxy_({{"piston-meta.mojang.com", "127.0.0.1:" + std::to_string(official_.port())},
                {"meta.fabricmc.net", "127.0.0.1:" + std::to_string(official_.port())}}) {
    index_ = fixture("5.json");
    document_ =
        substitute(substitute(fixture("1.20.1.json"), "{{BASE}}", "https://piston-meta.mojang.com"),
                   "{{SHA_INDEX5}}", util::sha1_hex(index_));
    document_path_ = "/v1/packages/" + util::sha1_hex(document_) + "/1.20.1.json";
    index_path_ = "/v1/packages/" + util::sha1_hex(index_) + "/5.json";
    manifest_ = R"({"latest":{"release":"1.20.1","snapshot":"1.20.1"},"versions":[)"
                R"({"id":"1.20.1","type":"release","url":"https://piston-meta.mojang.com)" +
                document_path_ + R"(","time":"t","releaseTime":"r","sha1":")" +
                util::sha1_hex(document_) + R"(","complianceLevel":1}]})";
    profile_ = R"({"id":"fabric-loader-0.16.5-1.20.1","inheritsFrom":"1.20.1",)"
               R"("releaseTime":"r","time":"t","type":"release",)"
               R"("mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",)"
               R"("arguments":{"game":[],"jvm":[]},"libraries":[]})";
  }

  void use_environment(const EnvValues &more) {
    EnvValues env = {{"CORVANE_MIRROR", "bmclapi"},
                     {"CORVANE_MIRROR_URL", mirror_.base_url()},
                     {"CORVANE_MIRROR_FALLBACK", std::nullopt},
                     {"CORVANE_META_URL", std::nullopt},
                     {"CORVANE_ASSETS_URL", std::nullopt},
                     {"CORVANE_FABRIC_META_URL", std::nullopt}};
    env.merge(testkit::through_https_proxy(proxy_.url(), ca_.ca_file().string()));
    for (const auto &[k, v] : more)
      env[k] = v;
    env_.emplace(env);
  }

  VersionRequest request() const {
    VersionRequest r;
    r.name = "x";
    r.loader = LoaderKind::Vanilla;
    r.game_version = "1.20.1";
    r.loader_version = "0.16.5";
    r.game_dir = game_.path();
    return r;
  }

  // The official side serves every document whole; each test breaks what it needs.
  void serve_official_documents() {
    www_.write(std::string(kManifestPath).substr(1), manifest_);
    www_.write(document_path_.substr(1), document_);
    www_.write(index_path_.substr(1), index_);
    www_.write(std::string(kProfilePath).substr(1), profile_);
  }

  std::map<std::string, std::size_t> official_requests() {
    std::map<std::string, std::size_t> n;
    for (const auto &line : official_.stop_and_read_log())
      ++n[line.uri];
    return n;
  }

  testkit::TempDir www_;
  testkit::TempDir game_;
  testkit::TestCa ca_;
  testkit::NginxServer official_;
  testkit::ConnectProxy proxy_;
  testkit::HttpServer mirror_;
  std::optional<testkit::ScopedEnv> env_;
  std::string index_, document_, document_path_, index_path_, manifest_, profile_;
};

// What the mirror gets wrong, and how.
struct Broken {
  const char *name;
  int which; // 0 the manifest, 1 the version document, 2 the asset index
  Reply reply;
};

Reply cut_short(std::string body) {
  Reply r = Reply::ok(std::move(body));
  r.cut_after = 10;
  return r;
}

TEST_F(DocumentFallback, WrongVanillaDocumentsAtTheMirrorComeFromTheOfficialAddress) {
  serve_official_documents();
  use_environment({});
  std::string tampered = document_;
  tampered.back() = tampered.back() == ' ' ? '\n' : ' ';
  const Broken cases[] = {
      {"manifest that is an error page", 0, Reply::ok("<html>busy</html>", "text/html")},
      {"manifest cut short", 0, cut_short(manifest_)},
      {"manifest without end", 0, Reply::endless(manifest_)},
      {"document with the wrong SHA-1", 1, Reply::ok(tampered)},
      {"document that inflates without end", 1, Reply::endless_gzip_of_zeros()},
      {"asset index with the wrong SHA-1", 2, Reply::ok(index_ + " ")},
  };
  const std::string paths[] = {kManifestPath, document_path_, index_path_};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The rest of the mirror is whole.
    mirror_.route(kManifestPath, Reply::ok(manifest_));
    mirror_.route(document_path_, Reply::ok(document_));
    mirror_.route(index_path_, Reply::ok(index_));
    mirror_.route(paths[c.which], c.reply);
    mirror_.reset_log();
    fs::remove_all(game_.path() / "assets");
    auto document = fetch_vanilla_metadata(request());
    ASSERT_TRUE(document) << document.error().message();
    auto assets = load_vanilla_assets(request(), *document);
    ASSERT_TRUE(assets) << assets.error().message();
    EXPECT_FALSE(assets->objects.empty());
    for (const auto &path : paths)
      EXPECT_EQ(mirror_.request_count(path), 1u) << path;
  }
  // The official address was asked once for each broken document, and for nothing else.
  auto official = official_requests();
  EXPECT_EQ(official[kManifestPath], 3u);
  EXPECT_EQ(official[document_path_], 2u);
  EXPECT_EQ(official[index_path_], 1u);
  EXPECT_EQ(util::sha1_file_hex(game_.path() / "assets/indexes/5.json").value_or(""),
            util::sha1_hex(index_));
}

TEST_F(DocumentFallback, OfficialFirstTakesTheMirrorsDocumentsWhenTheOfficialOnesAreWrong) {
  serve_official_documents();
  www_.write(document_path_.substr(1), document_ + "\n");
  www_.write(std::string(kProfilePath).substr(1), "{\"not\":\"a profile\"}");
  use_environment({{"CORVANE_MIRROR_FALLBACK", "official-first"}});
  mirror_.route(document_path_, Reply::ok(document_));
  mirror_.route("/fabric-meta" + std::string(kProfilePath), Reply::ok(profile_));
  auto document = fetch_vanilla_metadata(request());
  ASSERT_TRUE(document) << document.error().message();
  auto profile = fetch_fabric_metadata(request());
  std::string asked;
  for (const auto &r : mirror_.requests())
    asked += " " + r.path;
  ASSERT_TRUE(profile) << profile.error().message() << "; the mirror was asked for" << asked;
  EXPECT_EQ(profile->main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(mirror_.request_count(kManifestPath), 0u) << "the official manifest was whole";
  EXPECT_EQ(mirror_.request_count(document_path_), 1u);
  EXPECT_EQ(mirror_.request_count("/fabric-meta" + std::string(kProfilePath)), 1u);
  // Only the checked copies were kept.
  EXPECT_EQ(testkit::read_text(game_.path() / ".launcher-cache/documents/vanilla/1.20.1.json"),
            document_);
  EXPECT_EQ(
      testkit::read_text(game_.path() / ".launcher-cache/documents/fabric/1.20.1-0.16.5.json"),
      profile_);
}

TEST_F(DocumentFallback, WrongAtBothSourcesFailsWithTheCheckAndKeepsNothing) {
  serve_official_documents();
  www_.write(document_path_.substr(1), document_ + "\n");
  use_environment({});
  mirror_.route(kManifestPath, Reply::ok(manifest_));
  mirror_.route(document_path_, Reply::ok(document_ + " "));
  auto document = fetch_vanilla_metadata(request());
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().message(),
            "Conversion error: Version document of 1.20.1 failed SHA1 verification");
  EXPECT_EQ(mirror_.request_count(document_path_), 1u);
  EXPECT_EQ(official_requests()[document_path_], 1u);
  EXPECT_FALSE(fs::exists(game_.path() / ".launcher-cache/documents/vanilla/1.20.1.json"));
}

// Too large at both sources: the error names the last address asked and why, and nothing of
// either body is kept.
TEST_F(DocumentFallback, DocumentsTooLargeAtBothSourcesFailWithTheAddressAndKeepNothing) {
  serve_official_documents();
  // A file one byte over the limit, as the official side serves it (holes: no disk to speak of).
  {
    const fs::path big = www_.path() / document_path_.substr(1);
    fs::resize_file(big, net::document_body_limit + 1);
  }
  use_environment({});
  mirror_.route(kManifestPath, Reply::ok(manifest_));
  mirror_.route(document_path_, Reply::endless_gzip_of_zeros());
  auto document = fetch_vanilla_metadata(request());
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().message(),
            "Network error: error reading response body for url (https://piston-meta.mojang.com" +
                document_path_ + "): response body over 64 MiB, refused");
  EXPECT_EQ(mirror_.request_count(document_path_), 1u);
  EXPECT_EQ(official_requests()[document_path_], 1u);
  EXPECT_FALSE(fs::exists(game_.path() / ".launcher-cache/documents/vanilla"));
}

} // namespace
} // namespace corvane::loaders
