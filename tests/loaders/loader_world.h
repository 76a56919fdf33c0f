// A small world of remote services for loader tests, on one local HTTP server: the version
// manifest with its documents and asset indexes, the Fabric and Quilt metadata services, the
// Maven repositories, and NeoForge installer JARs written by our ZIP writer.
#pragma once

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "archive/zip_writer.h"
#include "loaders/version.h"
#include "testkit/http_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "util/sha1.h"

namespace corvane::loaders::fixtures {

// The names of a version's libraries, in order.
inline std::vector<std::string> library_names(const std::vector<Library> &list) {
  std::vector<std::string> out;
  for (const auto &l : list)
    out.push_back(l.name);
  return out;
}

// A plain library of a version document: "g:a:v" with its artifact below the game repository.
inline std::string document_library(const std::string &name, const std::string &path) {
  // The checksum is that of the name, a stable value that differs from library to library but
  // matches no file. It serves tests that compare metadata; a download checked against it would
  // fail. Both texts go in unescaped, so they must not contain quotes or backslashes.
  return R"({"name":")" + name + R"(","downloads":{"artifact":{"path":")" + path + R"(","sha1":")" +
         util::sha1_hex(name) + R"(","size":10,"url":"https://libraries.test/)" + path + R"("}}})";
}

// A reply with a status, a body and a wait before it is sent.
inline testkit::Reply reply(int status, std::string body,
                            std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  // Gives the status and the delay that the plain ok() replies in these tests do not set. With a
  // long delay, a test can hold a request open to observe overlap or cancellation.
  testkit::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.delay = delay;
  return r;
}

// Environment variables belong to the whole process, so the world constructed last decides where
// all lookups go. A test should therefore hold one world at a time and create it before its first
// request.
class LoaderWorld {
public:
  LoaderWorld() {
    // One server plays all the services, told apart only by their paths. It is a member and so
    // already exists when the constructor's body asks for its address.
    for (const char *variable :
         {"CORVANE_META_URL", "CORVANE_ASSETS_URL", "CORVANE_FABRIC_META_URL",
          "CORVANE_FABRIC_MAVEN_URL", "CORVANE_QUILT_META_URL", "CORVANE_NEOFORGE_MAVEN_URL"})
      testkit::set_env(variable, server.base_url());
    // Serves a manifest with an empty list, so that a lookup before add_vanilla finds a readable
    // document and fails for want of the version.
    serve_manifest();
  }

  testkit::HttpServer server;
  // Holds the game directory that request() hands out, so a request's paths are meant to be used
  // while the world lives.
  testkit::TempDir dir;

  // A game version in the manifest with its document and asset index. The document holds
  // org.ow2.asm:asm:9.6 and com.mojang:brigadier:1.0.18, in that order.
  void add_vanilla(const std::string &id) {
    // The documents are built from the inside out, because each holds the hash of the next: the
    // index first, then the version document with the index's checksum and size, then the manifest
    // entry with the document's checksum. A change to one text carries through by itself.
    const std::string index = R"({"objects":{"icons/icon_16x16.png":{"hash":")" +
                              util::sha1_hex("icon") + R"(","size":4}}})";
    const std::string index_path = "/indexes/" + id + ".json";
    server.route(index_path, testkit::Reply::ok(index, "application/json"));
    // The single client entry and the asset total of 4 bytes match the texts "client" and "icon"
    // whose hashes are used. The "${auth_player_name}" inside is plain text in a raw string and is
    // not filled in here.
    const std::string document =
        R"({"id":")" + id +
        R"(","mainClass":"net.minecraft.client.main.Main","type":"release",)"
        R"("releaseTime":"2024-08-08T12:24:45+00:00","time":"2024-08-08T12:24:45+00:00",)"
        R"("assetIndex":{"id":")" +
        id + R"(","sha1":")" + util::sha1_hex(index) + R"(","size":)" +
        std::to_string(index.size()) + R"(,"totalSize":4,"url":")" + server.url(index_path) +
        R"("},"assets":")" + id +
        R"(","javaVersion":{"component":"java-runtime-delta","majorVersion":21},)"
        R"("downloads":{"client":{"sha1":")" +
        util::sha1_hex("client") +
        R"(","size":6,"url":"https://client.test/client.jar"}},"libraries":[)" +
        document_library("org.ow2.asm:asm:9.6", "org/ow2/asm/asm/9.6/asm-9.6.jar") + "," +
        document_library("com.mojang:brigadier:1.0.18",
                         "com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar") +
        R"(],"arguments":{"game":["--username","${auth_player_name}"],"jvm":["-Xss1M"]}})";
    const std::string document_path = "/documents/" + id + ".json";
    server.route(document_path, testkit::Reply::ok(document, "application/json"));
    // Kept as finished JSON. Adding the same id twice replaces its routes but leaves two entries
    // in the manifest.
    versions_.push_back(
        R"({"id":")" + id + R"(","type":"release","url":")" + server.url(document_path) +
        R"(","time":"2024-08-08T12:24:45+00:00","releaseTime":"2024-08-08T12:24:45+00:00","sha1":")" +
        util::sha1_hex(document) + R"(","complianceLevel":1})");
    // The reply on the route is a fixed text, so the manifest has to be written again after each
    // added version or the new one could not be found.
    serve_manifest();
  }

  // Only fills in a request; it checks nothing and creates no directory. Unknown versions and odd
  // texts pass through, which the failure tests rely on.
  VersionRequest request(const std::string &name, LoaderKind loader,
                         const std::string &game_version,
                         const std::string &loader_version = {}) const {
    VersionRequest r;
    r.name = name;
    r.loader = loader;
    r.game_version = game_version;
    r.loader_version = loader_version;
    r.game_dir = dir.path() / "game";
    return r;
  }

  std::size_t count(const std::string &method, const std::string &path) const {
    std::size_t n = 0;
    // Each comparison adds 1 or 0. The path is the decoded one without escapes, so an escaped
    // target cannot be counted by its raw text.
    for (const auto &r : server.requests())
      n += r.method == method && r.path == path;
    return n;
  }

  // Public so that a test can count manifest requests or route another reply here. The next
  // add_vanilla puts the regular manifest back.
  static constexpr const char *manifest_path = "/mc/game/version_manifest_v2.json";

