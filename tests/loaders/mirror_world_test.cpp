// The local mirror (tools/mirror) and the metadata code of this library together, on purpose: the
// mirror program serves what the launcher's own metadata code asks for: the release, Fabric, Quilt
// and NeoForge are resolved through the cached queries against it, and every file they name is
// fetched back and checked against the checksum and size the documents give.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "archive/zip_reader.h"
#include "loaders/neoforge.h"
#include "loaders/version_queries.h"
#include "net/http_client.h"
#include "platform/target.h"
#include "testkit/demo_game.h"
#include "testkit/mirror.h"
#include "testkit/temp_dir.h"
#include "util/sha1.h"
#include "util/sha256.h"

namespace corvane::loaders {
namespace {

using testkit::Mirror;
using testkit::MirrorOptions;
using testkit::TempDir;

class MirrorWorld : public ::testing::Test {
protected:
  void SetUp() override {
    mirror_.emplace(dir_.path() / "mirror", MirrorOptions{.assets = 12, .libraries = 3});
    mirror_->export_env();
  }

  VersionRequest request(LoaderKind loader, std::string loader_version, std::string name) const {
    VersionRequest r;
    r.name = std::move(name);
    r.loader = loader;
    r.loader_version = std::move(loader_version);
    r.game_version = "1.20.1";
    r.game_dir = dir_.path() / "game";
    return r;
  }

  static Version whole(const CachedVersionAnswer &answer) {
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    if (!answer) return {};
    const auto *version = std::get_if<Version>(answer->get());
    EXPECT_NE(version, nullptr);
    return version ? *version : Version{};
  }

  // Fetches the file and checks it against what its record says (every record here has both).
  template <class File> void expect_served(const File &file) {
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(file.url && file.sha1 && file.size);
    EXPECT_TRUE(file.url->starts_with(mirror_->base_url())) << *file.url;
    auto response = net::get_library_http_client().get(*file.url);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(util::sha1_hex(response->body), *file.sha1);
    EXPECT_EQ(response->body.size(), *file.size);
  }

