// Mojang's own version documents, read by the format's rules for Linux and for Windows: the
// class path (client JAR last), the native archives, the JVM arguments with the logging
// configuration and the game arguments. The expectations are worked out by hand from each
// document. Then the same documents with a Fabric profile's libraries merged in.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch/launch_arguments.h"
#include "loaders/fabric.h"
#include "loaders/library_rules.h"
#include "loaders/loader_libraries.h"
#include "loaders/vanilla_document_json.h"
#include "loaders/vanilla_version.h"
#include "platform/platform.h"
#include "platform/target.h"
#include "util/files.h"
#include "util/text.h"

namespace corvane::launch {
namespace {

namespace fs = std::filesystem;
using platform::TargetPlatform;

fs::path real_documents() {
  return fs::path(CORVANE_SOURCE_DIR) / ".." / "shared" / "real-documents" / "mojang";
}

const char kHeapDump[] =
    "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump";

enum class Era { Legacy, Arguments113, Arguments119, Arguments120 };

struct Expected {
  std::size_t class_path_libraries; // without the client JAR
  std::vector<std::string> gated;   // rule-gated or native libraries that are on the class path
  std::vector<std::string> natives; // file names of the native archives, in document order
};

struct Case {
  const char *version;
  Era era;
  const char *log_config;
  std::vector<std::string> game; // the game argument templates
  std::vector<std::string> absent; // libraries neither target may put on the class path
  Expected linux_x64;
  Expected windows_x64;
};

// "lwjgl-3.3.1-natives-linux.jar" ... for LWJGL 3 modules in document order ("" is lwjgl itself).
std::vector<std::string> lwjgl_archives(const std::string &version, const std::string &classifier,
                                        const std::vector<std::string> &modules) {
  std::vector<std::string> out;
  for (const auto &m : modules)
    out.push_back((m.empty() ? "lwjgl" : "lwjgl-" + m) + "-" + version + "-" + classifier + ".jar");
  return out;
}

std::vector<std::string> lwjgl_names(const std::string &version, const std::string &classifier,
                                     const std::vector<std::string> &modules) {
  std::vector<std::string> out;
  for (const auto &m : modules) {
    auto name = "org.lwjgl:" + (m.empty() ? std::string("lwjgl") : "lwjgl-" + m) + ":" + version;
    out.push_back(classifier.empty() ? name : name + ":" + classifier);
  }
  return out;
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kLegacyGame = {
    "--username",    "${auth_player_name}", "--version",     "${version_name}",
    "--gameDir",     "${game_directory}",   "--assetsDir",   "${assets_root}",
    "--assetIndex",  "${assets_index_name}", "--uuid",       "${auth_uuid}",
    "--accessToken", "${auth_access_token}", "--userProperties", "${user_properties}",
    "--userType",    "${user_type}"};
const std::vector<std::string> k1122Game = {
    "--username",    "${auth_player_name}",  "--version",    "${version_name}",
    "--gameDir",     "${game_directory}",    "--assetsDir",  "${assets_root}",
    "--assetIndex",  "${assets_index_name}", "--uuid",       "${auth_uuid}",
    "--accessToken", "${auth_access_token}", "--userType",   "${user_type}",
    "--versionType", "${version_type}"};
const std::vector<std::string> k119Game = {
    "--username",    "${auth_player_name}",  "--version",   "${version_name}",
    "--gameDir",     "${game_directory}",    "--assetsDir", "${assets_root}",
    "--assetIndex",  "${assets_index_name}", "--uuid",      "${auth_uuid}",
    "--accessToken", "${auth_access_token}", "--clientId",  "${clientid}",
    "--xuid",        "${auth_xuid}",         "--userType",  "${user_type}",
    "--versionType", "${version_type}"};

const std::vector<std::string> k322 = {"", "jemalloc", "openal", "opengl", "glfw", "stb"};
const std::vector<std::string> k322Tinyfd = {"",     "jemalloc", "openal", "opengl",
                                             "glfw", "tinyfd",   "stb"};
const std::vector<std::string> k319Order = {"",     "jemalloc", "openal", "opengl",
                                            "glfw", "stb",      "tinyfd"};
const std::vector<std::string> k320Order = {"glfw", "jemalloc", "openal", "opengl",
                                            "stb",  "tinyfd",   ""};
const std::vector<std::string> k321Order = {"freetype", "glfw", "jemalloc", "openal",
                                            "opengl",   "stb",  "tinyfd",   ""};

std::vector<Case> cases() {
  const std::vector<std::string> objc = {"ca.weblite:java-objc-bridge:1.0.0"};
  const std::vector<std::string> objc11 = {"ca.weblite:java-objc-bridge:1.1"};
  const std::vector<std::string> lwjgl2 = {"org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209",
                                           "org.lwjgl.lwjgl:lwjgl_util:2.9.4-nightly-20150209"};
  const std::vector<std::string> lwjgl2_mac = {"org.lwjgl.lwjgl:lwjgl:2.9.2-nightly-20140822",
                                               "org.lwjgl.lwjgl:lwjgl_util:2.9.2-nightly-20140822"};
  auto epoll = [](const std::string &v, const std::string &arch) {
    return "io.netty:netty-transport-native-epoll:" + v + ":linux-" + arch;
  };
  // Every other system's and architecture's LWJGL natives of one release.
  auto foreign_natives = [&](const std::string &v, const std::vector<std::string> &modules) {
    auto out = lwjgl_names(v, "natives-macos", modules);
    out = plus(out, lwjgl_names(v, "natives-windows-x86", modules));
    out = plus(out, lwjgl_names(v, "natives-macos-arm64", modules));
    return out;
  };
  std::vector<Case> out;
  out.push_back({"1.7.10",
                 Era::Legacy,
                 "client-1.7.xml",
                 kLegacyGame,
                 {"org.lwjgl.lwjgl:lwjgl-platform:2.9.1", "tv.twitch:twitch-platform:5.16"},
                 {29, {}, {"lwjgl-platform-2.9.1-natives-linux.jar",
                           "jinput-platform-2.0.5-natives-linux.jar"}},
                 {29,
                  {},
                  {"lwjgl-platform-2.9.1-natives-windows.jar",
                   "jinput-platform-2.0.5-natives-windows.jar",
                   "twitch-platform-5.16-natives-windows-64.jar",
                   "twitch-external-platform-4.5-natives-windows-64.jar"}}});
  out.push_back({"1.8.9",
                 Era::Legacy,
                 "client-1.7.xml",
                 kLegacyGame,
                 plus(lwjgl2_mac, {"org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209"}),
                 {30,
                  lwjgl2,
                  {"lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                   "jinput-platform-2.0.5-natives-linux.jar"}},
                 {30,
                  lwjgl2,
                  {"lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar",
                   "jinput-platform-2.0.5-natives-windows.jar",
                   "twitch-platform-6.5-natives-windows-64.jar",
                   "twitch-external-platform-4.5-natives-windows-64.jar"}}});
  out.push_back({"1.12.2",
                 Era::Legacy,
                 "client-1.12.xml",
                 k1122Game,
                 plus(plus(lwjgl2_mac, objc),
                      {"org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209"}),
                 {31,
                  lwjgl2,
                  {"lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                   "jinput-platform-2.0.5-natives-linux.jar", "text2speech-1.10.3-natives-linux.jar"}},
                 {31,
                  lwjgl2,
                  {"lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar",
                   "jinput-platform-2.0.5-natives-windows.jar",
                   "text2speech-1.10.3-natives-windows.jar"}}});
  out.push_back({"1.13.2",
                 Era::Arguments113,
                 "client-1.12.xml",
                 k1122Game,
                 objc,
                 {36,
                  {},
                  plus(lwjgl_archives("3.1.6", "natives-linux", k322),
                       {"text2speech-1.10.3-natives-linux.jar"})},
                 {36,
                  {},
                  plus(lwjgl_archives("3.1.6", "natives-windows", k322),
                       {"text2speech-1.10.3-natives-windows.jar"})}});
  out.push_back({"1.14.4",
                 Era::Arguments113,
                 "client-1.12.xml",
                 k1122Game,
                 plus(lwjgl_names("3.2.1", "", k322), objc),
                 {32,
                  lwjgl_names("3.2.2", "", k322),
                  plus(lwjgl_archives("3.2.2", "natives-linux", k322),
                       {"text2speech-1.11.3-natives-linux.jar"})},
                 {32,
                  lwjgl_names("3.2.2", "", k322),
                  plus(lwjgl_archives("3.2.2", "natives-windows", k322),
                       {"text2speech-1.11.3-natives-windows.jar"})}});
  for (const char *v : {"1.15.2", "1.16.5"}) {
    out.push_back({v,
                   Era::Arguments113,
                   "client-1.12.xml",
                   k1122Game,
                   plus(lwjgl_names("3.2.1", "", k322Tinyfd), objc),
                   {33,
                    lwjgl_names("3.2.2", "", k322Tinyfd),
                    plus(lwjgl_archives("3.2.2", "natives-linux", k322Tinyfd),
                         {"text2speech-1.11.3-natives-linux.jar"})},
                   {33,
                    lwjgl_names("3.2.2", "", k322Tinyfd),
                    plus(lwjgl_archives("3.2.2", "natives-windows", k322Tinyfd),
                         {"text2speech-1.11.3-natives-windows.jar"})}});
  }
  out.push_back(
      {"1.19",
       Era::Arguments119,
       "client-1.12.xml",
       k119Game,
       plus(objc11, foreign_natives("3.3.1", k319Order)),
       {52,
        plus(plus({epoll("4.1.77.Final", "x86_64")}, lwjgl_names("3.3.1", "natives-linux", k319Order)),
             {"com.mojang:text2speech:1.13.9:natives-linux"}),
        plus(lwjgl_archives("3.3.1", "natives-linux", k319Order),
             {"text2speech-1.13.9-natives-linux.jar"})},
       {51,
        plus(lwjgl_names("3.3.1", "natives-windows", k319Order),
             {"com.mojang:text2speech:1.13.9:natives-windows"}),
        plus(lwjgl_archives("3.3.1", "natives-windows", k319Order),
             {"text2speech-1.13.9-natives-windows.jar"})}});
  for (auto [v, lwjgl, netty] : {std::tuple{"1.20.1", "3.3.1", "4.1.82.Final"},
                                 std::tuple{"1.20.4", "3.3.2", "4.1.97.Final"}}) {
    out.push_back({v,
                   Era::Arguments120,
                   "client-1.12.xml",
                   k119Game,
                   plus(plus(objc11, foreign_natives(lwjgl, k320Order)),
                        lwjgl_names(lwjgl, "natives-windows-arm64", k320Order)),
                   {51, plus({epoll(netty, "x86_64")}, lwjgl_names(lwjgl, "natives-linux", k320Order)),
                    lwjgl_archives(lwjgl, "natives-linux", k320Order)},
                   {50, lwjgl_names(lwjgl, "natives-windows", k320Order),
                    lwjgl_archives(lwjgl, "natives-windows", k320Order)}});
  }
  for (const char *v : {"1.21", "1.21.1"}) {
    out.push_back({v,
                   Era::Arguments120,
                   "client-1.12.xml",
                   k119Game,
                   plus(plus(objc11, lwjgl_names("3.3.3", "natives-windows-arm64", k321Order)),
                        {"org.lwjgl:lwjgl-freetype:3.3.3:natives-macos-patch",
                         "org.lwjgl:lwjgl-freetype:3.3.3:natives-windows-x86"}),
                   {55,
                    plus({epoll("4.1.97.Final", "x86_64")},
                         lwjgl_names("3.3.3", "natives-linux", k321Order)),
                    lwjgl_archives("3.3.3", "natives-linux", k321Order)},
                   {54, lwjgl_names("3.3.3", "natives-windows", k321Order),
                    lwjgl_archives("3.3.3", "natives-windows", k321Order)}});
  }
  return out;
}

// The JVM arguments before the main class, from the format's rules by hand: Windows gets the
// heap-dump name and, before 1.20, the Windows 10 identity (its version "10.0" matches "^10\.");
// nothing here is for macOS or for a 32-bit machine.
std::vector<std::string> expected_jvm(Era era, bool windows, const std::string &natives,
                                      const std::string &class_path, const std::string &log) {
  std::vector<std::string> jvm;
  if (era == Era::Legacy) {
    jvm = {"-Xms1024M",
           "-Xmx2048M",
           "-Djava.library.path=" + natives,
           "-Dminecraft.launcher.brand=PellixLauncher",
           "-Dminecraft.launcher.version=1.0.0",
           "-cp",
           class_path};
  } else {
    if (windows) jvm.push_back(kHeapDump);
    if (windows && era != Era::Arguments120) {
      jvm.push_back("-Dos.name=Windows 10");
      jvm.push_back("-Dos.version=10.0");
    }
    jvm.push_back("-Djava.library.path=" + natives);
    if (era == Era::Arguments120) {
      jvm.push_back("-Djna.tmpdir=" + natives);
      jvm.push_back("-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives);
      jvm.push_back("-Dio.netty.native.workdir=" + natives);
    }
    jvm.push_back("-Dminecraft.launcher.brand=PellixLauncher");
    jvm.push_back("-Dminecraft.launcher.version=1.0.0");
    jvm.push_back("-cp");
    jvm.push_back(class_path);
  }
  jvm.push_back("-Dlog4j.configurationFile=" + log);
  return jvm;
}

std::string file_name(const std::optional<std::string> &path) {
  return path ? fs::path(*path).filename().string() : std::string("<no path>");
}

class RealDocumentsTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fs::is_directory(real_documents()))
      GTEST_SKIP() << "the real documents are not beside the repository: " << real_documents();
  }
};

TEST_F(RealDocumentsTest, EveryDocumentOnLinuxAndWindows) {
  const fs::path game_dir = "/games/g";
  const std::string natives = (game_dir / "natives").string();
  for (const auto &c : cases()) {
    auto text = util::read_file(real_documents() / (std::string(c.version) + ".json"));
    ASSERT_TRUE(text) << c.version;
    auto document = loaders::read_vanilla_metadata(*text);
    ASSERT_TRUE(document) << c.version << ": " << document.error().to_string();
    // Libraries every era lists without any rule: always on the class path.
    std::vector<std::string> unconditional;
    for (const auto &entry : document->libraries)
      if (!entry.rules && !entry.natives && !entry.downloads.classifiers &&
          std::count(entry.name.begin(), entry.name.end(), ':') == 2)
        unconditional.push_back(entry.name);

    for (bool windows : {false, true}) {
      const TargetPlatform &target =
          windows ? platform::windows_x64_target() : platform::linux_x64_target();
      const Expected &want = windows ? c.windows_x64 : c.linux_x64;
      SCOPED_TRACE(std::string(c.version) + (windows ? " windows" : " linux"));

      loaders::Version version;
      version.main_class.main_class = document->main_class;
      version.arguments = loaders::collect_version_arguments(*document, target);
      version.libraries = loaders::collect_version_libraries(document->libraries, target);
      version.natives = loaders::collect_target_natives(document->libraries, target);
      version.client = *loaders::vanilla_client_entry(c.version, *document);
      version.assets_index = loaders::convert_asset_index(*document);
      version.logging = loaders::collect_logging_config(*document);

      // The class path: no library twice, the hand-counted size, the gated ones in, the
      // other systems' out.
      std::vector<std::string> names;
      std::set<std::string> paths;
      for (const auto &library : version.libraries) {
        names.push_back(library.name);
        EXPECT_TRUE(paths.insert(*library.path).second) << "twice: " << *library.path;
      }
      EXPECT_EQ(names.size(), want.class_path_libraries);
      auto listed = [&](const std::string &n) { return std::ranges::count(names, n) == 1; };
      for (const auto &n : unconditional)
        EXPECT_TRUE(listed(n)) << n;
      for (const auto &n : want.gated)
        EXPECT_TRUE(listed(n)) << n;
      for (const auto &n : c.absent)
        EXPECT_EQ(std::ranges::count(names, n), 0) << n;
      for (const auto &n : names) {
        // Another system's natives, or those of another architecture, never.
        EXPECT_EQ(n.find(windows ? ":natives-linux" : ":natives-windows"), std::string::npos) << n;
        EXPECT_EQ(n.find("natives-macos"), std::string::npos) << n;
        EXPECT_EQ(n.find("-arm64"), std::string::npos) << n;
        EXPECT_EQ(n.find("aarch_64"), std::string::npos) << n;
        EXPECT_EQ(n.find("natives-windows-x86"), std::string::npos) << n;
        if (windows) {
          EXPECT_EQ(n.find("netty-transport-native-epoll"), std::string::npos) << n;
        }
      }

      std::vector<std::string> archives;
      for (const auto &native : *version.natives)
        archives.push_back(file_name(native.path));
      EXPECT_EQ(archives, want.natives);

      auto resolve = [](const fs::path &g, std::string_view relative) {
        return g / "libraries" / fs::path(std::string(relative));
      };
      const std::string class_path = build_class_path(version, game_dir, c.version,
                                                      loaders::LoaderKind::Vanilla, resolve);
      auto entries = util::split(class_path, platform::path_list_separator);
      ASSERT_EQ(entries.size(), want.class_path_libraries + 1);
      EXPECT_EQ(std::string(entries.back()),
                (game_dir / (std::string(c.version) + ".jar")).string());

      LaunchVariableInputs inputs{.player_name = "Steve",
                                  .uuid = "u",
                                  .access_token = std::nullopt,
                                  .account_type = "offline",
                                  .version_name = c.version,
                                  .game_version = c.version,
                                  .game_dir = game_dir,
                                  .runtime_dir = game_dir,
                                  .class_path = class_path};
      auto command = build_launch_arguments(version, build_launch_variables(inputs, version));
      auto main = std::ranges::find(command, document->main_class);
      ASSERT_NE(main, command.end());
      const std::string log = (game_dir / "assets" / "log_configs" / c.log_config).string();
      EXPECT_EQ(std::vector<std::string>(command.begin(), main),
                expected_jvm(c.era, windows, natives, class_path, log));
      EXPECT_EQ(version.arguments.game, c.game);
      // The game part is the templates filled in: as many, none of the feature-gated ones.
      const std::vector<std::string> game(main + 1, command.end());
      EXPECT_EQ(game.size(), c.game.size());
      for (const char *gated : {"--demo", "--width", "--quickPlayPath", "--quickPlayRealms"})
        EXPECT_EQ(std::ranges::count(game, gated), 0) << gated;
      EXPECT_EQ(game[1], "Steve");
    }
  }
}

// The documents of the natives-as-libraries layout with a Fabric profile merged in: every plain
// LWJGL JAR is on the class path once, each with its own natives JAR beside it, every Fabric
// library once, and no library in two versions.
TEST_F(RealDocumentsTest, FabricMergedKeepsEveryLwjglJarWithItsNatives) {
  const fs::path game_dir = "/games/g";
  // The libraries of Fabric's 0.16.5 profile for these releases.
  const std::vector<std::string> fabric = {"net.fabricmc:sponge-mixin:0.15.3+mixin.0.8.7",
                                           "org.ow2.asm:asm:9.7.1",
                                           "org.ow2.asm:asm-analysis:9.7.1",
                                           "org.ow2.asm:asm-commons:9.7.1",
                                           "org.ow2.asm:asm-tree:9.7.1",
                                           "org.ow2.asm:asm-util:9.7.1",
                                           "net.fabricmc:fabric-loader:0.16.5"};
  for (const char *release : {"1.19", "1.20.1"}) {
    auto text = util::read_file(real_documents() / (std::string(release) + ".json"));
    ASSERT_TRUE(text) << release;
    auto document = loaders::read_vanilla_metadata(*text);
    ASSERT_TRUE(document) << release << ": " << document.error().to_string();
    // "lwjgl-glfw-3.3.1" for each plain LWJGL library the document lists.
    std::vector<std::string> lwjgl;
    for (const auto &entry : document->libraries) {
      auto pieces = util::split(entry.name, ':');
      if (pieces.size() == 3 && pieces[0] == "org.lwjgl")
        lwjgl.push_back(std::string(pieces[1]) + "-" + std::string(pieces[2]));
    }
    ASSERT_GE(lwjgl.size(), 7u) << release;

    for (bool windows : {false, true}) {
      const TargetPlatform &target =
          windows ? platform::windows_x64_target() : platform::linux_x64_target();
      SCOPED_TRACE(std::string(release) + (windows ? " windows" : " linux"));
      loaders::Version vanilla;
      vanilla.main_class.main_class = document->main_class;
      vanilla.arguments = loaders::collect_version_arguments(*document, target);
      vanilla.libraries = loaders::collect_version_libraries(document->libraries, target);
      vanilla.natives = loaders::collect_target_natives(document->libraries, target);
      vanilla.client = *loaders::vanilla_client_entry(release, *document);
      std::vector<loaders::Library> libraries;
      for (const auto &name : plus(fabric, {"net.fabricmc:intermediary:" + std::string(release)})) {
        auto location = loaders::maven_library_location(name, "https://maven.fabricmc.net");
        libraries.push_back({name, location.url, location.path, std::nullopt, std::nullopt});
      }
      const auto merged = loaders::merge_loader_version(
          vanilla, "net.fabricmc.loader.impl.launch.knot.KnotClient", {}, std::nullopt, libraries);

      const std::string version_name = "fabric-loader-0.16.5-" + std::string(release);
      auto resolve = [](const fs::path &g, std::string_view relative) {
        return g / "libraries" / fs::path(std::string(relative));
      };
      const std::string class_path =
          build_class_path(merged, game_dir, version_name, loaders::LoaderKind::Fabric, resolve);
      std::vector<std::string> files;
      for (auto entry : util::split(class_path, platform::path_list_separator))
        files.push_back(fs::path(std::string(entry)).filename().string());
      auto once = [&](const std::string &file) { return std::ranges::count(files, file) == 1; };
      const std::string natives = windows ? "-natives-windows.jar" : "-natives-linux.jar";
      for (const auto &jar : lwjgl) {
        EXPECT_TRUE(once(jar + ".jar")) << jar << " in " << class_path;
        EXPECT_TRUE(once(jar + natives)) << jar << " in " << class_path;
      }
      for (const auto &library : libraries)
        EXPECT_TRUE(once(fs::path(*library.path).filename().string())) << library.name;
      // Every vanilla entry is still there, and only the Fabric libraries came in.
      for (const auto &library : vanilla.libraries)
        EXPECT_TRUE(once(fs::path(*library.path).filename().string())) << library.name;
      EXPECT_EQ(files.size(), vanilla.libraries.size() + libraries.size() + 1);
      EXPECT_EQ(files.back(), version_name + ".jar");
      // No library in two versions: group, artifact and classifier name one file.
      std::set<std::string> kinds;
      for (const auto &library : merged.libraries) {
        auto pieces = util::split(library.name, ':');
        ASSERT_GE(pieces.size(), 3u) << library.name;
        std::string kind = std::string(pieces[0]) + ":" + std::string(pieces[1]);
        if (pieces.size() > 3) kind += ":" + std::string(pieces[3]);
        EXPECT_TRUE(kinds.insert(kind).second) << "two versions of " << kind;
      }
    }
  }
}

} // namespace
} // namespace corvane::launch
