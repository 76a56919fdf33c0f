// The launch step clock on a clock the test moves, and the install cache marker and the warm
// checks on real files.
#include <gtest/gtest.h>

#include <fstream>

#include "archive/zip_writer.h"
#include "launch/command_line/library_roots.h"
#include "launch/files/install_marker.h"
#include "launch/road/launch_events.h"
#include "loaders/vanilla_version.h"
#include "platform/path_text.h"
#include "testkit/file_facts.h"
#include "testkit/path_text.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "json/json.h"

using namespace corvane::launch;
using namespace std::chrono_literals;

namespace {

// The clock is a variable captured by reference, so each row sets the exact time that the timer
// sees. Rows run on one timer and depend on the ones before: every total is counted from the
// start, and every step from the previous mark.
TEST(LaunchTimer, StepAndTotalInWholeMillisecondsTruncatedNeverNegative) {
  std::chrono::steady_clock::time_point now{};
  LaunchTimer timer("整合包 A", [&] { return now; });
  struct Mark {
    std::chrono::nanoseconds advance;
    std::string step, line;
  };
  // Total is cut from the real sum and not added up from the printed steps. 400us prints 0ms, then
  // 1500999us prints a step of 1500ms, but the total is 1501399us and prints 1501ms. After the
  // clock goes back 5ms the step is held at 0 while the total falls to 1496ms. The last row's step
  // of 2ms shows that the mark moved back with the clock; measured from the older, later mark it
  // would be 0.
  const Mark marks[] = {
      {400us, "build_local_launch_config",
       "[LAUNCH TIMING] 整合包 A build_local_launch_config step=0ms total=0ms"},
      {1500999us, "resolve_java_cli_path",
       "[LAUNCH TIMING] 整合包 A resolve_java_cli_path step=1500ms total=1501ms"},
      {-5ms, "clock_went_back", "[LAUNCH TIMING] 整合包 A clock_went_back step=0ms total=1496ms"},
      {2ms, "spawn_java_process",
       "[LAUNCH TIMING] 整合包 A spawn_java_process step=2ms total=1498ms"},
  };
  for (const auto &m : marks) {
    // The advance is added before the mark, so the timer reads the moved clock. A negative advance
    // turns the clock back.
    now += m.advance;
    ::testing::internal::CaptureStdout();
    mark_launch_timing(timer, m.step);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), m.line + "\n");
  }
  ::testing::internal::CaptureStdout();
  // The start line comes from an event that carries the version name, with no timer involved. A
  // space in the name is printed as it is.
  emit_launch_event(TimingStarted{"x y"});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[LAUNCH TIMING] x y start\n");
}

} // namespace

namespace {

namespace fs = std::filesystem;
using corvane::loaders::LoaderKind;

// A game folder with a version document whose time the test sets.
struct MarkerWorld {
  // The temporary folder holds the whole game folder, and the paths in `config` point into it, so
  // a test may add or remove files freely without touching another test's world.
  corvane::testkit::TempDir dir;
  LocalLaunchConfig config;
  // Builds the smallest state from which a marker can be made: a config and its version document,
  // with no marker and no launch outputs. The version name has a space and dots in it, so the file
  // names derived from it must append their ending and not replace what follows the last dot.
  MarkerWorld(LoaderKind loader = LoaderKind::Fabric) {
    store_shared_library_roots({}); // no PCL2 or Prism folders in these tests
    config.version_name = "1.20.1-Fabric 0.15";
    config.game_dir = dir.path() / "game";
    config.version_json_path = config.game_dir / (config.version_name + ".json");
    config.loader_version = "0.15.7";
    config.minecraft_version = "1.20.1";
    config.loader = loader;
    dir.write("game/" + config.version_name + ".json", R"({"id":"x"})");
    // The document's time is fixed so that the marker text can be compared in full. It has digits
    // below the millisecond, which the marker cuts off: 1700000000123456789ns becomes
    // 1700000000123ms.
    set_time(1700000000123456789LL);
  }
  // A fatal gtest assertion needs a function returning void and cannot stand in a constructor,
  // which is why this is a method of its own. On failure it leaves only this method; the calling
  // test goes on with the failure recorded.
  void set_time(long long ns) {
    ASSERT_TRUE(corvane::testkit::set_modified_time(
        config.version_json_path,
        std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(ns))));
  }
  // The launch outputs of a finished install.
  void complete_outputs() {
    // The content is 3 bytes long, and the scan test below gives its client the size 3 to match.
    // Change one together with the other.
    dir.write("game/" + config.version_name + ".jar", "jar");
    fs::create_directories(config.game_dir / "libraries");
    // This is the one file below `objects`, so a case that removes the folder `ab` leaves
    // `objects` present but empty. It belongs to no index in the scan tests, which shows that an
    // extra object does not disturb a scan.
    dir.write("game/assets/objects/ab/abcdef", "asset");
  }
};

