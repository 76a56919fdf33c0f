// The document readers, the library rules, the loader join and the class path of launch_arguments
// together, on purpose, over real documents: Mojang's own version documents, read by the format's
// rules for Linux and for Windows: the class path (client JAR last), the native archives, the JVM
// arguments with the logging configuration and the game arguments. The expectations are worked out
// by hand from each document. Then the same documents with a Fabric profile's libraries merged in,
// and the real Forge, NeoForge and Fabric documents joined to them by the inheritsFrom rule.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch/command_line/launch_arguments.h"
#include "loaders/library_rules.h"
#include "loaders/loader_document.h"
#include "loaders/loader_libraries.h"
#include "loaders/vanilla_document_json.h"
#include "loaders/vanilla_version.h"
#include "platform/platform.h"
#include "platform/target.h"
#include "util/files.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::launch {
namespace {

namespace fs = std::filesystem;
using platform::TargetPlatform;

// CORVANE_SOURCE_DIR comes from the build. The path climbs one level out of the source tree, so
// the documents are a sibling of the repository and may be absent on a given machine;
// RealDocumentsTest::SetUp checks this directory and skips when it is not there.
fs::path real_documents() {
  return fs::path(CORVANE_SOURCE_DIR) / ".." / "shared" / "real-documents" / "mojang";
}

// Expected as the first JVM argument for a Windows target in the eras after Legacy. The test
// compares whole argument vectors, so the text has to match to the character.
const char kHeapDump[] =
    "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump";

// Picks the JVM argument layout in expected_jvm. Legacy is one fixed list for both targets.
// Arguments113 and Arguments119 give the same list there, with the Windows 10 identity on Windows.
// Arguments120 drops that identity and adds three more settings that point at the natives
// directory.
enum class Era { Legacy, Arguments113, Arguments119, Arguments120 };

// What one target should get from one document. The three fields are checked in different ways:
// the count exactly, the gated names one by one in no particular order, and the archives as an
// ordered list.
struct Expected {
  std::size_t class_path_libraries; // without the client JAR
  // Full coordinates, each of which must be listed exactly once. Libraries without a rule need no
  // entry here, since the test gathers those from the document itself.
  std::vector<std::string> gated;   // rule-gated or native libraries that are on the class path
  // Compared as a whole vector, so a right set of archives in the wrong order fails. For a
  // natives-only library such as lwjgl-platform 2.9.1 the archive stands here while its plain
  // coordinate stands in Case::absent.
  std::vector<std::string> natives; // file names of the native archives, in document order
};

// One game version with its hand-worked results. The rows are filled by position, so a new or
// moved field means touching each row in cases(); two neighbouring fields of the same type, such
// as the two Expected values, would swap without a compile error.
struct Case {
  const char *version;
  Era era;
  const char *log_config;
  // Checked twice: against the arguments before substitution, placeholders and all, and by length
  // against the finished command, which shows that substitution neither drops nor adds an
  // argument.
  std::vector<std::string> game; // the game argument templates
  // Matched as exact coordinates. Wider groups, such as anything for macOS, are caught by the
  // substring checks in the test, so a row need not name them all.
  std::vector<std::string> absent; // libraries neither target may put on the class path
  Expected linux_x64;
  Expected windows_x64;
};

// "lwjgl-3.3.1-natives-linux.jar" ... for LWJGL 3 modules in document order ("" is lwjgl itself).
std::vector<std::string> lwjgl_archives(const std::string &version, const std::string &classifier,
                                        const std::vector<std::string> &modules) {
  std::vector<std::string> out;
  // Keeps the order of the modules, which the archive comparison depends on. With version 3.1.6
  // and classifier natives-linux, "" gives lwjgl-3.1.6-natives-linux.jar and "glfw" gives
  // lwjgl-glfw-3.1.6-natives-linux.jar.
  for (const auto &m : modules)
    out.push_back((m.empty() ? "lwjgl" : "lwjgl-" + m) + "-" + version + "-" + classifier + ".jar");
  return out;
}

// The same modules as Maven coordinates instead of file names. An empty classifier gives the plain
// library, so "glfw" at 3.2.2 becomes org.lwjgl:lwjgl-glfw:3.2.2; with natives-linux at 3.3.1 it
// becomes org.lwjgl:lwjgl-glfw:3.3.1:natives-linux, the form used where natives are libraries of
// their own.
std::vector<std::string> lwjgl_names(const std::string &version, const std::string &classifier,
                                     const std::vector<std::string> &modules) {
  std::vector<std::string> out;
  for (const auto &m : modules) {
    auto name = "org.lwjgl:" + (m.empty() ? std::string("lwjgl") : "lwjgl-" + m) + ":" + version;
    out.push_back(classifier.empty() ? name : name + ":" + classifier);
  }
  return out;
}

// Takes the first list by value and appends to that copy, so shared constants such as k119Game
// stay unchanged when a row extends them. Order is kept and duplicates are not removed, which
// matters because the results are compared element by element.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Nine option and value pairs, the only game list here with --userProperties. The user name comes
// first in each of the three lists, and the test relies on that when it looks for the player's
// name at index 1 of the finished game arguments.
const std::vector<std::string> kLegacyGame = {
    "--username",    "${auth_player_name}", "--version",     "${version_name}",
    "--gameDir",     "${game_directory}",   "--assetsDir",   "${assets_root}",
    "--assetIndex",  "${assets_index_name}", "--uuid",       "${auth_uuid}",
    "--accessToken", "${auth_access_token}", "--userProperties", "${user_properties}",
    "--userType",    "${user_type}"};
// Also nine pairs: --userProperties is gone and --versionType is added at the end. Used from
// 1.12.2 up to 1.16.5.
const std::vector<std::string> k1122Game = {
    "--username",    "${auth_player_name}",  "--version",    "${version_name}",
    "--gameDir",     "${game_directory}",    "--assetsDir",  "${assets_root}",
    "--assetIndex",  "${assets_index_name}", "--uuid",       "${auth_uuid}",
    "--accessToken", "${auth_access_token}", "--userType",   "${user_type}",
    "--versionType", "${version_type}"};
// Eleven pairs, with --clientId and --xuid placed between the access token and the user type. The
// Fabric and Forge rows on 1.19 and later start from this list too.
const std::vector<std::string> k119Game = {
    "--username",    "${auth_player_name}",  "--version",   "${version_name}",
    "--gameDir",     "${game_directory}",    "--assetsDir", "${assets_root}",
    "--assetIndex",  "${assets_index_name}", "--uuid",      "${auth_uuid}",
    "--accessToken", "${auth_access_token}", "--clientId",  "${clientid}",
    "--xuid",        "${auth_xuid}",         "--userType",  "${user_type}",
    "--versionType", "${version_type}"};

// The LWJGL module lists differ in order as well as in content, because the native archives must
// come out in document order. This one has six modules and serves 1.13.2 and 1.14.4.
const std::vector<std::string> k322 = {"", "jemalloc", "openal", "opengl", "glfw", "stb"};
const std::vector<std::string> k322Tinyfd = {"",     "jemalloc", "openal", "opengl",
                                             "glfw", "tinyfd",   "stb"};
// Seven modules as in k322Tinyfd, but with tinyfd at the end instead of before stb. Merging the
// two lists would break the ordered archive comparison for one of the releases.
const std::vector<std::string> k319Order = {"",     "jemalloc", "openal", "opengl",
                                            "glfw", "stb",      "tinyfd"};
// Here plain lwjgl, written as "", comes last instead of first.
const std::vector<std::string> k320Order = {"glfw", "jemalloc", "openal", "opengl",
                                            "stb",  "tinyfd",   ""};
// Eight modules: freetype joins at the front and the rest follows k320Order.
const std::vector<std::string> k321Order = {"freetype", "glfw", "jemalloc", "openal",
                                            "opengl",   "stb",  "tinyfd",   ""};

// Builds the table anew on each call, oldest version first. To add a release, count its libraries
// for each target by hand from the document; taking the numbers from a test run would only confirm
// whatever the code does at that moment.
std::vector<Case> cases() {
  const std::vector<std::string> objc = {"ca.weblite:java-objc-bridge:1.0.0"};
  const std::vector<std::string> objc11 = {"ca.weblite:java-objc-bridge:1.1"};
  const std::vector<std::string> lwjgl2 = {"org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209",
                                           "org.lwjgl.lwjgl:lwjgl_util:2.9.4-nightly-20150209"};
  const std::vector<std::string> lwjgl2_mac = {"org.lwjgl.lwjgl:lwjgl:2.9.2-nightly-20140822",
                                               "org.lwjgl.lwjgl:lwjgl_util:2.9.2-nightly-20140822"};
  // With "4.1.77.Final" and "x86_64" this gives
  // io.netty:netty-transport-native-epoll:4.1.77.Final:linux-x86_64. It is wanted on Linux only,
  // and in the rows from 1.19 on it makes the Linux count one higher than the Windows count.
  auto epoll = [](const std::string &v, const std::string &arch) {
    return "io.netty:netty-transport-native-epoll:" + v + ":linux-" + arch;
  };
  // Every other system's and architecture's LWJGL natives of one release.
  auto foreign_natives = [&](const std::string &v, const std::vector<std::string> &modules) {
    // Three classifiers for each module, so the seven modules of 1.19 give 21 names. The
    // classifier natives-windows-arm64 is not among them; the 1.20 rows add it with a call of
    // their own.
    auto out = lwjgl_names(v, "natives-macos", modules);
    out = plus(out, lwjgl_names(v, "natives-windows-x86", modules));
    out = plus(out, lwjgl_names(v, "natives-macos-arm64", modules));
    return out;
  };
  std::vector<Case> out;
  // Both targets have the same 29 libraries, yet Windows unpacks four archives and Linux two: the
  // twitch archives apply to Windows alone. lwjgl-platform yields an archive on both targets and
  // still must stay off the class path.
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
  // Two LWJGL 2 releases are told apart here: 2.9.4 must be on the class path of both targets and
  // 2.9.2 of neither. Picking the wrong rule would keep the count at 30, so only the names reveal
  // it.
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
  // No gated library is expected, so the class path rests on the count of 36 and on the libraries
  // the test finds to be without rules. The archives are the six LWJGL ones followed by
  // text2speech.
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
  // LWJGL 3.2.1 and 3.2.2 share the same module names, so the version is the only difference
  // between what must be present and what must be absent.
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
  // Both releases have the same counts, modules and archives, so one row body serves them; a
  // difference in either document would call for separate rows.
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
  // From here on a natives JAR is a library with a classifier, so each one is expected twice over:
  // by coordinate among the gated libraries and by file name among the archives. Linux has 52
  // libraries and Windows 51, the epoll library making the difference.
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
  // The two releases differ only in their LWJGL and netty versions. No text2speech archive is
  // expected any more, and the Windows natives for arm64 are named as absent on both targets.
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
  // The freetype entries with the macos-patch and windows-x86 classifiers are spelled out because
  // the module helpers would not show how they stand apart from the other modules. The remaining
  // macOS names are left to the test's substring checks.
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
  // This branch does not look at the windows flag: both targets get the same list, and the memory
  // limits appear in this era alone.
  if (era == Era::Legacy) {
    jvm = {"-Xms1024M",
           "-Xmx2048M",
           "-Djava.library.path=" + natives,
           "-Dminecraft.launcher.brand=PellixLauncher",
           "-Dminecraft.launcher.version=1.0.0",
           "-cp",
           class_path};
  } else {
    // The order of these pushes is the expected order on the command line. On Windows an
    // Arguments113 list comes to nine arguments with the logging one and an Arguments120 list to
    // ten; on Linux an Arguments113 list has six.
    if (windows) jvm.push_back(kHeapDump);
    if (windows && era != Era::Arguments120) {
      jvm.push_back("-Dos.name=Windows 10");
      jvm.push_back("-Dos.version=10.0");
    }
    jvm.push_back("-Djava.library.path=" + natives);
    // All three settings take the same directory as java.library.path, so a change of the natives
    // directory has to reach four arguments in this era.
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
  // Last in each era. The loader test depends on this: it inserts the loader's JVM arguments just
  // before the final element of this list.
  jvm.push_back("-Dlog4j.configurationFile=" + log);
  return jvm;
}

// Reading an empty optional would be undefined behaviour, so a native without a path becomes a
// marker text instead. The archive comparison then fails with that text in its output and the test
// goes on.
std::string file_name(const std::optional<std::string> &path) {
  return path ? fs::path(*path).filename().string() : std::string("<no path>");
}

// The game's version as its document gives it for `target`.
loaders::Version game_version_of(const loaders::VanillaMetaData &document, const char *id,
                                 const TargetPlatform &target) {
  // Runs the document through the same reader functions for each test, so vanilla and merged
  // versions start from the same base. Only the arguments, libraries and natives depend on the
  // target. The client entry is read without a check, so the document must have one.
  loaders::Version version;
  version.main_class.main_class = document.main_class;
  version.arguments = loaders::collect_version_arguments(document, target);
  version.libraries = loaders::collect_version_libraries(document.libraries, target);
  version.natives = loaders::collect_target_natives(document.libraries, target);
  version.client = *loaders::vanilla_client_entry(id, document);
  version.assets_index = loaders::convert_asset_index(document);
  version.logging = loaders::collect_logging_config(document);
  return version;
}

class RealDocumentsTest : public ::testing::Test {
protected:
  // A skip in SetUp keeps the test body from running, so a checkout without the documents reports
  // these tests as skipped and not as failed.
  void SetUp() override {
    if (!fs::is_directory(real_documents()))
      GTEST_SKIP() << "the real documents are not beside the repository: " << real_documents();
  }
};

TEST_F(RealDocumentsTest, EveryDocumentOnLinuxAndWindows) {
  // A fixed prefix for the expected paths. The expectations are built with the same path
  // operations, so they follow the separator style of the machine the test runs on.
  const fs::path game_dir = "/games/g";
  const std::string natives = (game_dir / "natives").string();
  for (const auto &c : cases()) {
    // The checks on reading are fatal: if one document cannot be read or parsed, the test ends
    // there and the later versions in the table are not tried. The version is put in the message
    // because the trace below is not yet set.
    auto text = util::read_file(real_documents() / (std::string(c.version) + ".json"));
    ASSERT_TRUE(text) << c.version;
    auto document = loaders::read_vanilla_metadata(*text);
    ASSERT_TRUE(document) << c.version << ": " << document.error().to_string();
    // Libraries every era lists without any rule: always on the class path.
    std::vector<std::string> unconditional;
    // Worked out from the raw document and not from the collected libraries, so a library lost
    // during collection is noticed. Exactly two colons means group, artifact and version:
    // org.ow2.asm:asm:9.7.1 would count, while a name with a classifier, such as one ending in
    // :natives-linux, has three and is left out.
    for (const auto &entry : document->libraries)
      if (!entry.rules && !entry.natives && !entry.downloads.classifiers &&
          std::count(entry.name.begin(), entry.name.end(), ':') == 2)
        unconditional.push_back(entry.name);

    // Both targets are tried on whatever machine runs the test, since the target is passed in as a
    // value. The document is parsed once and shared by the two passes.
    for (bool windows : {false, true}) {
      const TargetPlatform &target =
          windows ? platform::windows_x64_target() : platform::linux_x64_target();
      const Expected &want = windows ? c.windows_x64 : c.linux_x64;
      SCOPED_TRACE(std::string(c.version) + (windows ? " windows" : " linux"));

      const loaders::Version version = game_version_of(*document, c.version, target);

      // The class path: no library twice, the hand-counted size, the gated ones in, the
      // other systems' out.
      std::vector<std::string> names;
      // Catches two entries that lead to the same file even when their names differ. insert
      // reports false in its second part when the path is already there. Each library must have a
      // path, as it is read without a check.
      std::set<std::string> paths;
      for (const auto &library : version.libraries) {
        names.push_back(library.name);
        EXPECT_TRUE(paths.insert(*library.path).second) << "twice: " << *library.path;
      }
      EXPECT_EQ(names.size(), want.class_path_libraries);
      // Exactly once: both a missing library and a repeated one fail.
      auto listed = [&](const std::string &n) { return std::ranges::count(names, n) == 1; };
      for (const auto &n : unconditional)
        EXPECT_TRUE(listed(n)) << n;
      for (const auto &n : want.gated)
        EXPECT_TRUE(listed(n)) << n;
      for (const auto &n : c.absent)
        EXPECT_EQ(std::ranges::count(names, n), 0) << n;
      // A sweep over the whole list, which also catches names no row mentions. The substring
      // natives-macos covers the arm64 and patch variants as well, and epoll is barred only on
      // Windows because the Linux rows require it.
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

      // The natives are optional in a version and are read here without a check; game_version_of
      // always fills them. The archives are reduced to file names so that the table need not spell
      // out their directories.
      std::vector<std::string> archives;
      for (const auto &native : *version.natives)
        archives.push_back(file_name(native.path));
      EXPECT_EQ(archives, want.natives);

      // Tells build_class_path where a library lies: below the libraries directory of the game
      // directory it is handed. The loader tests use the same rule, and their {lib} placeholder
      // stands for that same directory.
      auto resolve = [](const fs::path &g, std::string_view relative) {
        return g / "libraries" / fs::path(std::string(relative));
      };
      const std::string class_path = build_class_path(version, game_dir, c.version, resolve);
      auto entries = util::split(class_path, platform::path_list_separator);
      // One more than the libraries, for the client JAR: 1.7.10 has 29 libraries and so 30
      // entries. The check is fatal because the next one reads the last entry.
      ASSERT_EQ(entries.size(), want.class_path_libraries + 1);
      EXPECT_EQ(std::string(entries.back()),
                (game_dir / (std::string(c.version) + ".jar")).string());

      // An offline player without an access token. The class path goes in as an input, and the
      // expected JVM list holds the same string after -cp, so the command must carry it unchanged.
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
      // The main class divides the command: JVM arguments before it, game arguments after it. The
      // search matches whole elements, and the check that it was found has to be fatal because the
      // code below steps past that position.
      auto main = std::ranges::find(command, document->main_class);
      ASSERT_NE(main, command.end());
      const std::string log = (game_dir / "assets" / "log_configs" / c.log_config).string();
      EXPECT_EQ(std::vector<std::string>(command.begin(), main),
                expected_jvm(c.era, windows, natives, class_path, log));
      // Looks at the templates before substitution. The checks after it look at the finished
      // command, so a failure here points to collecting the arguments and a failure there to
      // filling them in.
      EXPECT_EQ(version.arguments.game, c.game);
      // The game part is the templates filled in: as many, none of the feature-gated ones.
      const std::vector<std::string> game(main + 1, command.end());
      EXPECT_EQ(game.size(), c.game.size());
      for (const char *gated : {"--demo", "--width", "--quickPlayPath", "--quickPlayRealms"})
        EXPECT_EQ(std::ranges::count(game, gated), 0) << gated;
      // Index 0 is --username, so index 1 shows that the placeholder for the player's name was
      // replaced.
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
  // Two releases whose natives are libraries with a classifier. Plain and natives JARs then share
  // group, artifact and version, so a merge that ignored the classifier would drop one of each
  // pair.
  for (const char *release : {"1.19", "1.20.1"}) {
    auto text = util::read_file(real_documents() / (std::string(release) + ".json"));
    ASSERT_TRUE(text) << release;
    auto document = loaders::read_vanilla_metadata(*text);
    ASSERT_TRUE(document) << release << ": " << document.error().to_string();
    // "lwjgl-glfw-3.3.1" for each plain LWJGL library the document lists.
    std::vector<std::string> lwjgl;
    // Splitting org.lwjgl:lwjgl-glfw:3.3.1 gives three pieces, from which lwjgl-glfw-3.3.1 is
    // made. A natives entry has four pieces and is passed over, because its file name is built
    // later from the plain one.
    for (const auto &entry : document->libraries) {
      auto pieces = util::split(entry.name, ':');
      if (pieces.size() == 3 && pieces[0] == "org.lwjgl")
        lwjgl.push_back(std::string(pieces[1]) + "-" + std::string(pieces[2]));
    }
    // Without this the loop over the LWJGL JARs could run over an empty list and pass without
    // checking anything.
    ASSERT_GE(lwjgl.size(), 7u) << release;

    for (bool windows : {false, true}) {
      const TargetPlatform &target =
          windows ? platform::windows_x64_target() : platform::linux_x64_target();
      SCOPED_TRACE(std::string(release) + (windows ? " windows" : " linux"));
      const loaders::Version vanilla = game_version_of(*document, release, target);
      std::vector<loaders::Library> libraries;
      // The intermediary library carries the game's version, so it is added for each release to
      // the seven shared ones, which makes eight.
      for (const auto &name : plus(fabric, {"net.fabricmc:intermediary:" + std::string(release)})) {
        auto location = loaders::maven_library_location(name, "https://maven.fabricmc.net");
        libraries.push_back({name, location.url, location.path, std::nullopt, std::nullopt});
      }
      // A loader document made by hand: a main class and libraries, with no arguments and the
      // other parts empty. Whatever else the merged version holds therefore comes from the game.
      const auto merged = loaders::merge_loader_document(
          vanilla, {"net.fabricmc.loader.impl.launch.knot.KnotClient",
                    {},
                    std::nullopt,
                    std::nullopt,
                    libraries});

      const std::string version_name = "fabric-loader-0.16.5-" + std::string(release);
      auto resolve = [](const fs::path &g, std::string_view relative) {
        return g / "libraries" / fs::path(std::string(relative));
      };
      const std::string class_path = build_class_path(merged, game_dir, version_name, resolve);
      std::vector<std::string> files;
      for (auto entry : util::split(class_path, platform::path_list_separator))
        files.push_back(fs::path(std::string(entry)).filename().string());
      // Counts by file name. Version and classifier are part of that name, so a plain JAR and its
      // natives JAR are counted separately.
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
      // With the counts from the table above, 1.19 on Linux gives 52 + 8 + 1 = 61 entries and on
      // Windows 51 + 8 + 1 = 60. The sum holds because none of the eight Fabric libraries is
      // expected to replace one of the game's.
      EXPECT_EQ(files.size(), vanilla.libraries.size() + libraries.size() + 1);
      EXPECT_EQ(files.back(), version_name + ".jar");
      // No library in two versions: group, artifact and classifier name one file.
      std::set<std::string> kinds;
      // Leaves the version, the third piece, out of the key: org.lwjgl:lwjgl:3.3.1:natives-linux
      // becomes org.lwjgl:lwjgl:natives-linux. A second version of a library then meets the same
      // key, while a plain JAR and its natives keep separate ones.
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

namespace corvane::launch {
namespace {

// Beside the game documents and checked separately, since one directory can be there without the
// other. The entries below it are either a folder with a version.json or a single file, so
// LoaderCase::loader holds the relative path with its extension.
fs::path real_loader_documents() {
  return fs::path(CORVANE_SOURCE_DIR) / ".." / "shared" / "real-documents" / "loaders";
}

// One loader document joined to a game document.
struct LoaderCase {
  const char *loader; // below real-documents/loaders
  const char *game;   // below real-documents/mojang
  // Names the client JAR at the end of the class path and is passed on as the version name, while
  // the game version stays that of the game document.
  const char *version_name;
  Era era;
  const char *log_config;
  const char *main_class;
  std::size_t loader_libraries;         // all of the loader's, on either target
  std::size_t game_linux, game_windows; // the game's on its own (as in the table above)
  const char *first;                    // the file name of the loader's first library
  // Game libraries the loader names in another (or the same) version: the loader's file is on
  // the class path once, the game's not at all unless it is the same file.
  std::vector<std::pair<std::string, std::string>> shadowed;
  // Files of the installer alone (its processors' tools, its data): never on the class path.
  std::vector<std::string> installer_only;
  // The library directory and separator are known only when the test runs, so they are written as
  // {lib} and {sep} and replaced there. An empty list means the loader adds no JVM arguments.
  std::vector<std::string> jvm;            // the loader's JVM arguments, substituted ({lib}, {sep})
  std::vector<std::string> game_arguments; // the templates, the game's then the loader's
};

// Turns org.ow2.asm:asm:9.7.1 into asm-9.7.1.jar. The coordinate must be well formed, because the
// result is read without a check.
std::string lib_file(const std::string &coordinate) {
  return fs::path(*loaders::maven_artifact_path(coordinate)).filename().string();
}

std::vector<LoaderCase> loader_cases() {
  // Each option and its value are separate elements, as on the command line. The Forge rows built
  // by forge_module_jvm use this list too; the 1.17.1 row has a shorter one and writes it out.
  const std::vector<std::string> neo_opens = {
      "--add-modules", "ALL-MODULE-PATH",
      "--add-opens",   "java.base/java.util.jar=cpw.mods.securejarhandler",
      "--add-opens",   "java.base/java.lang.invoke=cpw.mods.securejarhandler",
      "--add-exports", "java.base/sun.security.util=cpw.mods.securejarhandler",
      "--add-exports", "jdk.naming.dns/com.sun.jndi.dns=java.naming"};
  // Joins the paths into one argument: a.jar and b.jar give {lib}/a.jar{sep}{lib}/b.jar. The
  // separator goes before each path but the first, so callers that join two results must put {sep}
  // between them themselves.
  auto module_path = [](const std::vector<std::string> &paths) {
    std::string out;
    for (const auto &p : paths)
      out += (out.empty() ? "" : "{sep}") + std::string("{lib}/") + p;
    return out;
  };
  // For version 9.5 the first path is org/ow2/asm/asm-commons/9.5/asm-commons-9.5.jar. The order
  // of the five counts, since the module path is compared as a single string.
  auto asm_jars = [](const std::string &v) {
    std::vector<std::string> out;
    for (const char *a : {"asm-commons", "asm-util", "asm-analysis", "asm-tree", "asm"})
      out.push_back("org/ow2/asm/" + std::string(a) + "/" + v + "/" + a + "-" + v + ".jar");
    return out;
  };
  // Ends in a comma on purpose: each user appends the rest of its ignore list directly.
  const std::string forge_ignore = "-DignoreList=bootstraplauncher,securejarhandler,asm-commons,"
                                   "asm-util,asm-analysis,asm-tree,asm,";
  // The JVM list of a Forge document of 1.19.4 to 1.20.1: its id, securejarhandler's and ASM's
  // versions differ.
  auto forge_module_jvm = [&](const std::string &id, const std::string &sjh,
                              const std::string &asm_version) {
    // The ignore list ends with the id and .jar, the same file name the test expects for the
    // client JAR at the end of the class path. The module path is one argument put together from
    // three groups, hence the {sep} written between them.
    std::vector<std::string> jvm = {
        "-Djava.net.preferIPv6Addresses=system",
        forge_ignore +
            "JarJarFileSystems,client-extra,fmlcore,javafmllanguage,lowcodelanguage,"
            "mclanguage,forge-," +
            id + ".jar",
        "-DmergeModules=jna-5.10.0.jar,jna-platform-5.10.0.jar",
        "-DlibraryDirectory={lib}",
        "-p",
        module_path({"cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar",
                     "cpw/mods/securejarhandler/" + sjh + "/securejarhandler-" + sjh + ".jar"}) +
            "{sep}" + module_path(asm_jars(asm_version)) + "{sep}" +
            module_path(
                {"net/minecraftforge/JarJarFileSystems/0.3.19/JarJarFileSystems-0.3.19.jar"})};
    return plus(jvm, neo_opens);
  };
  std::vector<LoaderCase> out;
  // All eleven shared libraries have the same version on both sides, so each must appear once, in
  // the loader's part. For Linux that gives 47 + 55 - 11 + 1 = 92 class path entries, for Windows
  // 91.
  out.push_back(
      {"neoforge-21.1.248/version.json",
       "1.21.1",
       "neoforge-21.1.248",
       Era::Arguments120,
       "client-1.12.xml",
       "cpw.mods.bootstraplauncher.BootstrapLauncher",
       47,
       55,
       54,
       "earlydisplay-4.0.43.jar",
       {{"com.google.code.gson:gson:2.10.1", "com.google.code.gson:gson:2.10.1"},
        {"com.google.guava:failureaccess:1.0.1", "com.google.guava:failureaccess:1.0.1"},
        {"com.google.guava:guava:32.1.2-jre", "com.google.guava:guava:32.1.2-jre"},
        {"com.mojang:logging:1.2.7", "com.mojang:logging:1.2.7"},
        {"commons-io:commons-io:2.15.1", "commons-io:commons-io:2.15.1"},
        {"net.sf.jopt-simple:jopt-simple:5.0.4", "net.sf.jopt-simple:jopt-simple:5.0.4"},
        {"org.apache.commons:commons-lang3:3.14.0", "org.apache.commons:commons-lang3:3.14.0"},
        {"org.apache.logging.log4j:log4j-api:2.22.1", "org.apache.logging.log4j:log4j-api:2.22.1"},
        {"org.apache.logging.log4j:log4j-core:2.22.1",
         "org.apache.logging.log4j:log4j-core:2.22.1"},
        {"org.apache.logging.log4j:log4j-slf4j2-impl:2.22.1",
         "org.apache.logging.log4j:log4j-slf4j2-impl:2.22.1"},
        {"org.slf4j:slf4j-api:2.0.9", "org.slf4j:slf4j-api:2.0.9"}},
       {"binarypatcher-2.1.2-fatjar.jar", "AutoRenamingTool-2.0.3-all.jar",
        "installertools-2.1.2.jar", "jarsplitter-2.1.2.jar", "SpecialSource-1.11.0.jar",
        "srgutils-1.0.0.jar", "opencsv-4.4.jar", "commons-text-1.3.jar", "guava-20.0.jar",
        "asm-9.3.jar", "neoform-1.21.1-20240808.144430.zip", "neoforge-21.1.248-universal.jar",
        "neoforge-21.1.248-client.jar", "client-1.21.1-20240808.144430-extra.jar"},
       [&] {
         // Built by a lambda that is called on the spot, so the list can be prepared in steps
         // inside the row. Unlike the Forge lists, its ignore list names no ASM or module launcher
         // files.
         std::vector<std::string> jvm = {
             "-Djava.net.preferIPv6Addresses=system",
             "-DignoreList=client-extra,neoforge-21.1.248.jar", "-DlibraryDirectory={lib}", "-p",
             module_path({"cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
                          "cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar"}) +
                 "{sep}" + module_path(asm_jars("9.10.1")) + "{sep}" +
                 module_path(
                     {"net/neoforged/JarJarFileSystems/0.4.1/JarJarFileSystems-0.4.1.jar"})};
         return plus(jvm, neo_opens);
       }(),
       plus(k119Game, {"--fml.neoForgeVersion", "21.1.248", "--fml.fmlVersion", "4.0.43",
                       "--fml.mcVersion", "1.21.1", "--fml.neoFormVersion", "20240808.144430",
                       "--launchTarget", "forgeclient"})});
  // Nothing is shared with the game here, so the counts simply add up: 29 + 51 + 1 = 81 on Linux
  // and 80 on Windows.
  out.push_back(
      {"forge-1.20.1-47.3.0/version.json",
       "1.20.1",
       "1.20.1-forge-47.3.0",
       Era::Arguments120,
       "client-1.12.xml",
       "cpw.mods.bootstraplauncher.BootstrapLauncher",
       29,
       51,
       50,
       "securejarhandler-2.1.10.jar",
       {},
       {"ForgeAutoRenamingTool-0.1.22-all.jar", "binarypatcher-1.1.1.jar",
        "installertools-1.4.1.jar", "jarsplitter-1.1.4.jar", "guava-25.1-jre.jar", "asm-9.6.jar",
        "mcp_config-1.20.1-20230612.114412.zip", "forge-1.20.1-47.3.0-universal.jar",
        "forge-1.20.1-47.3.0-client.jar", "client-1.20.1-20230612.114412-srg.jar"},
       forge_module_jvm("1.20.1-forge-47.3.0", "2.1.10", "9.7"),
       plus(k119Game, {"--launchTarget", "forgeclient", "--fml.forgeVersion", "47.3.0",
                       "--fml.mcVersion", "1.20.1", "--fml.forgeGroup", "net.minecraftforge",
                       "--fml.mcpVersion", "20230612.114412"})});
  // There is no 1.19.4 game document here: the 1.19.4 Forge document (a trimmed copy without
  // "inheritsFrom") is joined to 1.19's, the same format era.
  out.push_back({"forge-1.19.4-45.1.0.version.json",
                 "1.19",
                 "1.19.4-forge-45.1.0",
                 Era::Arguments119,
                 "client-1.12.xml",
                 "cpw.mods.bootstraplauncher.BootstrapLauncher",
                 1,
                 52,
                 51,
                 "securejarhandler-2.1.6.jar",
                 {},
                 {"installertools-1.3.0.jar"},
                 forge_module_jvm("1.19.4-forge-45.1.0", "2.1.6", "9.5"),
                 plus(k119Game, {"--launchTarget", "forgeclient", "--fml.forgeVersion", "45.1.0",
                                 "--fml.mcVersion", "1.19.4", "--fml.forgeGroup",
                                 "net.minecraftforge", "--fml.mcpVersion", "20230314.122934"})});
  // Nor a 1.17.1 one: the 1.17.1 Forge document is joined to 1.16.5's, the era before.
  out.push_back(
      {"1.17.1-forge-37.0.97.json",
       "1.16.5",
       "1.17.1-forge-37.0.97",
       Era::Arguments113,
       "client-1.12.xml",
       "cpw.mods.bootstraplauncher.BootstrapLauncher",
       30,
       33,
       33,
       "securejarhandler-0.9.54.jar",
       {{"net.sf.jopt-simple:jopt-simple:5.0.3", "net.sf.jopt-simple:jopt-simple:5.0.4"},
        {"com.google.guava:guava:21.0", "com.google.guava:guava:21.0"},
        {"org.apache.commons:commons-lang3:3.5", "org.apache.commons:commons-lang3:3.8.1"},
        {"com.google.code.gson:gson:2.8.0", "com.google.code.gson:gson:2.8.0"},
        {"org.apache.logging.log4j:log4j-api:2.8.1", "org.apache.logging.log4j:log4j-api:2.14.1"},
        {"org.apache.logging.log4j:log4j-core:2.8.1",
         "org.apache.logging.log4j:log4j-core:2.14.1"}},
       {},
       {forge_ignore + "client-extra,fmlcore,javafmllanguage,mclanguage,forge-,"
                       "1.17.1-forge-37.0.97.jar",
        "-DmergeModules=jna-5.8.0.jar,jna-platform-58.0.jar,java-objc-bridge-1.0.0.jar",
        "-DlibraryDirectory={lib}", "-p",
        module_path({"cpw/mods/bootstraplauncher/0.1.17/bootstraplauncher-0.1.17.jar",
                     "cpw/mods/securejarhandler/0.9.54/securejarhandler-0.9.54.jar"}) +
            "{sep}" + module_path(asm_jars("9.1")),
        "--add-modules", "ALL-MODULE-PATH", "--add-opens",
        "java.base/java.util.jar=cpw.mods.securejarhandler", "--add-exports",
        "java.base/sun.security.util=cpw.mods.securejarhandler", "--add-exports",
        "jdk.naming.dns/com.sun.jndi.dns=java.naming"},
       plus(k1122Game, {"--launchTarget", "forgeclient", "--fml.forgeVersion", "37.0.97",
                        "--fml.mcVersion", "1.17.1", "--fml.forgeGroup", "net.minecraftforge",
                        "--fml.mcpVersion", "20210706.113038"})});
  // The three shared libraries have newer versions in the loader, so the game's files must
  // disappear: 20 + 33 - 3 + 1 = 51 entries on both targets. The empty JVM list means the command
  // keeps the game's JVM arguments alone.
  out.push_back(
      {"1.15.2-forge-31.2.x.json",
       "1.15.2",
       "1.15.2-forge-31.2.20",
       Era::Arguments113,
       "client-1.12.xml",
       "cpw.mods.modlauncher.Launcher",
       20,
       33,
       33,
       "forge-1.15.2-31.2.20.jar",
       {{"net.sf.jopt-simple:jopt-simple:5.0.3", "net.sf.jopt-simple:jopt-simple:5.0.4"},
        {"org.apache.logging.log4j:log4j-api:2.8.1", "org.apache.logging.log4j:log4j-api:2.11.2"},
        {"org.apache.logging.log4j:log4j-core:2.8.1",
         "org.apache.logging.log4j:log4j-core:2.11.2"}},
       {},
       {},
       plus(k1122Game, {"--launchTarget", "fmlclient", "--fml.forgeVersion", "31.2.20",
                        "--fml.mcVersion", "1.15.2", "--fml.forgeGroup", "net.minecraftforge",
                        "--fml.mcpVersion", "20200515.085601"})});
  // Its "minecraftArguments" is the whole command line, in place of the game's.
  out.push_back(
      {"1.7.10-Forge10.13.3.1400-1.7.10.json",
       "1.7.10",
       "1.7.10-Forge10.13.3.1400-1.7.10",
       Era::Legacy,
       "client-1.7.xml",
       "net.minecraft.launchwrapper.Launch",
       18,
       29,
       29,
       "forge-1.7.10-10.13.3.1400-1.7.10.jar",
       {{"net.sf.jopt-simple:jopt-simple:4.5", "net.sf.jopt-simple:jopt-simple:4.5"},
        {"com.google.guava:guava:15.0", "com.google.guava:guava:17.0"},
        {"org.apache.commons:commons-lang3:3.1", "org.apache.commons:commons-lang3:3.3.2"}},
       {},
       {},
       plus(kLegacyGame, {"--tweakClass", "cpw.mods.fml.common.launcher.FMLTweaker"})});
  // The single JVM argument contains spaces and must stay one element, spaces included. The loader
  // adds no game arguments, so the game's list is expected unchanged, and the plus sign in the
  // first file name is kept as it is.
  out.push_back({"fabric-loader-0.14.21-1.20.1.json",
                 "1.20.1",
                 "fabric-loader-0.14.21-1.20.1",
                 Era::Arguments120,
                 "client-1.12.xml",
                 "net.fabricmc.loader.impl.launch.knot.KnotClient",
                 11,
                 51,
                 50,
                 "tiny-mappings-parser-0.3.0+build.17.jar",
                 {},
                 {},
                 {"-DFabricMcEmu= net.minecraft.client.main.Main "},
                 k119Game});
  return out;
}

class RealLoaderDocumentsTest : public RealDocumentsTest {
protected:
  void SetUp() override {
    // If the base class skips, control still returns here and the second check runs too. That does
    // no harm: once a skip is recorded the test body does not run.
    RealDocumentsTest::SetUp();
    if (!fs::is_directory(real_loader_documents()))
      GTEST_SKIP() << "the real documents are not beside the repository: "
                   << real_loader_documents();
  }
};

// Each loader document as its installer (or Fabric's) writes it, joined to the game's by the
// inheritsFrom rule, for Linux and for Windows: the class path (the loader's libraries first, then
// the game's it does not name, the client JAR last under the version's name), the main class, and
// the JVM and game arguments, all worked out by hand from the two documents.
TEST_F(RealLoaderDocumentsTest, EachLoaderJoinedToItsGameOnLinuxAndWindows) {
  const fs::path game_dir = "/games/g";
  const std::string natives = (game_dir / "natives").string();
  const std::string lib = (game_dir / "libraries").string();
  // The same separator constant that splits the class path below. It is one character, so it is
  // made into a string for the placeholder replacement.
  const std::string sep(1, platform::path_list_separator);
  for (const auto &c : loader_cases()) {
    auto game_text = util::read_file(real_documents() / (std::string(c.game) + ".json"));
    ASSERT_TRUE(game_text) << c.game;
    auto game_document = loaders::read_vanilla_metadata(*game_text);
    ASSERT_TRUE(game_document) << c.game;
    auto loader_text = util::read_file(real_loader_documents() / c.loader);
    ASSERT_TRUE(loader_text) << c.loader;
    // Parsed once here, then read again for each target inside the loop, because the reader takes
    // the target.
    auto loader_value = json::parse_value(*loader_text);
    ASSERT_TRUE(loader_value) << c.loader;

    for (bool windows : {false, true}) {
      const TargetPlatform &target =
          windows ? platform::windows_x64_target() : platform::linux_x64_target();
      SCOPED_TRACE(std::string(c.loader) + (windows ? " windows" : " linux"));
      auto loader = loaders::read_loader_document(*loader_value, c.loader, target);
      ASSERT_TRUE(loader) << loader.error();
      // The game's version is the base and the loader's document is laid over it. The main class
      // is the quickest sign that the loader won, so it is checked first.
      const auto version =
          loaders::merge_loader_document(game_version_of(*game_document, c.game, target), *loader);
      EXPECT_EQ(version.main_class.main_class, c.main_class);

      auto resolve = [](const fs::path &g, std::string_view relative) {
        return g / "libraries" / fs::path(std::string(relative));
      };
      const std::string class_path = build_class_path(version, game_dir, c.version_name, resolve);
      std::vector<std::string> files;
      for (auto entry : util::split(class_path, platform::path_list_separator))
        files.push_back(fs::path(std::string(entry)).filename().string());
      const std::size_t game_count = windows ? c.game_windows : c.game_linux;
      // A shared library is counted on both sides but appears once, so it is subtracted once; the
      // final 1 is the client JAR. For 1.17.1 on 1.16.5 that is 30 + 33 - 6 + 1 = 58. It is fatal
      // because the first and last entries are read next.
      ASSERT_EQ(files.size(), c.loader_libraries + game_count - c.shadowed.size() + 1);
      EXPECT_EQ(files.front(), c.first);
      EXPECT_EQ(files.back(), std::string(c.version_name) + ".jar");
      auto count = [&](const std::string &file) { return std::ranges::count(files, file); };
      for (const auto &[game_library, loader_library] : c.shadowed) {
        EXPECT_EQ(count(lib_file(loader_library)), 1) << loader_library;
        // When both coordinates are the same they name the same file, which the check above wants
        // once, so asking for zero would contradict it.
        if (game_library != loader_library) {
          EXPECT_EQ(count(lib_file(game_library)), 0);
        }
        // The loader's comes before every game library.
        EXPECT_LT(std::ranges::find(files, lib_file(loader_library)) - files.begin(),
                  static_cast<std::ptrdiff_t>(c.loader_libraries));
      }
      for (const auto &file : c.installer_only)
        EXPECT_EQ(count(file), 0) << file;
      // Compares file names, not paths, and covers the whole class path, including libraries that
      // no row mentions.
      for (const auto &file : files)
        EXPECT_EQ(count(file), 1) << "twice: " << file;

      LaunchVariableInputs inputs{.player_name = "Steve",
                                  .uuid = "u",
                                  .access_token = std::nullopt,
                                  .account_type = "offline",
                                  .version_name = c.version_name,
                                  .game_version = c.game,
                                  .game_dir = game_dir,
                                  .runtime_dir = game_dir,
                                  .class_path = class_path};
      auto command = build_launch_arguments(version, build_launch_variables(inputs, version));
      auto main = std::ranges::find(command, c.main_class);
      ASSERT_NE(main, command.end());
      const std::string log = (game_dir / "assets" / "log_configs" / c.log_config).string();
      // The game's JVM arguments, the loader's after them, the logging configuration last.
      auto want = expected_jvm(c.era, windows, natives, class_path, log);
      std::vector<std::string> loader_jvm;
      // Works on a copy of each argument, so the table is not altered. After each replacement the
      // search starts again from the beginning; it ends because neither replacement text contains
      // a placeholder. On Linux, -DlibraryDirectory={lib} becomes
      // -DlibraryDirectory=/games/g/libraries.
      for (auto argument : c.jvm) {
        for (auto [key, value] :
             {std::pair<std::string, std::string>{"{lib}", lib}, {"{sep}", sep}})
          for (auto at = argument.find(key); at != std::string::npos; at = argument.find(key))
            argument.replace(at, key.size(), value);
        loader_jvm.push_back(argument);
      }
      // The position before the last element is where the logging argument sits, so the loader's
      // arguments land after the class path and before logging. A change to the end of
      // expected_jvm would move them.
      want.insert(want.end() - 1, loader_jvm.begin(), loader_jvm.end());
      EXPECT_EQ(std::vector<std::string>(command.begin(), main), want);
      EXPECT_EQ(version.arguments.game, c.game_arguments);
      // The 1 taken off is the main class itself, leaving the number of game arguments after it.
      EXPECT_EQ(static_cast<std::size_t>(command.end() - main - 1), c.game_arguments.size());
    }
  }
}

} // namespace
} // namespace corvane::launch