private:
  // Writes the list in the order the versions were added, with a comma before each entry but the
  // first. "latest" names "x", which is no version unless a test adds one of that name.
  void serve_manifest() {
    std::string list;
    for (std::size_t i = 0; i < versions_.size(); ++i)
      list += (i ? "," : "") + versions_[i];
    server.route(
        manifest_path,
        testkit::Reply::ok(R"({"latest":{"release":"x","snapshot":"x"},"versions":[)" + list + "]}",
                           "application/json"));
  }
  std::vector<std::string> versions_;
};

// A Fabric profile document whose libraries are given as JSON objects.
inline std::string
fabric_profile(const std::string &game_version, const std::vector<std::string> &libraries,
               const std::string &main_class = "net.fabricmc.loader.impl.launch.knot.KnotClient") {
  // An empty list leaves "libraries":[], which is still a valid document.
  std::string list;
  for (std::size_t i = 0; i < libraries.size(); ++i)
    list += (i ? "," : "") + libraries[i];
  // The id names loader 0.16.5 whatever version a test asks for. The times have the offset "+0000"
  // without a colon, unlike the vanilla document's "+00:00", so both spellings must be readable.
  return R"({"id":"fabric-loader-0.16.5-)" + game_version + R"(","inheritsFrom":")" + game_version +
         R"(","releaseTime":"2024-09-01T00:00:00+0000","time":"2024-09-01T00:00:00+0000","type":"release",)"
         R"("mainClass":")" +
         main_class +
         R"(","arguments":{"game":[],"jvm":["-DFabricMcEmu= net.minecraft.client.main.Main "]},)"
         R"("libraries":[)" +
         list + "]}";
}

// `jvm`, when not empty, is the profile's "arguments"."jvm" list as JSON.
inline std::string quilt_profile(const std::string &game_version,
                                 const std::vector<std::string> &libraries,
                                 const std::string &jvm = "") {
  std::string list;
  for (std::size_t i = 0; i < libraries.size(); ++i)
    list += (i ? "," : "") + libraries[i];
  // Without a JVM list the key is left out altogether, so an absent "jvm" is covered as well as a
  // filled one. The text is inserted as it is and must be a complete JSON array.
  return R"({"id":"quilt-loader-0.26.4-)" + game_version + R"(","inheritsFrom":")" + game_version +
         R"(","type":"release","mainClass":"org.quiltmc.loader.impl.launch.knot.KnotClient",)"
         R"("arguments":{"game":["--quilt"])" +
         (jvm.empty() ? "" : ",\"jvm\":" + jvm) +
         R"(},"releaseTime":"2024-09-01T00:00:00+0000",)"
         R"("time":"2024-09-01T00:00:00+0000","libraries":[)" +
         list + "]}";
}

