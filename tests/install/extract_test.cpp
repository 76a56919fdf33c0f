// ZIP extraction into real folders: name cleaning, confinement, size caps, events and failures.
#include <filesystem>
#include <gtest/gtest.h>
#include <stop_token>

#include "install/extract.h"
#include "install/zip_fixture.h"
#include "testkit/temp_dir.h"

using namespace corvane;
using install::ExtractError;
using Kind = install::ExtractError::Kind;
namespace fs = std::filesystem;
using testkit::make_zip;
using testkit::tree_of;

// The expected results imply an order. Forbidden and control characters go first, then trailing
// spaces and dots, and only then is the rest compared with the device names, ignoring case and
// whatever follows the first dot. An empty result means that nothing usable is left, and
// extraction drops such a component.
TEST(SanitizePathComponent, CleansAsAWindowsFileName) {
  const std::string a300(300, 'a');
  const std::string a254(254, 'a');
  struct Case {
    std::string in;
    std::string out;
  };
  // The limit counts bytes, not characters: 254 letters and one two-byte character make 256, so
  // that whole character goes and 254 bytes stay. With "...b" the cut at 255 leaves 254 letters
  // and one dot, which must then go too, so trailing dots have to be trimmed after the cut as
  // well. Among the device names com0 counts, but com10 does not.
  const Case cases[] = {
      {"java.exe", "java.exe"},
      {"a<b>c:d*e?f|g\"h\\i", "abcdefghi"},
      {std::string("x\x01y\x1f") + "z\u0085\u009f!", "xyz!"},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"}, // not a control character: kept
      {"..", ""},
      {"...", ""},
      {".hidden", ".hidden"},
      {"CON", ""},
      {"aux.txt", ""},
      {"LPT1.log", ""},
      {"com0", ""},
      {"nul..", ""},
      {"com10", "com10"},
      {"conx", "conx"},
      {"console.log", "console.log"},
      {"readme. . ", "readme"},
      {"readme.txt . ", "readme.txt"},
      // Removing a trailing space or dot can reveal a device name or a dots-only name.
      {"CON ", ""},
      {"prn. .", ""},
      {". .", ""},
      {"c:on", ""}, // the colon goes first, leaving a device name
      {a300, std::string(255, 'a')},
      // A cut never splits a character, and never leaves trailing dots.
      {a254 + "\u00e9\u00e9", a254},
      {a254 + "...b", a254},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(install::sanitize_path_component(c.in), c.out) << c.in;
}

// The comparison goes by whole components once "." and ".." are resolved. A plain prefix test of
// the text would wrongly accept "/dd/x" and "/d/../e" for the base "/d", and the base itself
// counts as inside.
TEST(IsWithinBase, ComparesNormalisedComponents) {
  struct Case {
    fs::path target, base;
    bool inside;
  };
  const Case cases[] = {
      {"/d/x/y", "/d", true},   {"/d", "/d", true},
      {"/d/./x", "/d", true},   {"/d/x/../y", "/d", true},
      {"/d/../e", "/d", false}, {"/dd/x", "/d", false},
      {"/e/x", "/d", false},    {"/d/x/../../d/z", "/d", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(install::is_within_base(c.target, c.base), c.inside) << c.target;
}

// Each case gets a folder of its own and an archive of one entry, and the whole tree is compared.
// A file written under an additional or different name in that folder therefore fails the test as
// surely as a missing one.
TEST(ExtractZipArchive, WritesEachNameAtItsCleanedPlace) {
  struct Case {
    std::string stored;
    std::string written; // relative to the destination; folders end in "/"
  };
  // Names are cleaned component by component and what cleans to nothing is left out:
  // "lib/CON/aux.txt/x.txt" loses its two middle parts and becomes "lib/x.txt". The same rule
  // takes away "..", a leading slash and a doubled slash, so these entries are written below the
  // destination instead of being refused.
  const Case cases[] = {
      {"jdk/bin/java.exe", "jdk/bin/java.exe"},
      {"../../evil.txt", "evil.txt"},
      {"..\\..\\evil2.txt", "evil2.txt"},
      {"C:/Windows/x.dll", "C/Windows/x.dll"},
      {"/abs.so", "abs.so"},
      {"a//b.txt", "a/b.txt"},
      {"jdk\\bin\\javaw.exe", "jdk/bin/javaw.exe"},
      {"jdk\\", "jdk"}, // a backslash does not make a folder entry
      {"lib/", "lib/"},
      {"lib/CON/aux.txt/x.txt", "lib/x.txt"},
      {"docs. /NUL.txt/readme. . ", "docs/readme"},
      // The longest name a file may have is written under that name.
      {"lib/" + std::string(300, 'n'), "lib/" + std::string(255, 'n')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    testkit::TempDir dir;
    // Only a stored name ending in "/" is a folder and goes in without content. "jdk\" does not
    // end that way, so it gets content and must come out as a plain file.
    const std::string zip = make_zip({{c.stored, c.stored.ends_with('/') ? "" : "content"}});
    auto r = install::extract_zip_archive(zip, dir.path());
    ASSERT_TRUE(r) << r.error().message();
    std::set<std::string> expected;
    // Collects each parent folder in the form tree_of uses: "jdk/bin/java.exe" gives "jdk/" and
    // "jdk/bin/". For "lib/" the parent path is "lib", so the folder is inserted here and again
    // below, which the set absorbs.
    fs::path walk;
    for (const auto &part : fs::path(c.written).parent_path()) {
      walk /= part;
      expected.insert(walk.generic_string() + "/");
    }
    expected.insert(c.written);
    EXPECT_EQ(tree_of(dir.path()), expected);
    if (!c.written.ends_with('/')) {
      EXPECT_EQ(testkit::read_text(dir.path() / c.written), "content");
    }
  }
}

// "jdk/lib/" has no entry of its own, so the folder must be made for the files inside it.
// "jdk/empty" has no trailing slash and must become an empty file, not a folder.
TEST(ExtractZipArchive, UnpacksContentOfEveryMethodAndReplacesOldFiles) {
  testkit::TempDir dir;
  // 600000 bytes fill a buffer of 262144 twice and leave 75712 over, so both full and partial
  // passes are exercised. The "z" added for the Zstd entry shows that the very last byte arrives.
  const std::string big(600000, 'q'); // more than the 256 KiB buffer
  const std::string zip = make_zip({{"jdk/", ""},
                                    {"jdk/release", "JAVA_VERSION=\"21\"", archive::Method::Stored},
                                    {"jdk/lib/modules", big, archive::Method::Deflate},
                                    {"jdk/lib/zstd.bin", big + "z", archive::Method::Zstd},
                                    {"jdk/empty", ""}});
  // The name is already taken when extraction starts, so the test covers replacing a file, not
  // only creating one.
  dir.write("jdk/release", "an older runtime");
  auto r = install::extract_zip_archive(zip, dir.path());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(testkit::read_text(dir.path() / "jdk/release"), "JAVA_VERSION=\"21\"");
  EXPECT_EQ(testkit::read_text(dir.path() / "jdk/lib/modules"), big);
  EXPECT_EQ(testkit::read_text(dir.path() / "jdk/lib/zstd.bin"), big + "z");
  EXPECT_EQ(tree_of(dir.path()),
            (std::set<std::string>{"jdk/", "jdk/release", "jdk/lib/", "jdk/lib/modules",
                                   "jdk/lib/zstd.bin", "jdk/empty"}));
}

// Progress is reported after every tenth entry and once more at the end if the count is no
// multiple of ten: 25 entries give 10, 20 and 25, while 10 entries give a single 10. An empty
// archive still reports its start and its end.
TEST(ExtractZipArchive, ReportsStartProgressAndEnd) {
  struct Case {
    std::size_t entries;
    std::vector<std::uint64_t> progress;
  };
  const Case cases[] = {{0, {}}, {9, {9}}, {10, {10}}, {25, {10, 20, 25}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entries);
    testkit::TempDir dir;
    std::vector<testkit::ZipItem> items;
    // Every fifth entry is a folder, so the totals expected below hold only if folders are counted
    // along with files: 25 entries include 5 folders and still report 25.
    for (std::size_t i = 0; i < c.entries; ++i)
      items.push_back(i % 5 == 0 ? testkit::ZipItem{"d" + std::to_string(i) + "/", ""}
                                 : testkit::ZipItem{"f" + std::to_string(i), "x"});
    std::vector<install::ExtractEvent> seen;
    // std::get throws if the event holds another alternative, so an event of a different family
    // would fail the test here.
    install::EventSender sender = [&](const install::PellixEvent &e) {
      seen.push_back(std::get<install::ExtractEvent>(e.value));
    };
    ASSERT_TRUE(install::extract_zip_archive(make_zip(items), dir.path(), &sender));
    // Two more than the progress events, for the start and the completion. This has to be an
    // ASSERT, because the loop below indexes seen by the expected count.
    ASSERT_EQ(seen.size(), c.progress.size() + 2);
    const auto &started = std::get<install::ExtractionStarted>(seen.front());
    EXPECT_EQ(started.archive_kind, "ZIP");
    // The destination is reported in canonical form, so the expected path has to be resolved in
    // the same way.
    EXPECT_EQ(started.destination, fs::canonical(dir.path()).string());
    EXPECT_EQ(started.total_files, c.entries);
    for (std::size_t i = 0; i < c.progress.size(); ++i) {
      const auto &p = std::get<install::ExtractionProgress>(seen[i + 1]);
      EXPECT_EQ(p.current, c.progress[i]);
      EXPECT_EQ(p.total, c.entries);
    }
    const auto &done = std::get<install::ExtractionCompleted>(seen.back());
    EXPECT_EQ(done.archive_kind, "ZIP");
    EXPECT_EQ(done.files_extracted, c.entries);
  }
}

TEST(ExtractZipArchive, RecordedSizesAreCappedPerFileAndInAll) {
  // Builds entries that really hold the five bytes "small" and then overwrites only their recorded
  // sizes. Gigabyte cases thus cost no space, and a limit can be hit only through what the archive
  // claims.
  auto lying = [](std::vector<std::uint32_t> sizes) {
    std::vector<testkit::ZipItem> items;
    for (std::size_t i = 0; i < sizes.size(); ++i)
      items.push_back({"big" + std::to_string(i) + ".bin", "small"});
    std::string zip = make_zip(items);
    for (std::size_t i = 0; i < sizes.size(); ++i)
      testkit::set_recorded_size(zip, i, sizes[i]);
    return zip;
  };
  struct Case {
    const char *what;
    std::vector<std::uint32_t> sizes;
    Kind kind;
    std::string text;
  };
  // The cap per file is 2^31 bytes and still allowed; one byte more is refused. Four such files
  // would exactly reach the total cap of 8589934592, so the fifth goes over it. That case must
  // fail on the sum before the first file is unpacked, or it would end with "shorter than
  // recorded" instead.
  const Case cases[] = {
      // At the cap the size test passes; the content then falls short of the recorded size.
      {"exactly 2 GiB", {2147483648u}, Kind::Tar, "shorter than recorded"},
      {"one byte more",
       {2147483649u},
       Kind::FileTooLarge,
       "File too large: 2147483649 bytes (max: 2147483648)"},
      {"five of 2 GiB",
       {2147483648u, 2147483648u, 2147483648u, 2147483648u, 2147483648u},
       Kind::TotalTooLarge,
       "Archive too large: 10737418240 bytes in all (max: 8589934592)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    auto r = install::extract_zip_archive(lying(c.sizes), dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().message();
    EXPECT_TRUE(fs::is_empty(dir.path())); // nothing half written under any name
  }
}

// Most cases damage entry 1, "two.txt", of a three-entry archive. Extraction stops there:
// "a/one.txt" before it stays, "a/three.txt" after it is never written, and the existing "two.txt"
// keeps its old content.
TEST(ExtractZipArchive, FailuresNameTheirCauseAndKeepEarlierFiles) {
  const std::string good = make_zip({{"a/one.txt", "1"}, {"two.txt", "2"}, {"a/three.txt", "3"}});
  // Works on a copy of the good archive, so the damage of one case does not carry over into the
  // next.
  auto patched = [&](auto change) {
    std::string zip = good;
    change(zip);
    return zip;
  };
  struct Case {
    const char *what;
    std::string archive;
    Kind kind;
    std::string text;                // the whole message
    std::set<std::string> remaining; // the tree afterwards ("two.txt" held "old" before)
  };
  const std::set<std::string> before = {"two.txt"};
  const std::set<std::string> first = {"a/", "a/one.txt", "two.txt"};
  // Signatures are read in little-endian order, so 'X' (0x58) in place of 'P' (0x50) turns
  // 0x4034b50 into 0x4034b58. A first deflate byte of 0xff selects the reserved block type 3,
  // which no decoder may accept. A file named ".." cleans to nothing, so its target is the
  // destination folder itself, hence "Is a directory". The name that is not UTF-8 fails only when
  // its entry is reached, as "ok.txt" is already written by then.
  const Case cases[] = {
      {"not a ZIP archive", "just some text that is long enough to hold an end record", Kind::Zip,
       "ZIP error: unable to locate the end of central directory record", before},
      {"empty input", "", Kind::Zip,
       "ZIP error: unable to locate the end of central directory record", before},
      {"name not UTF-8",
       make_zip({{"ok.txt", "1"}, {std::string("caf\xe9.txt"), "2"}}),
       Kind::Zip,
       "ZIP error: attempted to convert non-UTF8 bytes to a string/str",
       {"ok.txt", "two.txt"}},
      {"damaged local header",
       patched([](std::string &z) { z[testkit::local_header_at(z, 1)] = 'X'; }), Kind::Zip,
       "ZIP error: Encountered an unexpected header (actual: 0x4034b58, expected: 0x4034b50).",
       first},
      {"corrupt deflate stream",
       patched([](std::string &z) { z[testkit::entry_data_at(z, 1)] = '\xff'; }), Kind::Tar,
       "TAR error: invalid ZIP archive: entry `two.txt`: corrupt compressed data", first},
      {"wrong CRC-32", patched([](std::string &z) { testkit::set_recorded_crc(z, 1, 0x1234); }),
       Kind::Tar, "TAR error: invalid ZIP archive: entry `two.txt`: CRC-32 mismatch", first},
      {"longer than recorded", patched([](std::string &z) { testkit::set_recorded_size(z, 1, 0); }),
       Kind::Tar, "TAR error: invalid ZIP archive: entry `two.txt`: longer than recorded", first},
      {"file entry cleaned away",
       make_zip({{"x/", ""}, {"..", "data"}}),
       Kind::Tar,
       "TAR error: Is a directory (os error 21)",
       {"x/", "two.txt"}},
      {"folder where a file goes", make_zip({{"two.txt/", ""}}), Kind::Tar,
       "TAR error: Not a directory (os error 20)", before},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    dir.write("two.txt", "old");
    auto r = install::extract_zip_archive(c.archive, dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(tree_of(dir.path()), c.remaining); // and no temporary file is left
    if (c.remaining.contains("a/one.txt")) {
      EXPECT_EQ(testkit::read_text(dir.path() / "a/one.txt"), "1");
    }
    EXPECT_EQ(testkit::read_text(dir.path() / "two.txt"), "old"); // never replaced by a bad copy
  }
}

// The first input is no archive either, yet the error is about the folder, so the destination is
// checked before the archive is looked at. A stop requested beforehand leaves the destination
// empty.
TEST(ExtractZipArchive, MissingDestinationAndStopRequest) {
  testkit::TempDir dir;
  const std::string zip = make_zip({{"a.txt", "1"}});
  auto missing = install::extract_zip_archive("not even a zip", dir.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "TAR error: No such file or directory (os error 2)");

  std::stop_source stop;
  stop.request_stop();
  auto cancelled = install::extract_zip_archive(zip, dir.path(), nullptr, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The text is built from the current fields at each call: InvalidEntry shows the index, the two
// path kinds show the name. The name set for AbsolutePath is still there for PathTraversal.
TEST(ExtractErrorText, ShowsEachCase) {
  ExtractError e;
  e.kind = Kind::InvalidEntry;
  e.index = 7;
  EXPECT_EQ(e.message(), "Invalid ZIP entry at index 7");
  e.kind = Kind::AbsolutePath;
  e.name = "/etc/x";
  EXPECT_EQ(e.message(), "Absolute paths not allowed: /etc/x");
  e.kind = Kind::PathTraversal;
  EXPECT_EQ(e.message(), "Path traversal detected: /etc/x escapes base directory");
}
