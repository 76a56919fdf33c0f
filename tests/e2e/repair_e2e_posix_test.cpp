// The repair tests that need POSIX: a kill -9 of the launcher at many points of a cold install,
// and tmpfs mounts (a full disk, read-only folders).
#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

#include "repair_e2e_fixture.h"

using namespace corvane::repair_e2e_test;

namespace {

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

// An installed game folder that lost one of the launcher's own parts, then went read-only: the
// part that has to be written again (the natives, the asset index) names the folder that refused
// it, not a file it could not find; writable again, the next launch puts it back.
TEST_F(RepairE2E, AReadOnlyInstalledFolderNamesWhereAPartCouldNotBeWrittenAgain) {
  const std::string doc = read_text(game_dir() / "1.20.1.json");
  fs::remove_all(game_dir());
  ScopedTmpfs disk(game_dir(), "64m");
  if (!disk.mounted())
    GTEST_SKIP() << "this machine refuses a tmpfs mount: " << std::strerror(errno);
  l_.write("launcher/.modpacks/Demo/Vanilla/1.20.1.json", doc);
  expect_started_and_whole(launch());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"natives", "错误: 安装启动依赖失败: IO error: " + game_dir().string()},
      {"assets/indexes",
       "错误: 获取启动元数据失败: IO error: " + (game_dir() / "assets").string()}};
  for (const auto &[lost, error] : cases) {
    SCOPED_TRACE(lost);
    fs::remove_all(game_dir() / lost);
    ASSERT_TRUE(disk.remount(MS_RDONLY, "size=64m"));
    auto r = launch();
    ASSERT_TRUE(disk.remount(0, "size=64m"));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(error_line(r), error + ": Read-only file system (os error 30)\n");
    expect_started_and_whole(launch());
  }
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

} // namespace
