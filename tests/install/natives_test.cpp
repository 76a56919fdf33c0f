// Native extraction from real ZIPs into real folders, and the natives step with downloads from a
// server on 127.0.0.1.
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>

#include "install/natives.h"
#include "install/zip_fixture.h"
#include "net/http_client.h"
#include "platform/path_text.h"
#include "testkit/http_server.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::make_zip;
using testkit::Reply;
using testkit::tree_of;

namespace {

// The caller owns the client. Tests hand its raw pointer to a DownloadContext, so the returned
// object has to stay alive until the download call using that context has ended.
std::unique_ptr<net::HttpClient> make_client() {
  net::HttpClientSettings settings;
  settings.total_timeout = 60s;
  return std::move(*net::HttpClient::create(settings));
}

// A symbolic-link entry as a Unix archiver records it.
std::string with_symlink(std::string zip, std::size_t index) {
  // Offset 38 in a ZIP central directory record is the external attributes field, whose upper 16
  // bits hold the Unix mode. 0120777 is the symbolic-link type with permissions 0777, hence the
  // shift by 16. The archive came in by value, so the caller's own bytes change only if it assigns
  // the result back.
  testkit::zip_set32(zip, testkit::central_record_at(zip, index) + 38, 0120777u << 16);
  return zip;
}

} // namespace

TEST(IsNativeEntryName, TakesLibraryEndingsInAnyCase) {
  // The decision rests on the text of the name alone. ".so." in the middle counts, which admits
  // versioned names such as libbar.so.1.2 and also the folder entry "libs.so.d/", while "x.dll/"
  // fails because the slash comes after the ending. Whoever extracts must therefore still skip
  // folder entries, as the next test expects. A bare "so" has no dot and does not count.
  const std::pair<const char *, bool> cases[] = {
      {"lwjgl.dll", true},   {"LIBFOO.DLL", true},
      {"liblwjgl.so", true}, {"libbar.so.1.2", true},
      {"x.dylib", true},     {"x.JNILIB", true},
      {"libs.so.d/", true},  {"x.dll/", false},
      {"readme.txt", false}, {"META-INF/MANIFEST.MF", false},
      {"x.dll.sig", false},  {"so", false},
  };
  for (const auto &[name, native] : cases)
    EXPECT_EQ(install::is_native_entry_name(name), native) << name;
}