// A NeoForge installer library entry.
inline std::string installer_library(const std::string &name, const std::string &path) {
  // Here the checksum is made from the path and not from the name, so entries with equal names but
  // different paths still differ.
  return R"({"name":")" + name + R"(","downloads":{"artifact":{"sha1":")" + util::sha1_hex(path) +
         R"(","size":7,"url":"https://maven.test/)" + path + R"(","path":")" + path + R"("}}})";
}

inline std::string
install_profile_json(const std::vector<std::string> &libraries,
                     const std::string &mc_extra = "[net.minecraft:client:1.21.1:extra]") {
  std::string list;
  for (std::size_t i = 0; i < libraries.size(); ++i)
    list += (i ? "," : "") + libraries[i];
  // mc_extra becomes the client value of MC_EXTRA, a bracketed coordinate by default, where
  // BINPATCH names files inside the JAR. Of the two processors, the first is limited to the client
  // side and the second names no sides.
  return R"({"spec":1,"profile":"NeoForge","version":"neoforge-21.1.77","icon":"","minecraft":"1.21.1",)"
         R"("json":"/version.json","logo":"/big_logo.png","welcome":"Welcome","mirrorList":"",)"
         R"("hideExtract":true,"data":{"MC_EXTRA":{"client":")" +
         mc_extra +
         R"(","server":"[net.minecraft:server:1.21.1:extra]"},"BINPATCH":{"client":"/data/client.lzma","server":"/data/server.lzma"}},)"
         R"("processors":[{"sides":["client"],"jar":"net.neoforged.installertools:installertools:2.1.2","classpath":[],"args":["--task","MCP_DATA"]},)"
         R"({"jar":"net.neoforged:binarypatcher:2.0.1","classpath":[],"args":[]}],)"
         R"("libraries":[)" +
         list + R"(],"serverJarPath":"{LIBRARY_DIR}/server.jar"})";
}

inline std::string
version_json(const std::vector<std::string> &libraries,
             const std::string &main_class = "cpw.mods.bootstraplauncher.BootstrapLauncher") {
  std::string list;
  for (std::size_t i = 0; i < libraries.size(); ++i)
    list += (i ? "," : "") + libraries[i];
  // The placeholders in the JVM arguments stay literal, for the launcher to fill in later.
  // "inheritsFrom" is fixed at 1.21.1, so a test that builds on it needs that vanilla version in
  // the world.
  return R"({"id":"neoforge-21.1.77","time":"2024-10-01T00:00:00+00:00","releaseTime":"2024-10-01T00:00:00+00:00",)"
         R"("type":"release","mainClass":")" +
         main_class +
         R"(","inheritsFrom":"1.21.1",)"
         R"("logging":{},"arguments":{"game":["--fml.neoForgeVersion","21.1.77"],)"
         R"("jvm":["-DignoreList=client-extra,${version_name}.jar","-DlibraryDirectory=${library_directory}"]},)"
         R"("libraries":[)" +
         list + "]}";
}

// An installer JAR with the two documents (absent when empty) and a data file beside them.
inline std::string installer_jar(const std::string &profile, const std::string &version) {
  // Each step uses EXPECT_TRUE, so a failed add marks the calling test as failed but lets the
  // function go on to return a JAR.
  archive::ZipWriter jar;
  EXPECT_TRUE(jar.add_directory("META-INF").has_value());
  // An empty text leaves the entry out instead of adding an empty file, which lets a test make an
  // installer that lacks either document.
  if (!profile.empty()) {
    EXPECT_TRUE(jar.add("install_profile.json", profile).has_value());
  }
  if (!version.empty()) {
    // The entries are deliberately mixed: this one is compressed with Zstandard, the data file
    // below is stored and the profile uses the writer's default, so a reader of the JAR cannot
    // rely on a single method.
    EXPECT_TRUE(jar.add("version.json", version, archive::Method::Zstd).has_value());
  }
  EXPECT_TRUE(
      jar.add("data/client.lzma", std::string(300, '\x5d'), archive::Method::Stored).has_value());
  return jar.finish().value();
}

// A complete installer with two libraries in each document and none in common, so a result shows
// which document a library came from. Its asm 9.8 is newer than the 9.6 of add_vanilla.
inline std::string standard_installer() {
  return installer_jar(
      install_profile_json(
          {installer_library("net.neoforged:neoforge:21.1.77:universal",
                             "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar"),
           installer_library("org.ow2.asm:asm:9.8", "org/ow2/asm/asm/9.8/asm-9.8.jar")}),
      version_json(
          {installer_library("net.neoforged:bus:8.0.5", "net/neoforged/bus/8.0.5/bus-8.0.5.jar"),
           installer_library("net.neoforged.fancymodloader:loader:4.0.24",
                             "net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar")}));
}

} // namespace corvane::loaders::fixtures
