// Installs that repair themselves, end to end: the real binary against the local mirror, broken
// in one way at a time (killed at many points of a cold install, a request that fails, a stalled
// asset, a full disk, files gone from beside a marker), then launched again against a healthy
// mirror. Each fault ends in a clear error with no marker, or in a game started with every file
// of the release in place and verified.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive/zip_reader.h"
#include "platform/target.h"
#include "testkit/launcher_folder.h"
#include "testkit/mirror.h"
#include "util/sha1.h"

namespace fs = std::filesystem;
using corvane::testkit::LauncherFolder;
using corvane::testkit::lines_of;
using corvane::testkit::Mirror;
using corvane::testkit::MirrorOptions;
using corvane::testkit::read_text;
using corvane::testkit::RunOptions;
using corvane::testkit::RunResult;
using nlohmann::json;

namespace {

constexpr std::size_t kAssets = 30;
const std::string kDone = "实例启动流程已完成: Vanilla";

class RepairE2E : public ::testing::Test {
protected:
  void SetUp() override { start({}); }

  // The mirror with these further options, and a launcher folder of one vanilla instance whose
  // folder holds the release's document, as an earlier install left it.
  void start(std::vector<std::string> mirror_args, std::size_t assets = kAssets) {
    mirror_.reset();
    mirror_.emplace(l_.root() / "mirror",
                    MirrorOptions{.assets = assets, .libraries = 4, .extra_args = mirror_args});
    options_ = RunOptions{};
    options_.env = mirror_->env();
    for (const char *name : {"USERPROFILE", "LOCALAPPDATA"}) {
      fs::create_directories(l_.root() / name);
      options_.env[name] = (l_.root() / name).string();
    }
    for (const char *name :
         {"LAUNCHER_FORCE_INSTALL_CHECK", "LAUNCHER_WRITE_PREVIEW", "LAUNCHER_STREAM_GAME_LOGS",
          "DEMO_GAME_WAIT", "DEMO_GAME_EXIT_CODE", "DEMO_GAME_LAST_LINE",
          "CORVANE_DOWNLOAD_STALL_SECONDS"})
      options_.env[name] = std::nullopt;
    l_.write("launcher/config.json",
             R"({"launcher":{"auto_check_update":true,"show_announcements_on_startup":false,)"
             R"("dark_mode":true,"animations_enabled":true},)"
             R"("java":{"jvm_path":"","max_memory_mb":1024,"java_args":""},)"
             R"("accounts":[{"id":"acc-1","username":"Steve","account_type":"offline",)"
             R"("uuid":"8667ba71-b85a-4004-af54-457a9734eed7","access_token":""}],)"
             R"("instances":[{"id":1,"name":"Demo","version":"1.20.1","game_version":"1.20.1",)"
             R"("instance_name":"Vanilla","modpack_id":"demo"}],)"
             R"("modpacks":[{"id":"demo","name":"Demo","icon":""}],)"
             R"("selected_account":{"id":"acc-1","type":"offline"}})");
    fresh_game_dir();
  }

  fs::path game_dir() const { return l_.dir() / ".modpacks" / "Demo" / "Vanilla"; }
  fs::path marker() const { return game_dir() / ".launcher-cache" / "1.20.1.install-ok"; }

  json release() const {
    for (const auto &entry : fs::directory_iterator(mirror_->www() / "meta/v1/packages")) {
      auto candidate = entry.path() / "1.20.1.json";
      if (fs::is_regular_file(candidate)) return json::parse(read_text(candidate));
    }
    ADD_FAILURE() << "the mirror serves no release document";
    return {};
  }

  // The game folder as before any install: only the version document.
  void fresh_game_dir() {
    std::error_code ec;
    fs::remove_all(game_dir(), ec);
    l_.write("launcher/.modpacks/Demo/Vanilla/1.20.1.json", release().dump());
  }

  RunResult launch(RunOptions o) {
    for (const auto &[k, v] : options_.env)
      o.env.try_emplace(k, v);
    return l_.run({"launch", "--instance-id", "1"}, o);
  }
  RunResult launch() { return launch(RunOptions{}); }