TEST(ExtractNativeArchive, WritesNativeFilesFlatAndNothingElse) {
  testkit::TempDir dir;
  const fs::path natives = dir.path() / "game" / "natives";
  fs::create_directories(natives);
  // Each entry tries one rule of flattening. Both kinds of slash separate folders, so
  // "C:\drive.dll" becomes drive.dll and its colon goes with the folder part, whereas the colon in
  // "bad:name.dll" is in the final name and the entry is skipped. A control character in the final
  // name has the same result. The folder entries and the symbolic link produce nothing either,
  // even where their names look native.
  std::string zip = make_zip({
      {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0"},
      {"org/lwjgl/linux/x64/liblwjgl.so", "linux"},
      {"org/lwjgl/windows/x64/lwjgl.dll", "windows"},
      {"LIBFOO.DLL", "upper"},
      {"lib/libbar.so.1.2", "versioned"},
      {"readme.txt", "skip me"},
      {"libs.so.d/", ""},
      {"x.dll/", ""},
      {"..\\..\\escape.dll", "flat"},
      {"C:\\drive.dll", "drive"},
      {"/abs.so", "abs"},
      {"bad:name.dll", "colon"},
      {"ctl\x01.dll", "control"},
      {"a/..", "dots"},
      {"link.so", "/etc/passwd"},
      {"a/dup.dll", "first"},
      {"b\\dup.dll", "second"},
  });
  // Entry 14, counted from zero, is link.so. An entry added ahead of it in the list shifts this
  // index, and the link mark would then fall on some other entry.
  zip = with_symlink(zip, 14);
  const fs::path archive = dir.write("libraries/natives.jar", zip);
  auto r = install::extract_native_archive(archive, natives);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(tree_of(natives),
            (std::set<std::string>{"liblwjgl.so", "lwjgl.dll", "LIBFOO.DLL", "libbar.so.1.2",
                                   "escape.dll", "drive.dll", "abs.so", "dup.dll"}));
  EXPECT_EQ(testkit::read_text(natives / "lwjgl.dll"), "windows");
  EXPECT_EQ(testkit::read_text(natives / "dup.dll"), "second"); // the later entry wins
  // The whole temporary folder is compared, not just natives. That folder lies two levels down, so
  // "..\..\escape.dll" taken literally would land in the temporary root, where the check above
  // could not see it.
  EXPECT_EQ(tree_of(dir.path()),
            (std::set<std::string>{"game/", "game/natives/", "libraries/", "libraries/natives.jar",
                                   "game/natives/liblwjgl.so", "game/natives/lwjgl.dll",
                                   "game/natives/LIBFOO.DLL", "game/natives/libbar.so.1.2",
                                   "game/natives/escape.dll", "game/natives/drive.dll",
                                   "game/natives/abs.so", "game/natives/dup.dll"}));
}

TEST(ExtractNativeArchive, WritesANameOfTheLongestLengthAFileMayHave) {
  testkit::TempDir dir;
  const fs::path natives = dir.path() / "natives";
  fs::create_directories(natives);
  // 252 letters plus the three of ".so" make 255, the usual limit for one file name. An extraction
  // that first wrote to a temporary name formed by adding to this one would go over the limit and
  // fail here, although the final name is allowed.
  const std::string name = std::string(252, 'l') + ".so"; // 255 bytes
  const fs::path archive = dir.write("libraries/long.jar", make_zip({{"org/x/" + name, "long"}}));
  auto r = install::extract_native_archive(archive, natives);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(tree_of(natives), (std::set<std::string>{name}));
  EXPECT_EQ(testkit::read_text(natives / name), "long");
}

TEST(ExtractNativeArchive, FailuresNameTheirCause) {
  const std::string good = make_zip({{"first.dll", "1"}, {"second.dll", "2"}});
  // Takes a fresh copy of the sound archive for each damage, so the cases do not add up. Entry
  // index 1 in the changes below is second.dll, which leaves first.dll to be extracted before the
  // failure.
  auto patched = [&](auto change) {
    std::string zip = good;
    change(zip);
    return zip;
  };
  struct Case {
    const char *what;
    std::optional<std::string> archive; // nullopt: no file
    std::string text;
    std::set<std::string> written;
  };
  // Entries are handled in archive order, so `written` lists what came before the bad one. A name
  // that is not UTF-8 fails the archive even for a .txt that would have been skipped. In the
  // damaged header, 'X' (0x58) replaces the 'P' (0x50) that begins the signature; stored low byte
  // first, 0x4034b50 then reads as 0x4034b58. For "longer than recorded", the size is set to 0
  // while the entry holds one byte.
  const Case cases[] = {
      {"missing archive", std::nullopt, "IO error: No such file or directory (os error 2)", {}},
      {"not a ZIP",
       "not a zip archive at all, but long enough to hold a record",
       "Zip error: unable to locate the end of central directory record",
       {}},
      {"name not UTF-8, not even a native",
       make_zip({{"a.dll", "1"}, {"caf\xe9.txt", "2"}}),
       "Zip error: attempted to convert non-UTF8 bytes to a string/str",
       {"a.dll"}},
      {"damaged local header",
       patched([](std::string &z) { z[testkit::local_header_at(z, 1)] = 'X'; }),
       "Zip error: Encountered an unexpected header (actual: 0x4034b58, expected: 0x4034b50).",
       {"first.dll"}},
      {"wrong CRC-32",
       patched([](std::string &z) { testkit::set_recorded_crc(z, 1, 7); }),
       "Zip error: invalid ZIP archive: entry `second.dll`: CRC-32 mismatch",
       {"first.dll"}},
      {"longer than recorded",
       patched([](std::string &z) { testkit::set_recorded_size(z, 1, 0); }),
       "Zip error: invalid ZIP archive: entry `second.dll`: longer than recorded",
       {"first.dll"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    const fs::path natives = dir.path() / "natives";
    fs::create_directories(natives);
    fs::path archive = dir.path() / "n.jar";
    // Without archive bytes the path stays a name with no file behind it, which is the
    // missing-archive case.
    if (c.archive) dir.write("n.jar", *c.archive);
    auto r = install::extract_native_archive(archive, natives);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
    // Whole files from before the failure stay here. Clearing them away is the work of
    // extract_all_natives, tested further down.
    EXPECT_EQ(tree_of(natives), c.written); // no cut-short or temporary file
  }
}

// A file that cannot be put in place (a folder stands where it belongs) is named with its cause.
TEST(ExtractNativeArchive, AFileThatCannotBeWrittenIsNamed) {
  testkit::TempDir dir;
  const fs::path natives = dir.path() / "natives";
  // The inner folder keeps second.dll from being empty, so a plain remove could not clear the way
  // for the file. Finding it still there at the end shows that the failure did not delete the
  // folder's contents.
  fs::create_directories(natives / "second.dll" / "inner");
  const fs::path archive = dir.write("n.jar", make_zip({{"first.dll", "1"}, {"second.dll", "2"}}));
  auto r = install::extract_native_archive(archive, natives);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "IO error: " + (natives / "second.dll").string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(natives / "second.dll" / "inner"));
}

TEST(ExtractAllNatives, RebuildsTheFolderFromDownloadedAndPresentArchives) {
  testkit::HttpServer server;
  auto client = make_client();
  testkit::TempDir dir;
  loaders::VersionRequest version;
  version.name = "1.20.1";
  version.game_dir = dir.path() / "game";
  const fs::path libs = version.game_dir / "libraries";
  // One stale file lies directly in the folder and one in a subfolder, so emptying the top level
  // of loose files would not be enough.
  dir.write("game/natives/stale.dll", "from an earlier run");
  dir.write("game/natives/old/inner.so", "also stale");
  const fs::path present = dir.write("game/libraries/a/present.jar", make_zip({{"a.dll", "A"}}));
  server.route("/b.jar", Reply::ok(make_zip({{"x64/b.so", "B"}, {"META-INF/B.SF", "sig"}})));

  install::DownloadContext context;
  // The context holds a plain pointer; `client` is declared in the test and outlives the calls
  // below.
  context.client = client.get();
  // No checksum and no size are given. The target's folder, libraries/b, does not exist yet and
  // has to be made by the download.
  std::vector<install::DownloadTask> downloads = {
      {server.url("/b.jar"), libs / "b" / "fetched.jar", std::nullopt, std::nullopt}};
  // fetched.jar appears as a download target and again as an archive to unpack, so the downloads
  // must be finished before the first archive is opened.
  auto r = install::extract_all_natives(downloads, {present, libs / "b" / "fetched.jar"}, version,
                                        context);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(tree_of(version.game_dir / "natives"), (std::set<std::string>{"a.dll", "b.so"}));

  // Nothing to download or unpack: an empty folder.
  auto empty = install::extract_all_natives({}, {}, version, context);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(fs::is_directory(version.game_dir / "natives"));
  // The a.dll and b.so of the first call are gone: with no archives, both count as leftovers.
  EXPECT_TRUE(fs::is_empty(version.game_dir / "natives"));
}

TEST(ExtractAllNatives, ADownloadFailureEndsTheStepBeforeAnyExtraction) {
  testkit::HttpServer server;
  auto client = make_client();
  testkit::TempDir dir;
  loaders::VersionRequest version;
  version.game_dir = dir.path();
  dir.write("natives/stale.dll", "old");
  const fs::path present = dir.write("libraries/p.jar", make_zip({{"p.dll", "P"}}));
  install::DownloadContext context;
  context.client = client.get();
  // No route was set for /gone.jar, so the server answers 404. The other archive is present and
  // sound, and would be unpacked if extraction started in spite of the failed download.
  auto r = install::extract_all_natives(
      {{server.url("/gone.jar"), dir.path() / "libraries/g.jar", std::nullopt, std::nullopt}},
      {present, dir.path() / "libraries/g.jar"}, version, context);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Download failed: HTTP 404 Not Found for " + server.url("/gone.jar"));
  // Neither p.dll nor the earlier stale.dll is there, but the folder itself must be: is_empty
  // throws for a path that does not exist.
  EXPECT_TRUE(fs::is_empty(dir.path() / "natives"));
  // A 404 is asked for again before it is reported: three requests in all under the context's
  // default limits.
  EXPECT_EQ(server.request_count("/gone.jar"), 3u);
}

// A folder left half filled would pass for a finished one: the launch's own check takes any
// entry as ready, and would start the game without the rest of its natives.
TEST(ExtractAllNatives, AFailedExtractionLeavesTheFolderEmpty) {
  testkit::TempDir dir;
  loaders::VersionRequest version;
  version.game_dir = dir.path();
  std::string zip = make_zip({{"sub/a.dll", "a"}, {"b.dll", "b"}});
  // The damage is in the second entry, so a.dll is already unpacked when b.dll fails. The empty
  // tree below shows that it was taken away again.
  testkit::set_recorded_crc(zip, 1, 7);
  const fs::path archive = dir.write("libraries/n.jar", zip);
  auto r = install::extract_all_natives({}, {archive}, version);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Zip error: invalid ZIP archive: entry `b.dll`: CRC-32 mismatch");
  EXPECT_TRUE(fs::is_directory(dir.path() / "natives"));
  EXPECT_EQ(tree_of(dir.path() / "natives"), std::set<std::string>{});
}

TEST(ExtractAllNatives, ReportsTheEarliestFailedArchive) {
  testkit::TempDir dir;
  loaders::VersionRequest version;
  version.game_dir = dir.path();
  std::vector<fs::path> archives;
  // Twelve archives, two of them bad in different ways: number 5 is not a ZIP and number 9 does
  // not exist. The differing messages tell which of the two was reported.
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    if (i == 5)
      archives.push_back(dir.write("libraries/n5.jar", "not a zip"));
    else if (i == 9)
      archives.push_back(dir.path() / "libraries/missing.jar");
    else
      archives.push_back(
          dir.write("libraries/n" + n + ".jar", make_zip({{"n" + n + ".dll", "x"}})));
  }
  // The same call is repeated because a result that depended on which archive happened to fail
  // first could pass a single round by luck.
  for (int round = 0; round < 3; ++round) {
    auto r = install::extract_all_natives({}, archives, version);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Zip error: unable to locate the end of central directory record");
    for (const auto &e : fs::directory_iterator(dir.path() / "natives"))
      EXPECT_EQ(e.path().extension(), ".dll"); // whole files only, no temporary ones
  }
  // Now the missing archive is at 5 and the non-ZIP at 9. The message changes with them, so
  // position in the list decides and not the kind of failure.
  std::swap(archives[5], archives[9]);
  auto missing_first = install::extract_all_natives({}, archives, version);
  ASSERT_FALSE(missing_first);
  EXPECT_EQ(missing_first.error().message(), "IO error: No such file or directory (os error 2)");
}

namespace {

// A ready folder (every library of every archive there, whole, and nothing else) is left as it
// is; anything short of that is rebuilt. With `linked`, the natives folder is a link to the
// instance's own folder, and stays one.
void expect_ready_folder_kept_and_others_rebuilt(bool linked) {
  testkit::TempDir dir;
  loaders::VersionRequest version;
  version.name = "1.20.1";
  version.game_dir = dir.path() / "alias";
  // Without the link, the real folder is alias/natives itself. With it, alias/natives leads to
  // instance/natives, and the checks look at the target directly.
  const std::string real_relative = linked ? "instance/natives" : "alias/natives";
  const fs::path real = dir.path() / real_relative;
  fs::create_directories(real);
  fs::create_directories(version.game_dir);
  if (linked) fs::create_directory_symlink(real, version.game_dir / "natives");
  const fs::path a = dir.write("libs/a.jar", make_zip({{"x64/a.dll", "AAAA"}, {"b.so", "BB"}}));
  const fs::path c = dir.write("libs/c.jar", make_zip({{"c.dylib", "C"}, {"META-INF/X", "x"}}));
  const std::vector<fs::path> archives = {a, c};
  const std::set<std::string> all = {"a.dll", "b.so", "c.dylib"};

  EXPECT_FALSE(install::natives_folder_ready(real, archives));
  ASSERT_TRUE(install::extract_all_natives({}, archives, version));
  EXPECT_EQ(fs::is_symlink(version.game_dir / "natives"), linked);
  EXPECT_EQ(tree_of(real), all);
  EXPECT_TRUE(install::natives_folder_ready(real, archives));
  // The folder has not changed, but with no archives to account for them its three libraries are
  // strays.
  EXPECT_FALSE(install::natives_folder_ready(real, {}));

  // Ready: nothing is written again.
  const auto before = fs::last_write_time(real / "a.dll");
  // The time is set back an hour so that a rewrite would show clearly, however coarse the file
  // system's clock is.
  fs::last_write_time(real / "a.dll", before - std::chrono::hours(1));
  ASSERT_TRUE(install::extract_all_natives({}, archives, version));
  EXPECT_EQ(fs::last_write_time(real / "a.dll"), before - std::chrono::hours(1));

  // The cases run in order on one folder. Each must leave it ready again, since the next one
  // spoils a single thing and expects the rest to be whole.
  struct Case {
    const char *what;
    std::function<void()> spoil;
    bool not_ours = false; // put there by someone else: a linked folder keeps it
  } cases[] = {
      {"a library missing", [&] { fs::remove(real / "b.so"); }},
      {"a library cut short", [&] { dir.write(real_relative + "/a.dll", "AA"); }},
      {"a stray file", [&] { dir.write(real_relative + "/stale.dll", "old"); }, true},
      {"a folder in a library's place",
       [&] {
         // The name still exists afterwards but is a folder, so a readiness check that asked just
         // whether the path exists would be fooled.
         fs::remove(real / "c.dylib");
         fs::create_directories(real / "c.dylib");
       }},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    k.spoil();
    EXPECT_FALSE(install::natives_folder_ready(real, archives));
    ASSERT_TRUE(install::extract_all_natives({}, archives, version));
    EXPECT_EQ(fs::is_symlink(version.game_dir / "natives"), linked);
    auto expected = all;
    if (linked && k.not_ours) expected.insert("stale.dll");
    EXPECT_EQ(tree_of(real), expected);
    EXPECT_EQ(testkit::read_text(real / "a.dll"), "AAAA");
    // A linked folder keeps the stray, and natives_folder_ready refuses a folder that has one, as
    // asserted above. It is removed by hand before the last check and the next case.
    if (linked && k.not_ours) fs::remove(real / "stale.dll");
    EXPECT_TRUE(install::natives_folder_ready(real, archives));
  }
  // Nothing outside the natives folder (a link's target is the instance's own) was touched.
  EXPECT_TRUE(fs::is_regular_file(a));
  EXPECT_TRUE(fs::is_regular_file(c));
}

} // namespace

TEST(ExtractAllNatives, LeavesAReadyFolderAloneAndRebuildsAnyOther) {
  expect_ready_folder_kept_and_others_rebuilt(false);
}

TEST(ExtractAllNatives, LeavesAReadyFolderAloneAndKeepsALinkedOne) {
  expect_ready_folder_kept_and_others_rebuilt(true);
}

// A natives folder that is a link may lead to a folder of the player's own: only what the launcher
// unpacked there goes or is unpacked over; the rest stays, and the launch says so in one line.
TEST(ExtractAllNatives, ALinkedFolderKeepsWhatTheLauncherDidNotUnpack) {
  testkit::TempDir dir;
  loaders::VersionRequest version;
  version.name = "1.20.1";
  version.game_dir = dir.path() / "game";
  const fs::path player = dir.path() / "player";
  dir.write("player/readme.txt", "the player's notes");
  // Flattened, the archive's x64/a.dll has this same name, so the player's file stands exactly
  // where ours would go.
  dir.write("player/a.dll", "the player's own build of a");
  dir.write("player/mine/x.so", "theirs too");
  fs::create_directories(version.game_dir);
  fs::create_directory_symlink(player, version.game_dir / "natives");
  const fs::path a = dir.write("libs/a.jar", make_zip({{"x64/a.dll", "AAAA"}, {"b.so", "BB"}}));
  const std::set<std::string> theirs = {"readme.txt", "a.dll", "mine/", "mine/x.so"};
  auto with = [&](std::set<std::string> names) {
    names.insert(theirs.begin(), theirs.end());
    return names;
  };
  // tree_of compares names, so a player's file that was overwritten in place would pass it. The
  // contents are read for that reason.
  auto players_files_whole = [&] {
    EXPECT_EQ(testkit::read_text(player / "readme.txt"), "the player's notes");
    EXPECT_EQ(testkit::read_text(player / "a.dll"), "the player's own build of a");
    EXPECT_EQ(testkit::read_text(player / "mine/x.so"), "theirs too");
  };

  // GoogleTest allows one capture of stdout at a time, so each one here is ended by
  // GetCapturedStdout before the next begins.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(install::extract_all_natives({}, {a}, version));
  std::string out = testing::internal::GetCapturedStdout();
  players_files_whole();
  EXPECT_EQ(testkit::read_text(player / "b.so"), "BB");
  EXPECT_EQ(tree_of(player), with({"b.so"}));
  // `theirs` has four names but the line says 3, because mine/ and the mine/x.so inside it count
  // as one. The path shown is the link's resolved target.
  const std::string line = "[LAUNCH] natives 目录是指向 " +
                           platform::path_to_utf8(fs::canonical(player)) +
                           " 的链接，其中 3 项不是启动器解出的文件，保留未动\n";
  EXPECT_EQ(out, line);

  // Ready as it is: the player's a.dll stands for the archive's.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(install::extract_all_natives({}, {a}, version));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A library of ours gone: ours are unpacked again, theirs stay.
  fs::remove(player / "b.so");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(install::extract_all_natives({}, {a}, version));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
  EXPECT_EQ(tree_of(player), with({"b.so"}));
  players_files_whole();

  // A failed extraction takes away only what it unpacked.
  std::string broken = make_zip({{"c.dll", "c"}, {"d.dll", "d"}});
  // c.dll is sound and d.dll fails its CRC-32, so by then there are new files to take back.
  testkit::set_recorded_crc(broken, 1, 7);
  const fs::path bad = dir.write("libs/bad.jar", broken);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(install::extract_all_natives({}, {a, bad}, version));
  testing::internal::GetCapturedStdout();
  // b.so is gone too, although it came from the sound archive: a failure withdraws everything the
  // launcher unpacked, not just the files of the bad archive.
  EXPECT_EQ(tree_of(player), theirs);
  players_files_whole();

  // The link turned to another folder: nothing there is ours, not even a name we once unpacked.
  ASSERT_TRUE(install::extract_all_natives({}, {a}, version));
  const fs::path other = dir.path() / "other";
  dir.write("other/b.so", "another folder's b");
  // Removing a symbolic link takes away the link itself; the player's folder behind it keeps its
  // files.
  fs::remove(version.game_dir / "natives");
  fs::create_directory_symlink(other, version.game_dir / "natives");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(install::extract_all_natives({}, {a}, version));
  testing::internal::GetCapturedStdout();
  // What counts as ours belongs to a folder, not to a name. The b.so here was never unpacked by us
  // and stays, while a.dll, absent from this folder, is unpacked.
  EXPECT_EQ(testkit::read_text(other / "b.so"), "another folder's b");
  EXPECT_EQ(testkit::read_text(other / "a.dll"), "AAAA");
  EXPECT_EQ(testkit::read_text(player / "b.so"), "BB") << "the first folder is left as it was";
}
