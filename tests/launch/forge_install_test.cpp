// The Forge and NeoForge installer run with the real java running the fake installer, against a
// local Maven repository on 127.0.0.1: the installer paths fetched and checked, the profile's
// libraries fetched ahead, one run with the right arguments, the failure texts and damaged cached
// installers replaced (a hung installer: forge_install_posix_test.cpp).
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "forge_install_world.h"
#include "launch/version_files.h"

using namespace corvane;
using namespace corvane::forge_install_world;

// Every road gets its own World, so request counts and the installer log start from nothing. The
// first call has to download and run; the second, on the same World, has to find everything in
// place.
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
    // Looks at the disk at each call, so it is false before the fake installer has written the
    // version document and true after it; the second run below depends on that change.
    auto installed = [&] { return fs::exists(version_json); };
    auto target = target_of(road, w.game());
    EXPECT_EQ(launch::installer_url(target), url);

    // The capture ends before the assertions, because a fatal one would leave the test with stdout
    // still captured, and googletest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    auto r = launch::run_loader_installer(target, java(), installed, {}, w.setup());
    auto lines = launch_lines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(r) << r.error();
    const fs::path cached = cached_installer(w, road);
    const std::string label = road.run_line_name + " installer 库";
    // Compares the whole list, so the order counts too: the installer's download, then the one
    // library announced, fetched and summed up, and the run last. A library fetched after the run
    // would fail here.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[LAUNCH] 预下载 " + road.run_line_name + " installer: " + url + " -> " +
                      util::path_to_utf8(cached),
                  "[LAUNCH] 并发预下载 " + label + ": 1 个任务，并发度 8",
                  "[LAUNCH] 预下载完成: " + label + " net/example/universal/1/universal-1.jar",
                  "[LAUNCH] " + label + " 预下载完成: 1 个",
                  "[LAUNCH] 执行 " + road.run_line_name + " installer " + road.flag + ": " +
                      util::path_to_utf8(cached) + " -> " + util::path_to_utf8(w.game()),
              }));
    EXPECT_TRUE(fs::is_regular_file(version_json));
    EXPECT_TRUE(
        fs::is_regular_file(w.game() / "libraries/client" / (road.version_id + "-client.jar")));
    EXPECT_EQ(testkit::read_text(w.game() / "launcher_profiles.json"),
              R"({"profiles":{},"settings":{},"version":3})");
    auto runs = log_lines(w.dir.path() / "installer.log");
    // The log has one line for each run. The size is asserted first because runs[0] would be out
    // of range on an empty log.
    ASSERT_EQ(runs.size(), 1u);
    // java -jar {installer} {flag} {game folder}, in the launcher's own working folder.
    EXPECT_EQ(runs[0], road.flag + "\t" + util::path_to_utf8(w.game()) +
                           "\tjar=" + util::path_to_utf8(cached) +
                           "\tcwd=" + util::path_to_utf8(fs::current_path()));
    EXPECT_EQ(w.server.request_count(road.installer_path), 1u);
    EXPECT_EQ(w.server.request_count("/libs/universal-1.jar"), 1u);

    // Installed: the cached installer is checked again, nothing is downloaded, nothing runs.
    w.server.reset_log();
    testing::internal::CaptureStdout();
    auto again = launch::run_loader_installer(target, java(), installed, {}, w.setup());
    EXPECT_EQ(launch_lines(testing::internal::GetCapturedStdout()), std::vector<std::string>{});
    ASSERT_TRUE(again) << again.error();
    // One request in all, and one for ".sha1", together leave no room for any other download.
    EXPECT_EQ(w.server.request_count(), 1u);
    EXPECT_EQ(w.server.request_count(road.installer_path + ".sha1"), 1u);
    EXPECT_EQ(log_lines(w.dir.path() / "installer.log").size(), 1u);
  }
}

