// Directory links on Windows: junctions made, seen and removed as links, and tree removals that
// must never reach through a reparse point.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "platform/links.h"
#include "platform/path_text.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Checks junctions and directory symbolic links through the platform calls, using Win32 directly
// for what the tests must set up themselves. Both tests keep a file outside the link and look for
// it after the removal, since a removal that went through the link would take it along. under_wine
// asks ntdll for an export that Wine adds, which turns links that cannot be made there into a skip
// instead of a failure.
bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace

TEST(WindowsLinks, JunctionsMadeTestedAndRemovedAsLinks) {
  testkit::TempDir t;
  t.write("real/saves/world.dat", "precious");
  // The name goes through path_from_utf8 because Windows would read a narrow string in the active
  // code page.
  const auto link = t.path() / platform::path_from_utf8("别名");
  auto made = platform::create_directory_link(link, t.path() / "real");
  if (!made && under_wine())
    GTEST_SKIP() << "wine makes no junctions (neither FSCTL_SET_REPARSE_POINT nor mklink /J)";
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(platform::is_link(link));
  std::ifstream in(link / "saves" / "world.dat");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "precious");
  // Closed first, so that no open handle below the link can affect its removal.
  in.close();
  ASSERT_TRUE(platform::remove_link(link));
  EXPECT_TRUE(fs::exists(t.path() / "real" / "saves" / "world.dat"));
}

TEST(WindowsLinks, TreeRemovalNeverReachesThroughALink) {
  testkit::TempDir t;
  t.write("keep/world.dat", "precious");
  t.write("doomed/sub/file.txt", "x");
  // Windows refuses to delete a file marked read-only, so the tree removal has to cope with that
  // too.
  t.write("doomed/readonly.txt", "x");
  ::SetFileAttributesW((t.path() / "doomed" / "readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  // A directory symbolic link inside the tree.
  const auto link = t.path() / "doomed" / "sub" / "to-keep";
  if (!::CreateSymbolicLinkW(link.c_str(), (t.path() / "keep").c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY |
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "this system refuses directory symbolic links here (error "
                 << ::GetLastError() << ")";
  if (!fs::exists(fs::symlink_status(link)) && under_wine())
    GTEST_SKIP() << "wine answers CreateSymbolicLinkW with success but makes no link";
  EXPECT_TRUE(platform::is_link(link));
  ASSERT_TRUE(platform::remove_tree_no_follow(t.path() / "doomed"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.path() / "doomed")));
  EXPECT_TRUE(fs::exists(t.path() / "keep" / "world.dat"));
  // Nothing there is success.
  EXPECT_TRUE(platform::remove_tree_no_follow(t.path() / "doomed"));
}