  // A launch that started the game, and every file of the release in the game folder, each
  // checked against its SHA-1: the client, the libraries, the native libraries the archive
  // unpacks and every asset object of the index; then the marker.
  void expect_started_and_whole(const RunResult &r) {
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_FALSE(lines_of(r.out).empty());
    EXPECT_EQ(lines_of(r.out).back(), kDone);
    const fs::path g = game_dir();
    const json doc = release();
    EXPECT_EQ(corvane::util::sha1_file_hex(g / "1.20.1.jar").value_or("missing"),
              doc["downloads"]["client"]["sha1"]);
    std::size_t native_files = 0;
    for (const auto &library : doc["libraries"]) {
      const auto &artifact = library["downloads"]["artifact"];
      const fs::path file = g / "libraries" / artifact["path"].get<std::string>();
      const std::string name = library["name"];
      if (library.contains("rules") && !fs::exists(file)) continue; // not for this system
      EXPECT_EQ(corvane::util::sha1_file_hex(file).value_or("missing"), artifact["sha1"]) << name;
      if (name.find(":natives-") == std::string::npos) continue;
      auto zip = corvane::archive::ZipReader::open(file);
      ASSERT_TRUE(zip) << name;
      for (const auto &entry : zip->entries()) {
        if (!entry.name.ends_with(".dll") && !entry.name.ends_with(".so")) continue;
        const fs::path unpacked = g / "natives" / fs::path(entry.name).filename();
        EXPECT_TRUE(fs::is_regular_file(unpacked)) << unpacked;
        EXPECT_EQ(fs::file_size(unpacked), entry.size) << unpacked;
        ++native_files;
      }
    }
    EXPECT_EQ(native_files > 0, !fs::is_empty(g / "natives"));
    const std::string index_id = doc["assetIndex"]["id"];
    const json index = json::parse(read_text(g / "assets" / "indexes" / (index_id + ".json")));
    ASSERT_EQ(index["objects"].size(), kAssets);
    for (const auto &[name, object] : index["objects"].items()) {
      const std::string hash = object["hash"];
      EXPECT_EQ(
          corvane::util::sha1_file_hex(g / "assets/objects" / hash.substr(0, 2) / hash).value_or(""),
          hash)
          << name;
    }
    EXPECT_TRUE(fs::is_regular_file(marker()));
  }

  // The marker's text for the document now in the game folder.
  std::string expected_marker_text() const {
    const fs::path doc = game_dir() / "1.20.1.json";
    struct stat st {};
    EXPECT_EQ(::stat(doc.c_str(), &st), 0);
    const long long ms = static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return "schema=2\nversion=1.20.1\nmetadata_len=" + std::to_string(st.st_size) +
           "\nmetadata_modified_ms=" + std::to_string(ms) + "\nloader=Vanilla\nloader_version=\nmc=1.20.1\n";
  }

