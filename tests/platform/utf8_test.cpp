// UTF-8 validation and lossy decoding, the UTF-16 form, and the paths that UTF-8 text names.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace corvane::platform;
namespace fs = std::filesystem;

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

// The UTF-16 conversions behind Windows paths replace only what cannot be converted.
TEST(TextAndPaths, Utf16Conversions) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } round_trips[] = {
      {"", u""},
      {"ascii", u"ascii"},
      {"测试", u"测试"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"}, // beyond the BMP: a surrogate pair
      {"a\xC3\xA9z", u"aéz"},
  };
  for (const auto &c : round_trips) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
  }
  // Lone surrogates (high at the end, low alone, high before a non-surrogate) become U+FFFD each.
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD83D)}), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDE00), u'b'}), "\xEF\xBF\xBD"
                                                                   "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xD83D), u'c', char16_t(0xDE00)}),
            "\xEF\xBF\xBD"
            "c\xEF\xBF\xBD");
  // Ill-formed UTF-8 reads as U+FFFD, the rest unchanged.
  EXPECT_EQ(utf8_to_utf16("x\xFFy"), u"x\uFFFDy");
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // an encoded surrogate
}