// Pins the marker's path and its exact text, then follows it from absent to written to valid. The
// document {"id":"x"} has 10 bytes, hence metadata_len=10.
TEST(InstallMarker, TextPathAndValidityOnMatch) {
  MarkerWorld w;
  EXPECT_EQ(install_cache_marker_path(w.config),
            w.config.game_dir / ".launcher-cache" / "1.20.1-Fabric 0.15.install-ok");
  auto text = install_cache_marker_text(w.config);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "schema=2\nversion=1.20.1-Fabric 0.15\nmetadata_len=10\n"
                   "metadata_modified_ms=1700000000123\nloader=Fabric\nloader_version=0.15.7\n"
                   "mc=1.20.1\n");
  EXPECT_FALSE(install_cache_marker_valid(w.config)) << "no marker yet";
  ASSERT_TRUE(write_install_cache_marker(w.config));
  // The file must hold the same bytes that the text function gives, since the later tests rely on
  // a byte-for-byte match between the two.
  EXPECT_EQ(corvane::testkit::read_text(install_cache_marker_path(w.config)), *text);
  EXPECT_TRUE(install_cache_marker_valid(w.config));
}

// Every case starts from a marker that was just found valid, changes one thing, and expects it to
// be refused. The changes reach each side of the comparison: the document's time and length, the
// config, and the marker file itself.
TEST(InstallMarker, StaleAfterATouchAChangedDocumentOrLoaderOrAnAlteredFile) {
  struct Case {
    const char *what;
    std::function<void(MarkerWorld &)> change;
  };
  // The marker records the document's length and time but not its content, so an edit is noticed
  // through one of these two. The touched case moves the time by exactly 1ms, from ...123 to
  // ...124, the smallest step the marker text can show.
  const Case cases[] = {
      {"touched", [](MarkerWorld &w) { w.set_time(1700000000124456789LL); }},
      {"same size, new time",
       [](MarkerWorld &w) {
         // The new text has the same 10 bytes, so only the time tells them apart: the write leaves
         // the current time in place of the fixed one.
         w.dir.write("game/" + w.config.version_name + ".json", R"({"id":"y"})");
       }},
      {"longer document",
       [](MarkerWorld &w) {
         w.dir.write("game/" + w.config.version_name + ".json", R"({"id":"xy"})");
         // The time is put back after the write, so that the length alone, 11 bytes against 10,
         // has to make the marker stale.
         w.set_time(1700000000123456789LL);
       }},
      {"other loader version", [](MarkerWorld &w) { w.config.loader_version = "0.15.8"; }},
      {"other loader", [](MarkerWorld &w) { w.config.loader = LoaderKind::Quilt; }},
      {"trailing blank line",
       [](MarkerWorld &w) {
         // The stream is a temporary that closes at the end of this statement, so the extra line
         // is in the file before the check reads it.
         std::ofstream(install_cache_marker_path(w.config), std::ios::app) << "\n";
       }},
      {"CRLF line ends",
       [](MarkerWorld &w) {
         // The marker is rebuilt from its own text with each line end widened to two characters.
         // The values are all unchanged, so a reader that compared line by line and ignored line
         // ends would wrongly accept it.
         std::string t = *install_cache_marker_text(w.config), crlf;
         for (char c : t)
           crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         w.dir.write("game/.launcher-cache/" + w.config.version_name + ".install-ok", crlf);
       }},
      {"document gone", [](MarkerWorld &w) { fs::remove(w.config.version_json_path); }},
  };
  for (const auto &c : cases) {
    // A new world for each case keeps one case's change from hiding or causing the result of the
    // next.
    MarkerWorld w;
    ASSERT_TRUE(write_install_cache_marker(w.config));
    ASSERT_TRUE(install_cache_marker_valid(w.config));
    c.change(w);
    EXPECT_FALSE(install_cache_marker_valid(w.config)) << c.what;
    // The case that removes the document is left out here: without the document there is no length
    // or time to write into a marker.
    if (fs::exists(w.config.version_json_path)) {
      // Written again, the marker matches again.
      ASSERT_TRUE(write_install_cache_marker(w.config)) << c.what;
      EXPECT_TRUE(install_cache_marker_valid(w.config)) << c.what;
    }
  }
}

// The longest version names whose marker name the system still allows (244 bytes and 11 of
// ".install-ok"): the marker's temporary file beside it must fit too.
TEST(InstallMarker, AVersionOfALongNameGetsItsMarker) {
  // With the 11 bytes of the ending the marker names come to 211, 227, 241 and 255 bytes. A
  // temporary name made by adding more to the marker's name would pass 255 at the longer lengths,
  // so the lengths in between catch a name that is only partly shortened.
  for (std::size_t length : {200u, 216u, 230u, 244u}) {
    MarkerWorld w;
    w.config.version_name = std::string(length, 'v');
    w.config.version_json_path = w.config.game_dir / (w.config.version_name + ".json");
    // The constructor wrote the document under the short name, so it has to be written again under
    // the new one; otherwise the marker could not read its length and time.
    w.dir.write("game/" + w.config.version_name + ".json", R"({"id":"x"})");
    auto written = write_install_cache_marker(w.config);
    ASSERT_TRUE(written) << length << ": " << written.error();
    EXPECT_TRUE(install_cache_marker_valid(w.config)) << length;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(w.config.game_dir / ".launcher-cache"))
      names.push_back(e.path().filename().string());
    // Comparing the whole listing, and not just looking for the marker, also proves that no
    // temporary file stays behind after a successful write.
    EXPECT_EQ(names, std::vector<std::string>{w.config.version_name + ".install-ok"}) << length;
  }
}

