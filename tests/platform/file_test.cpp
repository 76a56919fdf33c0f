// Raw file calls over real files: exclusive creation that never writes through a planted name,
// reads at an offset, replacing renames, file facts and the folder lock between two holders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/target.h"
#include "testkit/file_facts.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane;
using platform::OpenAccess;
using platform::OpenCreation;
using platform::OpenOptions;

namespace {

// Exercises the platform file calls on real files, which each test sets up through a TempDir of
// its own. Content is mostly judged by opening the path again with read_all, so a test sees what
// is on disk and not what the handle under test reports. Errors are compared with std::errc
// conditions, so one expectation serves every system. Two tests add a second thread, one that
// reads a file while it is replaced and one that asks for a lock already held; both share atomics
// with it and join it before their last checks.
const OpenOptions kCreateNew{.access = OpenAccess::write, .creation = OpenCreation::create_new};

// A failed open comes back as its message in angle brackets, so the caller's EXPECT_EQ shows the
// cause as a mismatch and the test goes on.
std::string read_all(const fs::path &path) {
  auto file = platform::open_file(path);
  if (!file) return "<" + file.error().message() + ">";
  std::string out;
  char buffer[7]; // small, so that reads resume
  // The end of the file is a successful read of 0 bytes, not an error, hence the separate break.
  // The 8 bytes of "old text" need at least two reads before it.
  while (auto n = file->read_some(buffer)) {
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

} // namespace

TEST(PlatformFile, CreateNewNeverReplacesOrWritesThroughWhatIsThere) {
  testkit::TempDir t;
  t.write("victim", "precious");
  auto made = platform::open_file(t.path() / "new", kCreateNew);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_TRUE(made->write_all("fresh"));
  ASSERT_TRUE(made->sync());
  ASSERT_TRUE(made->close());
  EXPECT_FALSE(made->is_open());
  EXPECT_TRUE(made->close()); // a second close does nothing
  EXPECT_EQ(read_all(t.path() / "new"), "fresh");

  auto again = platform::open_file(t.path() / "new", kCreateNew);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  // Reading again shows that the refused open did not empty the file on its way to the error.
  EXPECT_EQ(read_all(t.path() / "new"), "fresh");

  // A link planted at the name, even one that leads nowhere, is not followed.
  std::error_code ec;
  fs::create_symlink(t.path() / "victim", t.path() / "planted", ec);
  fs::create_symlink(t.path() / "nowhere", t.path() / "dangling", ec);
  // Making symbolic links can need a privilege on Windows. The checks on plain names have run by
  // then, so a skip loses the link part alone.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  for (auto name : {"planted", "dangling"}) {
    auto through = platform::open_file(t.path() / name, kCreateNew);
    ASSERT_FALSE(through) << name;
    EXPECT_EQ(through.error(), std::errc::file_exists) << name;
  }
  // An open that followed the dangling link would find no file and create "nowhere", so its
  // absence is the proof here.
  EXPECT_FALSE(fs::exists(t.path() / "nowhere"));
  EXPECT_EQ(read_all(t.path() / "victim"), "precious");

  // Without following links, a truncating open refuses the link instead of emptying its target.
  auto truncating =
      platform::open_file(t.path() / "planted", {.access = OpenAccess::write,
                                                 .creation = OpenCreation::create_or_truncate,
                                                 .follow_links = false});
  EXPECT_FALSE(truncating);
  EXPECT_EQ(read_all(t.path() / "victim"), "precious");
  // Followed by default.
  auto followed =
      platform::open_file(t.path() / "planted", {.access = OpenAccess::write,
                                                 .creation = OpenCreation::create_or_truncate});
  ASSERT_TRUE(followed);
  ASSERT_TRUE(followed->write_all("new"));
  ASSERT_TRUE(followed->close());
  // Also shows the truncation: writing 3 bytes over "precious" without it would leave "newcious".
  EXPECT_EQ(read_all(t.path() / "victim"), "new");
}

// The reads at an offset come first and the plain read_some last: it must still start at byte 0
// and give "0123", whatever offsets were read before.
TEST(PlatformFile, ReadsAtAnOffsetLeaveThePositionAlone) {
  testkit::TempDir t;
  t.write("data", "0123456789");
  auto file = platform::open_file(t.path() / "data");
  ASSERT_TRUE(file);
  char buffer[4];
  // 6 + 4 = 10 is exactly the size, so this is the last offset that still fills the buffer.
  auto n = file->read_at(buffer, 6);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "6789");
  n = file->read_at(buffer, 8); // short at the end
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "89");
  // Offset 10 is the end itself and 1 << 20 lies far past it. Both are successful reads of 0
  // bytes, so callers need no size check beforehand.
  n = file->read_at(buffer, 10);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  n = file->read_at(buffer, 1u << 20);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  n = file->read_some(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "0123");
}

