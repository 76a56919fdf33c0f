// File verification: the SHA-1 comparison and the needs-download test on real files.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "install/hash.h"
#include "testkit/temp_dir.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {
constexpr const char *abc_sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char *empty_sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
} // namespace

TEST(VerifyFileSha1, ComparesWholeDigestIgnoringCaseOnly) {
  testkit::TempDir dir;
  auto abc = dir.write("abc.txt", "abc");
  auto empty = dir.write("empty.bin", "");
  struct Case {
    fs::path file;
    std::string expected;
    bool same;
  };
  const Case cases[] = {
      {abc, abc_sha1, true},
      {abc, "A9993E364706816ABA3E25717850C26C9CD0D89D", true},
      {abc, std::string(abc_sha1) + "\n", false},
      {abc, std::string(abc_sha1) + " ", false},
      {abc, std::string(abc_sha1).substr(0, 39), false},
      {abc, empty_sha1, false},
      {empty, empty_sha1, true},
  };
  for (const auto &c : cases) {
    auto r = install::verify_file_sha1(c.file, c.expected);
    ASSERT_TRUE(r) << c.expected;
    EXPECT_EQ(*r, c.same) << c.file << " " << c.expected;
  }
}

TEST(VerifyFileSha1, UnreadableFileIsAnIoError) {
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "folder");
  auto missing = install::verify_file_sha1(dir.path() / "missing", abc_sha1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");
  auto folder = install::verify_file_sha1(dir.path() / "folder", abc_sha1);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, install::HashError::Kind::Io);
  EXPECT_EQ(install::HashError::mismatch("aa", "bb").message(),
            "SHA1 mismatch: expected aa, got bb");
}

TEST(VerifyDownloadedFile, AnswersAndDeletesAsTheNeedsDownloadTest) {
  struct Case {
    const char *name;
    std::optional<std::string> content; // nullopt: nothing on disk; "<dir>": a folder
    std::optional<std::string> expected;
    bool needs_download;
    bool still_there;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, abc_sha1, true, false},
      {"missing file without digest", std::nullopt, std::nullopt, true, false},
      {"no digest keeps even an empty file", "", std::nullopt, false, true},
      {"matching digest", "abc", abc_sha1, false, true},
      {"matching digest in upper case", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D", false,
       true},
      {"digest with a trailing newline", "abc", std::string(abc_sha1) + "\n", true, false},
      {"different content", "abd", abc_sha1, true, false},
      {"empty file with the empty digest", "", empty_sha1, false, true},
      {"folder in the file's place", "<dir>", abc_sha1, true, true},
  };
  for (const auto &c : cases) {
    testkit::TempDir dir;
    auto path = dir.path() / "libraries" / "x.jar";
    if (c.content && *c.content == "<dir>")
      fs::create_directories(path / "inner");
    else if (c.content)
      dir.write("libraries/x.jar", *c.content);
    EXPECT_EQ(install::verify_downloaded_file(path, "x", c.expected), c.needs_download) << c.name;
    EXPECT_EQ(fs::exists(path), c.still_there) << c.name;
  }
}

// A file this run already checked as it streamed in is trusted without being read again, for as
// long as it is the same file; any change to it brings the real check back.
TEST(VerifyDownloadedFile, TrustsANotedFileOnlyWhileItIsUnchanged) {
  testkit::TempDir dir;
  auto path = dir.write("libraries/x.jar", "abc");
  install::forget_verified_files();
  install::note_verified_file(path, abc_sha1);

  // Noted with the SHA-1 it was checked against: kept without reading. The proof that nothing is
  // read: the content now differs at the same size and time, and the file still passes.
  auto stamp = fs::last_write_time(path);
  dir.write("libraries/x.jar", "abd");
  fs::last_write_time(path, stamp);
  EXPECT_FALSE(install::verify_downloaded_file(path, "x", abc_sha1));
  // Asked for another digest, the note does not answer: the file is read, fails and goes.
  EXPECT_TRUE(install::verify_downloaded_file(path, "x", empty_sha1));
  EXPECT_FALSE(fs::exists(path));

  // A changed size or time: read again.
  for (bool change_size : {true, false}) {
    path = dir.write("libraries/x.jar", "abc");
    install::note_verified_file(path, abc_sha1);
    dir.write("libraries/x.jar", change_size ? "abcd" : "abd");
    if (!change_size) fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3));
    EXPECT_TRUE(install::verify_downloaded_file(path, "x", abc_sha1)) << change_size;
  }
  install::forget_verified_files();
}