// Each block blocks one step of the write and checks the start of the message, which tells a user
// which step failed. Only the missing document has its full text pinned, system reason included.
TEST(InstallMarker, WriteFailuresNameTheirStep) {
  {
    MarkerWorld w;
    // A plain file stands where the marker's folder belongs, so the folder cannot be made.
    w.dir.write("game/.launcher-cache", "a file, not a folder");
    auto r = write_install_cache_marker(w.config);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("创建启动缓存目录失败: ")) << r.error();
  }
  {
    MarkerWorld w;
    fs::remove(w.config.version_json_path);
    auto r = write_install_cache_marker(w.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "读取版本元数据状态失败: No such file or directory (os error 2)");
  }
  {
    MarkerWorld w;
    // A folder stands at the marker's own path. Its parent exists and the document can be read, so
    // the failure can only come from putting the marker file in place.
    fs::create_directories(install_cache_marker_path(w.config));
    auto r = write_install_cache_marker(w.config);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("写入启动缓存标记失败: ")) << r.error();
  }
}

// This check looks at the config and the files on disk without a parsed version, so it can ask for
// the presence of things but not for their sizes or digests.
TEST(WarmLaunchOutputs, EveryPartMustBeThere) {
  struct Case {
    const char *what;
    std::function<void(MarkerWorld &)> change;
    bool warm;
  };
  const Case cases[] = {
      {"complete", [](MarkerWorld &) {}, true},
      {"no client jar",
       [](MarkerWorld &w) { fs::remove(w.config.game_dir / "1.20.1-Fabric 0.15.jar"); }, false},
      {"client jar is a folder",
       [](MarkerWorld &w) {
         // The path still exists after this, now as a folder, so a check that only asked whether
         // something is there would pass.
         fs::remove(w.config.game_dir / "1.20.1-Fabric 0.15.jar");
         fs::create_directory(w.config.game_dir / "1.20.1-Fabric 0.15.jar");
       },
       false},
      {"no libraries folder", [](MarkerWorld &w) { fs::remove(w.config.game_dir / "libraries"); },
       false},
      {"empty objects folder",
       [](MarkerWorld &w) { fs::remove_all(w.config.game_dir / "assets" / "objects" / "ab"); },
       false},
      {"NeoForge without its main files",
       [](MarkerWorld &w) { w.config.loader = LoaderKind::NeoForge; }, false},
  };
  // The outputs are completed first and then changed, so each refusal comes from the one thing the
  // case alters. In the NeoForge case the files stay as they are and only the loader differs,
  // which makes the check ask for more.
  for (const auto &c : cases) {
    MarkerWorld w;
    w.complete_outputs();
    c.change(w);
    EXPECT_EQ(warm_launch_outputs_ready(w.config), c.warm) << c.what;
  }
}