TEST(LoaderInstaller, FailureTexts) {
  // The indexes rely on the order of kRoads: entry 0 has to be a NeoForge road and entry 2 a Forge
  // road. The table's lambdas use the same indexes.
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
         // "/none" gets no route here, so fetching the library ahead cannot succeed; still the
         // expected text is that of the failed run. A library that cannot be fetched ahead does
         // not stop the installer.
         w.publish(url, installer_for(kRoads[0], w.server.url("/none"), "x"));
         // The fake installer is a child process and gets its exit code through the environment;
         // the loop below takes the variable away again.
         testkit::set_env("FAKE_INSTALLER_EXIT", "1");
       },
       "NeoForge installer --install-client 执行失败，Java: " + util::path_to_utf8(java())},
      {"Forge installer exits 1", &forge,
       [](World &w, const std::string &url) {
         w.publish(url, installer_for(kRoads[2], w.server.url("/none"), "x"));
         testkit::set_env("FAKE_INSTALLER_EXIT", "1");
       },
       "Forge installer --installClient 执行失败，Java: " + util::path_to_utf8(java())},
      {"published checksum differs", &neo,
       [](World &w, const std::string &url) {
         // publish provides the JAR with its checksum; the route set afterwards replaces just the
         // JAR's bytes, so the checksum no longer fits. route takes a path, hence the server's
         // base address is cut off the front of the URL.
         w.publish(url, "the published one");
         w.server.route(url.substr(w.server.base_url().size()), Reply::ok("another installer"));
       },
       "HTTP 下载文件校验失败: {url}: expected SHA1 " + util::sha1_hex("the published one") +
           ", got " + util::sha1_hex("another installer") + "；PowerShell 下载失败: {url}"},
      {"checksum unavailable", &neo,
       [](World &w, const std::string &url) {
         w.server.route(url.substr(w.server.base_url().size()), Reply::ok("unchecked"));
         // With a 503 the checksum cannot be had, and the installer is not taken unchecked. A 404,
         // tested further down, means that none is served, and there the installer is accepted.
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
    // The names are compared as std::string because == on two const char pointers compares
    // addresses. The version is changed after target_of has filled the target, so the other fields
    // stay those of the road.
    if (std::string(c.name) == "unsafe loader version") target.loader_version = "../../evil";
    const std::string url = w.server.url(c.road->installer_path);
    c.prepare(w, url);
    testing::internal::CaptureStdout();
    auto r = launch::run_loader_installer(
        target, java(), [] { return false; }, {}, w.setup());
    testing::internal::GetCapturedStdout();
    // Taken away before the first assertion: ASSERT_FALSE leaves the test at once, and a variable
    // left behind would make the fake installers of later tests exit with 1.
    testkit::set_env("FAKE_INSTALLER_EXIT", std::nullopt);
    ASSERT_FALSE(r);
    if (std::string(c.name) == "installer that is no archive") {
      // publish gave "not a zip" a matching checksum, so the download passes and the failure comes
      // from reading the archive. What follows the prefix is not pinned.
      EXPECT_TRUE(r.error().starts_with("读取 Forge installer 失败: ")) << r.error();
    } else if (std::string(c.name) == "unsafe loader version") {
      EXPECT_NE(r.error().find("../../evil"), std::string::npos) << r.error();
      // No request at all: the version is refused before anything is fetched.
      EXPECT_EQ(w.server.request_count(), 0u);
    } else {
      std::string want = c.error;
      // Replaces every "{url}", since the checksum text has it twice; 5 is the length of the
      // placeholder. The loop ends because the address put in does not contain the placeholder.
      for (auto at = want.find("{url}"); at != std::string::npos; at = want.find("{url}"))
        want.replace(at, 5, url);
      EXPECT_EQ(r.error(), want);
    }
  }
}

// A cached installer that is damaged is replaced once; one that still checks out is kept.
TEST(LoaderInstaller, DamagedCachedInstallersAreDownloadedOnceMore) {
  const Road &road = kRoads[0];
  // The answers to the ".sha1" request lead to three outcomes. With 200 the checksum exposes the
  // damage. With 503 or 404 there is nothing to compare, and the damage shows because "damaged"
  // cannot be read as an archive; the new download then fails for 503 and goes through unchecked
  // for 404.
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
    // Has to come after publish, whose checksum route it replaces.
    if (c.checksum_status != 200)
      w.server.route(road.installer_path + ".sha1", Reply::status_only(c.checksum_status));
    const fs::path cached = cached_installer(w, road);
    w.dir.write("game/" + road.cached, "damaged");
    testing::internal::CaptureStdout();
    // The game counts as installed here, yet the cached JAR is still checked and replaced.
    auto r = launch::run_loader_installer(
        target_of(road, w.game()), java(), [] { return true; }, {}, w.setup());
    auto lines = launch_lines(testing::internal::GetCapturedStdout());
    std::string line = c.line;
    // Just the checksum row has "{path}"; in the other two the text after the colon is not pinned,
    // hence the comparison by prefix.
    if (auto at = line.find("{path}"); at != std::string::npos)
      line.replace(at, 6, util::path_to_utf8(cached));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with(line)) << lines[0];
    if (c.succeeds) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(testkit::read_text(cached), jar);
      const bool unchecked = c.checksum_status == 404;
      // concat appends to the whole name, so the marker for "x.jar" would be "x.jar.unchecked". It
      // changes the path in place, which is why a copy is made first. A checked installer must
      // have no marker.
      EXPECT_EQ(fs::exists(fs::path(cached).concat(".unchecked")), unchecked);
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

