// The ZIP reader and writer together, on purpose: archives written by our writer and read back, and
// damaged archives the reader must refuse (made by the writer, then broken byte by byte).
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "testkit/temp_dir.h"

using namespace corvane;
using archive::ArchiveError;
using archive::Method;
namespace fs = std::filesystem;

namespace {

// Builds archives with the writer in memory, then opens them from a temporary file or straight
// from memory and compares what the reader returns with what went in. The damage cases overwrite
// single fields at fixed ZIP offsets without changing the archive's length, so the recorded
// offsets keep pointing at the right places and just the intended check should fail. Seeded random
// bytes supply content that hardly compresses and is the same on every run.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto &c : out)
    c = static_cast<char>(gen());
  return out;
}

// ZIP fields are little-endian, so the loop starts at the highest byte: 50 4B 03 04 reads as
// 0x04034B50. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over
// the bytes already gathered.
std::uint32_t get32(const std::string &b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
void set16(std::string &b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
// Overwrites four existing bytes, low byte first, and never grows the string. The caller must pass
// an offset with four bytes behind it.
void set32(std::string &b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Offset of the first central-directory record (the archives here have no comment).
std::size_t directory_at(const std::string &zip) { return get32(zip, zip.size() - 22 + 16); }

// The default content is 14 bytes long, which the size cases below rely on. With a single entry,
// its local header starts at offset 0.
std::string one_entry_zip(Method method, std::string_view content = "hello, archive") {
  archive::ZipWriter writer;
  EXPECT_TRUE(writer.add("a.txt", content, method).has_value());
  return writer.finish().value();
}

} // namespace

TEST(Zip, RoundTripKeepsOrderRawNamesAndContent) {
  const std::string big = std::string(200000, 'z') + noise(150000, 7); // spans many read chunks
  struct Item {
    std::string name;
    std::string content;
    Method method;
  };
  // The checks after the loop refer to positions 3 and 4 and to the first "version.json", so new
  // items belong at the end or those indexes must change too.
  const std::vector<Item> items = {
      {"install_profile.json", R"({"spec":1})", Method::Deflate},
      {"META-INF/", "", Method::Stored},
      {"data/client.lzma", noise(5000, 1), Method::Stored},
      {"big.bin", big, Method::Zstd},
      {"big-deflate.bin", big, Method::Deflate},
      {"empty.txt", "", Method::Deflate},
      {"empty.zst", "", Method::Zstd},
      {std::string("raw\xff\xfe-name"), "not UTF-8 in the name", Method::Stored},
      {"version.json", "first", Method::Deflate},
      {"version.json", "second", Method::Deflate},
  };
  archive::ZipWriter writer;
  for (const auto &item : items) {
    if (item.name.ends_with('/'))
      ASSERT_TRUE(writer.add_directory(item.name).has_value());
    else
      ASSERT_TRUE(writer.add(item.name, item.content, item.method).has_value());
  }
  const std::string zip = writer.finish().value();

  // The same archive behind a self-extracting stub and with a trailing comment reads the same.
  std::string commented = zip + "built by a test";
  // The last two bytes of an end record without a comment are the comment length. They must say
  // 15, the length of the appended text, for the record to account for the bytes after it.
  set16(commented, zip.size() - 2, 15);
  // The stub puts 17 bytes in front without adjusting the offsets recorded inside the archive, so
  // the reader has to work out the shift itself.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"plain.zip", zip}, {"stub.zip", "#!/bin/sh\nexit 0\n" + zip}, {"comment.zip", commented}};

  testkit::TempDir dir;
  for (const auto &[file, bytes] : files) {
    SCOPED_TRACE(file);
    auto reader = archive::ZipReader::open(dir.write(file, bytes));
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    ASSERT_EQ(reader->entries().size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto &entry = reader->entries()[i];
      EXPECT_EQ(entry.name, items[i].name);
      EXPECT_EQ(entry.is_directory(), items[i].name.ends_with('/'));
      EXPECT_EQ(entry.size, items[i].content.size());
      auto content = reader->read(entry);
      ASSERT_TRUE(content.has_value()) << content.error().message();
      // Compared inside EXPECT_TRUE so that a mismatch prints the entry's name and not hundreds of
      // thousands of binary bytes.
      EXPECT_TRUE(*content == items[i].content) << entry.name;
    }
    EXPECT_EQ(reader->entries()[3].method, static_cast<std::uint16_t>(Method::Zstd));
    // The content is 350000 bytes, of which 150000 are noise that deflate cannot shrink. Staying
    // below 200000 therefore means that the run of 200000 equal letters was squeezed to almost
    // nothing.
    EXPECT_LT(reader->entries()[4].compressed_size, 200000u); // really compressed
    EXPECT_EQ(reader->read("version.json").value(), "first"); // the first of two equal names
    EXPECT_EQ(reader->read(std::string("raw\xff\xfe-name")).value(), "not UTF-8 in the name");
    EXPECT_EQ(reader->find("VERSION.JSON"), nullptr); // names match byte for byte
  }
}

// The sink accepts the first piece and fails on the second. The read must pass that same error
// back and not call the sink again, which the piece count of exactly 2 proves.
TEST(Zip, StreamsPiecesAndStopsAtSinkError) {
  testkit::TempDir dir;
  auto reader = archive::ZipReader::open(
      dir.write("a.zip", one_entry_zip(Method::Deflate, noise(300000, 3))));
  ASSERT_TRUE(reader.has_value());
  std::size_t pieces = 0, total = 0;
  auto ok = reader->read_to(
      reader->entries()[0], [&](std::string_view piece) -> std::expected<void, ArchiveError> {
        ++pieces;
        total += piece.size();
        if (pieces == 2)
          return std::unexpected(ArchiveError{
              ArchiveError::Kind::Io, {}, std::make_error_code(std::errc::no_space_on_device)});
        return {};
      });
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().io, std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(pieces, 2u);
  // Shows that the content really came in pieces: two of them did not yet add up to the whole
  // entry.
  EXPECT_LT(total, 300000u);
}

TEST(Zip, RefusesDamagedOrUnsupportedArchives) {
  using Kind = ArchiveError::Kind;
  struct Case {
    const char *what;
    std::string bytes;
    Kind kind; // of the open, or of the read when the open succeeds
    // Separates faults seen while the directory is read from those that show up once the entry
    // itself is read. An archive with a bad entry must still open.
    bool fails_at_open;
    const char *text; // expected in the message
  };
  // Each case gets a freshly written archive, so one case's damage cannot leak into the next.
  auto patched = [](Method method, auto change) {
    std::string zip = one_entry_zip(method);
    change(zip);
    return zip;
  };
  // The fixed part of a local header is 30 bytes and the name takes 5, so the entry's data starts
  // at offset 35.
  const std::size_t data_at = 30 + 5; // local header, name "a.txt"
  // Offsets from the directory record are 8 for the flags, 10 for the method, 20 for the
  // compressed size and 24 for the full size. Recording 3 or 1000 for the 14 bytes of content
  // makes it too long or too short. The CRC case turns an "l" of stored text into "L", which
  // leaves the sizes right. The cut drops the first ten bytes, not the last, so the end record
  // survives but the directory no longer lies where it says.
  std::vector<Case> cases = {
      {"not a zip", "just some text that is long enough to hold an end record", Kind::Format, true,
       "invalid ZIP archive: no end of central directory"},
      {"empty file", "", Kind::Format, true, "no end of central directory"},
      {"cut short", one_entry_zip(Method::Deflate).substr(10), Kind::Format, true,
       "central directory"},
      {"flipped deflate byte",
       patched(Method::Stored, [&](std::string &z) { z[data_at + 2] ^= 0x20; }), Kind::Format,
       false, "entry `a.txt`: CRC-32 mismatch"},
      {"garbage deflate stream",
       patched(Method::Deflate, [&](std::string &z) { z[data_at] = '\xff'; }), Kind::Format, false,
       "entry `a.txt`"},
      {"garbage zstd stream", patched(Method::Zstd, [&](std::string &z) { z[data_at] = 'x'; }),
       Kind::Format, false, "corrupt compressed data"},
      {"content longer than recorded",
       patched(Method::Deflate, [](std::string &z) { set32(z, directory_at(z) + 24, 3); }),
       Kind::Format, false, "longer than recorded"},
      {"content shorter than recorded",
       patched(Method::Deflate, [](std::string &z) { set32(z, directory_at(z) + 24, 1000); }),
       Kind::Format, false, "shorter than recorded"},
      {"compressed size past the directory",
       patched(Method::Deflate, [](std::string &z) { set32(z, directory_at(z) + 20, 100000); }),
       Kind::Format, false, "data outside the data area"},
      {"unknown method",
       patched(Method::Deflate, [](std::string &z) { set16(z, directory_at(z) + 10, 14); }),
       Kind::Unsupported, false, "compression method 14"},
      {"encrypted entry",
       patched(Method::Stored, [](std::string &z) { set16(z, directory_at(z) + 8, 1); }),
       Kind::Unsupported, false, "encrypted entry"},
      {"ZIP64 sizes",
       patched(Method::Stored, [](std::string &z) { set32(z, directory_at(z) + 24, 0xFFFFFFFF); }),
       Kind::Unsupported, true, "ZIP64"},
      {"local header overwritten", patched(Method::Stored, [](std::string &z) { z[0] = 'X'; }),
       Kind::Format, false, "damaged local header"},
  };
  testkit::TempDir dir;
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The counter gives each case its own file name.
    auto reader =
        archive::ZipReader::open(dir.write("case" + std::to_string(n++) + ".zip", c.bytes));
    std::optional<ArchiveError> error;
    if (!reader) {
      error = reader.error();
      EXPECT_TRUE(c.fails_at_open);
    } else {
      EXPECT_FALSE(c.fails_at_open);
      ASSERT_EQ(reader->entries().size(), 1u);
      auto content = reader->read(reader->entries()[0]);
      ASSERT_FALSE(content.has_value());
      error = content.error();
    }
    // An error is set on both branches by now: an entry that reads without one has already left
    // the test at the assertion above.
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_NE(error->message().find(c.text), std::string::npos) << error->message();
  }
}

TEST(Zip, OpenAndLookupErrorsNameTheirCause) {
  testkit::TempDir dir;
  auto missing = archive::ZipReader::open(dir.path() / "missing.jar");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ArchiveError::Kind::Open);
  EXPECT_EQ(missing.error().message(),
            "failed to open archive: No such file or directory (os error 2)");

  // A folder exists and has a plausible name, yet it must fail as an open error and not as a
  // damaged archive.
  fs::create_directories(dir.path() / "folder.jar");
  auto folder = archive::ZipReader::open(dir.path() / "folder.jar");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, ArchiveError::Kind::Open);

  auto reader = archive::ZipReader::open(dir.write("a.zip", one_entry_zip(Method::Stored)));
  ASSERT_TRUE(reader.has_value());
  auto absent = reader->read("b.txt");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message(), "entry not found in archive: b.txt");
}

