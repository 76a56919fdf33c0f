// SHA-1 digests: known values, pieces, whole files and the comparison of hexadecimal texts.
#include <filesystem>
#include <gtest/gtest.h>

#include "testkit/temp_dir.h"
#include "util/sha1.h"

using namespace corvane;

TEST(Sha1, KnownDigests) {
  EXPECT_EQ(util::sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(util::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  testkit::TempDir dir;
  // 3 << 20 is 3145728 bytes. The digest of the file is compared with that of the same bytes in
  // memory, so no constant is needed.
  std::string big(3 << 20, 'x');
  auto p = dir.write("big.bin", big);
  EXPECT_EQ(util::sha1_file_hex(p).value(), util::sha1_hex(big));
  // A missing file gives an error, not the digest of an empty text.
  EXPECT_FALSE(util::sha1_file_hex(dir.path() / "missing").has_value());
}

// Long messages fed in uneven pieces, and one object used again after each digest.
TEST(Sha1, KnownDigestsOfPiecesAndAReusedObject) {
  struct Case {
    std::string message;
    std::size_t piece;
    std::string digest;
  };
  // The first message has 56 bytes: with its padding it no longer fits one 64-byte block, so the
  // digest has to process a second.
  const Case cases[] = {
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), 4093, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  // Declared outside the loop, so hex_digest must leave the object ready for a new message; state
  // left from the million bytes would spoil the digest of "abc" after it.
  util::Sha1 reused;
  for (const auto &c : cases) {
    // substr shortens the last piece: 1000000 bytes make 244 pieces of 4093 and one of 1308. The
    // empty message never calls update.
    for (std::size_t at = 0; at < c.message.size(); at += c.piece)
      reused.update(std::string_view(c.message).substr(at, c.piece));
    EXPECT_EQ(reused.hex_digest(), c.digest) << c.message.substr(0, 20);
    EXPECT_EQ(util::sha1_hex(c.message), c.digest);
  }
}

TEST(Sha1, ComparisonIgnoresCaseButNothingElse) {
  const std::string abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
  EXPECT_TRUE(util::sha1_hex_equal(abc, abc));
  EXPECT_TRUE(util::sha1_hex_equal(abc, "A9993E364706816ABA3E25717850C26C9CD0D89D"));
  EXPECT_FALSE(util::sha1_hex_equal(abc, abc + " ")); // not trimmed
  EXPECT_FALSE(util::sha1_hex_equal(abc, abc.substr(0, 39)));
  EXPECT_FALSE(util::sha1_hex_equal(abc, ""));
  testkit::TempDir dir;
  auto p = dir.write("abc.txt", "abc");
  // The result has three outcomes: true, false for a readable file with another digest, and no
  // value when the file cannot be read.
  EXPECT_EQ(util::file_sha1_matches(p, "A9993E364706816ABA3E25717850C26C9CD0D89D"), true);
  EXPECT_EQ(util::file_sha1_matches(p, util::sha1_hex("abd")), false);
  EXPECT_FALSE(util::file_sha1_matches(dir.path() / "missing", abc).has_value());
}
