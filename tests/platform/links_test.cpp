// Directory links over real folders: made, seen without following, removed as links, and
// removals of whole trees that never reach through a link.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/links.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane;

TEST(DirectoryLinks, MadeTestedAndRemovedAsLinks) {
  testkit::TempDir t;
  auto target = t.path() / "real";
  t.write("real/saves/world.dat", "precious");
  auto link = t.path() / "alias";
  ASSERT_TRUE(platform::create_directory_link(link, target));
  EXPECT_TRUE(platform::is_link(link));
  EXPECT_FALSE(platform::is_link(target));
  EXPECT_EQ(testkit::read_text(link / "saves/world.dat"), "precious");
  // Something already there is not replaced.
  EXPECT_EQ(platform::create_directory_link(link, t.path()).error(),
            std::make_error_code(std::errc::file_exists));

  ASSERT_TRUE(platform::remove_link(link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(testkit::read_text(target / "saves/world.dat"), "precious");
  // Only links are removed by remove_link.
  EXPECT_FALSE(platform::remove_link(target));
  EXPECT_TRUE(fs::exists(target / "saves/world.dat"));

  // A dangling link is still a link and is removed as one.
  ASSERT_TRUE(platform::create_directory_link(link, t.path() / "gone"));
  EXPECT_TRUE(platform::is_link(link));
  EXPECT_TRUE(platform::remove_link(link));
  EXPECT_FALSE(platform::is_link(link));
}

TEST(RemoveTreeNoFollow, RemovesEverythingButWhatLinksPointAt) {
  testkit::TempDir t;
  t.write("instance/saves/world.dat", "precious");
  t.write("instance/mods/a.jar", "mod");
  t.write("outside.txt", "keep");
  t.write("tree/file.txt", "x");
  t.write("tree/sub/deeper/file.txt", "x");
  fs::create_directory_symlink(t.path() / "instance", t.path() / "tree/runtime");
  fs::create_directory_symlink(t.path() / "instance/saves", t.path() / "tree/sub/saves");
  fs::create_symlink(t.path() / "outside.txt", t.path() / "tree/sub/file-link");
  fs::create_directory_symlink(t.path() / "missing", t.path() / "tree/dangling");

  ASSERT_TRUE(platform::remove_tree_no_follow(t.path() / "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.path() / "tree")));
  EXPECT_EQ(testkit::read_text(t.path() / "instance/saves/world.dat"), "precious");
  EXPECT_EQ(testkit::read_text(t.path() / "instance/mods/a.jar"), "mod");
  EXPECT_EQ(testkit::read_text(t.path() / "outside.txt"), "keep");

  // The link itself given: only the link goes.
  fs::create_directory_symlink(t.path() / "instance", t.path() / "alias");
  ASSERT_TRUE(platform::remove_tree_no_follow(t.path() / "alias"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.path() / "alias")));
  EXPECT_TRUE(fs::exists(t.path() / "instance/saves/world.dat"));

  // A file, and nothing at all.
  ASSERT_TRUE(platform::remove_tree_no_follow(t.path() / "outside.txt"));
  EXPECT_FALSE(fs::exists(t.path() / "outside.txt"));
  EXPECT_TRUE(platform::remove_tree_no_follow(t.path() / "nothing"));
}

TEST(DirectoryLinks, ARelativeTargetMeansTheFolderSeenFromTheWorkingFolder) {
  // As a junction does: the link leads to the folder the relative path names now, wherever the
  // link itself lies.
  testkit::TempDir t;
  t.write("real/keep.txt", "here");
  fs::create_directories(t.path() / "aliases/one");
  const auto old_cwd = fs::current_path();
  fs::current_path(t.path());
  auto made = platform::create_directory_link(t.path() / "aliases/one/link", "real");
  fs::current_path(old_cwd);
  ASSERT_TRUE(made);
  EXPECT_EQ(testkit::read_text(t.path() / "aliases/one/link/keep.txt"), "here");
  EXPECT_EQ(fs::canonical(t.path() / "aliases/one/link"), fs::canonical(t.path() / "real"));
}
