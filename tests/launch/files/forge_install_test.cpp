// The Forge and NeoForge installer run with the real java running the fake installer, against a
// local Maven repository on 127.0.0.1: the installer paths fetched and checked, the profile's
// libraries fetched ahead, one run with the right arguments, what it made recorded and checked,
// the failure texts and damaged cached installers replaced (a hung installer:
// forge_install_posix_test.cpp).
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "forge_install_world.h"
#include "launch/files/version_files.h"
#include "platform/path_text.h"
#include "testkit/path_text.h"

using namespace corvane;
using namespace corvane::forge_install_world;

// Three calls share one World per road: a first install that runs the installer, a call that finds
// the outputs but no record, and a call with the third argument false that must run again. The
// server's request counts and the lines of installer.log show which of downloading and running
// took place, so the order of the calls matters: each builds on the files the one before left.
TEST(LoaderInstaller, EachRoadFetchesChecksAndRunsItsInstallerOnce) {
  for (const auto &road : kRoads) {
    SCOPED_TRACE(road.name);
    World w;
    fs::create_directories(w.game());
    const std::string library = "universal library bytes";
    w.server.route("/libs/universal-1.jar", Reply::ok(library));
    const std::string url = w.server.url(road.installer_path);
    // The library's bytes go into the installer as well as onto the server, and the server's
    // address is known just now, so the installer is built inside the loop and not in the table of
    // roads.
    w.publish(url, installer_for(road, w.server.url("/libs/universal-1.jar"), library));
    // Relative to the game folder and with forward slashes: the call returns the document in this
    // form and the record lists it in the same form, so both are compared with this one string.
    const std::string document = "versions/" + road.version_id + "/" + road.version_id + ".json";
    const fs::path version_json = w.game() / document;
    auto target = target_of(road, w.game());
    EXPECT_EQ(launch::installer_url(target), url);

    // GoogleTest allows one stdout capture at a time. The capture is closed before the first
    // ASSERT, which returns from the test on failure and would otherwise leave it open for the
    // next test.
    testing::internal::CaptureStdout();
    auto r = launch::run_loader_installer(target, java(), true, {}, w.setup());
    auto lines = launch_lines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, document);
    const fs::path cached = cached_installer(w, road);
    const std::string label = road.run_line_name + " installer 库";
    // The whole vector is compared, so an extra line fails as well as a missing one. The order is
    // that of the work: the installer has to be there before its profile can name the library, and
    // the library is fetched before the run starts.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[LAUNCH] 预下载 " + road.run_line_name + " installer: " + url + " -> " +
                      platform::path_to_utf8(cached),
                  "[LAUNCH] 并发预下载 " + label + ": 1 个任务，并发度 8",
                  "[LAUNCH] 预下载完成: " + label + " net/example/universal/1/universal-1.jar",
                  "[LAUNCH] " + label + " 预下载完成: 1 个",
                  "[LAUNCH] 执行 " + road.run_line_name + " installer " + road.flag + ": " +
                      platform::path_to_utf8(cached) + " -> " + platform::path_to_utf8(w.game()),
              }));
    // What it made, with the sizes: the version document and the patched client; the server's
    // processor writes nothing for a client.
    auto record = launch::read_installer_outputs_record(target);
    // The ASSERT guards the dereferences below: a missing record ends the test here.
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->complete);
    // Sizes are taken from the files on disk, so the record has to hold what was really written.
    // The order counts too: the document comes first, then the patched client.
    EXPECT_EQ(record->files,
              (std::vector<launch::InstallerOutput>{
                  {document, fs::file_size(version_json)},
                  {patched_client_of(road), fs::file_size(w.game() / patched_client_of(road))}}));
    EXPECT_FALSE(fs::exists(w.game() / "server-only.jar"));
    EXPECT_EQ(testkit::read_text(w.game() / "launcher_profiles.json"),
              R"({"profiles":{},"settings":{},"version":3})");
    auto runs = log_lines(w.dir.path() / "installer.log");
    // One line is logged for a run, and the size is asserted before runs[0] is read.
    ASSERT_EQ(runs.size(), 1u);
    // java -jar {installer} {flag} {game folder}, in the launcher's own working folder.
    EXPECT_EQ(runs[0], road.flag + "\t" + platform::path_to_utf8(w.game()) +
                           "\tjar=" + platform::path_to_utf8(cached) +
                           "\tcwd=" + platform::path_to_utf8(fs::current_path()));
    // One request each: the library fetched ahead and the installer are not asked for a second
    // time in the course of the same install.
    EXPECT_EQ(w.server.request_count(road.installer_path), 1u);
    EXPECT_EQ(w.server.request_count("/libs/universal-1.jar"), 1u);

    // Its outputs there and trusted (no run of this launcher's began for the instance): the
    // cached installer is checked again and its outputs recorded; nothing is downloaded, nothing
    // runs.
    w.server.reset_log();
    // Removing the record while the outputs stay makes the folder look as if no run had begun. The
    // log was reset just before, so the counts below belong to this call alone.
    fs::remove(launch::installer_outputs_record_path(target));
    testing::internal::CaptureStdout();
    auto again = launch::run_loader_installer(target, java(), true, {}, w.setup());
    EXPECT_EQ(launch_lines(testing::internal::GetCapturedStdout()),
              std::vector<std::string>{"[LAUNCH] " + road.run_line_name +
                                       " installer 的输出均已就绪，记录后不再执行: " +
                                       platform::path_to_utf8(w.game())});
    ASSERT_TRUE(again) << again.error();
    // One request in total, and it is the one for the checksum on the next line: together they
    // show that neither the installer nor the library was downloaded again.
    EXPECT_EQ(w.server.request_count(), 1u);
    EXPECT_EQ(w.server.request_count(road.installer_path + ".sha1"), 1u);
    EXPECT_EQ(log_lines(w.dir.path() / "installer.log").size(), 1u);
    ASSERT_TRUE(launch::read_installer_outputs_record(target).has_value());
    EXPECT_TRUE(launch::read_installer_outputs_record(target)->complete);

    // Not trusted: it runs again.
    testing::internal::CaptureStdout();
    // The outputs and a complete record are both in place here, so the false argument alone makes
    // the difference: the log grows from 1 line to 2.
    ASSERT_TRUE(launch::run_loader_installer(target, java(), false, {}, w.setup()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log_lines(w.dir.path() / "installer.log").size(), 2u);
  }
}

