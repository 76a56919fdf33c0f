// Whole-file reads up to a size, temporary names, atomic whole-file writes and the text of an I/O
// error, over real files.
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "testkit/temp_dir.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"

using namespace corvane;
namespace fs = std::filesystem;

// The base of a temporary file's name: the whole name when short, else at most 200 bytes, cut at
// a character boundary, and different for long names that begin alike (two downloads into one
// folder must not share a temporary file).
TEST(TemporaryNameBase, ShortNamesWholeLongOnesCutAndDistinct) {
  EXPECT_EQ(util::temporary_name_base("/x/y/lib-1.0.jar"), "lib-1.0.jar");
  EXPECT_EQ(util::temporary_name_base("/x/" + std::string(200, 'a')), std::string(200, 'a'));
  std::string wide(185, 'w'); // two-byte characters across the cut
  for (int i = 0; i < 35; ++i)
    wide += "\xc3\xa9";
  const std::string names[] = {std::string(255, 'n'), std::string(254, 'n') + "m",
                               std::string(201, 'n'), wide};
  std::set<std::string> bases;
  for (const auto &name : names) {
    SCOPED_TRACE(name.size());
    auto base = util::temporary_name_base(fs::path("/x") / name);
    EXPECT_LE(base.size(), 200u);
    EXPECT_TRUE(platform::is_valid_utf8(base));
    EXPECT_TRUE(base.starts_with(name.substr(0, 150)));
    bases.insert(base);
  }
  EXPECT_EQ(bases.size(), std::size(names));
}

TEST(ReadFile, OnlyRegularFilesUpToTheLimit) {
  testkit::TempDir dir;
  auto file = dir.write("f", std::string(100, 'x'));
  EXPECT_EQ(util::read_file(file, 100).value(), std::string(100, 'x'));
  EXPECT_EQ(util::read_file(file, 99).error(), util::FileErrc::too_large);
  EXPECT_EQ(util::read_file(dir.path()).error(), std::errc::is_a_directory);
  EXPECT_EQ(util::read_file(fs::path(std::string("f\0x", 3))).error(), std::errc::invalid_argument);
  // The mapped read refuses the same.
  EXPECT_EQ(util::map_whole_file(file, 100).value().bytes(), std::string(100, 'x'));
  EXPECT_EQ(util::map_whole_file(file, 99).error(), util::FileErrc::too_large);
  EXPECT_EQ(util::map_whole_file(dir.path()).error(), std::errc::is_a_directory);
  EXPECT_EQ(util::map_whole_file(dir.path() / "none").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(util::map_whole_file(fs::path(std::string("f\0x", 3))).error(),
            std::errc::invalid_argument);
}

// A view keeps the file's bytes when it is moved, and once it has gone the file can be replaced
// (Windows keeps a mapped file in place until then).
TEST(ReadFile, AMappedViewMovesAndAFileWithoutOneIsReplaced) {
  testkit::TempDir dir;
  const std::string first(70000, 'a');
  auto file = dir.write("index.json", first);
  {
    auto mapped = util::map_whole_file(file);
    ASSERT_TRUE(mapped);
    platform::MappedFile moved = std::move(*mapped);
    EXPECT_TRUE(mapped->bytes().empty());
    EXPECT_EQ(moved.bytes(), first);
    moved = util::map_whole_file(dir.write("small.json", "small")).value();
    EXPECT_EQ(moved.bytes(), "small");
  }
  ASSERT_TRUE(platform::replace_file(dir.write("index.json.new", "bbbbb"), file));
  EXPECT_EQ(util::map_whole_file(file).value().bytes(), "bbbbb");
}

// The text is read into room sized by the file: whole at every size around the first room and
// its growth, and refused one byte past the limit, whatever the size.
TEST(ReadFile, WholeAtEverySizeAndRefusedPastTheLimit) {
  testkit::TempDir dir;
  struct Case {
    std::size_t size, limit;
    bool whole;
  };
  const Case cases[] = {
      {0, 10, true},          {1, 1, true},           {2, 1, false},
      {65535, 1 << 20, true}, {65536, 1 << 20, true}, {65537, 1 << 20, true},
      {300001, 300001, true}, {300002, 300001, false}, {1 << 20, 65536, false},
  };
  for (const auto &c : cases) {
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>('a' + i * 7 % 26);
    auto file = dir.write("f" + std::to_string(c.size), bytes);
    auto read = util::read_file(file, c.limit);
    auto mapped = util::map_whole_file(file, c.limit);
    if (c.whole) {
      ASSERT_TRUE(read) << c.size;
      EXPECT_EQ(*read, bytes) << c.size;
      ASSERT_TRUE(mapped) << c.size;
      EXPECT_EQ(mapped->bytes(), bytes) << c.size;
    } else {
      ASSERT_FALSE(read) << c.size;
      EXPECT_EQ(read.error(), util::FileErrc::too_large) << c.size;
      ASSERT_FALSE(mapped) << c.size;
      EXPECT_EQ(mapped.error(), util::FileErrc::too_large) << c.size;
    }
  }
}

// The special files of POSIX systems: a FIFO and a device are refused without blocking, and a
// file without a size of its own is still read to its end.
TEST(ReadFile, FifosAndDevicesAreRefusedAndProcFilesRead) {
  testkit::TempDir dir;
  auto made = platform::run_captured({"mkfifo", platform::path_to_utf8(dir.path() / "fifo")});
  ASSERT_TRUE(made && made->exit_code == 0);
  EXPECT_EQ(util::read_file(dir.path() / "fifo").error(), util::FileErrc::not_regular_file);
  EXPECT_EQ(util::read_file("/dev/zero").error(), util::FileErrc::not_regular_file);
  EXPECT_EQ(util::map_whole_file(dir.path() / "fifo").error(), util::FileErrc::not_regular_file);
  EXPECT_EQ(util::map_whole_file("/dev/zero").error(), util::FileErrc::not_regular_file);
  EXPECT_TRUE(util::read_file("/proc/self/stat")
                  .value()
                  .starts_with(std::to_string(platform::current_pid())));
  EXPECT_EQ(util::io_error_text(util::read_file("/dev/zero").error()), "not a regular file");
}

// A system error reads the same on every system, also where Windows' C library has no text for
// its value (it says "Unknown error" there).
TEST(IoErrorText, SystemErrorsInOneWording) {
  struct Case {
    std::errc error;
    std::string text;
  };
  const Case cases[] = {
      {std::errc::no_such_file_or_directory, "No such file or directory"},
      {std::errc::permission_denied, "Permission denied"},
      {std::errc::not_supported, "Operation not supported"},
      {std::errc::timed_out, "Connection timed out"},
      {std::errc::operation_canceled, "Operation canceled"},
      {std::errc::too_many_symbolic_link_levels, "Too many levels of symbolic links"},
      {std::errc::value_too_large, "Value too large for defined data type"},
  };
  for (const auto &c : cases) {
    const auto ec = std::make_error_code(c.error);
    EXPECT_EQ(util::io_error_text(ec), c.text + " (os error " + std::to_string(ec.value()) + ")");
  }
}

TEST(AtomicWrite, TemporaryFilesAreUnpredictableAndExclusive) {
  testkit::TempDir dir;
  auto a = util::create_temporary_file(dir.path() / "config.json", 0600);
  auto b = util::create_temporary_file(dir.path() / "config.json", 0600);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->file.close());
  ASSERT_TRUE(b->file.close());
  EXPECT_NE(a->path, b->path);
  std::string prefix = "config.json.tmp-" + std::to_string(platform::current_pid()) + "-";
  EXPECT_TRUE(a->path.filename().string().starts_with(prefix)) << a->path;
  EXPECT_EQ(a->path.filename().string().size(), prefix.size() + 16);
}