// A whole install as the installer leaves it: a library, the client, a mod, a native archive and
// what it unpacks, two asset objects and the index; each case takes one piece away.
TEST(WarmInstallScan, EverythingTheInstallPutsInPlaceOrTheFirstMissingThingPrinted) {
  using corvane::loaders::Library;
  using corvane::loaders::Version;
  // The two assets differ in length, 11 and 20 bytes, and their digests serve as file names: an
  // object lies in a folder named by the first two characters of its digest.
  const std::string asset_a = "first asset", asset_b = "second asset, longer";
  const std::string hash_a = corvane::util::sha1_hex(asset_a),
                    hash_b = corvane::util::sha1_hex(asset_b);
  // The entries sit in different folders of the archive, but the natives are expected directly in
  // `natives` under their bare file name. The manifest is never written there, and the complete
  // case still passes, so it is not counted as a native library.
  corvane::archive::ZipWriter zip;
  ASSERT_TRUE(zip.add("META-INF/MANIFEST.MF", "m").has_value());
  ASSERT_TRUE(zip.add("linux/x64/liblwjgl.so", "native one").has_value());
  ASSERT_TRUE(zip.add("libglfw.so", "native two, longer").has_value());
  // Two entries of one name: unpacked over each other, either may be the one left.
  ASSERT_TRUE(zip.add("x64/libdup.so", "x").has_value());
  // The two entries of one name have different sizes, 1 and 2 bytes, so either size on disk is
  // accepted and a third is not. The world holds the 2-byte one, one case swaps in the 1-byte one,
  // and another writes 3 bytes and is refused.
  ASSERT_TRUE(zip.add("arm64/libdup.so", "yy").has_value());
  const std::string natives_jar = zip.finish().value();
  struct Case {
    const char *what;
    // A case may change the files, the version that describes them, or both. Both are complete
    // when it is called.
    std::function<void(MarkerWorld &, Version &)> change;
    // The text after the fixed start of the printed line, empty when the scan should pass. {game}
    // stands for the game folder, which is not known until the case's world is made.
    std::string printed;
  };
  const Case cases[] = {
      {"complete", [](MarkerWorld &, Version &) {}, ""},
      {"library missing",
       [](MarkerWorld &, Version &v) {
         // The library is added to the version and no file is written for it, which is the same to
         // the scan as a file that was lost.
         v.libraries.push_back(Library{"b", {}, "org/b/b.jar", {}, {}});
       },
       "missing library: {game}/libraries/org/b/b.jar"},
      {"library cut short", [](MarkerWorld &, Version &v) { v.libraries[0].size = 6; },
       "missing library: {game}/libraries/org/a/a.jar"},
      {"client missing",
       [](MarkerWorld &w, Version &) {
         fs::remove(w.config.game_dir / (w.config.version_name + ".jar"));
       },
       "missing client: {game}/1.20.1-Fabric 0.15.jar"},
      {"client cut short", [](MarkerWorld &, Version &v) { v.client->size = 99; },
       "missing client: {game}/1.20.1-Fabric 0.15.jar"},
      {"mod missing",
       [](MarkerWorld &w, Version &) { fs::remove(w.config.game_dir / "mods/m.jar"); },
       "missing mod: {game}/mods/m.jar"},
      {"native archive missing",
       [](MarkerWorld &w, Version &) {
         fs::remove(w.config.game_dir / "libraries/org/n/n-natives.jar");
       },
       "missing native archive: {game}/libraries/org/n/n-natives.jar"},
      {"native archive not an archive",
       [](MarkerWorld &w, Version &v) {
         // The content is 9 bytes and the recorded size is set to 9 as well, so a check of the
         // size passes and the refusal has to come from reading the file as an archive.
         w.dir.write("game/libraries/org/n/n-natives.jar", "not a zip");
         v.natives->at(0).size = 9;
       },
       "missing native archive: {game}/libraries/org/n/n-natives.jar"},
      {"unpacking cut short",
       [](MarkerWorld &w, Version &) { fs::remove(w.config.game_dir / "natives/libglfw.so"); },
       "missing native library: {game}/natives/libglfw.so"},
      {"native library of another size",
       [](MarkerWorld &w, Version &) { w.dir.write("game/natives/liblwjgl.so", "x"); },
       "missing native library: {game}/natives/liblwjgl.so"},
      {"the other of two of one name",
       [](MarkerWorld &w, Version &) { w.dir.write("game/natives/libdup.so", "x"); }, ""},
      {"neither of two of one name",
       [](MarkerWorld &w, Version &) { w.dir.write("game/natives/libdup.so", "zzz"); },
       "missing native library: {game}/natives/libdup.so"},
      {"objects empty",
       [](MarkerWorld &w, Version &) {
         // Removing the folder also takes the object that `complete_outputs` wrote. It is made
         // again empty, and the line then names the folder itself and not the first object missing
         // from it.
         fs::remove_all(w.config.game_dir / "assets" / "objects");
         fs::create_directories(w.config.game_dir / "assets" / "objects");
       },
       "missing assets objects: {game}/assets/objects"},
      {"one asset object missing",
       [&](MarkerWorld &w, Version &) {
         fs::remove(w.config.game_dir / "assets/objects" / hash_b.substr(0, 2) / hash_b);
       },
       "missing asset object: {game}/assets/objects/" + hash_b.substr(0, 2) + "/" + hash_b},
      {"asset object cut short",
       [&](MarkerWorld &w, Version &) {
         w.dir.write("game/assets/objects/" + hash_a.substr(0, 2) + "/" + hash_a, "first");
       },
       "missing asset object: {game}/assets/objects/" + hash_a.substr(0, 2) + "/" + hash_a},
      {"asset object is a folder",
       [&](MarkerWorld &w, Version &) {
         // The object's path exists but is a folder, so existence alone must not count.
         const fs::path p = w.config.game_dir / "assets/objects" / hash_a.substr(0, 2) / hash_a;
         fs::remove(p);
         fs::create_directories(p);
       },
       "missing asset object: {game}/assets/objects/" + hash_a.substr(0, 2) + "/" + hash_a},
      {"index missing", [](MarkerWorld &, Version &v) { v.assets_index->id = "17"; },
       "missing assets index: {game}/assets/indexes/17.json"},
      {"logging configuration whole",
       [](MarkerWorld &w, Version &v) {
         // The content is 6 bytes, equal to the size given in the configuration, and its digest is
         // computed from the same text, so size and digest both agree.
         w.dir.write("game/assets/log_configs/client-1.12.xml", "<xml/>");
         v.logging = corvane::loaders::LoggingConfig{"-D=${path}", "client-1.12.xml", "u",
                                                     corvane::util::sha1_hex("<xml/>"), 6};
       },
       ""},
      {"logging configuration missing",
       [](MarkerWorld &, Version &v) {
         v.logging = corvane::loaders::LoggingConfig{"-D=${path}", "client-1.12.xml", "u",
                                                     corvane::util::sha1_hex("<xml/>"), 6};
       },
       "missing logging config: {game}/assets/log_configs/client-1.12.xml"},
      {"logging configuration changed, same size",
       [](MarkerWorld &w, Version &v) {
         // The replacement also has 6 bytes, so the size still agrees and only the digest can show
         // the change.
         w.dir.write("game/assets/log_configs/client-1.12.xml", "<evil>");
         v.logging = corvane::loaders::LoggingConfig{"-D=${path}", "client-1.12.xml", "u",
                                                     corvane::util::sha1_hex("<xml/>"), 6};
       },
       "missing logging config: {game}/assets/log_configs/client-1.12.xml"},
  };
  for (const auto &c : cases) {
    MarkerWorld w;
    w.complete_outputs();
    w.dir.write("game/libraries/org/a/a.jar", "12345");
    w.dir.write("game/mods/m.jar", "mod");
    w.dir.write("game/libraries/org/n/n-natives.jar", natives_jar);
    w.dir.write("game/natives/liblwjgl.so", "native one");
    w.dir.write("game/natives/libglfw.so", "native two, longer");
    w.dir.write("game/natives/libdup.so", "yy");
    w.dir.write("game/assets/objects/" + hash_a.substr(0, 2) + "/" + hash_a, asset_a);
    w.dir.write("game/assets/objects/" + hash_b.substr(0, 2) + "/" + hash_b, asset_b);
    w.dir.write("game/assets/indexes/5.json", "{}");
    Version v;
    // The recorded size 5 is that of the content "12345". The second library has no path, so there
    // is no file to look for; the complete case shows that the scan passes over it.
    v.libraries = {Library{"a", {}, "org/a/a.jar", {}, 5}, Library{"no path", {}, {}, {}, {}}};
    v.client = corvane::loaders::Client{"client", "http://127.0.0.1/c.jar", {}, {}, 3};
    v.mods = std::vector<corvane::loaders::Mods>{
        corvane::loaders::Mods{"m", "http://127.0.0.1/m.jar", "m.jar", {}, 3}};
    v.natives = std::vector<corvane::loaders::Native>{corvane::loaders::Native{
        "n", "http://127.0.0.1/n.jar", "org/n/n-natives.jar", {}, natives_jar.size()}};
    v.assets_index = corvane::loaders::AssetIndex{"5", "", "", 0, {}};
    // With the objects filled in here the scan takes them from the version. The index file written
    // above is just {} and lists none, so the object cases could not fail if the scan read that
    // file instead.
    v.assets = corvane::loaders::AssetsFile{};
    v.assets->objects["a"] = {hash_a, asset_a.size(), "http://127.0.0.1/a"};
    v.assets->objects["b"] = {hash_b, asset_b.size(), "http://127.0.0.1/b"};
    // Both scans below run on this one changed state, so the two modes are compared on the same
    // files.
    c.change(w, v);
    // After an install that has just put every object in place, only the objects go unchecked.
    for (auto objects : {AssetObjects::unknown, AssetObjects::installed}) {
      // The prefix has to be this exact one: "missing asset object" does not match "missing assets
      // objects" or "missing assets index". An empty objects folder and a missing index are
      // therefore still expected to be reported right after an install.
      const bool unchecked =
          objects == AssetObjects::installed && c.printed.starts_with("missing asset object");
      const std::string reported = unchecked ? "" : c.printed;
      ::testing::internal::CaptureStdout();
      const bool passed = warm_install_scan(w.config, v, nullptr, objects);
      std::string printed = ::testing::internal::GetCapturedStdout();
      std::string expected =
          reported.empty() ? "" : "[LAUNCH] warm install check " + reported + "\n";
      // The 6 is the length of {game}, which occurs at most once in a line. Both texts are brought
      // to the same slashes before they are compared, so the test holds whatever separator the
      // platform prints.
      if (auto at = expected.find("{game}"); at != std::string::npos)
        expected.replace(at, 6, corvane::platform::path_to_utf8(w.config.game_dir));
      EXPECT_EQ(passed, reported.empty()) << c.what << " " << unchecked;
      EXPECT_EQ(corvane::testkit::slashed(printed), corvane::testkit::slashed(expected))
          << c.what << " " << unchecked;
    }
  }
}

