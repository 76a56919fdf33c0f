// The Forge and NeoForge installer run with the real java running the fake installer, against a
// local Maven repository on 127.0.0.1: the installer paths fetched and checked, the profile's
// libraries fetched ahead, one run with the right arguments, the failure texts, a hung installer
// ended with its child, and damaged cached installers replaced.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "launch/forge_install.h"
#include "launch/library_roots.h"
#include "launch/version_files.h"
#include "loaders/neoforge.h"
#include "platform/process.h"
#include "testkit/fake_installer.h"
#include "testkit/http_server.h"
#include "testkit/temp_dir.h"
#include "util/sha1.h"

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::Reply;

namespace {

class ScopedEnv {
public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_); }

private:
  const char *name_;
};

std::vector<std::string> launch_lines(const std::string &out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("[LAUNCH]")) lines.push_back(line);
  return lines;
}

std::vector<std::string> log_lines(const fs::path &log) {
  std::vector<std::string> lines;
  std::istringstream in(testkit::read_text(log));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

fs::path java() {
  auto found = platform::find_program("java");
  return found ? *found : fs::path("/usr/bin/java");
}

// A local NeoForge and Forge Maven on one server, and a game folder.
struct World {
  World() { launch::store_shared_library_roots({}); }
  testkit::HttpServer server;
  testkit::TempDir dir;
  ScopedEnv neo{"CORVANE_NEOFORGE_MAVEN_URL", server.url("/neo")};
  ScopedEnv forge{"CORVANE_FORGE_MAVEN_URL", server.url("/forge")};
  ScopedEnv log{"FAKE_INSTALLER_LOG", (dir.path() / "installer.log").string()};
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

const Road kRoads[] = {
    {"NeoForge 1.20.2", loaders::LoaderKind::NeoForge, "1.20.2", "20.2.86",
     "/neo/releases/net/neoforged/neoforge/20.2.86/neoforge-20.2.86-installer.jar",
     ".neoforge/neoforge-20.2.86-installer.jar", "neoforge-20.2.86", "--install-client",
     "NeoForge"},
    {"NeoForge 1.20.1", loaders::LoaderKind::NeoForge, "1.20.1", "47.1.79",
     "/neo/releases/net/neoforged/forge/1.20.1-47.1.79/forge-1.20.1-47.1.79-installer.jar",
     ".neoforge/neoforge-47.1.79-installer.jar", "neoforge-47.1.79", "--install-client",
     "NeoForge"},
    {"Forge 1.20.1", loaders::LoaderKind::Forge, "1.20.1", "47.2.0",
     "/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar",
     ".forge/forge-1.20.1-47.2.0-installer.jar", "1.20.1-forge-47.2.0", "--installClient", "Forge"},
};

// An installer whose profile lists one library (which it then requires) and which writes its
// version document and a client JAR.
std::string installer_for(const Road &road, const std::string &library_url,
                          const std::string &library_body) {
  testkit::FakeInstallerJar jar;
  json::Value profile = {{"version", road.version_id},
                         {"libraries",
                          {{{"name", "net.example:universal:1"},
                            {"downloads",
                             {{"artifact",
                               {{"path", "net/example/universal/1/universal-1.jar"},
                                {"url", library_url},
                                {"size", library_body.size()},
                                {"sha1", util::sha1_hex(library_body)}}}}}}}}};
  jar.install_profile = profile.dump();
  jar.version_json = json::Value{{"id", road.version_id}, {"mainClass", "cpw.mods.Boot"}}.dump();
  jar.script = "mode " + road.flag + "\n" +
               "require libraries/net/example/universal/1/universal-1.jar\n" +
               "copy version.json versions/" + road.version_id + "/" + road.version_id + ".json\n" +
               "jar libraries/client/" + road.version_id + "-client.jar a.class\n";
  return testkit::make_fake_installer_jar(jar);
}

launch::LocalLaunchConfig target_of(const Road &road, const fs::path &game) {
  launch::LocalLaunchConfig config;
  config.version_name = "Pack 1";
  config.version_json_path = game / "Pack 1.json";
  config.game_dir = game;
  config.loader_version = road.loader_version;
  config.minecraft_version = road.minecraft;
  config.loader = road.loader;
  return config;
}

} // namespace

TEST(LoaderInstaller, EachRoadFetchesChecksAndRunsItsInstallerOnce) {
  for (const auto &road : kRoads) {
    SCOPED_TRACE(road.name);
    World w;
    fs::create_directories(w.game());
    const std::string library = "universal library bytes";
    w.server.route("/libs/universal-1.jar", Reply::ok(library));
    const std::string url = w.server.url(road.installer_path);
    w.publish(url, installer_for(road, w.server.url("/libs/universal-1.jar"), library));
    const fs::path version_json =
        w.game() / "versions" / road.version_id / (road.version_id + ".json");
    auto installed = [&] { return fs::exists(version_json); };
    auto target = target_of(road, w.game());
    EXPECT_EQ(launch::installer_url(target), url);

    testing::internal::CaptureStdout();
    auto r = launch::run_loader_installer(target, java(), installed, {}, w.setup());
    auto lines = launch_lines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(r) << r.error();
    const fs::path cached = w.game() / road.cached;
    const std::string label = road.run_line_name + " installer 库";
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[LAUNCH] 预下载 " + road.run_line_name + " installer: " + url + " -> " +
                      cached.string(),
                  "[LAUNCH] 并发预下载 " + label + ": 1 个任务，并发度 8",
                  "[LAUNCH] 预下载完成: " + label + " net/example/universal/1/universal-1.jar",
                  "[LAUNCH] " + label + " 预下载完成: 1 个",
                  "[LAUNCH] 执行 " + road.run_line_name + " installer " + road.flag + ": " +
                      cached.string() + " -> " + w.game().string(),
              }));
    EXPECT_TRUE(fs::is_regular_file(version_json));
    EXPECT_TRUE(
        fs::is_regular_file(w.game() / "libraries/client" / (road.version_id + "-client.jar")));
    EXPECT_EQ(testkit::read_text(w.game() / "launcher_profiles.json"),
              R"({"profiles":{},"settings":{},"version":3})");
    auto runs = log_lines(w.dir.path() / "installer.log");
    ASSERT_EQ(runs.size(), 1u);
    // java -jar {installer} {flag} {game folder}, in the launcher's own working folder.
    EXPECT_EQ(runs[0], road.flag + "\t" + w.game().string() + "\tjar=" + cached.string() +
                           "\tcwd=" + fs::current_path().string());
    EXPECT_EQ(w.server.request_count(road.installer_path), 1u);
    EXPECT_EQ(w.server.request_count("/libs/universal-1.jar"), 1u);

    // Installed: the cached installer is checked again, nothing is downloaded, nothing runs.
    w.server.reset_log();
    testing::internal::CaptureStdout();
    auto again = launch::run_loader_installer(target, java(), installed, {}, w.setup());
    EXPECT_EQ(launch_lines(testing::internal::GetCapturedStdout()), std::vector<std::string>{});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(w.server.request_count(), 1u);
    EXPECT_EQ(w.server.request_count(road.installer_path + ".sha1"), 1u);
    EXPECT_EQ(log_lines(w.dir.path() / "installer.log").size(), 1u);
  }
}

