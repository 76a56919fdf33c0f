// UTF-8 validation, lossy decoding, Unicode trimming, splitting at a separator and at white space.
#include "util/text.h"

#include <gtest/gtest.h>

using namespace corvane::util;

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"中文", true},
      {"\xF0\x9F\x98\x80", true},  // U+1F600
      {"\xC0\xAF", false},         // overlong '/'
      {"\xE0\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},     // lone surrogate U+D800
      {"\xF4\x90\x80\x80", false}, // above U+10FFFF
      {"\xE4\xB8", false},         // cut short
      {"\x80", false},             // stray continuation
      {"\xFF", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  // Long ASCII runs are checked by the word: every sequence is still seen at every offset, and a
  // sequence cut short by the end after a run is still an error.
  for (std::size_t at = 0; at < 24; ++at) {
    for (const auto &c : cases) {
      std::string text = std::string(at, 'a') + c.bytes + std::string(23 - at, 'b');
      EXPECT_EQ(is_valid_utf8(text), c.valid) << at << ": " << c.bytes;
    }
    EXPECT_FALSE(is_valid_utf8(std::string(at + 8, 'a') + "\xE4\xB8"));
  }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  // One U+FFFD per maximal ill-formed subpart, as Unicode recommends.
  EXPECT_EQ(decode_utf8_lossy("a\xFF"
                              "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(decode_utf8_lossy("\xE4\xB8"
                              "x"),
            "\xEF\xBF\xBD"
            "x"); // truncated 3-byte
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(decode_utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_utf8_lossy("中文"), "中文");
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim("\xE3\x80\x80名字\xC2\xA0"), "名字"); // ideographic space, no-break space
  EXPECT_EQ(trim("\t\n\r\v\f"), "");
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "x"),
            "\xE2\x80\x8B"
            "x"); // zero-width space is not White_Space
  EXPECT_TRUE(is_blank(" \xE2\x80\x83 "));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(Split, EveryPieceEmptyOnesIncluded) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split("g:a:1.0", ':'), (V{"g", "a", "1.0"}));
  EXPECT_EQ(split("g::a:", ':'), (V{"g", "", "a", ""}));
  EXPECT_EQ(split(":", ':'), (V{"", ""}));
  EXPECT_EQ(split("", ':'), (V{""}));
  EXPECT_EQ(split("a,b", ':'), (V{"a,b"}));
}

TEST(SplitWhiteSpace, EveryUnicodeWhiteSpaceSeparatesAndEmptyPiecesGo) {
  struct Case {
    std::string_view text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"--a b", {"--a", "b"}},
      {"  --user\tSteve\r\n--uuid   x ", {"--user", "Steve", "--uuid", "x"}},
      {"a\u3000b\u00a0c\u2028d", {"a", "b", "c", "d"}}, // ideographic, no-break, line separator
      {"a\u200bb", {"a\u200bb"}},                       // zero width space is not White_Space
      {"\xff x", {"\xff", "x"}},                        // a byte that is not UTF-8 is kept
  };
  for (const auto &c : cases)
    EXPECT_EQ(split_white_space(c.text), c.pieces) << c.text;
}
