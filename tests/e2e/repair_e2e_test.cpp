// Installs that repair themselves, end to end: the real binary against the local mirror, broken
// in one way at a time (a request that fails, a stalled asset, files gone from beside a marker),
// then launched again against a healthy mirror. Each fault ends in a clear error with no marker,
// or in a game started with every file of the release in place and verified. A kill at many
// points of a cold install, a full disk and read-only folders: repair_e2e_posix_test.cpp.
#include "platform/path_text.h"
#include "repair_e2e_fixture.h"

using namespace corvane::repair_e2e_test;

namespace {

// One bad answer of a native archive, an asset or a library: a failed first request is retried
// within the launch; a path that fails for a whole launch ends it with an error and no marker,
// and once the mirror is healthy again the next launch installs what is missing.
TEST_F(RepairE2E, AFailedRequestForAnyKindOfFileIsRepaired) {
  const json doc = release();
  std::string asset_path, library_path, native_path;
  for (const auto &library : doc["libraries"]) {
    const std::string path = "/libraries/" + library["downloads"]["artifact"]["path"].get<std::string>();
    // The native archive of this machine: the one the launch downloads.
    if (library["name"].get<std::string>().ends_with(
            ":natives-" + std::string(corvane::platform::host_target().os_name)))
      native_path = path;
    else if (library["name"].get<std::string>().find(":natives-") != std::string::npos)
      continue;
    else if (library_path.empty())
      library_path = path;
  }
  {
    const std::string index_url = doc["assetIndex"]["url"];
    const json index = json::parse(
        read_text(mirror_->www() / index_url.substr(mirror_->base_url().size() + 1)));
    const std::string hash = index["objects"].begin().value()["hash"];
    asset_path = "/assets/" + hash.substr(0, 2) + "/" + hash;
  }
  ASSERT_FALSE(native_path.empty());
  const fs::path heal = l_.root() / "healed";
  for (const std::string &path : {native_path, asset_path, library_path}) {
    for (const char *fault : {"--missing-first", "--garbage-first"}) {
      SCOPED_TRACE(std::string(fault) + " " + path);
      // Only the first request: the launch's own retry gets the file.
      start({fault, path});
      expect_started_and_whole(launch());
      // Every request of one launch: a clear error, then a healthy relaunch.
      std::error_code ec;
      fs::remove(heal, ec);
      start({fault, path, "--fault-count", "1000", "--heal-file",
             corvane::platform::path_to_utf8(heal)});
      expect_failed_without_marker(launch());
      l_.write("healed", "");
      expect_started_and_whole(launch());
    }
  }
}

// An asset whose answer stops half way fails the launch once the stall limit has passed on each
// attempt; the next launch against a healthy mirror finishes the install.
TEST_F(RepairE2E, AStalledAssetFailsAfterTheStallLimitAndTheNextLaunchRepairs) {
  const json doc = release();
  const std::string index_url = doc["assetIndex"]["url"];
  const json index =
      json::parse(read_text(mirror_->www() / index_url.substr(mirror_->base_url().size() + 1)));
  const std::string hash = index["objects"].begin().value()["hash"];
  const fs::path heal = l_.root() / "healed";
  start({"--stall-first", "/assets/" + hash.substr(0, 2) + "/" + hash, "--fault-count", "1000",
         "--heal-file", corvane::platform::path_to_utf8(heal)});
  RunOptions o;
  o.env["CORVANE_DOWNLOAD_STALL_SECONDS"] = "1";
  const auto began = std::chrono::steady_clock::now();
  auto stalled = launch(o);
  const auto took = std::chrono::steady_clock::now() - began;
  expect_failed_without_marker(stalled);
  EXPECT_GE(took, std::chrono::seconds(3)) << "three attempts, each waiting out the limit";
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_NE(stalled.err.find("no data received for 1 s"), std::string::npos) << stalled.err;
  l_.write("healed", "");
  expect_started_and_whole(launch());
}

// A marker beside a game folder that lost its files (or never had them): never taken as proof.
TEST_F(RepairE2E, AMarkerBesideMissingFilesIsNeverTrusted) {
  expect_started_and_whole(launch());
  const std::string marker_text = read_text(marker());
  const json doc = release();
  const fs::path g = game_dir();

  // Files gone from a finished install, the marker still matching: each is put back.
  std::size_t removed = 0;
  for (auto it = fs::recursive_directory_iterator(g / "assets/objects");
       it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && removed++ % 3 == 0) fs::remove(it->path());
  for (const auto &e : fs::directory_iterator(g / "natives"))
    fs::remove_all(e.path());
  fs::remove(g / "libraries" /
             corvane::platform::path_from_utf8(
                 doc["libraries"][0]["downloads"]["artifact"]["path"].get<std::string>()));
  ASSERT_EQ(read_text(marker()), marker_text);
  auto repaired = launch();
  expect_started_and_whole(repaired);
  EXPECT_NE(repaired.out.find(" version_install_and_cache_write step="), std::string::npos);

  // A marker written by hand, matching the document, beside a folder with nothing else; then
  // beside the launch outputs a quick look takes for finished (a client, a libraries folder and
  // one asset object, none of them the release's).
  for (bool outputs : {false, true}) {
    SCOPED_TRACE(outputs ? "beside stand-in outputs" : "beside an empty folder");
    fresh_game_dir();
    l_.write("launcher/.modpacks/Demo/Vanilla/.launcher-cache/1.20.1.install-ok",
             expected_marker_text());
    if (outputs) {
      l_.write("launcher/.modpacks/Demo/Vanilla/1.20.1.jar", "not the client");
      l_.write("launcher/.modpacks/Demo/Vanilla/assets/objects/00/00", "x");
      fs::create_directories(g / "libraries");
    }
    auto r = launch();
    expect_started_and_whole(r);
    EXPECT_NE(r.out.find(" version_install_and_cache_write step="), std::string::npos) << r.out;
    EXPECT_EQ(read_text(marker()), expected_marker_text());
  }
}

// A name that holds a NUL byte reaches the console escaped, never as the raw byte.
TEST_F(RepairE2E, ANulInANameIsShownEscaped) {
  auto config = json::parse(read_text(l_.dir() / "config.json"));
  // No folder of the pack on disk, so the configuration's own entry stands.
  fs::remove_all(l_.dir() / ".modpacks" / "Demo");
  config["instances"][0]["instance_name"] = std::string("Van\0illa", 8);
  l_.write("launcher/config.json", config.dump());
  auto r = launch();
  EXPECT_EQ(r.out.find('\0'), std::string::npos);
  EXPECT_EQ(r.err.find('\0'), std::string::npos);
  EXPECT_TRUE(r.out.starts_with("正在启动实例 Van\\0illa (1)...\n")) << r.out << r.err;
  EXPECT_NE(r.out.find("[LAUNCH TIMING] Van\\0illa start\n"), std::string::npos) << r.out;
}

} // namespace