TEST(LoaderInstaller, FailureTexts) {
  const Road &neo = kRoads[0];
  const Road &forge = kRoads[2];
  struct Case {
    const char *name;
    const Road *road;
    std::function<void(World &, const std::string &url)> prepare;
    std::string error; // "{url}" is the installer's address, "{path}" its cache path
  };
  const std::vector<Case> cases = {
      {"installer exits 1", &neo,
       [](World &w, const std::string &url) {
         w.publish(url, installer_for(kRoads[0], w.server.url("/none"), "x"));
         ::setenv("FAKE_INSTALLER_EXIT", "1", 1);
       },
       "NeoForge installer --install-client 执行失败，Java: " + java().string()},
      {"Forge installer exits 1", &forge,
       [](World &w, const std::string &url) {
         w.publish(url, installer_for(kRoads[2], w.server.url("/none"), "x"));
         ::setenv("FAKE_INSTALLER_EXIT", "1", 1);
       },
       "Forge installer --installClient 执行失败，Java: " + java().string()},
      {"published checksum differs", &neo,
       [](World &w, const std::string &url) {
         w.publish(url, "the published one");
         w.server.route(url.substr(w.server.base_url().size()), Reply::ok("another installer"));
       },
       "HTTP 下载文件校验失败: {url}: expected SHA1 " + util::sha1_hex("the published one") +
           ", got " + util::sha1_hex("another installer") + "；PowerShell 下载失败: {url}"},
      {"checksum unavailable", &neo,
       [](World &w, const std::string &url) {
         w.server.route(url.substr(w.server.base_url().size()), Reply::ok("unchecked"));
         w.server.route(url.substr(w.server.base_url().size()) + ".sha1", Reply::status_only(503));
       },
       "获取 NeoForge installer 校验值失败: {url}.sha1"},
      {"NeoForge profile without libraries", &neo,
       [](World &w, const std::string &url) {
         testkit::FakeInstallerJar jar;
         jar.install_profile = R"({"version":"x"})";
         w.publish(url, testkit::make_fake_installer_jar(jar));
       },
       "install_profile.json 缺少 libraries 字段"},
      {"installer that is no archive", &forge,
       [](World &w, const std::string &url) { w.publish(url, "not a zip"); }, ""},
      {"unsafe loader version", &neo, [](World &, const std::string &) {}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    fs::create_directories(w.game());
    auto target = target_of(*c.road, w.game());
    if (std::string(c.name) == "unsafe loader version") target.loader_version = "../../evil";
    const std::string url = w.server.url(c.road->installer_path);
    c.prepare(w, url);
    testing::internal::CaptureStdout();
    auto r = launch::run_loader_installer(
        target, java(), [] { return false; }, {}, w.setup());
    testing::internal::GetCapturedStdout();
    ::unsetenv("FAKE_INSTALLER_EXIT");
    ASSERT_FALSE(r);
    if (std::string(c.name) == "installer that is no archive") {
      EXPECT_TRUE(r.error().starts_with("读取 Forge installer 失败: ")) << r.error();
    } else if (std::string(c.name) == "unsafe loader version") {
      EXPECT_NE(r.error().find("../../evil"), std::string::npos) << r.error();
      EXPECT_EQ(w.server.request_count(), 0u);
    } else {
      std::string want = c.error;
      for (auto at = want.find("{url}"); at != std::string::npos; at = want.find("{url}"))
        want.replace(at, 5, url);
      EXPECT_EQ(r.error(), want);
    }
  }
}

// A cached installer that is damaged is replaced once; one that still checks out is kept.
TEST(LoaderInstaller, DamagedCachedInstallersAreDownloadedOnceMore) {
  const Road &road = kRoads[0];
  struct Case {
    const char *name;
    int checksum_status; // of the ".sha1" answer
    std::string line;    // the line that says why it was fetched again
    bool succeeds;
  } cases[] = {
      {"checksum differs", 200, "[LAUNCH] NeoForge installer 缓存校验失败，重新下载: {path}", true},
      {"unreadable, the checksum unavailable", 503,
       "[LAUNCH] NeoForge installer 缓存已损坏，重新下载: ", false},
      // A repository that serves no checksum at all: the fresh one is taken unchecked.
      {"unreadable, no checksum served", 404,
       "[LAUNCH] NeoForge installer 缓存已损坏，重新下载: ", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string url = w.server.url(road.installer_path);
    const std::string jar = installer_for(road, w.server.url("/lib.jar"), "lib");
    w.server.route("/lib.jar", Reply::ok("lib"));
    w.publish(url, jar);
    if (c.checksum_status != 200)
      w.server.route(road.installer_path + ".sha1", Reply::status_only(c.checksum_status));
    const fs::path cached = w.game() / road.cached;
    w.dir.write("game/" + road.cached, "damaged");
    testing::internal::CaptureStdout();
    auto r = launch::run_loader_installer(
        target_of(road, w.game()), java(), [] { return true; }, {}, w.setup());
    auto lines = launch_lines(testing::internal::GetCapturedStdout());
    std::string line = c.line;
    if (auto at = line.find("{path}"); at != std::string::npos)
      line.replace(at, 6, cached.string());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with(line)) << lines[0];
    if (c.succeeds) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(testkit::read_text(cached), jar);
      const bool unchecked = c.checksum_status == 404;
      EXPECT_EQ(fs::exists(cached.string() + ".unchecked"), unchecked);
      EXPECT_EQ(std::ranges::count(lines, loaders::unchecked_installer_line("NeoForge", url)),
                unchecked ? 1 : 0);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "获取 NeoForge installer 校验值失败: " + url + ".sha1");
      EXPECT_FALSE(
          fs::exists(cached)); // the damaged file is gone, nothing unchecked took its place
    }
  }
}