// A launch on its marker has no asset objects in its version: the scan reads them from the index
// file, which must be the one the document names. Each case writes an index text (from the
// objects and a layout) and takes the files that follow as the install left them.
TEST(WarmInstallScan, ObjectsReadFromTheIndexFileWhenTheVersionHasNone) {
  using corvane::loaders::Version;
  // The digest is computed from the content each time, so the index text, the file names and the
  // expected messages cannot drift apart.
  struct Object {
    std::string name, content;
    std::string hash() const { return corvane::util::sha1_hex(content); }
  };
  // One object is itself named "hash", like the field that holds the digest. A reader that
  // searched the text for that word without telling a name from a field would take the wrong
  // value. The third object is the one the cases remove, so the scan must get past the two before
  // it.
  const std::vector<Object> objects = {{"minecraft/sounds/a.ogg", "first asset"},
                                       {"hash", "an asset named hash"},
                                       {"icons/b.png", "second asset, longer"}};
  // Writes one object's entry with its two fields in either order. JSON gives their order no
  // meaning, so the scan must find the digest and the size both ways.
  auto entry = [](const Object &o, bool size_first) {
    const std::string hash = "\"hash\": \"" + o.hash() + "\"";
    const std::string size = "\"size\": " + std::to_string(o.content.size());
    return size_first ? "{" + size + ", " + hash + "}" : "{" + hash + ", " + size + "}";
  };
  auto index_of = [&](bool size_first, const std::string &escaped_name = "") {
    std::string text = "{\"objects\": {";
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const std::string name = i == 0 && !escaped_name.empty() ? escaped_name : objects[i].name;
      text += (i ? ",\n  \"" : "\n  \"") + name + "\": " + entry(objects[i], size_first);
    }
    return text + "\n}}";
  };
  const std::string plain = index_of(false);
  struct Case {
    const char *what;
    std::string index;
    std::function<void(MarkerWorld &)> change;
    std::string printed;
  };
  const std::string path_b =
      "{game}/assets/objects/" + objects[2].hash().substr(0, 2) + "/" + objects[2].hash();
  const Case cases[] = {
      {"complete", plain, [](MarkerWorld &) {}, ""},
      {"size before hash", index_of(true), [](MarkerWorld &) {}, ""},
      {"an escape in a name: read whole", index_of(false, "minecraft\\u002fsounds/a.ogg"),
       [](MarkerWorld &) {}, ""},
      {"one object missing", plain,
       [&](MarkerWorld &w) {
         fs::remove(w.config.game_dir / "assets/objects" / objects[2].hash().substr(0, 2) /
                    objects[2].hash());
       },
       "missing asset object: " + path_b},
      {"one object cut short", plain,
       [&](MarkerWorld &w) {
         w.dir.write("game/assets/objects/" + objects[2].hash().substr(0, 2) + "/" +
                         objects[2].hash(),
                     "second");
       },
       "missing asset object: " + path_b},
      {"one object missing, size first", index_of(true),
       [&](MarkerWorld &w) {
         fs::remove(w.config.game_dir / "assets/objects" / objects[2].hash().substr(0, 2) /
                    objects[2].hash());
       },
       "missing asset object: " + path_b},
      {"one object missing, read whole", index_of(false, "minecraft\\u002fsounds/a.ogg"),
       [&](MarkerWorld &w) {
         fs::remove(w.config.game_dir / "assets/objects" / objects[2].hash().substr(0, 2) /
                    objects[2].hash());
       },
       "missing asset object: " + path_b},
      {"index changed since", plain,
       [](MarkerWorld &w) {
         // One letter is exchanged for another, so the index keeps its length and stays valid
         // JSON, and the objects it lists are still there. Only the digest differs from the
         // version's, and the scan reports the index as missing although the file exists.
         std::string text =
             corvane::testkit::read_text(w.config.game_dir / "assets/indexes/5.json");
         text.replace(text.find("a.ogg"), 1, "x");
         w.dir.write("game/assets/indexes/5.json", text);
       },
       "missing assets index: {game}/assets/indexes/5.json"},
      {"index missing", plain,
       [](MarkerWorld &w) { fs::remove(w.config.game_dir / "assets/indexes/5.json"); },
       "missing assets index: {game}/assets/indexes/5.json"},
  };
  for (const auto &c : cases) {
    MarkerWorld w;
    w.complete_outputs();
    for (const auto &o : objects)
      w.dir.write("game/assets/objects/" + o.hash().substr(0, 2) + "/" + o.hash(), o.content);
    w.dir.write("game/assets/indexes/5.json", c.index);
    Version v;
    // The digest and size come from the index text as first written, before the case's change
    // runs, so a later edit of the file no longer agrees with them. `assets` stays unset, which is
    // what sends the scan to the file.
    v.assets_index =
        corvane::loaders::AssetIndex{"5", "", corvane::util::sha1_hex(c.index), c.index.size(), {}};
    c.change(w);
    ::testing::internal::CaptureStdout();
    const bool passed = warm_install_scan(w.config, v);
    std::string printed = ::testing::internal::GetCapturedStdout();
    std::string expected =
        c.printed.empty() ? "" : "[LAUNCH] warm install check " + c.printed + "\n";
    if (auto at = expected.find("{game}"); at != std::string::npos)
      expected.replace(at, 6, corvane::platform::path_to_utf8(w.config.game_dir));
    EXPECT_EQ(passed, c.printed.empty()) << c.what;
    EXPECT_EQ(corvane::testkit::slashed(printed), corvane::testkit::slashed(expected)) << c.what;
  }
}