// Table of failures, each in a World of its own. A case prepares the server or the environment,
// the call must fail, and its text is compared after the placeholders are filled in. The two cases
// with an empty expected text are recognised by name further down and checked in their own way.
TEST(LoaderInstaller, FailureTexts) {
  const Road &neo = kRoads[0];
  const Road &forge = kRoads[2];
  struct Case {
    // Not just a label for the trace: the loop compares it to pick the special checks, so a
    // renamed case must be renamed there too.
    const char *name;
    const Road *road;
    // A function and not ready data, because the server's address exists only once the case's
    // World does.
    std::function<void(World &, const std::string &url)> prepare;
    std::string error; // "{url}" is the installer's address, "{path}" its cache path
  };
  const std::vector<Case> cases = {
      {"installer exits 1", &neo,
       [](World &w, const std::string &url) {
         // No route is set here for "/none", yet the expected text is about the run: a library
         // that cannot be fetched ahead does not stop the installer from being started.
         w.publish(url, installer_for(kRoads[0], w.server.url("/none"), "x"));
         // Set in this process and inherited by the java process it starts. The loop clears it
         // after the call.
         testkit::set_env("FAKE_INSTALLER_EXIT", "1");
       },
       "NeoForge installer --install-client 执行失败，Java: " + platform::path_to_utf8(java())},
      {"Forge installer exits 1", &forge,
       [](World &w, const std::string &url) {
         w.publish(url, installer_for(kRoads[2], w.server.url("/none"), "x"));
         testkit::set_env("FAKE_INSTALLER_EXIT", "1");
       },
       "Forge installer --installClient 执行失败，Java: " + platform::path_to_utf8(java())},
      {"published checksum differs", &neo,
       [](World &w, const std::string &url) {
         // The order matters: publishing sets the checksum for the first text, then the route
         // replaces the body alone. The other way round, body and checksum would agree and nothing
         // would fail. Cutting the base address off the url leaves the path that route() takes.
         w.publish(url, "the published one");
         w.server.route(url.substr(w.server.base_url().size()), Reply::ok("another installer"));
       },
       "HTTP 下载文件校验失败: {url}: expected SHA1 " + util::sha1_hex("the published one") +
           ", got " + util::sha1_hex("another installer") + "；PowerShell 下载失败: {url}"},
      {"checksum unavailable", &neo,
       [](World &w, const std::string &url) {
         // Routed by hand and not published, so that the checksum can answer 503. That is an error
         // to report, unlike a 404, which DamagedCachedInstallersAreDownloadedOnceMore shows to
         // mean that the repository has no checksum. The text names the checksum's address, not
         // the installer's.
         w.server.route(url.substr(w.server.base_url().size()), Reply::ok("unchecked"));
         w.server.route(url.substr(w.server.base_url().size()) + ".sha1", Reply::status_only(503));
       },
       "获取 NeoForge installer 校验值失败: {url}.sha1"},
      {"profile library name of two pieces", &neo,
       [](World &w, const std::string &url) {
         // No script is given: the profile is refused before a run. "g:a" splits into two pieces
         // where group, name and version are needed.
         testkit::FakeInstallerJar jar;
         jar.install_profile = profile_for(kRoads[0], {{{"name", "g:a"}}});
         w.publish(url, testkit::make_fake_installer_jar(jar));
       },
       "解析 install_profile.json 失败: {path}!/install_profile.json: library name `g:a` has "
       "fewer than three pieces"},
      {"processor output outside the game folder", &forge,
       [](World &w, const std::string &url) {
         testkit::FakeInstallerJar jar;
         // Written out by hand to carry an output that climbs out: ".." after {ROOT} leads to the
         // game folder's parent. The error quotes the argument as the profile has it, with {ROOT}
         // not expanded.
         jar.install_profile =
             json::Value{{"version", "v"},
                         {"processors",
                          {{{"jar", "g:p:1"}, {"args", {"--output", "{ROOT}/../escape.jar"}}}}}}
                 .dump();
         w.publish(url, testkit::make_fake_installer_jar(jar));
       },
       "解析 Forge install_profile.json 失败: {path}!/install_profile.json: a processor output "
       "outside the game folder: {ROOT}/../escape.jar"},
      {"installer exits 0 without its patched client", &neo,
       [](World &w, const std::string &url) {
         testkit::FakeInstallerJar jar;
         jar.install_profile = profile_for(kRoads[0]);
         // The script ends well but leaves the patched client out, so exit code 0 is not enough
         // for success: the outputs the profile names are looked for after the run, and the text
         // names the one that is absent.
         jar.script = "mode --install-client\n" + writes_outputs(kRoads[0], true);
         w.publish(url, testkit::make_fake_installer_jar(jar));
       },
       "NeoForge installer 执行后缺少输出文件: {game}/" + patched_client_of(kRoads[0])},
      {"installer that is no archive", &forge,
       [](World &w, const std::string &url) { w.publish(url, "not a zip"); }, ""},
      {"unsafe loader version", &neo, [](World &, const std::string &) {}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    fs::create_directories(w.game());
    auto target = target_of(*c.road, w.game());
    // Changed in the target alone; the url below still comes from the road, so it stays a normal
    // address. The version has to be refused before it is used to build a path or a request.
    if (std::string(c.name) == "unsafe loader version") target.loader_version = "../../evil";
    const std::string url = w.server.url(c.road->installer_path);
    // Has to come after the url is known and before the call, since it decides what the server
    // answers and what the child process inherits.
    c.prepare(w, url);
    testing::internal::CaptureStdout();
    auto r = launch::run_loader_installer(target, java(), true, {}, w.setup());
    testing::internal::GetCapturedStdout();
    // Cleared before the first ASSERT can leave the test, so a failure in one case does not make
    // the installer of the next case or test exit 1. Clearing it where it was not set does no
    // harm.
    testkit::set_env("FAKE_INSTALLER_EXIT", std::nullopt);
    ASSERT_FALSE(r);
    // A run that began and failed stays "pending"; a profile that cannot be read leaves no
    // record, and nothing runs.
    const bool ran = fs::exists(w.dir.path() / "installer.log");
    auto record = launch::read_installer_outputs_record(target);
    // Checks both directions: a run must have left a record, and without a run there must be none.
    EXPECT_EQ(record.has_value(), ran);
    if (record) {
      EXPECT_FALSE(record->complete);
    }
    if (std::string(c.name) == "installer that is no archive") {
      // Only the start is compared: what follows is the detail of why the archive could not be
      // read, which this test does not pin down.
      EXPECT_TRUE(r.error().starts_with("读取 Forge installer 失败: ")) << r.error();
    } else if (std::string(c.name) == "unsafe loader version") {
      EXPECT_NE(r.error().find("../../evil"), std::string::npos) << r.error();
      // Zero requests show that the version was refused before anything was sent, not after a
      // failed download.
      EXPECT_EQ(w.server.request_count(), 0u);
    } else {
      // A copy, since the table is const and the replacements are made in place.
      std::string want = c.error;
      for (auto [key, value] : {std::pair<std::string, std::string>{"{url}", url},
                                {"{path}", platform::path_to_utf8(cached_installer(w, *c.road))},
                                {"{game}", platform::path_to_utf8(w.game())}})
        for (auto at = want.find(key); at != std::string::npos; at = want.find(key))
          want.replace(at, key.size(), value);
      EXPECT_EQ(testkit::slashed(r.error()), testkit::slashed(want));
    }
  }
}

// A cached installer that is damaged is replaced once; one that still checks out is kept.
TEST(LoaderInstaller, DamagedCachedInstallersAreDownloadedOnceMore) {
  // The cached file holds "damaged", which is neither the published installer nor an archive. With
  // a checksum served, the comparison finds that out; with 503 or 404 there is nothing to compare,
  // so it is noticed because the file cannot be read. What differs after that is whether the fresh
  // download may be used.
  const Road &road = kRoads[0];
  struct Case {
    const char *name;
    // 200 leaves the answer that publishing set up; another value replaces it.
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
    // Kept in a variable so that the cached file can be compared with the published bytes at the
    // end.
    const std::string jar = installer_for(road, w.server.url("/lib.jar"), "lib");
    w.server.route("/lib.jar", Reply::ok("lib"));
    w.publish(url, jar);
    // After publishing, which would otherwise put the good checksum back in place.
    if (c.checksum_status != 200)
      w.server.route(road.installer_path + ".sha1", Reply::status_only(c.checksum_status));
    const fs::path cached = cached_installer(w, road);
    // The same file as `cached`, but written by its path below the temporary folder, hence the
    // "game/" in front.
    w.dir.write("game/" + road.cached, "damaged");
    testing::internal::CaptureStdout();
    auto r = launch::run_loader_installer(target_of(road, w.game()), java(), true, {}, w.setup());
    auto lines = launch_lines(testing::internal::GetCapturedStdout());
    std::string line = c.line;
    if (auto at = line.find("{path}"); at != std::string::npos)
      line.replace(at, 6, platform::path_to_utf8(cached));
    ASSERT_FALSE(lines.empty());
    // The reason must be the first line printed. A prefix is enough: for the unreadable cases the
    // table's text stops at the colon, and the rest of the line is left open.
    EXPECT_TRUE(lines[0].starts_with(line)) << lines[0];
    if (c.succeeds) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(testkit::read_text(cached), jar);
      const bool unchecked = c.checksum_status == 404;
      // concat adds to the file name and does not replace the extension: "a.jar" becomes
      // "a.jar.unchecked". The marker must be there after the 404 case and must not be there after
      // the 200 case.
      EXPECT_EQ(fs::exists(fs::path(cached).concat(".unchecked")), unchecked);
      // Counted, not just searched for, so the notice that an installer is used unchecked may
      // appear once and no more.
      EXPECT_EQ(std::ranges::count(lines, loaders::unchecked_installer_line("NeoForge", url)),
                unchecked ? 1 : 0);
    } else {
      // A 503 leaves open whether a checksum exists, so the download is not accepted without one,
      // as it is for the 404.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "获取 NeoForge installer 校验值失败: " + url + ".sha1");
      EXPECT_FALSE(
          fs::exists(cached)); // the damaged file is gone, nothing unchecked took its place
    }
  }
}