TEST(LoaderInstaller, AHungInstallerIsEndedWithItsChild) {
  const Road &road = kRoads[2];
  World w;
  const std::string url = w.server.url(road.installer_path);
  w.publish(url, installer_for(road, w.server.url("/lib.jar"), "lib"));
  w.server.route("/lib.jar", Reply::ok("lib"));
  const fs::path fifo = w.dir.path() / "child.pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv hang("FAKE_INSTALLER_HANG", "1");
  ScopedEnv pid_file("FAKE_INSTALLER_CHILD_PID_FILE", fifo.string());

  // A stop request while the installer hangs ends it and its child.
  std::stop_source stop;
  std::expected<void, std::string> result;
  testing::internal::CaptureStdout();
  std::jthread launch([&] {
    result = launch::run_loader_installer(
        target_of(road, w.game()), java(), [] { return false; }, stop.get_token(), w.setup());
    // Should it end without the installer having written, the reader below must not wait on.
    if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  });
  // Opening the FIFO waits for the installer to open it: then it runs, with its child started.
  std::string pid_text = testkit::read_text(fifo);
  stop.request_stop();
  launch.join();
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "执行 Forge installer 失败: Operation canceled (os error 125)");
  ASSERT_FALSE(pid_text.empty());
  auto child = platform::find_running_process(static_cast<platform::Pid>(std::stoul(pid_text)));
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->has_value()) << "the installer's child still runs";

  // A time limit ends it the same way.
  auto setup = w.setup();
  setup.time_limit = 200ms;
  ::unsetenv("FAKE_INSTALLER_CHILD_PID_FILE");
  testing::internal::CaptureStdout();
  auto limited = launch::run_loader_installer(
      target_of(road, w.game()), java(), [] { return false; }, {}, setup);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "Forge installer 运行超时，已终止");
}