// A large index of `count` objects, each of its own content, all in place; `escaped_at` names one
// object by an escaped name, which sends the scan to the whole read.
struct LargeIndex {
  std::string text;
  // The digest at position i belongs to the i-th object in the index, so a test can remove an
  // object by its place in the text.
  std::vector<std::string> hashes;
  // The id goes into every object's content, so two indexes in one world share no digests and
  // removing an object of one leaves the other complete. An `escaped_at` of -1 matches no position
  // and leaves all names plain.
  LargeIndex(MarkerWorld &w, const std::string &id, int count, int escaped_at = -1) {
    text = "{\"objects\": {";
    for (int i = 0; i < count; ++i) {
      const std::string content = id + " asset number " + std::to_string(i);
      hashes.push_back(corvane::util::sha1_hex(content));
      const std::string name = i == escaped_at ? "minecraft\\u002fsounds\\u002fe.ogg"
                                               : "minecraft/sounds/s" + std::to_string(i) + ".ogg";
      text += std::string(i ? ", " : "") + "\"" + name + "\": {\"hash\": \"" + hashes.back() +
              "\", \"size\": " + std::to_string(content.size()) + "}";
      w.dir.write("game/assets/objects/" + hashes.back().substr(0, 2) + "/" + hashes.back(),
                  content);
    }
    text += "}}";
    w.dir.write("game/assets/indexes/" + id + ".json", text);
  }
  // The digest and size are those of the text as built. The id must be the one given to the
  // constructor, since the index file is named by it.
  corvane::loaders::AssetIndex entry(const std::string &id) const {
    return {id, "", corvane::util::sha1_hex(text), text.size(), {}};
  }
  // Gives the path whether or not the file is still there, so it also serves to name an object
  // after its removal. `i` must be below the count given to the constructor.
  fs::path object(const MarkerWorld &w, int i) const {
    return w.config.game_dir / "assets/objects" / hashes[i].substr(0, 2) / hashes[i];
  }
};

