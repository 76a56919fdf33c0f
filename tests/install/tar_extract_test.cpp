// Unpacking gzip-compressed tar archives into real folders: the layouts runtimes are published in
// (ustar prefixes, GNU long names, pax paths, links), confinement, modes, caps and damaged input.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <zlib.h>

#include "archive/tar_gz_writer.h"
#include "install/extract.h"
#include "install/zip_fixture.h"
#include "platform/file.h"
#include "testkit/temp_dir.h"

using namespace corvane;
using Kind = install::ExtractError::Kind;
namespace fs = std::filesystem;
using testkit::tree_of;

namespace {

// One raw tar header block, for the kinds of entry the writer does not make.
std::string header(const std::string &name, char type, std::uint64_t size, unsigned mode = 0644,
                   const std::string &link = "") {
  // Starting from zeros leaves the fields that are not set below, such as owner and time, as NUL
  // bytes, and ends short names and links.
  char b[512] = {};
  // The name field is 100 bytes wide. A name that fills it has no terminator, which the format
  // allows; longer names are cut, so the tests carry them in a separate long-name or pax entry.
  std::memcpy(b, name.data(), std::min<std::size_t>(name.size(), 100));
  // Seven octal digits and the terminator fill the field of eight: 04755 is stored as 0004755.
  std::snprintf(b + 100, 8, "%07o", mode);
  // Eleven octal digits and a terminator: 600 is stored as 00000001130. The field can state far
  // more than the data that follows, which the size cap case relies on.
  std::snprintf(b + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  b[156] = type;
  std::memcpy(b + 157, link.data(), std::min<std::size_t>(link.size(), 100));
  // Six bytes take in the NUL of the literal, which is part of the ustar magic; the two version
  // digits after it have no terminator.
  std::memcpy(b + 257, "ustar", 6);
  std::memcpy(b + 263, "00", 2);
  // The checksum is taken with its own field read as eight spaces, so this and the sum must come
  // after every other field has been written.
  std::memset(b + 148, ' ', 8);
  unsigned sum = 0;
  // Bytes are added as unsigned values. With a signed char, the UTF-8 bytes of a name would lower
  // the sum.
  for (unsigned char c : b)
    sum += c;
  // Writes six digits and a NUL, which leaves the last of the eight spaces in place. The largest
  // possible sum, 512 times 255, still fits in six octal digits.
  std::snprintf(b + 148, 8, "%06o", sum);
  return std::string(b, 512);
}
std::string data_blocks(const std::string &content) {
  // Pads to a whole block. For 600 bytes, 600 % 512 is 88, so 424 zeros follow. The outer
  // remainder makes the padding 0 instead of 512 when the content is empty or already fills its
  // blocks.
  return content + std::string((512 - content.size() % 512) % 512, '\0');
}
std::string gzip(const std::string &raw) {
  z_stream z{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of the zlib ones.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives an upper limit for this stream's settings, so it needs the initialised
  // stream; with that much room a single Z_FINISH call completes the output.
  std::string out(deflateBound(&z, raw.size()), '\0');
  // The cast only satisfies the type of next_in; deflate reads its input and does not write to it.
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Drops the unused rest of the bound, which would otherwise follow the gzip trailer as zero
  // bytes.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
// Two zero blocks of 512 bytes mark the end of a tar archive.
std::string end_blocks() { return std::string(1024, '\0'); }

std::string read(const fs::path &p) {
  // Binary mode keeps line ends unchanged on Windows. A file that cannot be opened reads as an
  // empty string, so comparing with non-empty content also proves that the file is there.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(TarGzExtract, UnpacksARuntimeLayoutWithNamesAndLinks) {
  testkit::TempDir dir;
  // Comes to 121 bytes, and the next path to 176; both are too long for the 100-byte name field,
  // so each needs one of the two extensions.
  const std::string deep = "jdk-17.0.12+7-jre/legal/" + std::string(90, 'm') + "/NOTICE";
  const std::string gnu_long = "jdk-17.0.12+7-jre/lib/" + std::string(150, 'g') + ".txt";
  // Only the top folder has an entry of its own here; bin and the other parents have to be created
  // when a file needs them.
  std::string raw = header("jdk-17.0.12+7-jre/", '5', 0, 0755) +
                    header("jdk-17.0.12+7-jre/bin/java", '0', 5, 04755) + data_blocks("java!") +
                    header("jdk-17.0.12+7-jre/release", '0', 3, 0644) + data_blocks("r17");
  // GNU long name, then a pax path record: both name the entry that follows.
  raw += header("././@LongLink", 'L', gnu_long.size() + 1) + data_blocks(gnu_long + '\0') +
         header("short-name", '0', 1) + data_blocks("g");
  // A pax record is its length in decimal, a space, key=value and a line feed.
  const std::string record = "path=" + deep + "\n";
  // The 4 stands for three digits and the space. The record is 127 bytes, so the result starts
  // with 131. The sum works only while the total has three digits, which the assertion below
  // checks.
  const std::string pax = std::to_string(record.size() + 4) + " " + record;
  ASSERT_EQ(pax.size(), record.size() + 4); // the length counts itself
  raw += header("PaxHeaders/x", 'x', pax.size()) + data_blocks(pax) +
         header("truncated-name", '0', 2) + data_blocks("pn");
  // Links within the archive become copies; one to nothing is left out; devices are passed over.
  raw += header("jdk-17.0.12+7-jre/legal/java.desktop/NOTICE", '2', 0, 0777,
                "../" + std::string(90, 'm') + "/NOTICE") +
         header("jdk-17.0.12+7-jre/bin/java-hard", '1', 0, 0755, "jdk-17.0.12+7-jre/bin/java") +
         header("jdk-17.0.12+7-jre/dangling", '2', 0, 0777, "no-such-file") +
         header("jdk-17.0.12+7-jre/fifo", '6', 0) +
         // A folder whose header states a size: its data blocks are passed over.
         header("jdk-17.0.12+7-jre/conf/", '5', 3, 0755) + data_blocks("xyz") +
         header("jdk-17.0.12+7-jre/conf/after", '0', 1) + data_blocks("a") + end_blocks();

  // The names short-name and truncated-name in the headers must lose to the long names before
  // them; the checks below look for the contents only under the long paths.
  ASSERT_TRUE(install::extract_tar_gz_archive(gzip(raw), dir.path()));
  const fs::path top = dir.path() / "jdk-17.0.12+7-jre";
  EXPECT_EQ(read(top / "bin/java"), "java!");
  EXPECT_EQ(read(top / "release"), "r17");
  EXPECT_EQ(read(dir.path() / gnu_long), "g");
  EXPECT_EQ(read(dir.path() / deep), "pn");
  // A symbolic link's target is taken from the folder of the link: from legal/java.desktop, one
  // step up and into the long folder leads to the file with the content pn.
  EXPECT_EQ(read(top / "legal/java.desktop/NOTICE"), "pn");
  // A hard link's target is a path from the archive's root, so it repeats the top folder.
  EXPECT_EQ(read(top / "bin/java-hard"), "java!");
  // Shows that the block holding xyz was consumed; otherwise it would have been taken for the next
  // header.
  EXPECT_EQ(read(top / "conf/after"), "a");
  EXPECT_FALSE(fs::is_symlink(top / "legal/java.desktop/NOTICE"));
  // symlink_status does not follow links, so a dangling link left on disk would be found here,
  // whereas a plain exists would follow it and report nothing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(top / "dangling")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(top / "fifo")));
}

TEST(TarGzExtract, ExecutablesKeepTheirBitButNeverSetUserId) {
  testkit::TempDir dir;
  // The program is stored with mode 04755, set-user-id plus execute, and release with 0644, so
  // both the kept bit and the dropped one are visible.
  const std::string raw = header("jre/", '5', 0, 0755) + header("jre/bin/java", '0', 5, 04755) +
                          data_blocks("java!") + header("jre/release", '0', 3, 0644) +
                          data_blocks("r17") + end_blocks();
  ASSERT_TRUE(install::extract_tar_gz_archive(gzip(raw), dir.path()));
  auto java = platform::file_info(dir.path() / "jre/bin/java");
  auto release = platform::file_info(dir.path() / "jre/release");
  // Both lookups must have succeeded before the results are dereferenced below.
  ASSERT_TRUE(java && release);
  // 0100 is the owner's execute bit.
  EXPECT_NE(java->permissions & 0100, 0u);
  EXPECT_EQ(java->permissions & 04000, 0u); // never a set-user-id program
  EXPECT_EQ(release->permissions & 0100, 0u);
}

TEST(TarGzExtract, TheWritersArchiveRoundTrips) {
  testkit::TempDir dir;
  archive::TarGzWriter w;
  // At 201 bytes the path fits only when split at its slash: 120 bytes go into the ustar prefix,
  // which holds 155, and 80 into the name.
  const std::string long_path = std::string(120, 'p') + "/" + std::string(80, 'f');
  ASSERT_TRUE(w.add_directory("top"));
  ASSERT_TRUE(w.add("top/bin/java", "#!/bin/sh\n", 0755));
  // 70000 is not a multiple of 512: the last block holds 368 bytes, so the padding has to be
  // skipped exactly for the next entry to be found.
  ASSERT_TRUE(w.add(long_path, std::string(70000, 'x')));
  ASSERT_TRUE(w.add_link("top/link", "bin/java"));
  // One piece of 300 bytes has no slash to split at. The refusal must leave the writer usable, as
  // finish is called on it next.
  EXPECT_FALSE(w.add(std::string(300, 'n'), "")); // too long for a ustar header
  ASSERT_TRUE(install::extract_tar_gz_archive(w.finish().value(), dir.path()));
  EXPECT_EQ(read(dir.path() / "top/bin/java"), "#!/bin/sh\n");
  EXPECT_EQ(read(dir.path() / "top/link"), "#!/bin/sh\n");
  EXPECT_EQ(read(dir.path() / long_path), std::string(70000, 'x'));
}

TEST(TarGzExtract, EntriesAreConfinedToTheDestination) {
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "dest");
  // Dot-dot pieces are cleaned away, as for ZIP entries.
  ASSERT_TRUE(install::extract_tar_gz_archive(
      gzip(header("../../evil.txt", '0', 1) + data_blocks("e") + end_blocks()),
      dir.path() / "dest"));
  // Comparing the whole tree shows that the file landed under its cleaned name and that no extra
  // folder was made for the removed pieces.
  EXPECT_EQ(tree_of(dir.path() / "dest"), std::set<std::string>{"evil.txt"});

  struct Case {
    std::string name;
    std::string raw;
    // The path named in the message is that of the link entry, not its target.
    std::string stored;
  };
  // Unlike entry names, link targets are refused instead of cleaned. From jdk the first dot-dot
  // reaches the root and the second leaves it; the hard link is counted from the root, so one is
  // enough.
  const Case cases[] = {
      {"a link that climbs out", header("jdk/x", '2', 0, 0777, "../../etc/passwd"), "jdk/x"},
      {"an absolute link", header("jdk/y", '2', 0, 0777, "/etc/passwd"), "jdk/y"},
      {"a hard link outside", header("jdk/z", '1', 0, 0644, "../outside"), "jdk/z"},
  };
  for (const auto &c : cases) {
    testkit::TempDir d;
    auto r = install::extract_tar_gz_archive(gzip(c.raw + end_blocks()), d.path());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, Kind::PathTraversal) << c.name;
    EXPECT_EQ(r.error().message(),
              "Path traversal detected: " + c.stored + " escapes base directory")
        << c.name;
  }
}

TEST(TarGzExtract, DamagedOrHostileArchivesFailWithTheirCause) {
  // 600 bytes take two data blocks, so this entry is 1536 bytes with its header.
  const std::string file = header("jdk/bin/java", '0', 600) + data_blocks(std::string(600, 'j'));
  std::string bad_sum = file;
  // Changes the first letter of the name after the checksum was stored, so the sum of the bytes is
  // one higher than the header states.
  bad_sum[0] = 'k';
  // Also used after the loop as an archive with nothing wrong in it, so that the failure there can
  // come only from the destination.
  const std::string whole = gzip(file + end_blocks());
  struct Case {
    std::string name;
    std::string archive;
    Kind kind;
    std::string message;
  };
  // The oversized entry states 2147483649 bytes, one above the cap, but has no data. Getting
  // FileTooLarge instead of an unexpected end shows that the stated size is checked before any
  // data is read.
  const Case cases[] = {
      {"not gzip", "PK\x03\x04 a zip", Kind::Tar,
       "TAR error: corrupt gzip stream: incorrect header check"},
      {"cut short", whole.substr(0, whole.size() / 2), Kind::Tar,
       "TAR error: unexpected end of the gzip stream"},
      {"bad header checksum", gzip(bad_sum + end_blocks()), Kind::Tar,
       "TAR error: invalid tar header checksum"},
      {"data shorter than stated", gzip(header("jdk/a", '0', 5000) + data_blocks("short")),
       Kind::Tar, "TAR error: unexpected end of the archive"},
      {"a file over the size cap", gzip(header("jdk/big", '0', 0x80000001ULL) + end_blocks()),
       Kind::FileTooLarge, "File too large: 2147483649 bytes (max: 2147483648)"},
  };
  for (const auto &c : cases) {
    testkit::TempDir d;
    auto r = install::extract_tar_gz_archive(c.archive, d.path());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    // The refused file must not leave an empty or partial file behind; the other cases hold no
    // such entry.
    EXPECT_FALSE(fs::exists(d.path() / "jdk/big")) << c.name;
  }
  // A destination that is a file, not a folder.
  testkit::TempDir d;
  // The destination lies below a regular file, so the folder cannot be created on any platform.
  // The error is reported with the same kind as a damaged archive.
  fs::path not_a_folder = d.path() / "file";
  d.write("file", "");
  auto r = install::extract_tar_gz_archive(whole, not_a_folder / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Tar);
}