  // A failed launch: exit 1, an error line, no game, and no marker that could be trusted.
  void expect_failed_without_marker(const RunResult &r) {
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("错误: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("spawn_java_process"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(marker()));
  }

  LauncherFolder l_;
  std::optional<Mirror> mirror_;
  RunOptions options_;
};

// A kill -9 at one point of a cold install: when `after` has been printed, `delay` later.
struct KillPoint {
  std::string after;
  std::chrono::milliseconds delay{0};
};

TEST_F(RepairE2E, KilledAtAnyPointOfAColdInstallTheNextLaunchRepairs) {
  // The files of the install arrive spread over 400 ms, so the timed points fall inside it.
  start({"--jitter", "400"});
  using std::chrono::milliseconds;
  const KillPoint points[] = {
      {"", milliseconds(5)},
      {" build_local_launch_config step="},
      {"", milliseconds(150)}, // inside the pre-download of the libraries
      {" cold_preflight_parallel_downloads step="},
      {" ensure_client_install step="},
      {" get_complete_metadata step="},
      {" build_launch_arguments step="},
      {" build_launch_arguments step=", milliseconds(60)},
      {" build_launch_arguments step=", milliseconds(180)},
      {" build_launch_arguments step=", milliseconds(300)},
      {" build_launch_arguments step=", milliseconds(420)},
      {" version_install_and_cache_write step="},
      {" ensure_natives_ready step="},
  };
  for (const auto &point : points) {
    SCOPED_TRACE("after \"" + point.after + "\" +" + std::to_string(point.delay.count()) + "ms");
    fresh_game_dir();
    std::atomic<bool> killed{false};
    std::optional<std::jthread> timer;
    RunOptions o;
    o.on_output = [&](int pid, const RunResult &so_far) {
      if (timer || (!point.after.empty() && so_far.out.find(point.after) == std::string::npos))
        return;
      if (point.delay.count() == 0) {
        killed = ::kill(pid, SIGKILL) == 0;
        timer.emplace([] {});
        return;
      }
      timer.emplace([&, pid] {
        std::this_thread::sleep_for(point.delay);
        killed = ::kill(pid, SIGKILL) == 0;
      });
    };
    auto first = launch(o);
    timer.reset();
    ASSERT_TRUE(killed) << first.out;
    EXPECT_NE(first.exit_code, 0);
    // A launcher killed after the spawn leaves its game running, and a launch of an instance
    // whose game runs is refused: the player stops it first (when no game was started this
    // answers that none runs).
    RunOptions stop;
    stop.env = options_.env;
    l_.run({"stop", "--instance-id", "1"}, stop);
    expect_started_and_whole(launch());
  }
}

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
      start({fault, path, "--fault-count", "1000", "--heal-file", heal.string()});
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
         "--heal-file", heal.string()});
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
  fs::remove(g / "libraries" / doc["libraries"][0]["downloads"]["artifact"]["path"].get<std::string>());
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

// A small tmpfs mounted on a folder for one test, unmounted when it goes; empty() when this
// machine refuses the mount.
class ScopedTmpfs {
public:
  ScopedTmpfs(const fs::path &at, const std::string &size) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool remount(unsigned long flags, const std::string &options) const {
    return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str()) == 0;
  }

private:
  fs::path at_;
  bool mounted_ = false;
};

std::vector<fs::path> unfinished_entries(const fs::path &root) {
  std::vector<fs::path> found;
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    const auto name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.find(".part-") != std::string::npos ||
        name.ends_with(".part") || name.ends_with(".tmp") || name.starts_with(".partial-"))
      found.push_back(e.path());
  }
  return found;
}

// The disk fills half way through the install: a clear error, no marker, nothing half written;
// with room again the next launch finishes the install.
TEST_F(RepairE2E, DiskFullMidInstallFailsCleanlyAndTheNextLaunchFinishes) {
  std::uintmax_t install_size = 0;
  for (const auto &e : fs::recursive_directory_iterator(mirror_->www()))
    if (e.is_regular_file()) install_size += e.file_size();
  const std::string doc = read_text(game_dir() / "1.20.1.json");
  fs::remove_all(game_dir());
  // Room for the document and about half of what the install writes.
  ScopedTmpfs disk(game_dir(), std::to_string(install_size / 2 / 4096 * 4096 + 8192));
  if (!disk.mounted()) GTEST_SKIP() << "this machine refuses a tmpfs mount: " << std::strerror(errno);
  l_.write("launcher/.modpacks/Demo/Vanilla/1.20.1.json", doc);
  auto full = launch();
  expect_failed_without_marker(full);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_EQ(unfinished_entries(game_dir()), std::vector<fs::path>{});
  ASSERT_TRUE(disk.remount(0, "size=64m"));
  expect_started_and_whole(launch());
}

// A game folder that cannot be written is named with the permission that is missing, never
// reported as a file that does not exist.
TEST_F(RepairE2E, AReadOnlyGameFolderIsNamedWithItsPermission) {
  const std::string doc = read_text(game_dir() / "1.20.1.json");
  fs::remove_all(game_dir());
  ScopedTmpfs disk(game_dir(), "16m");
  if (!disk.mounted()) GTEST_SKIP() << "this machine refuses a tmpfs mount: " << std::strerror(errno);
  l_.write("launcher/.modpacks/Demo/Vanilla/1.20.1.json", doc);
  ASSERT_TRUE(disk.remount(MS_RDONLY, "size=16m"));
  auto r = launch();
  expect_failed_without_marker(r);
  const std::string error = r.err.substr(r.err.rfind("错误: "));
  EXPECT_NE(error.find(game_dir().string()), std::string::npos) << error;
  EXPECT_NE(error.find("Read-only file system"), std::string::npos) << error;
  EXPECT_EQ(error.find("No such file or directory"), std::string::npos) << error;
}

