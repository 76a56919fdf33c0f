// The POSIX side of platform.h where it differs from Windows: the system's folders of installed
// Java runtimes, listings of what NTFS cannot hold (case twins, links), execute permissions for
// unpacked programs, and a mapped file outliving its name.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/platform.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::platform;

TEST(SystemJavaFolders, TheVariableReplacesTheSystemFolder) {
  struct Case {
    std::optional<std::string> value;
    std::vector<fs::path> folders;
  };
  const Case cases[] = {
      {std::nullopt, {"/usr/lib/jvm"}},
      {"", {}},
      {"/opt/jdk", {"/opt/jdk"}},
      {"/opt/a:/opt/b", {"/opt/a", "/opt/b"}},
      // Empty pieces name no folder.
      {":/opt/a::/opt/b:", {"/opt/a", "/opt/b"}},
      {":", {}},
  };
  for (const auto &c : cases) {
    corvane::testkit::ScopedEnv env("CORVANE_JVM_DIRS", c.value);
    EXPECT_EQ(system_java_folders(), c.folders) << c.value.value_or("(unset)");
  }
}

// Names that differ only in case (which NTFS cannot hold together) keep their byte order, and a
// link is listed as a link with the kind of what it names.
TEST(ListDirectory, CaseTwinsInByteOrderAndLinksAsLinks) {
  corvane::testkit::TempDir dir;
  for (const char *name : {"ab", "aB", "Ab", "a"})
    dir.write(name, "x");
  fs::create_directory(dir.path() / "dir");
  fs::create_symlink("ab", dir.path() / "link-file");
  fs::create_directory_symlink("dir", dir.path() / "link-dir");
  fs::create_symlink("gone", dir.path() / "link-gone");
  auto listed = list_directory(dir.path());
  ASSERT_TRUE(listed) << listed.error().message();
  struct Seen {
    std::string name;
    bool is_dir, is_file, is_symlink;
    bool operator==(const Seen &) const = default;
  };
  std::vector<Seen> seen;
  for (const auto &e : *listed)
    seen.push_back({e.name, e.is_dir, e.is_file, e.is_symlink});
  const std::vector<Seen> expected = {
      {"a", false, true, false},         {"Ab", false, true, false},
      {"aB", false, true, false},        {"ab", false, true, false},
      {"dir", true, false, false},       {"link-dir", true, false, true},
      {"link-file", false, true, true},  {"link-gone", false, false, true},
  };
  EXPECT_EQ(seen, expected);
}

TEST(MakeFilesRunnable, AddsExecuteToTheFolderFilesAlone) {
  corvane::testkit::TempDir t;
  const fs::path bin = t.path() / "bin";
  auto java = t.write("bin/java", "#!/bin/sh\n");
  auto outside = t.write("outside", "not in the folder\n");
  auto nested = t.write("bin/lib/inner", "below the folder\n");
  fs::create_symlink(outside, bin / "link");
  for (const auto &file : {java, outside, nested})
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  ASSERT_TRUE(make_files_runnable(bin));
  constexpr auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // Added beside what the file had.
  EXPECT_EQ(fs::status(java).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | exec);
  // A link's target and what lies in sub-folders are left as they were.
  EXPECT_EQ(fs::status(outside).permissions() & exec, fs::perms::none);
  EXPECT_EQ(fs::status(nested).permissions() & exec, fs::perms::none);

  EXPECT_EQ(make_files_runnable(t.path() / "missing").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

// A mapped file replaced by a rename (as the launcher writes every file) still reads as it was
// until its view goes: a scan over a mapped index never sees another writer's half.
TEST(MappedFile, KeepsTheBytesOfAFileReplacedMeanwhile) {
  corvane::testkit::TempDir dir;
  const std::string first(70000, 'a');
  auto file = dir.write("index.json", first);
  auto opened = open_file(file);
  ASSERT_TRUE(opened);
  auto mapped = map_file(*opened, first.size());
  ASSERT_TRUE(mapped);
  ASSERT_TRUE(replace_file(dir.write("index.json.new", "bbbbb"), file));
  EXPECT_EQ(mapped->bytes(), first);
}