TEST(LauncherProfiles, StubOnlyWhereThereIsNone) {
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "fresh");
  ASSERT_TRUE(launch::ensure_launcher_profiles(dir.path() / "fresh"));
  EXPECT_EQ(testkit::read_text(dir.path() / "fresh/launcher_profiles.json"),
            R"({"profiles":{},"settings":{},"version":3})");
  EXPECT_EQ(fs::file_size(dir.path() / "fresh/launcher_profiles.json"), 41u);

  dir.write("kept/launcher_profiles.json", "");
  ASSERT_TRUE(launch::ensure_launcher_profiles(dir.path() / "kept"));
  EXPECT_EQ(testkit::read_text(dir.path() / "kept/launcher_profiles.json"), "");

  auto missing = launch::ensure_launcher_profiles(dir.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "创建 launcher_profiles.json 失败: No such file or directory (os error 2)");
}

namespace {

// An installer that leaves what a real one leaves: the version document, and for NeoForge also the
// main JAR and the client JAR.
std::string full_installer_for(const Road &road) {
  testkit::FakeInstallerJar jar;
  json::Value version = {{"id", road.version_id},
                         {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
                         {"arguments", {{"jvm", json::Value::array()}}}};
  jar.version_json = version.dump();
  jar.script = "mode " + road.flag + "\ncopy version.json versions/" + road.version_id + "/" +
               road.version_id + ".json\n";
  if (road.loader == loaders::LoaderKind::NeoForge) {
    const std::string v = road.loader_version;
    jar.script += "jar versions/neoforge-" + v + "/neoforge-" + v + ".jar main.class\n" +
                  "jar libraries/net/neoforged/neoforge/" + v + "/neoforge-" + v +
                  "-client.jar client.class\n";
  }
  return testkit::make_fake_installer_jar(jar);
}

} // namespace

TEST(EnsureForgeInstall, InstallsOncePlacesTheFilesAndThenNeedsNoNetworkNorProcess) {
  for (const auto &road : kRoads) {
    SCOPED_TRACE(road.name);
    World w;
    fs::create_directories(w.game());
    const std::string url = w.server.url(road.installer_path);
    w.publish(url, full_installer_for(road));
    auto config = target_of(road, w.game());
    testing::internal::CaptureStdout();
    auto r = launch::ensure_forge_install(config, java(), {}, w.setup());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(w.server.request_count(road.installer_path), 1u);
    EXPECT_EQ(log_lines(w.dir.path() / "installer.log").size(), 1u);
    ASSERT_TRUE(fs::is_regular_file(w.game() / "Pack 1.json"));
    ASSERT_TRUE(fs::is_regular_file(w.game() / "Pack 1.jar"));
    auto placed = json::parse_value(testkit::read_text(w.game() / "Pack 1.json"));
    ASSERT_TRUE(placed);
    if (road.loader == loaders::LoaderKind::Forge) {
      EXPECT_EQ((*placed)["id"], "Pack 1");
      EXPECT_EQ((*placed)["launcherLoader"], "forge");
    } else {
      EXPECT_EQ((*placed)["id"], road.version_id);
      EXPECT_EQ(testkit::read_text(w.game() / "Pack 1.jar"),
                testkit::read_text(launch::neoforge_main_jar_path(w.game(), road.loader_version)));
    }

    // A second call: the installed files are only placed again; no request, no process.
    w.server.reset_log();
    testing::internal::CaptureStdout();
    auto again = launch::ensure_forge_install(config, java(), {}, w.setup());
    EXPECT_EQ(launch_lines(testing::internal::GetCapturedStdout()), std::vector<std::string>{});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(w.server.request_count(), 0u);
    EXPECT_EQ(log_lines(w.dir.path() / "installer.log").size(), 1u);
  }
}

// An older Forge document (launchwrapper with "minecraftArguments") launches from the document:
// no installer is fetched or run. Without "minecraftArguments" it is not taken for one.
TEST(EnsureForgeInstall, ALaunchwrapperDocumentNeedsNoInstaller) {
  const Road &forge = kRoads[2];
  World w;
  auto config = target_of(forge, w.game());
  w.dir.write(
      "game/Pack 1.json",
      R"({"id":"1.12.2-forge","inheritsFrom":"1.12.2",)"
      R"("mainClass":"net.minecraft.launchwrapper.Launch",)"
      R"("minecraftArguments":"--tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker",)"
      R"("libraries":[{"name":"net.minecraftforge:forge:1.12.2-14.23.5.2859"}]})");
  EXPECT_TRUE(launch::legacy_forge_document(config));
  testing::internal::CaptureStdout();
  auto r = launch::ensure_forge_install(config, java(), {}, w.setup());
  auto lines = launch_lines(testing::internal::GetCapturedStdout());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[LAUNCH] skip Forge installer for a launchwrapper version document: " +
                       config.version_json_path.string()});
  EXPECT_EQ(w.server.request_count(), 0u);

  w.dir.write("game/Pack 1.json",
              R"({"id":"x","mainClass":"net.minecraft.launchwrapper.Launch","libraries":[]})");
  EXPECT_FALSE(launch::legacy_forge_document(config));
}

