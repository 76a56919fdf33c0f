// The per-user folders below the roaming and local application-data folders.
#include "config/launcher_dirs.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvane::config {
namespace {

// Joins two given base folders with the fixed subfolders and checks the results. launcher_dirs
// works from its arguments, and one unknown base is enough to turn the whole record into an error;
// get_launcher_dirs hands the same record to all callers.
TEST(LauncherDirs, FoldersBelowRoamingAndLocal) {
  auto dirs = launcher_dirs("/home/p/roaming", "/home/p/local");
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(dirs->roaming_config_folder, "/home/p/roaming/launcher/minecraft/config");
  EXPECT_EQ(dirs->roaming_data_folder / "runtimes",
            "/home/p/roaming/launcher/minecraft/data/runtimes");
  EXPECT_EQ(dirs->local_cache_folder / "launch", "/home/p/local/launcher/minecraft/cache/launch");
}

TEST(LauncherDirs, UnknownFolderIsAnError) {
  EXPECT_EQ(launcher_dirs(std::nullopt, "/l").error(), "Failed to create project directories");
  EXPECT_EQ(launcher_dirs("/r", std::nullopt).error(), "Failed to create project directories");
}

TEST(LauncherDirs, SharedRecordSeenByEveryThread) {
  std::vector<const std::expected<LauncherDirs, std::string> *> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector that does not grow, so no lock is needed, and
  // the addresses are compared after the joins.
  for (auto &slot : seen)
    threads.emplace_back([&slot] { slot = &get_launcher_dirs(); });
  for (auto &t : threads)
    t.join();
  for (auto *p : seen)
    EXPECT_EQ(p, seen.front());
}

} // namespace
} // namespace corvane::config