// The last error line of a failed launch.
std::string error_line(const RunResult &r) {
  const auto at = r.err.rfind("错误: ");
  return at == std::string::npos ? r.err : r.err.substr(at);
}

// The roads that write after the install has been checked, and the download engine's own files:
// a folder that refuses the write, or a file where a folder belongs, is named with its cause.
TEST_F(RepairE2E, TheMarkerAndTheDownloadEngineNameTheFolderThatRefusedTheWrite) {
  const std::string doc = read_text(game_dir() / "1.20.1.json");
  const fs::path cache = game_dir() / ".launcher-cache";
  {
    // A file where the marker's folder belongs, then where the asset objects' folder belongs.
    expect_started_and_whole(launch());
    fs::remove_all(cache);
    l_.write("launcher/.modpacks/Demo/Vanilla/.launcher-cache", "in the way");
    auto blocked = launch();
    EXPECT_EQ(blocked.exit_code, 1) << blocked.out << blocked.err;
    EXPECT_EQ(error_line(blocked), "错误: 创建启动缓存目录失败: " + cache.string() +
                                       ": Not a directory (os error 20)\n");
    fs::remove(cache);
    fs::remove_all(game_dir() / "assets");
    l_.write("launcher/.modpacks/Demo/Vanilla/assets/objects", "in the way");
    auto objects = launch();
    expect_failed_without_marker(objects);
    const std::string error = error_line(objects);
    EXPECT_NE(error.find("IO error: " + (game_dir() / "assets/objects").string() + "/"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find(": Not a directory (os error 20)"), std::string::npos) << error;
    fs::remove(game_dir() / "assets/objects");
  }

  fs::remove_all(game_dir());
  ScopedTmpfs disk(game_dir(), "64m");
  if (!disk.mounted())
    GTEST_SKIP() << "this machine refuses a tmpfs mount: " << std::strerror(errno);
  l_.write("launcher/.modpacks/Demo/Vanilla/1.20.1.json", doc);
  expect_started_and_whole(launch());
  // Everything installed, the marker gone (with its folder, or alone), the folder read-only.
  for (bool whole_folder : {true, false}) {
    SCOPED_TRACE(whole_folder ? "no cache folder" : "no marker");
    fs::remove_all(cache);
    if (!whole_folder) fs::create_directories(cache);
    ASSERT_TRUE(disk.remount(MS_RDONLY, "size=64m"));
    auto r = launch();
    ASSERT_TRUE(disk.remount(0, "size=64m"));
    expect_failed_without_marker(r);
    EXPECT_EQ(error_line(r), whole_folder ? "错误: 创建启动缓存目录失败: " + game_dir().string() +
                                                ": Read-only file system (os error 30)\n"
                                          : "错误: 写入启动缓存标记失败: " + cache.string() +
                                                ": Read-only file system (os error 30)\n");
  }
  expect_started_and_whole(launch());

  // The assets folder read-only with its index in place and no objects: the download engine
  // names the folder that refused them.
  const auto indexes = corvane::testkit::snapshot_tree(game_dir() / "assets/indexes");
  fs::remove_all(game_dir() / "assets");
  fs::remove(marker());
  ScopedTmpfs assets(game_dir() / "assets", "16m");
  ASSERT_TRUE(assets.mounted());
  fs::create_directories(game_dir() / "assets/indexes");
  for (const auto &[name, bytes] : indexes)
    l_.write("launcher/.modpacks/Demo/Vanilla/assets/indexes/" + name, bytes);
  ASSERT_TRUE(assets.remount(MS_RDONLY, "size=16m"));
  auto r = launch();
  expect_failed_without_marker(r);
  const std::string error = error_line(r);
  EXPECT_NE(error.find((game_dir() / "assets").string() + ": Read-only file system (os error 30)"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("No such file or directory"), std::string::npos) << error;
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