  TempDir dir_;
  std::optional<Mirror> mirror_;
};

TEST_F(MirrorWorld, ReleaseResolvesAndEveryFileMatchesItsDocument) {
  Version v = whole(get_vanilla_version_cached(request(LoaderKind::Vanilla, "", "1.20.1")));
  EXPECT_EQ(v.main_class.main_class, "corvane.demo.DemoGame");
  EXPECT_EQ(v.java_version.major_version, 17);
  // Three plain libraries and the LWJGL JAR, then the LWJGL natives the world has for this
  // machine's system: each is a native archive and on the class path too.
  ASSERT_TRUE(v.natives.has_value());
  const std::string host_natives =
      ":natives-" + std::string(platform::host_target().os_name);
  ASSERT_EQ(v.libraries.size(), 4u + v.natives->size());
  for (std::size_t i = 0; i < v.natives->size(); ++i) {
    const auto &native = (*v.natives)[i];
    EXPECT_TRUE(native.name.ends_with(host_natives)) << native.name;
    EXPECT_EQ(v.libraries[4 + i].path, native.path);
    expect_served(native);
  }
  for (const auto &library : v.libraries)
    expect_served(library);
  ASSERT_TRUE(v.client.has_value());
  expect_served(*v.client);
  // The client is the demo game, so a launch of this release runs it.
  EXPECT_EQ(v.client->sha1, util::sha1_file_hex(testkit::demo_game_jar()).value());

  // The asset index was fetched and checked by the query; each object is at its hash's address.
  ASSERT_TRUE(v.assets.has_value());
  ASSERT_EQ(v.assets->objects.size(), 12u);
  std::set<std::string> hashes;
  for (const auto &[name, asset] : v.assets->objects) {
    ASSERT_TRUE(asset.url.has_value());
    EXPECT_EQ(*asset.url,
              mirror_->base_url() + "/assets/" + asset.hash.substr(0, 2) + "/" + asset.hash);
    auto response = net::get_library_http_client().get(*asset.url);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(util::sha1_hex(response->body), asset.hash) << name;
    EXPECT_EQ(response->body.size(), asset.size);
    hashes.insert(asset.hash);
  }
  EXPECT_EQ(hashes.size(), 12u) << "asset objects must differ";

  // The game arguments carry the usual placeholders for the launcher to fill in.
  const auto &game = v.arguments.game;
  auto at = std::find(game.begin(), game.end(), "--username");
  ASSERT_NE(at, game.end());
  ASSERT_NE(at + 1, game.end());
  EXPECT_EQ(*(at + 1), "${auth_player_name}");
  ASSERT_TRUE(v.arguments.jvm.has_value());
  EXPECT_NE(std::find(v.arguments.jvm->begin(), v.arguments.jvm->end(), "${classpath}"),
            v.arguments.jvm->end());

  auto missing = net::get_library_http_client().get(mirror_->url("/meta/no/such/file.json"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
}

TEST_F(MirrorWorld, FabricAndQuiltLibrariesGetTheirChecksumsAndSizesFromItsMavens) {
  Version fabric =
      whole(get_fabric_version_cached(request(LoaderKind::Fabric, "0.16.5", "1.20.1-fabric")));
  EXPECT_EQ(fabric.main_class.main_class, "corvane.demo.DemoGame");
  std::size_t from_fabric = 0;
  for (const auto &library : fabric.libraries) {
    if (library.url && library.url->find("/fabric-maven/") != std::string::npos) {
      ++from_fabric;
      expect_served(library); // sha1 from the ".sha1" beside it, size from a HEAD request
    }
  }
  EXPECT_EQ(from_fabric, 4u);

  Version quilt =
      whole(get_quilt_version_cached(request(LoaderKind::Quilt, "0.26.4", "1.20.1-quilt")));
  std::size_t from_quilt = 0;
  for (const auto &library : quilt.libraries) {
    if (library.url && library.url->find("/quilt-maven/") != std::string::npos) {
      ++from_quilt;
      expect_served(library);
    }
  }
  EXPECT_EQ(from_quilt, 2u);
}

TEST_F(MirrorWorld, NeoForgeInstallerAndJavaRuntimeArchivesAreServed) {
  auto req = request(LoaderKind::NeoForge, "47.1.106", "1.20.1-neoforge");
  auto metadata = fetch_neoforge_metadata(req);
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  // The installer was stored where the launcher keeps it and matched the repository's checksum.
  auto installer = neoforge_installer_file(req);
  auto address =
      neoforge_installer_address(mirror_->base_url() + "/neoforge-maven", "1.20.1", "47.1.106");
  auto matches = verify_against_maven_sha1(address, installer);
  ASSERT_TRUE(matches.has_value());
  EXPECT_TRUE(*matches);
  auto zip = archive::ZipReader::open(installer);
  ASSERT_TRUE(zip.has_value());
  EXPECT_NE(zip->find("install_profile.json"), nullptr);
  EXPECT_NE(zip->find("version.json"), nullptr);
  // The script that the fake installer follows when it runs.
  EXPECT_NE(zip->find("fake-installer.txt"), nullptr);

  // The merged version starts the demo game, which a NeoForge launch finds among the libraries.
  Version neoforge = whole(get_neoforge_version_cached(req));
  EXPECT_EQ(neoforge.main_class.main_class, "corvane.demo.DemoGame");
  bool demo_game_library = false;
  for (const auto &library : neoforge.libraries) {
    if (library.name != "com.corvane.mirror:neoforge-demo-game:47.1.106") continue;
    demo_game_library = true;
    expect_served(library);
    EXPECT_EQ(library.sha1, util::sha1_file_hex(testkit::demo_game_jar()).value());
  }
  EXPECT_TRUE(demo_game_library);
  const auto &game = neoforge.arguments.game;
  EXPECT_NE(std::find(game.begin(), game.end(), "--fml.neoForgeVersion"), game.end());

  // The runtime as Temurin's release query names it, with its SHA-256 and size.
  auto query = net::get_library_http_client().get(mirror_->url(
      "/temurin/v3/assets/feature_releases/17/ga?architecture=x64&heap_size=normal&image_type=jre&"
      "jvm_impl=hotspot&os=windows&page=0&page_size=1&project=jdk&sort_order=DESC&vendor=eclipse"));
  ASSERT_TRUE(query.has_value());
  ASSERT_EQ(query->status, 200);
  const auto package = nlohmann::json::parse(query->body).at(0).at("binaries").at(0).at("package");
  const std::string link = package.at("link");
  EXPECT_EQ(link,
            mirror_->url("/temurin/binaries/OpenJDK17U-jre_x64_windows_hotspot_17.0.12_7.zip"));
  auto runtime = net::get_library_http_client().get(link);
  ASSERT_TRUE(runtime.has_value());
  ASSERT_EQ(runtime->status, 200);
  EXPECT_EQ(package.at("size"), runtime->body.size());
  EXPECT_EQ(package.at("checksum"), util::sha256_hex(runtime->body));
  auto file = dir_.write("runtime.zip", runtime->body);
  auto runtime_zip = archive::ZipReader::open(file);
  ASSERT_TRUE(runtime_zip.has_value());
  // The Windows runtime as Temurin publishes it: one top folder with java.exe and javaw.exe (the
  // Linux tar.gz is unpacked and run by the launch tests).
  ASSERT_FALSE(runtime_zip->entries().empty());
  const std::string top = runtime_zip->entries().front().name;
  EXPECT_EQ(top, "jdk-17.0.12+7-jre/");
  EXPECT_NE(runtime_zip->find(top + "bin/java.exe"), nullptr);
  EXPECT_NE(runtime_zip->find(top + "bin/javaw.exe"), nullptr);
  for (const auto &entry : runtime_zip->entries())
    EXPECT_TRUE(entry.name.starts_with(top)) << entry.name;
}

} // namespace
} // namespace corvane::loaders