TEST(PlatformFile, OpenErrorsNameTheCause) {
  testkit::TempDir t;
  t.write("folder/inside", "x");
  t.write("plain", "x");
  // Empty options stand for the defaults, which do not create a missing file. The same folder
  // gives two errors: create_new fails because the name is taken, create_or_truncate because a
  // folder cannot be written as a file.
  struct Case {
    fs::path path;
    OpenOptions options;
    std::errc expected;
  } cases[] = {
      {t.path() / "missing", {}, std::errc::no_such_file_or_directory},
      {t.path() / "missing/below", kCreateNew, std::errc::no_such_file_or_directory},
      {t.path() / "folder", kCreateNew, std::errc::file_exists},
      {t.path() / "folder",
       {.access = OpenAccess::write, .creation = OpenCreation::create_or_truncate},
       std::errc::is_a_directory},
  };
  for (const auto &c : cases) {
    auto opened = platform::open_file(c.path, c.options);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error(), c.expected) << c.path << ": " << opened.error().message();
  }
  // A folder opened for reading tells what it is.
  auto folder = platform::open_file(t.path() / "folder");
  // The open itself succeeds on a folder, so a caller that needs a regular file has to look at the
  // kind.
  ASSERT_TRUE(folder);
  auto info = folder->info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, platform::FileKind::directory);
  EXPECT_EQ(read_all(t.path() / "folder/inside"), "x");
}

TEST(PlatformFile, FactsOfAFile) {
  testkit::TempDir t;
  t.write("data", "12345");
  // Set through the system, since mingw's std::filesystem::last_write_time keeps whole seconds.
  const auto expected = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now() - std::chrono::hours(50));
  ASSERT_TRUE(testkit::set_modified_time(t.path() / "data", expected));
  auto info = platform::file_info(t.path() / "data");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, platform::FileKind::regular);
  EXPECT_EQ(info->size, 5u);
  // The set time lies 50 hours back, so a call without effect would miss by far. The margin of 1
  // ms allows for file systems with steps coarser than a nanosecond, such as the 100 ns of NTFS.
  EXPECT_LT(std::chrono::abs(info->modified - expected), std::chrono::milliseconds(1));
  // The open file tells the same.
  auto file = platform::open_file(t.path() / "data");
  ASSERT_TRUE(file);
  auto again = file->info();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size, 5u);
  EXPECT_EQ(again->modified, info->modified);

  EXPECT_EQ(platform::file_info(t.path()).value().kind, platform::FileKind::directory);
  EXPECT_EQ(platform::file_info(t.path() / "missing").error(),
            std::errc::no_such_file_or_directory);
  // "data" exists but is a regular file, so a name below it fails differently from a name that is
  // merely missing.
  EXPECT_EQ(platform::file_info(t.path() / "data/below").error(), std::errc::not_a_directory);

  // A return instead of GTEST_SKIP lets the test count as passed for the facts checked above.
  if (platform::host_target().os_name == "windows") return; // no permission bits there
  auto writable = platform::open_file(t.path() / "data", {.access = OpenAccess::write});
  ASSERT_TRUE(writable);
  // Permissions are set through the open file, then read back once by path and once by handle. The
  // two values differ in the group's read bit, so the second check cannot pass on what the first
  // call left.
  ASSERT_TRUE(writable->set_permissions(0600));
  EXPECT_EQ(platform::file_info(t.path() / "data").value().permissions, 0600u);
  ASSERT_TRUE(writable->set_permissions(0640));
  EXPECT_EQ(writable->info().value().permissions, 0640u);
}

TEST(PlatformFile, ReplaceAndRemove) {
  testkit::TempDir t;
  t.write("old", "old text");
  t.write("new", "new text");
  ASSERT_TRUE(platform::replace_file(t.path() / "new", t.path() / "old"));
  EXPECT_EQ(read_all(t.path() / "old"), "new text");
  EXPECT_FALSE(fs::exists(t.path() / "new"));
  // A missing source fails and leaves the target as it was.
  EXPECT_EQ(platform::replace_file(t.path() / "new", t.path() / "old").error(),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_all(t.path() / "old"), "new text");

  ASSERT_TRUE(platform::remove_file(t.path() / "old"));
  EXPECT_FALSE(fs::exists(t.path() / "old"));
  EXPECT_EQ(platform::remove_file(t.path() / "old").error(), std::errc::no_such_file_or_directory);
  fs::create_directory(t.path() / "folder");
  // The folder is empty on purpose: a removal that also takes empty folders, as the C library's
  // remove does on POSIX, would succeed here.
  EXPECT_FALSE(platform::remove_file(t.path() / "folder"));
  EXPECT_TRUE(fs::is_directory(t.path() / "folder"));
}

