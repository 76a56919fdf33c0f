// The natives folder repair: which archive entries land where, when nothing is done, the checks
// of the archives and the error texts.
#include "launch/files/natives_ready.h"

#include <gtest/gtest.h>

#include <set>

#include "archive/zip_writer.h"
#include "platform/path_text.h"
#include "testkit/path_text.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"
#include "util/sha1.h"

namespace corvane::launch {
namespace {

namespace fs = std::filesystem;

// Lists everything below `dir` as relative paths with forward slashes, folders ending in "/": a
// file sub/win.dll gives "sub/" and "sub/win.dll". With the error code, a folder that does not
// exist gives an end iterator and so an empty set, the same as an empty folder; tests that care
// about the difference ask `fs::exists`.
std::set<std::string> tree(const fs::path &dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), dir).generic_string() + (it->is_directory() ? "/" : ""));
  return out;
}

// A ZIP whose entries are given as name and content; a name ending in "/" is a folder.
std::string zip_of(const std::vector<std::pair<std::string, std::string>> &entries) {
  archive::ZipWriter w;
  // The checks are EXPECT because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one.
  for (const auto &[name, content] : entries) {
    if (name.ends_with("/"))
      EXPECT_TRUE(w.add_directory(name));
    else
      EXPECT_TRUE(w.add(name, content));
  }
  return *w.finish();
}

