// SHA-256 digests: known values of whole texts and of pieces, and a reused object.
#include <gtest/gtest.h>

#include "util/sha256.h"

using namespace corvane;

// The FIPS 180-4 examples, fed in uneven pieces, through one object used again after each digest.
TEST(Sha256, KnownDigestsOfPiecesAndAReusedObject) {
  struct Case {
    std::string message;
    std::size_t piece;
    std::string digest;
  };
  const Case cases[] = {
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), 4093,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  util::Sha256 reused;
  for (const auto &c : cases) {
    for (std::size_t at = 0; at < c.message.size(); at += c.piece)
      reused.update(std::string_view(c.message).substr(at, c.piece));
    EXPECT_EQ(reused.hex_digest(), c.digest) << c.message.substr(0, 20);
    EXPECT_EQ(util::sha256_hex(c.message), c.digest);
    EXPECT_TRUE(util::is_sha256_hex(c.digest));
  }
  EXPECT_FALSE(util::is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(util::is_sha256_hex(std::string(63, 'a') + "g"));
}
