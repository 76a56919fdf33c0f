// How a string value is quoted in the reader's "invalid type: string ..." messages: which
// characters are escaped and in what form.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "json/json.h"
#include "json/value_text.h"

using namespace corvane;

namespace {

struct QuotingCase {
  const char *json;   // the string value as JSON text
  const char *quoted; // as the message shows it
};

// Escapes are written as \u{...}: lower-case hexadecimal without leading zeros.
const QuotingCase kCases[] = {
    // Separators other than the space, wherever they stand.
    {R"("\u00a0x")", R"("\u{a0}x")"},
    {R"("a\u3000b")", R"("a\u{3000}b")"},
    {R"("\u2028")", R"("\u{2028}")"},
    {R"("\u2029")", R"("\u{2029}")"},
    {R"(" a b ")", R"(" a b ")"},
    // Format characters, controls, private use, unassigned code points and noncharacters.
    {R"("a\u200bb")", R"("a\u{200b}b")"},
    {R"("\u200d")", R"("\u{200d}")"},
    {R"("\u00ad")", R"("\u{ad}")"},
    {R"("\ufeffx")", R"("\u{feff}x")"},
    {R"("\u0001")", R"("\u{1}")"},
    {R"("\u007f")", R"("\u{7f}")"},
    {R"("\u0085")", R"("\u{85}")"},
    {R"("\ue000")", R"("\u{e000}")"},
    {R"("\udbc0\udc00")", R"("\u{100000}")"},
    {R"("\u0378")", R"("\u{378}")"},
    {R"("\ud83f\udffe")", R"("\u{1fffe}")"},
    {R"("\udbff\udfff")", R"("\u{10ffff}")"},
    // Grapheme extenders: first or not.
    {R"("\u0301a")", R"("\u{301}a")"},
    {R"("a\u0301")", R"("a\u{301}")"},
    {R"("\u0928\u094d")", "\"\u0928\\u{94d}\""},
    {R"("\udb40\udd00")", R"("\u{e0100}")"},
    // The short escapes; the apostrophe stays.
    {R"("\t\n\r\"\\'")", R"("\t\n\r\"\\'")"},
    {R"("\u0000")", R"("\0")"},
    // Printable text as it is.
    {R"("中文")", R"("中文")"},
    {R"("é\u00e9")", R"("éé")"},
    {R"("\ud83d\ude00")", "\"\U0001F600\""},
    {R"("\u3164")", "\"\u3164\""}, // a Hangul filler is a letter (Lo)
    {R"("")", R"("")"},
};

} // namespace

TEST(DebugQuoting, InvalidTypeMessagesEscapeWhatCannotBeSeen) {
  for (const auto &c : kCases) {
    auto read = json::from_json<std::uint32_t>(c.json);
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error().message,
              "invalid type: string " + std::string(c.quoted) + ", expected u32")
        << c.json;
  }
}

TEST(DebugQuoting, BytesThatAreNotTextShowAsHex) {
  // Paths and other texts that are not well-formed UTF-8 never pass through unchanged.
  EXPECT_EQ(json::debug_quoted("a\xFF"
                               "b\xED\xA0\x80"),
            R"("a\xFFb\xED\xA0\x80")");
  EXPECT_EQ(json::debug_quoted("\xE4\xB8"), R"("\xE4\xB8")");
}