// The whole line as printed, with its line end and with its slashes made uniform, so the captured
// output must be put through `slashed` too before the two are compared.
std::string missing_object_line(const fs::path &object) {
  return corvane::testkit::slashed("[LAUNCH] warm install check missing asset object: " +
                                   corvane::platform::path_to_utf8(object) + "\n");
}

// Large indexes are read in parts side by side: an object is found wherever the parts are cut,
// and the first one missing in the index's order is the one named, also when an escape in a late
// part sends the scan to the whole read.
TEST(WarmInstallScan, ALargeIndexIsReadInPartsAndNamesItsFirstMissingObject) {
  // The same checks run with no escape and with one at object 2900 of 3000, so that most of the
  // index has gone by before the escape turns up.
  for (int escaped_at : {-1, 2900}) {
    MarkerWorld w;
    w.complete_outputs();
    LargeIndex index(w, "big", 3000, escaped_at);
    // Guards the premise of the test: if the index shrank to 262144 bytes or less, the checks
    // below might pass without exercising several parts.
    ASSERT_GT(index.text.size(), 4u * 65536); // read in several parts
    corvane::loaders::Version v;
    v.assets_index = index.entry("big");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(warm_install_scan(w.config, v)) << escaped_at;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The whole read names the first missing one in its reader's order, any of those gone.
    std::vector<std::string> gone;
    // Removal goes from the end of the index towards its start, so the object just removed is
    // always the first one missing: after 2999 and 1700 are gone, removing 1234 must change the
    // answer to 1234. The earlier gaps stay open, and a part that finishes sooner must not get its
    // later gap named instead.
    for (int i : {2999, 1700, 1234}) {
      fs::remove(index.object(w, i));
      gone.push_back(missing_object_line(index.object(w, i)));
      ::testing::internal::CaptureStdout();
      EXPECT_FALSE(warm_install_scan(w.config, v));
      const auto printed = corvane::testkit::slashed(::testing::internal::GetCapturedStdout());
      if (escaped_at < 0)
        EXPECT_EQ(printed, gone.back()) << i;
      else
        EXPECT_NE(std::ranges::find(gone, printed), gone.end()) << printed;
    }
  }
}