// Three folders: one without the file, one with an empty file, and one that does not exist.
TEST(LauncherProfiles, StubOnlyWhereThereIsNone) {
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "fresh");
  ASSERT_TRUE(launch::ensure_launcher_profiles(dir.path() / "fresh"));
  EXPECT_EQ(testkit::read_text(dir.path() / "fresh/launcher_profiles.json"),
            R"({"profiles":{},"settings":{},"version":3})");
  // The length of the text above, counted on disk: 41 bytes means that no line break follows the
  // closing brace.
  EXPECT_EQ(fs::file_size(dir.path() / "fresh/launcher_profiles.json"), 41u);

  // Empty is the hardest case for "keep what is there": it is no valid JSON, yet the file's
  // presence decides and its content is left as it was.
  dir.write("kept/launcher_profiles.json", "");
  ASSERT_TRUE(launch::ensure_launcher_profiles(dir.path() / "kept"));
  EXPECT_EQ(testkit::read_text(dir.path() / "kept/launcher_profiles.json"), "");

  // The missing folder is not created on the way; the system's error is handed back in the text.
  auto missing = launch::ensure_launcher_profiles(dir.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "创建 launcher_profiles.json 失败: No such file or directory (os error 2)");
}

namespace {

// An installer that leaves what its profile names: the version document (a real one's shape) and
// the patched client.
std::string full_installer_for(const Road &road) {
  testkit::FakeInstallerJar jar;
  // Called without libraries, so the tests that use this installer have no library downloads to
  // count.
  jar.install_profile = profile_for(road);
  // The id is the loader's version id, not the instance's name, so a test can see whether placing
  // the document changed it. "${version_name}" is literal text here and has to come through
  // unchanged.
  json::Value version = {
      {"id", road.version_id},
      {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
      {"arguments", {{"jvm", {"-DignoreList=bootstraplauncher,${version_name}.jar"}}}}};
  jar.version_json = version.dump();
  jar.script = "mode " + road.flag + "\n" + writes_outputs(road);
  return testkit::make_fake_installer_jar(jar);
}

} // namespace

// Follows one instance through an install, a call with nothing to do, and two kinds of damage to
// the patched client. ensure_forge_install gets no trust flag as run_loader_installer does; what
// it finds on disk and in the record decides whether the installer runs, and
// check_installer_outputs shows that decision from outside.
TEST(EnsureForgeInstall, InstallsOncePlacesTheDocumentAndRunsAgainOnlyForWhatIsGone) {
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
    // The installer writes its document below "versions/"; this is the instance's own copy, made
    // after the run. The ASSERT comes first because the file is read and parsed below.
    ASSERT_TRUE(fs::is_regular_file(w.game() / "Pack 1.json"));
    // The instance's JAR is the game's client JAR, which the game files install puts there.
    EXPECT_FALSE(fs::exists(w.game() / "Pack 1.jar"));
    auto placed = json::parse_value(testkit::read_text(w.game() / "Pack 1.json"));
    ASSERT_TRUE(placed);
    // The two loaders are placed differently: for Forge the id becomes the instance's name and
    // "launcherLoader" is added, while for NeoForge the id stays as the installer wrote it.
    if (road.loader == loaders::LoaderKind::Forge) {
      EXPECT_EQ((*placed)["id"], "Pack 1");
      EXPECT_EQ((*placed)["launcherLoader"], "forge");
    } else {
      EXPECT_EQ((*placed)["id"], road.version_id);
    }
    // The ignore list as the installer wrote it.
    EXPECT_EQ((*placed)["arguments"]["jvm"],
              json::Value::parse(R"(["-DignoreList=bootstraplauncher,${version_name}.jar"])"));
    EXPECT_EQ(launch::check_installer_outputs(config).state,
              launch::InstallerOutputsState::recorded);

    // A second call: the document is only placed again; no request, no process.
    w.server.reset_log();
    testing::internal::CaptureStdout();
    auto again = launch::ensure_forge_install(config, java(), {}, w.setup());
    // Not even a log line: a recorded install stays silent. Together with the zero requests and
    // the unchanged log length this rules out a hidden second install.
    EXPECT_EQ(launch_lines(testing::internal::GetCapturedStdout()), std::vector<std::string>{});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(w.server.request_count(), 0u);
    EXPECT_EQ(log_lines(w.dir.path() / "installer.log").size(), 1u);

    // The patched client cut short, then gone: each time the installer runs again.
    const fs::path patched = w.game() / patched_client_of(road);
    // Cut short comes first because it needs nothing but the finished install; the run it causes
    // restores the file, which the second pass then removes.
    for (bool cut : {true, false}) {
      SCOPED_TRACE(cut ? "cut short" : "gone");
      // The "x" leaves a file that exists and is not empty, so a check for presence alone would
      // pass it; its size no longer fits the recorded one. write() takes a path below the
      // temporary folder, so the absolute path is made relative first.
      if (cut)
        w.dir.write(platform::path_to_utf8(fs::relative(patched, w.dir.path())), "x");
      else
        fs::remove(patched);
      // Checked before the repair, so that the run that follows is known to come from this damage.
      EXPECT_EQ(launch::check_installer_outputs(config).state,
                launch::InstallerOutputsState::missing);
      testing::internal::CaptureStdout();
      ASSERT_TRUE(launch::ensure_forge_install(config, java(), {}, w.setup()));
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(launch::check_installer_outputs(config).state,
                launch::InstallerOutputsState::recorded);
    }
    // One run from the install and one for each kind of damage: 1 + 2 = 3.
    EXPECT_EQ(log_lines(w.dir.path() / "installer.log").size(), 3u);
  }
}