TEST(AtomicWrite, TemporaryFilesHaveTheModeAskedFor) {
  testkit::TempDir dir;
  auto a = util::create_temporary_file(dir.path() / "config.json", 0600);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->file.close());
  EXPECT_EQ(fs::status(a->path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A file of the longest name the system allows is still written whole: its temporary name keeps
// at most 200 bytes of the target's (temporary_name_base: cut before a character, never inside
// one, and ending in a digest of the whole name).
TEST(AtomicWrite, ATargetOfTheLongestNameIsWritten) {
  testkit::TempDir dir;
  const std::string name = std::string(199, 'n') + "中" + std::string(53, 'z'); // 255 bytes
  ASSERT_EQ(name.size(), 255u);
  const fs::path target = dir.path() / platform::path_from_utf8(name);
  auto temporary = util::create_temporary_file(target);
  ASSERT_TRUE(temporary) << temporary.error().message();
  ASSERT_TRUE(temporary->file.close());
  EXPECT_TRUE(platform::path_to_utf8(temporary->path.filename())
                  .starts_with(util::temporary_name_base(target) + ".tmp-"))
      << platform::path_to_utf8(temporary->path);
  EXPECT_EQ(util::temporary_name_base(target),
            std::string(187, 'n') + "~" + util::sha1_hex(name).substr(0, 12));
  fs::remove(temporary->path);
  ASSERT_TRUE(util::write_file_atomic(target, "whole"));
  EXPECT_EQ(testkit::read_text(target), "whole");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, ModesAndLinks) {
  testkit::TempDir dir;
  auto fresh = dir.path() / "fresh";
  util::AtomicWriteOptions private_file;
  private_file.new_file_mode = 0600;
  ASSERT_TRUE(util::write_file_atomic(fresh, "a", private_file));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A replaced file keeps its mode unless one is given.
  fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(util::write_file_atomic(fresh, "b"));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  util::AtomicWriteOptions exact;
  exact.mode = 0400;
  ASSERT_TRUE(util::write_file_atomic(fresh, "c", exact));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read);

  // Through a chain of links the final file is replaced and the links stay.
  auto real = dir.write("deep/real", "old");
  fs::create_symlink("deep/real", dir.path() / "first");
  fs::create_symlink("first", dir.path() / "second");
  ASSERT_TRUE(util::write_file_atomic(dir.path() / "second", "new"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "second"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "first"));
  EXPECT_EQ(testkit::read_text(real), "new");
  // Not following: the link itself is replaced by a file, its target untouched.
  util::AtomicWriteOptions no_follow;
  no_follow.follow_links = false;
  ASSERT_TRUE(util::write_file_atomic(dir.path() / "first", "own", no_follow));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "first"));
  EXPECT_EQ(testkit::read_text(real), "new");
  // A loop of links is an error, not a hang.
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  EXPECT_EQ(util::write_file_atomic(dir.path() / "loop-a", "x").error(),
            std::errc::too_many_symbolic_link_levels);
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
  EXPECT_EQ(entries, 2u);
}
