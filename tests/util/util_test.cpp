// SHA-1, confined joins and atomic writes.
#include <filesystem>
#include <gtest/gtest.h>

#include "testkit/temp_dir.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/sha1.h"

using namespace corvane;
namespace fs = std::filesystem;

// Exercises three file helpers: hashing text and files, joining an untrusted relative path to a
// base, and replacing a file in one step. Tests that touch the disk work in their own temporary
// folder.
TEST(Sha1, KnownDigests) {
  EXPECT_EQ(util::sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(util::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  testkit::TempDir dir;
  // 3 << 20 is 3,145,728 bytes; the file digest must equal the digest of the same bytes in memory.
  std::string big(3 << 20, 'x');
  auto p = dir.write("big.bin", big);
  EXPECT_EQ(util::sha1_file_hex(p).value(), util::sha1_hex(big));
  EXPECT_FALSE(util::sha1_file_hex(dir.path() / "missing").has_value());
}

TEST(ConfinedJoin, AcceptsOnlyRelativeSafeComponents) {
  struct Case {
    const char *relative;
    const char *joined;
  };
  // A null joined path means the join must be refused. Backslashes count as separators, and one
  // bad component, even an empty one as in "a//b", refuses the whole path.
  const Case cases[] = {
      {"a/b.jar", "base/a/b.jar"}, {"a\\b\\c", "base/a/b/c"}, {"..", nullptr},
      {"a/../../x", nullptr},      {"/etc/passwd", nullptr},  {"C:/x", nullptr},
      {"a//b", nullptr},           {"./a", nullptr},          {"", nullptr},
      {"a/b?", nullptr},           {"trailing./x", nullptr},
  };
  for (const auto &c : cases) {
    auto r = util::confined_join("base", c.relative);
    if (c.joined) {
      ASSERT_TRUE(r.has_value()) << c.relative;
      // generic_string gives forward slashes on every platform, so one expected text serves all.
      EXPECT_EQ(r->generic_string(), c.joined);
    } else {
      EXPECT_FALSE(r.has_value()) << c.relative;
    }
  }
}

TEST(AtomicWrite, ReplacesWholeOrLeavesOldFile) {
  testkit::TempDir dir;
  auto target = dir.write("config.json", "old");
  ASSERT_TRUE(util::write_file_atomic(target, "new contents").has_value());
  EXPECT_EQ(testkit::read_text(target), "new contents");

  // A folder in the way: the write fails and leaves no temporary file behind.
  fs::create_directories(dir.path() / "blocked");
  EXPECT_FALSE(util::write_file_atomic(dir.path() / "blocked", "x").has_value());
  std::size_t entries = 0;
  for ([[maybe_unused]] auto &e : fs::directory_iterator(dir.path()))
    ++entries;
  // The two entries are config.json and blocked; a leftover temporary file beside them would make
  // three.
  EXPECT_EQ(entries, 2u);
}