// The check a launch on its marker starts from the instance's document answers the scan of that
// same index only; any other index is checked by the scan itself.
TEST(WarmInstallScan, TakesAnEarlyCheckOfItsOwnIndexOnly) {
  MarkerWorld w;
  w.complete_outputs();
  LargeIndex started(w, "started", 2000);
  LargeIndex other(w, "other", 2000);
  // The gap is made before any check starts. It must show when `other` is scanned and must not
  // show when `started` is, which proves whose objects were looked at.
  fs::remove(other.object(w, 1500));
  // Makes the smallest document that names an index: its id and its digest. The size is not given,
  // so the early check has to do without it.
  auto document_naming = [&](const corvane::loaders::AssetIndex &entry) {
    auto doc = corvane::json::parse_value(R"({"id":"x","assetIndex":{"id":")" + entry.id +
                                          R"(","sha1":")" + entry.sha1 + R"("}})");
    return std::make_shared<const corvane::json::Value>(std::move(*doc));
  };
  struct Case {
    const char *what;
    corvane::loaders::AssetIndex scanned;
    std::string printed;
  };
  const Case cases[] = {
      {"the same index: its answer", started.entry("started"), ""},
      {"another index", other.entry("other"), missing_object_line(other.object(w, 1500))},
      {"the same id, another digest",
       {"started", "", std::string(40, 'a'), 0, {}},
       corvane::testkit::slashed(
           "[LAUNCH] warm install check missing assets index: " +
           corvane::platform::path_to_utf8(w.config.game_dir / "assets/indexes/started.json") +
           "\n")},
  };
  for (const auto &c : cases) {
    // The document names `started` in every case, while the scanned index varies, so the early
    // check is the same and only the question put to it differs.
    w.config.document = document_naming(started.entry("started"));
    auto early = AssetObjectCheck::start_from_document(w.config);
    ASSERT_NE(early, nullptr);
    // The expected answer is taken from the start of the case's title, so renaming a case can
    // break the test. "the same id, another digest" does not begin with "the same index" and
    // counts as false.
    EXPECT_EQ(early->checks(w.config.game_dir, c.scanned),
              std::string_view(c.what).starts_with("the same index"));
    corvane::loaders::Version v;
    v.assets_index = c.scanned;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(warm_install_scan(w.config, v, early.get()), c.printed.empty()) << c.what;
    EXPECT_EQ(corvane::testkit::slashed(::testing::internal::GetCapturedStdout()), c.printed)
        << c.what;
  }
  // A gap that the early check itself finds is named as the scan names it.
  fs::remove(started.object(w, 10));
  w.config.document = document_naming(started.entry("started"));
  auto early = AssetObjectCheck::start_from_document(w.config);
  corvane::loaders::Version v;
  v.assets_index = started.entry("started");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(warm_install_scan(w.config, v, early.get()));
  EXPECT_EQ(corvane::testkit::slashed(::testing::internal::GetCapturedStdout()),
            missing_object_line(started.object(w, 10)));
  // Documents that name no index, or one that is no plain file name, start nothing.
  for (const char *text :
       {R"({"id":"x"})", R"({"assetIndex":"5"})", R"({"assetIndex":{"id":"../5","sha1":"x"}})",
        R"({"assetIndex":{"id":5,"sha1":"x"}})"}) {
    // The texts in turn have no index entry, an entry that is a string, an id that would lead out
    // of the index folder, and an id that is a number. Each must parse, so that the null result
    // comes from what the document says and not from broken JSON.
    auto doc = corvane::json::parse_value(text);
    ASSERT_TRUE(doc.has_value()) << text;
    w.config.document = std::make_shared<const corvane::json::Value>(std::move(*doc));
    EXPECT_EQ(AssetObjectCheck::start_from_document(w.config), nullptr) << text;
  }
  // A config with no document at all must also give null, and the scan accepts a null check, as
  // the first scan test passes one.
  w.config.document.reset();
  EXPECT_EQ(AssetObjectCheck::start_from_document(w.config), nullptr);
}

// Mojang's own index as published (pretty-printed, thousands of objects): every object found
// where it stands, and one gone named.
TEST(WarmInstallScan, TheRealIndexReadFromItsFile) {
  const fs::path real = fs::path(CORVANE_SOURCE_DIR) / ".." / "shared/real-documents/mojang" /
                        "assets-index-1.16.json";
  // The published document lies outside this source tree and may be absent, in which case the test
  // is skipped and not failed.
  if (!fs::is_regular_file(real)) GTEST_SKIP() << "no real documents at " << real;
  const std::string text = corvane::testkit::read_text(real);
  // The full reader supplies the objects whose files are made below, while the scan reads the
  // index from its file, so the two readings are checked against each other.
  auto index = corvane::loaders::read_asset_index(text);
  ASSERT_TRUE(index.has_value());
  ASSERT_GT(index->objects.size(), 2000u);
  MarkerWorld w;
  w.complete_outputs();
  w.dir.write("game/assets/indexes/1.16.json", text);
  // Objects of the right size, sparse so that thousands are cheap to make.
  for (const auto &[name, asset] : index->objects) {
    const fs::path file =
        w.config.game_dir / "assets/objects" / asset.hash.substr(0, 2) / asset.hash;
    fs::create_directories(file.parent_path());
    // Opening the file empties it and the resize then gives it the listed length, so an object
    // that appears under several names ends up the same however often it is written. The content
    // does not match the digest in its name, so this passes only because the scan judges objects
    // by size.
    std::ofstream(file, std::ios::binary).close();
    fs::resize_file(file, asset.size);
  }
  corvane::loaders::Version v;
  v.assets_index =
      corvane::loaders::AssetIndex{"1.16", "", corvane::util::sha1_hex(text), text.size(), {}};
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(warm_install_scan(w.config, v));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The digest is copied before the removal because it names the file. `at` throws if the index
  // has no such icon, so a different document fails here and does not go unnoticed.
  const std::string gone = index->objects.at("icons/icon_32x32.png").hash;
  fs::remove(w.config.game_dir / "assets/objects" / gone.substr(0, 2) / gone);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(warm_install_scan(w.config, v));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("missing asset object: "),
            std::string::npos);
}

} // namespace