// An instance this launcher installed before it kept records: its installer's profile says what
// it makes, and all of it there is recorded without a run; the document is placed again.
TEST(EnsureForgeInstall, AnEarlierInstallOfThisLaunchersIsRecordedWithoutARun) {
  const Road &road = kRoads[1];
  World w;
  const std::string url = w.server.url(road.installer_path);
  const std::string installer = full_installer_for(road);
  w.publish(url, installer);
  // The same bytes as published, so the cached installer passes its checksum and its profile can
  // be relied on to name the outputs.
  w.dir.write("game/" + road.cached, installer);
  w.dir.write("game/versions/" + road.version_id + "/" + road.version_id + ".json",
              R"({"id":")" + road.version_id +
                  R"(","arguments":{"jvm":["-DignoreList=a,${version_name}.jar"]}})");
  // Any content will do: without a record there is no earlier size to compare with.
  w.dir.write("game/" + patched_client_of(road), "patched");
  // What an earlier placement left: the list without the instance's JAR.
  w.dir.write("game/Pack 1.json", R"({"arguments":{"jvm":["-DignoreList=a"]}})");
  auto config = target_of(road, w.game());
  EXPECT_EQ(launch::check_installer_outputs(config).state, launch::InstallerOutputsState::missing);
  // The state alone would read like a damaged install; `unrecorded` tells the two apart, and this
  // is the case where the files may be recorded instead of made again.
  EXPECT_TRUE(launch::check_installer_outputs(config).unrecorded);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(launch::ensure_forge_install(config, java(), {}, w.setup()));
  testing::internal::GetCapturedStdout();
  // The fake installer creates this log when it runs, so its absence is the proof that none did.
  EXPECT_FALSE(fs::exists(w.dir.path() / "installer.log"));
  EXPECT_EQ(launch::check_installer_outputs(config).state, launch::InstallerOutputsState::recorded);
  // The placed document now has the list from the one under "versions/", with the instance's JAR
  // in it: the stale copy was replaced, not kept because a file was already there.
  EXPECT_EQ(json::parse_value(testkit::read_text(w.game() / "Pack 1.json")).value()["arguments"],
            json::Value::parse(R"({"jvm":["-DignoreList=a,${version_name}.jar"]})"));
}