TEST(LauncherProfiles, StubOnlyWhereThereIsNone) {
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "fresh");
  ASSERT_TRUE(launch::ensure_launcher_profiles(dir.path() / "fresh"));
  EXPECT_EQ(testkit::read_text(dir.path() / "fresh/launcher_profiles.json"),
            R"({"profiles":{},"settings":{},"version":3})");
  // 41 is the length of the text above, so the file ends with the closing brace and no newline.
  EXPECT_EQ(fs::file_size(dir.path() / "fresh/launcher_profiles.json"), 41u);

  // An empty file is not valid JSON, but it exists, and that alone decides: it is neither filled
  // in nor replaced.
  dir.write("kept/launcher_profiles.json", "");
  ASSERT_TRUE(launch::ensure_launcher_profiles(dir.path() / "kept"));
  EXPECT_EQ(testkit::read_text(dir.path() / "kept/launcher_profiles.json"), "");

  // The folder is not created here, and the function does not create it either; the system's
  // reason is passed on at the end of the message.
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
  // The script has one command a line: "mode" carries the flag the installer is run with, and
  // "copy" puts version.json at versions/{id}/{id}.json, where the launcher looks for the version
  // document.
  jar.script = "mode " + road.flag + "\ncopy version.json versions/" + road.version_id + "/" +
               road.version_id + ".json\n";
  // The two JARs get different entries, main.class and client.class, so that one can be told from
  // the other when the placed file is compared.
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
    // The loaders differ in what is placed. A Forge document is rewritten and takes the instance's
    // name as its id; a NeoForge one keeps the installer's id, and the instance's JAR has the
    // bytes of NeoForge's main JAR.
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
    // Stricter than for run_loader_installer, which still asks for ".sha1" when the game is
    // installed: here not even that request is made.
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
  // The test publishes no installer and puts just this document into the game folder, so a call
  // that went on to the installer would show as a request.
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
                       util::path_to_utf8(config.version_json_path)});
  EXPECT_EQ(w.server.request_count(), 0u);

  // The launchwrapper main class is not enough by itself: this document has neither
  // "minecraftArguments" nor a Forge library. It replaces the first under the same path, so the
  // unchanged config leads to the new one.
  w.dir.write("game/Pack 1.json",
              R"({"id":"x","mainClass":"net.minecraft.launchwrapper.Launch","libraries":[]})");
  EXPECT_FALSE(launch::legacy_forge_document(config));
}

TEST(EnsureForgeInstall, DirectLaunchMetadataAndOtherLoaders) {
  const Road &forge = kRoads[2];
  const json::Value library = {{"name", "a:b:1"},
                               {"downloads", {{"artifact", {{"path", "a/b/1/b-1.jar"}}}}}};
  // The rows vary what makes a document ready for a direct launch: a main class that is not blank,
  // a sign of the loader (its name in the main class or its version argument) and the listed
  // libraries on disk. A document with no "libraries" at all can still be ready.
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
    // The target keeps the Forge road's versions and just the kind of loader changes, so the
    // NeoForge client JAR path below is built from that same loader_version.
    config.loader = c.loader;
    w.dir.write("game/Pack 1.json", c.document.dump());
    w.dir.write("game/Pack 1.jar", "");
    if (c.library_present) w.dir.write("game/libraries/a/b/1/b-1.jar", "lib");
    // Of the NeoForge rows, the ready one alone gets the client JAR. Its path comes from the
    // launcher's own function, so the file lies where the launcher looks.
    if (c.loader == loaders::LoaderKind::NeoForge && !c.installer_road)
      w.dir.write("game/libraries/" +
                      launch::neoforge_client_jar_library_path(config.loader_version),
                  "client");
    testing::internal::CaptureStdout();
    auto r = launch::ensure_forge_install(config, java(), {}, w.setup());
    auto lines = launch_lines(testing::internal::GetCapturedStdout());
    std::string line = c.line;
    if (auto at = line.find("{doc}"); at != std::string::npos)
      line.replace(at, 5, util::path_to_utf8(config.version_json_path));
    if (auto at = line.find("{lib}"); at != std::string::npos)
      line.replace(at, 5, util::path_to_utf8(w.game() / "libraries" / "a/b/1/b-1.jar"));
    std::vector<std::string> want;
    if (!line.empty()) want.push_back(line);
    if (c.installer_road) {
      // Nothing is published, so the installer road ends at the installer's download, taken
      // unchecked since no checksum is served either.
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("HTTP 下载请求失败")) << r.error();
      // Two lines follow the expected ones, the first of them the notice that the installer is
      // used unchecked. The count is asserted before lines[want.size()] is read.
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
