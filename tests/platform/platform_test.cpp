// Folder listings: one order whatever the file system's own, each entry's kind, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/platform.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::platform;

TEST(ListDirectory, NamesInTheFoldedOrderWithTheirKinds) {
  corvane::testkit::TempDir dir;
  for (const char *name : {"b.txt", "Zeta", "_u", "a1", "[x", "中", "A.txt"})
    dir.write(name, "x");
  fs::create_directory(dir.path() / "Dir");
  auto listed = list_directory(dir.path());
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> names;
  for (const auto &entry : *listed) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.path, dir.path() / path_from_utf8(entry.name));
    EXPECT_EQ(entry.is_dir, entry.name == "Dir") << entry.name;
    EXPECT_EQ(entry.is_file, entry.name != "Dir") << entry.name;
    EXPECT_FALSE(entry.is_symlink) << entry.name;
  }
  // ASCII letters compare as one case, so '[' and '_' come before every letter and "A.txt" before
  // "a1"; bytes above ASCII come last.
  EXPECT_EQ(names,
            (std::vector<std::string>{"[x", "_u", "A.txt", "a1", "b.txt", "Dir", "Zeta", "中"}));
}

TEST(ListDirectory, RefusesWhatIsNoFolderItCanList) {
  corvane::testkit::TempDir dir;
  const fs::path file = dir.write("file", "x");
  EXPECT_EQ(list_directory(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(list_directory(file));
  // A NUL would cut the path short at the system, which would then list another folder.
  fs::create_directory(dir.path() / "a");
  dir.write("a/inside", "x");
  EXPECT_EQ(list_directory(dir.path() / std::string("a\0b", 3)).error(),
            std::errc::invalid_argument);
}
