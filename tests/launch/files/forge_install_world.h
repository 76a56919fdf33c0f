// The world of the installer tests: a local NeoForge and Forge Maven, the installer roads, and
// fake installer JARs for them (forge_install_test.cpp, forge_install_posix_test.cpp).
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launch/command_line/library_roots.h"
#include "launch/files/forge_install.h"
#include "launch/files/installer_outputs.h"
#include "loaders/neoforge.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "testkit/fake_installer.h"
#include "testkit/http_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"
#include "util/sha1.h"

namespace corvane::forge_install_world {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::Reply;

inline std::vector<std::string> launch_lines(const std::string &out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("[LAUNCH]")) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> log_lines(const fs::path &log) {
  std::vector<std::string> lines;
  std::istringstream in(testkit::read_text(log));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

inline fs::path java() {
  auto found = platform::find_program("java");
  return found ? *found : platform::path_from_utf8("/usr/bin/java");
}

// A local NeoForge and Forge Maven on one server, and a game folder.
struct World {
  World() { launch::store_shared_library_roots({}); }
  testkit::HttpServer server;
  testkit::TempDir dir;
  testkit::ScopedEnv neo{"CORVANE_NEOFORGE_MAVEN_URL", server.url("/neo")};
  testkit::ScopedEnv forge{"CORVANE_FORGE_MAVEN_URL", server.url("/forge")};
  testkit::ScopedEnv log{"FAKE_INSTALLER_LOG",
                         platform::path_to_utf8(dir.path() / "installer.log")};
  std::unique_ptr<net::HttpClient> client = [] {
    auto settings = launch::download_client_settings();
    settings.connect_timeout = 5s;
    return std::move(*net::HttpClient::create(settings));
  }();

  fs::path game() const { return dir.path() / "game"; }
  launch::InstallerRunSetup setup() const {
    return {launch::SharedLibraryRoots{}, {client.get()}, std::nullopt};
  }

  // Serves `jar` at the path of `url` with its checksum beside it.
  void publish(const std::string &url, const std::string &jar) {
    auto path = url.substr(server.base_url().size());
    server.route(path, Reply::ok(jar));
    server.route(path + ".sha1",
                 Reply::ok(util::sha1_hex(jar) + "  installer.jar\n", "text/plain"));
  }
};

struct Road {
  const char *name;
  loaders::LoaderKind loader;
  std::string minecraft, loader_version;
  std::string installer_path; // the path on the server
  std::string cached;         // below the game folder
  std::string version_id;     // the installer's version folder
  std::string flag;
  std::string run_line_name;
};

inline const Road kRoads[] = {
    {"NeoForge 1.20.2", loaders::LoaderKind::NeoForge, "1.20.2", "20.2.86",
     "/neo/releases/net/neoforged/neoforge/20.2.86/neoforge-20.2.86-installer.jar",
     ".neoforge/neoforge-20.2.86-installer.jar", "neoforge-20.2.86", "--install-client",
     "NeoForge"},
    {"NeoForge 1.20.1", loaders::LoaderKind::NeoForge, "1.20.1", "47.1.79",
     "/neo/releases/net/neoforged/forge/1.20.1-47.1.79/forge-1.20.1-47.1.79-installer.jar",
     ".neoforge/neoforge-47.1.79-installer.jar", "1.20.1-forge-47.1.79", "--install-client",
     "NeoForge"},
    {"Forge 1.20.1", loaders::LoaderKind::Forge, "1.20.1", "47.2.0",
     "/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar",
     ".forge/forge-1.20.1-47.2.0-installer.jar", "1.20.1-forge-47.2.0", "--installClient", "Forge"},
};

// The patched client a road's installer makes, below the game folder.
inline std::string patched_client_of(const Road &road) {
  return "libraries/net/example/patched/" + road.loader_version + "/patched-" +
         road.loader_version + "-client.jar";
}

// An install profile naming `libraries` (as JSON) and one client processor whose output is the
// road's patched client: a client install makes that and the version document.
inline std::string profile_for(const Road &road, json::Value libraries = json::Value::array()) {
  return json::Value{
      {"version", road.version_id},
      {"data",
       {{"PATCHED",
         {{"client", "[net.example:patched:" + road.loader_version + ":client]"},
          {"server", "[net.example:patched:" + road.loader_version + ":server]"}}},
        {"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}}}},
      {"processors",
       {{{"sides", {"client"}},
         {"jar", "net.example:patcher:1"},
         {"args",
          {"--clean", "{MINECRAFT_JAR}", "--output", "{PATCHED}", "--apply", "{BINPATCH}"}}},
        {{"sides", {"server"}},
         {"jar", "net.example:patcher:1"},
         {"args", {"--output", "{ROOT}/server-only.jar"}}}}},
      {"libraries", std::move(libraries)}}
      .dump();
}

// The script steps that write what the profile names: the version document, then the patched
// client (unless `leave_out_client`).
inline std::string writes_outputs(const Road &road, bool leave_out_client = false) {
  std::string script =
      "copy version.json versions/" + road.version_id + "/" + road.version_id + ".json\n";
  if (!leave_out_client) script += "jar " + patched_client_of(road) + " a.class\n";
  return script;
}

// An installer whose profile lists one library (which it then requires) and which writes its
// version document and its patched client.
inline std::string installer_for(const Road &road, const std::string &library_url,
                                 const std::string &library_body) {
  testkit::FakeInstallerJar jar;
  jar.install_profile = profile_for(road, {{{"name", "net.example:universal:1"},
                                            {"downloads",
                                             {{"artifact",
                                               {{"path", "net/example/universal/1/universal-1.jar"},
                                                {"url", library_url},
                                                {"size", library_body.size()},
                                                {"sha1", util::sha1_hex(library_body)}}}}}}});
  jar.version_json = json::Value{{"id", road.version_id}, {"mainClass", "cpw.mods.Boot"}}.dump();
  jar.script = "mode " + road.flag + "\n" +
               "require libraries/net/example/universal/1/universal-1.jar\n" + writes_outputs(road);
  return testkit::make_fake_installer_jar(jar);
}

// Where the launcher caches a road's installer: its folder and file name below the game folder.
inline fs::path cached_installer(const World &w, const Road &road) {
  return (w.game() / platform::path_from_utf8(road.cached)).make_preferred();
}

inline launch::LocalLaunchConfig target_of(const Road &road, const fs::path &game) {
  launch::LocalLaunchConfig config;
  config.version_name = "Pack 1";
  config.version_json_path = game / "Pack 1.json";
  config.game_dir = game;
  config.loader_version = road.loader_version;
  config.minecraft_version = road.minecraft;
  config.loader = road.loader;
  return config;
}

} // namespace corvane::forge_install_world