// An older Forge document (launchwrapper with "minecraftArguments") launches from the document:
// no installer is fetched or run. Without "minecraftArguments" it is not taken for one.
TEST(EnsureForgeInstall, ALaunchwrapperDocumentNeedsNoInstaller) {
  const Road &forge = kRoads[2];
  World w;
  auto config = target_of(forge, w.game());
  // Both marks are present: the launchwrapper main class and "minecraftArguments". The second
  // document below keeps the first and drops the other.
  w.dir.write(
      "game/Pack 1.json",
      R"({"id":"1.12.2-forge","inheritsFrom":"1.12.2",)"
      R"("mainClass":"net.minecraft.launchwrapper.Launch",)"
      R"("minecraftArguments":"--tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker",)"
      R"("libraries":[{"name":"net.minecraftforge:forge:1.12.2-14.23.5.2859"}]})");
  EXPECT_EQ(launch::check_installer_outputs(config).state,
            launch::InstallerOutputsState::not_needed);
  testing::internal::CaptureStdout();
  auto r = launch::ensure_forge_install(config, java(), {}, w.setup());
  auto lines = launch_lines(testing::internal::GetCapturedStdout());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[LAUNCH] skip Forge installer for a launchwrapper version document: " +
                       platform::path_to_utf8(config.version_json_path)});
  EXPECT_EQ(w.server.request_count(), 0u);

  // Overwrites the first document. The main class is the same, so the change from not_needed to
  // missing comes from the absent "minecraftArguments".
  w.dir.write("game/Pack 1.json",
              R"({"id":"x","mainClass":"net.minecraft.launchwrapper.Launch","libraries":[]})");
  EXPECT_EQ(launch::check_installer_outputs(config).state, launch::InstallerOutputsState::missing);
}