// Overwrites four bytes in place, lowest byte first as ZIP stores its numbers: 7 becomes 07 00 00
// 00. The length stays the same, so all other offsets in the archive remain valid.
void set32(std::string &zip, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The offset of the record of `name` that starts with `signature`: the central-directory record
// (name at 46) or the local header (name at 30).
std::size_t record_of(const std::string &zip, std::string_view name, std::string_view signature) {
  const std::size_t name_at = signature == "PK\x01\x02" ? 46 : 30;
  // Where the two-byte name length sits: 28 in a central-directory record, 26 in a local header.
  const std::size_t length_at = signature == "PK\x01\x02" ? 28 : 26;
  for (auto at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
    // Low byte first. The casts keep a byte of 0x80 or above from turning negative and spoiling
    // the sum.
    auto name_len = static_cast<unsigned char>(zip[at + length_at]) |
                    static_cast<unsigned char>(zip[at + length_at + 1]) << 8;
    // The stored length bounds the comparison, so a longer name that merely begins with `name`
    // does not match. A signature found by chance inside file data is passed over in the same way
    // unless the name fits too.
    if (std::string_view(zip).substr(at + name_at, name_len) == name) return at;
  }
  // Marks the test as failed but does not stop it; the caller goes on with offset 0.
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// Marks the central-directory record of `name` as a symbolic link (Unix mode in the high half of
// the external attributes).
void mark_as_link(std::string &zip, std::string_view name) {
  // The attributes lie at offset 38 of the record. Octal 0120777 is the link type 0120000 with
  // permissions 0777, or 0xA1FF; shifted it is 0xA1FF0000, which needs the unsigned suffix because
  // it does not fit a signed 32-bit int.
  set32(zip, record_of(zip, name, "PK\x01\x02") + 38, 0120777u << 16);
}

// The game folder's own libraries.
fs::path own_library(const fs::path &game_dir, std::string_view relative) {
  // Only builds the path and does not look whether the file is there, so a missing library is left
  // for `ensure_natives_ready` to report.
  return game_dir / "libraries" / relative;
}

// Sets the list even when `natives` is empty, which is how NothingToDo tells an empty list from a
// default Version.
loaders::Version version_with(std::vector<loaders::Native> natives) {
  loaders::Version v;
  v.natives = std::move(natives);
  return v;
}

TEST(EnsureNativesReady, EntryNamesAndOutcomes) {
  testkit::TempDir dir;
  // None of these entries makes the step fail; the unwanted ones are left out. Names are resolved
  // first: lib/../x.dll stays inside and lands as x.dll, while a/../../evil2.dll climbs out and is
  // dropped. Backslashes count as separators, so sub\win.dll lands in sub/. META-INF is skipped at
  // any depth, as are absolute and drive paths, the link and the name with a NUL. That last name
  // needs its length of 8, or the string would end at "nul".
  auto zip = zip_of({{"lwjgl.dll", "dll"},
                     {"org/lwjgl/linux/liblwjgl.so", "so"},
                     {"readme.txt", "text"},
                     {"META-INF/MANIFEST.MF", "m"},
                     {"META-INF/sub/x.dll", "m"},
                     {"../evil.dll", "e"},
                     {"a/../../evil2.dll", "e"},
                     {"lib/../x.dll", "x"},
                     {"./y.dll", "y"},
                     {"/abs.so", "a"},
                     {"C:/drive.dll", "c"},
                     {"..\\..\\back.dll", "b"},
                     {"sub\\win.dll", "w"},
                     {"empty-folder/", ""},
                     {"link.dll", "/etc/passwd"},
                     {std::string("nul\0.dll", 8), "n"}});
  // The entry was added as an ordinary file whose content is the link's target, so the mark has to
  // be set in the finished bytes.
  mark_as_link(zip, "link.dll");
  dir.write("libraries/n/natives.jar", zip);
  // The second native repeats the first one's path under another name, and the third has no path
  // and is passed over without an error.
  auto v = version_with({{.name = "n", .path = "n/natives.jar"},
                         {.name = "n-again", .path = "n/natives.jar"},
                         {.name = "no-path"}});
  testing::internal::CaptureStdout();
  auto result = ensure_natives_ready(dir.path(), v, own_library);
  // The output is collected before the first assertion, so a failing ASSERT cannot leave the
  // capture running.
  auto out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  // There is no "lib/" or "a/" here: folders that appear only in the unresolved name are not
  // created.
  EXPECT_EQ(tree(dir.path() / "natives"),
            (std::set<std::string>{"lwjgl.dll", "org/", "org/lwjgl/", "org/lwjgl/linux/",
                                   "org/lwjgl/linux/liblwjgl.so", "readme.txt", "x.dll", "y.dll",
                                   "sub/", "sub/win.dll", "empty-folder/"}));
  // The archive holds two files named x.dll; the content "x" shows that the one from lib/../
  // landed and not the "m" from META-INF/sub.
  EXPECT_EQ(testkit::read_text(dir.path() / "natives" / "x.dll"), "x");
  // `tree` looks only inside natives, and ../evil.dll would have landed one level up, in the game
  // folder.
  EXPECT_FALSE(fs::exists(dir.path() / "evil.dll"));
  // Two entries of the same archive unpack it once.
  auto line = "[LAUNCH] extract native archive: " +
              platform::path_to_utf8(dir.path() / "libraries/n/natives.jar") + " -> " +
              platform::path_to_utf8(dir.path() / "natives") + "\n";
  EXPECT_EQ(testkit::slashed(out), testkit::slashed(line));
}

TEST(EnsureNativesReady, NothingToDo) {
  testkit::TempDir dir;
  // Any entry in the folder, even an unrelated one, means ready; the archive is not even looked
  // for.
  dir.write("natives/unrelated.txt", "x");
  // missing.jar does not exist, so success is possible only if the step returns before it looks
  // for libraries.
  EXPECT_TRUE(ensure_natives_ready(dir.path(), version_with({{.name = "n", .path = "missing.jar"}}),
                                   own_library));
  EXPECT_EQ(tree(dir.path() / "natives"), std::set<std::string>{"unrelated.txt"});
  // A present but empty list, or none: the folder is never made.
  testkit::TempDir other;
  EXPECT_TRUE(ensure_natives_ready(other.path(), version_with({}), own_library));
  EXPECT_TRUE(ensure_natives_ready(other.path(), loaders::Version{}, own_library));
  EXPECT_FALSE(fs::exists(other.path() / "natives"));
}

TEST(EnsureNativesReady, Failures) {
  testkit::TempDir dir;
  auto natives = (dir.path() / "natives").string();
  auto jar = [&](std::string_view name) { return (dir.path() / "libraries" / name).string(); };
  // A sound archive whose only entry is skipped. The folder is still empty afterwards, and that is
  // the first error in the table.
  dir.write("libraries/meta.jar", zip_of({{"META-INF/MANIFEST.MF", "m"}}));
  dir.write("libraries/bad.jar", "not a zip at all");
  // Kept in memory because the expected messages quote its digest and length.
  auto good = zip_of({{"a.dll", "a"}});
  dir.write("libraries/good.jar", good);
  auto digest = util::sha1_hex(good);
  // Each error is compared as a prefix. Those that end in ": " leave open the detail that follows
  // from reading the archive.
  struct Case {
    loaders::Native native;
    std::string error;
  } cases[] = {
      {{.name = "m", .path = "meta.jar"}, "未能生成 natives 启动文件: " + natives},
      {{.name = "x", .path = "missing.jar"},
       "缺少 native 库文件，无法准备启动环境: " + jar("missing.jar")},
      {{.name = "b", .path = "bad.jar"}, "读取 native 库失败 " + jar("bad.jar") + ": "},
      {{.name = "g", .path = "good.jar", .sha1 = std::string(40, '0')},
       "native 库校验失败 " + jar("good.jar") + ": SHA-1 为 " + digest + "，应为 " +
           std::string(40, '0')},
      {{.name = "g", .path = "good.jar", .size = good.size() + 1},
       "native 库校验失败 " + jar("good.jar") + ": 大小为 " + std::to_string(good.size()) +
           " 字节，应为 " + std::to_string(good.size() + 1) + " 字节"},
  };
  for (const auto &c : cases) {
    // Every case needs an empty start: any entry left in natives would count as ready, and the
    // call would succeed without touching the archive.
    fs::remove_all(dir.path() / "natives");
    testing::internal::CaptureStdout();
    auto result = ensure_natives_ready(dir.path(), version_with({c.native}), own_library);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result) << c.native.path.value();
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    // a.dll is in good.jar only, so this matters for the last two cases: an archive with the wrong
    // digest or size leaves nothing unpacked.
    EXPECT_FALSE(fs::exists(dir.path() / "natives" / "a.dll"));
  }
  // The matching digest and size (any letter case) unpack.
  std::string upper = digest;
  // `toupper` needs a value in the unsigned char range, hence the inner cast. Digits pass through
  // unchanged.
  for (auto &ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  fs::remove_all(dir.path() / "natives");
  testing::internal::CaptureStdout();
  auto ok = ensure_natives_ready(
      dir.path(),
      version_with({{.name = "g", .path = "good.jar", .sha1 = upper, .size = good.size()}}),
      own_library);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(testkit::read_text(dir.path() / "natives" / "a.dll"), "a");
}

// The folder was empty before the step: a failure part-way must not leave it half filled, or the
// next launch takes it for ready and starts the game without the rest of its natives.
TEST(EnsureNativesReady, AFailureLeavesNoHalfFilledFolder) {
  testkit::TempDir dir;
  auto jar = [&](std::string_view name) { return (dir.path() / "libraries" / name).string(); };
  auto target = [&](std::string_view name) { return (dir.path() / "natives" / name).string(); };
  auto at = [](std::string path) {
    return loaders::Native{.name = path, .url = {}, .path = path, .sha1 = {}, .size = {}};
  };
  // The damage below goes into b.dll, the second entry, so the sound one ahead of it sits in a
  // subfolder that would also have to be cleared away.
  const auto two = zip_of({{"sub/a.dll", "a"}, {"b.dll", "b"}});
  dir.write("libraries/first.jar", zip_of({{"first.dll", "1"}}));
  auto bad_header = two;
  // Spoils the first signature byte of the local header only. The central directory still lists
  // b.dll, so the archive opens and the failure comes when that entry is read.
  bad_header[record_of(bad_header, "b.dll", "PK\x03\x04")] = 'X';
  dir.write("libraries/header.jar", bad_header);
  auto bad_crc = two;
  // Offset 16 of the central-directory record is the CRC-32. The value 7 is not that of "b", so
  // the entry is found and its data read, but the check fails while b.dll is unpacked.
  set32(bad_crc, record_of(bad_crc, "b.dll", "PK\x01\x02") + 16, 7);
  dir.write("libraries/crc.jar", bad_crc);
  // first.jar is good and listed first in every case, so the cleanup has to reach across archives
  // and not just the one that failed.
  struct Case {
    std::vector<loaders::Native> natives;
    std::string error;
  } cases[] = {
      {{at("first.jar"), at("missing.jar")},
       "缺少 native 库文件，无法准备启动环境: " + jar("missing.jar")},
      {{at("first.jar"), at("header.jar")}, "读取 native 压缩条目失败 " + jar("header.jar") + ": "},
      {{at("first.jar"), at("crc.jar")}, "解压 native 文件失败 " + target("b.dll") + ": "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(*c.natives[1].path);
    fs::remove_all(dir.path() / "natives");
    // Nothing is cleared between the two runs. If the first left first.dll behind, the second
    // would find natives filled and report success.
    for (int run = 0; run < 2; ++run) { // the next launch fails the same way
      testing::internal::CaptureStdout();
      auto result = ensure_natives_ready(dir.path(), version_with(c.natives), own_library);
      testing::internal::GetCapturedStdout();
      EXPECT_FALSE(result) << "run " << run;
      // EXPECT does not stop the test, so the error is read only when there is one.
      if (!result) {
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
      }
      // An empty set accepts both an empty natives folder and none at all.
      EXPECT_EQ(tree(dir.path() / "natives"), std::set<std::string>{});
    }
  }
}

TEST(EnsureNativesReady, NativesFolderThatCannotBeMade) {
  testkit::TempDir dir;
  // n.jar does not exist either, yet the expected error is about the folder: it is made before any
  // library is looked for.
  dir.write("natives", "a file where the folder belongs");
  auto result =
      ensure_natives_ready(dir.path(), version_with({{.name = "n", .path = "n.jar"}}), own_library);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("创建 natives 目录失败 " +
                                         (dir.path() / "natives").string() + ": "))
      << result.error();
}

} // namespace
} // namespace corvane::launch