// An entry read whole is held in memory: one that records more than the read allows is refused
// before a byte of it is inflated.
TEST(Zip, AnEntryReadWholeEndsAtItsLimit) {
  archive::ZipWriter writer;
  ASSERT_TRUE(writer.add("a.bin", std::string(1000, 'a'), Method::Deflate).has_value());
  // The bytes stay in a named string that outlives the reader, so the test does not depend on
  // whether the reader copies them.
  const std::string zip = writer.finish().value();
  auto reader = archive::ZipReader::open_memory(zip);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  const auto &entry = reader->entries().at(0);
  // The limit is inclusive: 1000 bytes pass at 1000 and are refused at 999. A thousand equal
  // letters compress to far less than 999 bytes, so it is the recorded full size that counts, not
  // the compressed one.
  EXPECT_EQ(reader->read(entry, 1000).value(), std::string(1000, 'a'));
  auto refused = reader->read(entry, 999);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ArchiveError::Kind::EntryTooLarge);
  EXPECT_EQ(refused.error().message(),
            "entry too large to read whole: `a.bin` records 1000 bytes, more than 999");
}

TEST(Zip, ReadsAnArchiveHeldInMemoryAsFromAFile) {
  const std::string content = noise(100000, 9);
  archive::ZipWriter writer;
  ASSERT_TRUE(writer.add("a.bin", content, Method::Deflate).has_value());
  ASSERT_TRUE(writer.add("b.txt", "bee", Method::Stored).has_value());
  const std::string zip = writer.finish().value();
  auto reader = archive::ZipReader::open_memory(zip);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  ASSERT_EQ(reader->entries().size(), 2u);
  EXPECT_TRUE(reader->read("a.bin").value() == content);
  EXPECT_EQ(reader->read("b.txt").value(), "bee");
  EXPECT_EQ(reader->local_header_signature(reader->entries()[1]).value(),
            archive::kLocalHeaderSignature);
  EXPECT_TRUE(reader->check_entry(reader->entries()[1]).has_value());

  std::string damaged = zip;
  damaged[0] = 'X';
  auto bad = archive::ZipReader::open_memory(damaged);
  // Opening still succeeds because the directory at the end is untouched; the damage appears when
  // the local header is looked at.
  ASSERT_TRUE(bad.has_value());
  // "X" is 0x58 and replaces the lowest byte, 0x50, of the little-endian signature.
  EXPECT_EQ(bad->local_header_signature(bad->entries()[0]).value(), 0x04034b58u);
  EXPECT_NE(bad->check_entry(bad->entries()[0]).error().message().find("damaged local header"),
            std::string::npos);
  // The first 100 bytes hold the first local header and the start of its noise, so the end record
  // is gone and the open itself must fail.
  auto cut = archive::ZipReader::open_memory(std::string_view(zip).substr(0, 100));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().detail, archive::kNoEndRecord);
}