// A folder another launcher installed (no installer of this launcher's, no record): what its
// document's "--fml.*" arguments name decides, each a file with something in it.
TEST(EnsureForgeInstall, AnotherLaunchersFolderIsCheckedByWhatItsDocumentNames) {
  const Road &forge = kRoads[2];
  // Builds a document with nothing but a main class and game arguments, so the check has no other
  // source for the versions.
  auto args = [](std::vector<std::string> game) {
    return json::Value{{"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
                       {"arguments", {{"game", game}}}};
  };
  const std::string client = "libraries/net/minecraft/client/";
  // The paths follow from the arguments in forge_doc: group net.minecraftforge with 1.20.1 and
  // 47.2.0 gives forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar, and 1.20.1 with
  // 20230612.114412 gives the folder of the srg and extra JARs. The two NeoForge cases differ:
  // "--fml.neoForgeVersion" leads to a folder named by 21.1.248 alone, while the 1.20.1 one keeps
  // the Forge layout under net/neoforged.
  const std::vector<std::string> forge_files = {
      "libraries/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar",
      client + "1.20.1-20230612.114412/client-1.20.1-20230612.114412-srg.jar",
      client + "1.20.1-20230612.114412/client-1.20.1-20230612.114412-extra.jar"};
  const json::Value forge_doc = args({"--launchTarget", "forgeclient", "--fml.forgeVersion",
                                      "47.2.0", "--fml.mcVersion", "1.20.1", "--fml.forgeGroup",
                                      "net.minecraftforge", "--fml.mcpVersion", "20230612.114412"});
  struct Case {
    const char *name;
    loaders::LoaderKind loader;
    json::Value document;
    std::vector<std::string> files; // written with something in them
    std::string broken;             // one of them made empty ("=") or a folder ("/")
    // True where the files do not satisfy the check and the call goes on to look for an installer.
    bool installer_road;
  } cases[] = {
      {"Forge", loaders::LoaderKind::Forge, forge_doc, forge_files, "", false},
      {"NeoForge",
       loaders::LoaderKind::NeoForge,
       args({"--fml.neoForgeVersion", "21.1.248", "--fml.mcVersion", "1.21.1",
             "--fml.neoFormVersion", "20240808.144430"}),
       {"libraries/net/neoforged/neoforge/21.1.248/neoforge-21.1.248-client.jar",
        client + "1.21.1-20240808.144430/client-1.21.1-20240808.144430-srg.jar",
        client + "1.21.1-20240808.144430/client-1.21.1-20240808.144430-extra.jar"},
       "",
       false},
      {"NeoForge for 1.20.1",
       loaders::LoaderKind::NeoForge,
       args({"--fml.forgeVersion", "47.1.106", "--fml.mcVersion", "1.20.1", "--fml.forgeGroup",
             "net.neoforged", "--fml.mcpVersion", "20230612.114412"}),
       {"libraries/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-client.jar",
        forge_files[1], forge_files[2]},
       "",
       false},
      {"patched client missing",
       loaders::LoaderKind::Forge,
       forge_doc,
       {forge_files[1], forge_files[2]},
       "",
       true},
      {"patched client empty", loaders::LoaderKind::Forge, forge_doc, forge_files,
       "=" + forge_files[0], true},
      {"SRG JAR a folder", loaders::LoaderKind::Forge, forge_doc, forge_files, "/" + forge_files[1],
       true},
      {"no loader arguments", loaders::LoaderKind::Forge, json::Value{{"mainClass", "x.Main"}},
       forge_files, "", true},
      {"vanilla", loaders::LoaderKind::Vanilla, json::Value{{"mainClass", "x"}}, {}, "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    auto config = target_of(forge, w.game());
    // Only the loader changes; the target's other fields stay those of the Forge road. The
    // NeoForge cases therefore pass on the versions in their documents, not on the target's.
    config.loader = c.loader;
    w.dir.write("game/Pack 1.json", c.document.dump());
    for (const auto &file : c.files)
      w.dir.write("game/" + file, "made");
    if (c.broken.starts_with("=")) w.dir.write("game/" + c.broken.substr(1), "");
    if (c.broken.starts_with("/")) {
      // The file written above has to go first, since a folder cannot be created where a regular
      // file of that name stands.
      fs::remove(w.game() / c.broken.substr(1));
      fs::create_directories(w.game() / c.broken.substr(1));
    }
    testing::internal::CaptureStdout();
    auto r = launch::ensure_forge_install(config, java(), {}, w.setup());
    auto lines = launch_lines(testing::internal::GetCapturedStdout());
    if (c.installer_road) {
      // Nothing is published, so the installer road ends at the installer's download, taken
      // unchecked since no checksum is served either.
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("HTTP 下载请求失败")) << r.error();
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_NE(lines[0].find("installer 仓库未提供校验值，未经校验使用: "), std::string::npos)
          << lines[0];
      // At least one request shows that the installer was really sought and the failure did not
      // come from an earlier check.
      EXPECT_GT(w.server.request_count(), 0u);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    // Stays empty for vanilla, which must succeed without a word, as there is no loader whose
    // installer could be skipped.
    std::vector<std::string> want;
    if (c.loader != loaders::LoaderKind::Vanilla)
      want.push_back("[LAUNCH] skip " +
                     std::string(c.loader == loaders::LoaderKind::Forge ? "Forge" : "NeoForge") +
                     " installer: the files its version document names are there: " +
                     platform::path_to_utf8(config.version_json_path));
    EXPECT_EQ(lines, want);
    EXPECT_EQ(w.server.request_count(), 0u);
    // Accepting another launcher's files leaves no record behind, so they are not later taken for
    // the outputs of a run made here.
    EXPECT_FALSE(fs::exists(launch::installer_outputs_record_path(config)));
  }
}