// As a status query reads the run state while a launcher replaces it: Windows refuses the classic
// replace of a file that is open, even for a reader that shares deletion.
TEST(PlatformFile, ReplaceSucceedsWhileAReaderKeepsOpeningTheTarget) {
  testkit::TempDir t;
  const fs::path target = t.path() / "state";
  // The fixed start and the 2000 dots at the end let the reader tell a whole file from a cut one.
  // Version 12 has 10 + 2000 bytes, so reading it takes at least 288 reads of 7 bytes.
  auto version = [](int i) { return "version " + std::to_string(i) + std::string(2000, '.'); };
  t.write("state", version(0));
  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;
  // Filled by the reader thread without a lock, so the test looks at it after the join.
  std::vector<std::string> torn;
  std::jthread reader([&] {
    while (!done) {
      auto file = platform::open_file(target);
      if (file) {
        std::string text;
        char buffer[7]; // small: the file stays open over many reads
        while (auto n = file->read_some(buffer)) {
          if (*n == 0) break;
          text.append(buffer, *n);
        }
        (void)file->close();
        if (!text.starts_with("version ") || !text.ends_with(std::string(2000, '.')))
          torn.push_back(text);
        ++reads;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Locals are destroyed in reverse order, so this object, declared after the thread, sets done
  // before the jthread's destructor joins. The loop watches done and not the jthread's stop token;
  // without this, an early return would wait forever.
  struct StopReader {
    std::atomic<bool> &done;
    ~StopReader() { done = true; } // before the reader is joined, also when an assertion returns
  } stop_reader{done};
  // Replacing starts once the reader has been through the file, so the two really overlap.
  while (reads == 0)
    std::this_thread::yield();
  for (int i = 1; i <= 60; ++i) {
    // The previous replace moved "next" away, so each round writes it anew.
    t.write("next", version(i));
    auto replaced = platform::replace_file(t.path() / "next", target);
    ASSERT_TRUE(replaced) << "replace " << i << ": " << replaced.error().message();
  }
  done = true;
  reader.join();
  // The message is evaluated just when the check fails, and then torn has a first element.
  EXPECT_TRUE(torn.empty()) << torn.front();
  EXPECT_EQ(read_all(target), version(60));
}

TEST(PlatformFile, CopyOverMakesOrReplacesTheTarget) {
  testkit::TempDir t;
  t.write("source", "source text");
  t.write("longer", "a longer text that the copy must cut");
  ASSERT_TRUE(platform::copy_file_over(t.path() / "source", t.path() / "new"));
  EXPECT_EQ(read_all(t.path() / "new"), "source text");
  // The target holds 36 bytes and the source 11, so a copy that did not cut the file would leave
  // 25 old bytes behind the new text.
  ASSERT_TRUE(platform::copy_file_over(t.path() / "source", t.path() / "longer"));
  EXPECT_EQ(read_all(t.path() / "longer"), "source text");
  EXPECT_EQ(read_all(t.path() / "source"), "source text");
  EXPECT_EQ(platform::copy_file_over(t.path() / "missing", t.path() / "longer").error(),
            std::errc::no_such_file_or_directory);
  // A copy that emptied its target before finding the source missing would fail here.
  EXPECT_EQ(read_all(t.path() / "longer"), "source text");
}

TEST(PlatformFile, FolderLockWaitsForTheHolder) {
  testkit::TempDir t;
  auto held = platform::lock_directory(t.path());
  ASSERT_TRUE(held) << held.error().message();
  std::atomic<bool> taken = false;
  std::jthread second([&] {
    auto lock = platform::lock_directory(t.path());
    taken = lock.has_value();
  });
  // Gives the second thread time to reach the lock call and block there.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(taken) << "a second holder got the lock while the first held it";
  // Closing releases the lock. It has to come before the join, since the second thread cannot end
  // until it gets the lock.
  ASSERT_TRUE(held->close());
  second.join();
  EXPECT_TRUE(taken);

  EXPECT_EQ(platform::lock_directory(t.path() / "missing").error(),
            std::errc::no_such_file_or_directory);
}
