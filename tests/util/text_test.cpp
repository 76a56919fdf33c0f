// Unicode trimming, splitting at a separator and at white space.
#include "util/text.h"

#include <gtest/gtest.h>

using namespace corvane::util;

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