TEST(EnsureForgeInstall, DirectLaunchMetadataAndOtherLoaders) {
  const Road &forge = kRoads[2];
  const json::Value library = {{"name", "a:b:1"},
                               {"downloads", {{"artifact", {{"path", "a/b/1/b-1.jar"}}}}}};
  struct Case {
    const char *name;
    loaders::LoaderKind loader;
    json::Value document;
    bool library_present;
    std::string line; // "{doc}": the document, "{lib}": the missing library; "": none
    bool installer_road;
  } cases[] = {
      {"Forge marker in the main class",
       loaders::LoaderKind::Forge,
       {{"mainClass", "net.minecraftforge.bootstrap.ForgeBootstrap"}, {"libraries", {library}}},
       true,
       "[LAUNCH] skip Forge installer because direct launch metadata is ready: {doc}",
       false},
      {"Forge version argument",
       loaders::LoaderKind::Forge,
       {{"mainClass", "x.Main"}, {"arguments", {{"game", {"--fml.forgeVersion", "47.2.0"}}}}},
       true,
       "[LAUNCH] skip Forge installer because direct launch metadata is ready: {doc}",
       false},
      {"NeoForge version argument",
       loaders::LoaderKind::NeoForge,
       {{"mainClass", "x.Main"}, {"arguments", {{"game", {"--fml.neoForgeVersion", "1"}}}}},
       true,
       "[LAUNCH] skip NeoForge installer because direct launch metadata is ready: {doc}",
       false},
      // The client JAR NeoForge's installer makes is in no document: without it only the
      // installer can prepare the game.
      {"NeoForge without the client JAR its installer makes",
       loaders::LoaderKind::NeoForge,
       {{"mainClass", "x.Main"}, {"arguments", {{"game", {"--fml.neoForgeVersion", "1"}}}}},
       true,
       "",
       true},
      {"a library is missing",
       loaders::LoaderKind::Forge,
       {{"mainClass", "net.minecraftforge.bootstrap.ForgeBootstrap"}, {"libraries", {library}}},
       false,
       "[LAUNCH] direct launch check missing library: {lib}",
       true},
      {"blank main class",
       loaders::LoaderKind::NeoForge,
       {{"mainClass", "  "}, {"arguments", {{"game", {"--fml.neoForgeVersion", "1"}}}}},
       true,
       "",
       true},
      {"no loader marker",
       loaders::LoaderKind::Forge,
       {{"mainClass", "net.minecraft.Main"}},
       true,
       "",
       true},
      {"vanilla", loaders::LoaderKind::Vanilla, {{"mainClass", "x"}}, true, "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    auto config = target_of(forge, w.game());
    config.loader = c.loader;
    w.dir.write("game/Pack 1.json", c.document.dump());
    w.dir.write("game/Pack 1.jar", "");
    if (c.library_present) w.dir.write("game/libraries/a/b/1/b-1.jar", "lib");
    if (c.loader == loaders::LoaderKind::NeoForge && !c.installer_road)
      w.dir.write("game/libraries/" +
                      launch::neoforge_client_jar_library_path(config.loader_version),
                  "client");
    testing::internal::CaptureStdout();
    auto r = launch::ensure_forge_install(config, java(), {}, w.setup());
    auto lines = launch_lines(testing::internal::GetCapturedStdout());
    std::string line = c.line;
    if (auto at = line.find("{doc}"); at != std::string::npos)
      line.replace(at, 5, config.version_json_path.string());
    if (auto at = line.find("{lib}"); at != std::string::npos)
      line.replace(at, 5, (w.game() / "libraries/a/b/1/b-1.jar").string());
    std::vector<std::string> want;
    if (!line.empty()) want.push_back(line);
    if (c.installer_road) {
      // Nothing is published, so the installer road ends at the installer's download, taken
      // unchecked since no checksum is served either.
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("HTTP 下载请求失败")) << r.error();
      ASSERT_EQ(lines.size(), want.size() + 2);
      EXPECT_EQ(std::vector(lines.begin(), lines.begin() + want.size()), want);
      EXPECT_TRUE(lines[want.size()].find("installer 仓库未提供校验值，未经校验使用: ") !=
                  std::string::npos)
          << lines[want.size()];
      EXPECT_GT(w.server.request_count(), 0u);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(lines, want);
      EXPECT_EQ(w.server.request_count(), 0u);
    }
  }
}
