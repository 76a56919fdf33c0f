// The strict syntax: every syntax message with its position, white space, deep nesting, invalid
// UTF-8, surrogates and huge numbers. Positions: line = 1 + line feeds up to and including the
// byte an error is about, column = the bytes of that line up to and including it; the end of
// input counts every byte, so an empty text fails at column 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace {

using corvane::json::parse_value;
using corvane::json::Value;

// One refused text with the message and place it must give. The line starts at 1, while the column
// may be 0, when the text is empty or when the last byte counted is a line feed.
struct SyntaxCase {
  std::string text;
  std::string message;
  std::size_t line;
  std::size_t column;
};

// Quoted and escaped: a line break in a listing would cut the case out of ctest.
void PrintTo(const SyntaxCase &c, std::ostream *os) { *os << testing::PrintToString(c.text); }

// Each row of the table below becomes a test of its own, so one wrong position does not hide the
// others.
class SyntaxErrorTest : public testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrorTest, ReportsMessageAndPosition) {
  const auto &c = GetParam();
  auto r = parse_value(c.text);
  // If the text is accepted by mistake, the value that was read is printed, which shows how the
  // text was understood.
  ASSERT_FALSE(r) << "read as " << r->dump();
  EXPECT_EQ(r.error().message, c.message);
  EXPECT_EQ(r.error().line, c.line);
  EXPECT_EQ(r.error().column, c.column);
  // The combined text is built from the three parts checked above, so its fixed wording is tested
  // for every row.
  EXPECT_EQ(r.error().to_string(), c.message + " at line " + std::to_string(c.line) + " column " +
                                       std::to_string(c.column));
}

INSTANTIATE_TEST_SUITE_P(
    EveryMessage, SyntaxErrorTest,
    testing::Values(
        SyntaxCase{"", "EOF while parsing a value", 1, 0},
        SyntaxCase{"  \n ", "EOF while parsing a value", 2, 1},
        SyntaxCase{"[1,", "EOF while parsing a value", 1, 3},
        SyntaxCase{"{\"a\":1,", "EOF while parsing a value", 1, 7},
        SyntaxCase{"-", "EOF while parsing a value", 1, 1},
        SyntaxCase{"1.", "EOF while parsing a value", 1, 2},
        SyntaxCase{"tr", "EOF while parsing a value", 1, 2},
        SyntaxCase{"[", "EOF while parsing a list", 1, 1},
        SyntaxCase{"[1\n", "EOF while parsing a list", 2, 0},
        SyntaxCase{"{", "EOF while parsing an object", 1, 1},
        SyntaxCase{"{\"a\"", "EOF while parsing an object", 1, 4},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object", 1, 6},
        SyntaxCase{"\"abc", "EOF while parsing a string", 1, 4},
        SyntaxCase{"\"a\\", "EOF while parsing a string", 1, 3},
        SyntaxCase{"\"\\u12", "EOF while parsing a string", 1, 5},
        SyntaxCase{"{\"a\" 1}", "expected `:`", 1, 6},
        SyntaxCase{"[1 2]", "expected `,` or `]`", 1, 4},
        SyntaxCase{"[1}", "expected `,` or `]`", 1, 3},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        SyntaxCase{"{\"a\":1]", "expected `,` or `}`", 1, 7},
        SyntaxCase{"nul", "EOF while parsing a value", 1, 3},
        SyntaxCase{"nulL", "expected ident", 1, 4}, SyntaxCase{"[tru]", "expected ident", 1, 5},
        SyntaxCase{"falsy", "expected ident", 1, 5}, SyntaxCase{"x", "expected value", 1, 1},
        SyntaxCase{"[1,\n  ]", "trailing comma", 2, 3},
        SyntaxCase{"{\"a\":}", "expected value", 1, 6},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value", 1, 1},
        SyntaxCase{"\f1", "expected value", 1, 1}, SyntaxCase{"\"\\x\"", "invalid escape", 1, 3},
        SyntaxCase{"\"\\u12G4\"", "invalid escape", 1, 7}, SyntaxCase{"01", "invalid number", 1, 2},
        SyntaxCase{"-a", "invalid number", 1, 2}, SyntaxCase{"1.e3", "invalid number", 1, 3},
        SyntaxCase{"1e+", "EOF while parsing a value", 1, 3},
        SyntaxCase{"[1ex]", "invalid number", 1, 4}, SyntaxCase{"+1", "expected value", 1, 1},
        SyntaxCase{"[1e400]", "number out of range", 1, 6},
        SyntaxCase{"-1e400", "number out of range", 1, 6},
        SyntaxCase{"\"a\xFF\"", "invalid unicode code point", 1, 3},
        SyntaxCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string",
                   1, 3},
        // A line feed counts as soon as it is read: the error stands at column 0 of the next line.
        SyntaxCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string",
                   2, 0},
        SyntaxCase{"[tru\n]", "expected ident", 2, 0},
        SyntaxCase{"{1:2}", "key must be a string", 1, 2},
        SyntaxCase{"{\"a\":1,2:3}", "key must be a string", 1, 8},
        SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape", 1, 7},
        SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        SyntaxCase{"\"\\uD800x\"", "unexpected end of hex escape", 1, 8},
        SyntaxCase{"\"\\uD800\\n\"", "unexpected end of hex escape", 1, 9},
        SyntaxCase{"\"\\uD800", "EOF while parsing a string", 1, 7},
        // A \u escape's four bytes are one group: a bad one anywhere in it stands at its fourth,
        // and a group cut short by the end of the text is the end of the string.
        SyntaxCase{"\"\\uG123\"", "invalid escape", 1, 7},
        SyntaxCase{"[\"\\u12\",1]", "invalid escape", 1, 8},
        SyntaxCase{"\"\\u12\",", "invalid escape", 1, 7},
        SyntaxCase{"\"\\u1G\"", "EOF while parsing a string", 1, 6},
        SyntaxCase{"\"\\uD800\\u12G4\"", "invalid escape", 1, 13},
        SyntaxCase{"\"\\uD800\\uDC0", "EOF while parsing a string", 1, 12},
        SyntaxCase{"[1,\n\"\\u00X0\"]", "invalid escape", 2, 7},
        SyntaxCase{"{\"a\":1,}", "trailing comma", 1, 8},
        SyntaxCase{"{} {}", "trailing characters", 1, 4},
        SyntaxCase{"1 2", "trailing characters", 1, 3},
        SyntaxCase{"\"a\"\n\n  x", "trailing characters", 3, 3},
        SyntaxCase{std::string(128, '['), "recursion limit exceeded", 1, 128},
        SyntaxCase{"{\"a\":" + std::string(127, '['), "recursion limit exceeded", 1, 132}));

TEST(SyntaxTest, NestingUpToTheLimitReads) {
  // 127 levels is the deepest text that reads; the table above shows the 128th opening bracket
  // being refused.
  std::string deepest = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_value(deepest));
  std::string objects;
  // The same depth made of objects, with a number as the innermost value, since after a colon a
  // value must follow.
  for (int i = 0; i < 127; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse_value(objects));
}

TEST(SyntaxTest, TenThousandNestedBracketsFailWithoutDeepRecursion) {
  // The third form opens an array and an object each time, so the limit has to count both kinds
  // together.
  for (std::string open : {"[", "{\"k\":", "[{\"k\":"}) {
    std::string text;
    // The text is never closed, so the limit must be reported before the end of input is reached.
    for (int i = 0; i < 10000; ++i)
      text += open;
    auto r = parse_value(text);
    ASSERT_FALSE(r) << open;
    EXPECT_EQ(r.error().message, "recursion limit exceeded") << open;
  }
  // Balanced, so that only the depth is wrong.
  auto r = parse_value(std::string(10000, '[') + std::string(10000, ']'));
  ASSERT_FALSE(r);
  // Column 128 shows that reading stops at the first bracket beyond the limit, not after the whole
  // text has been scanned.
  EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 128");
}

TEST(SyntaxTest, OnlyFourWhiteSpaceCharacters) {
  // Space, tab, carriage return and line feed are accepted before, between and after the tokens.
  EXPECT_TRUE(parse_value(" \t\r\n[ 1 ,\t2\r\n]\n "));
  // Vertical tab, form feed, no-break space and ideographic space are white space elsewhere but
  // not in JSON. Before a value they are taken as its start, and after one as trailing characters,
  // hence the two messages.
  for (std::string ws : {"\v", "\f", "\xC2\xA0", "\xE3\x80\x80"}) {
    auto r = parse_value(ws + "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "expected value");
    r = parse_value("1" + ws);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "trailing characters");
  }
}

TEST(SyntaxTest, InvalidUtf8InStringsIsRefusedAtItsFirstByte) {
  // Overlong, encoded surrogate, above U+10FFFF, lone continuation, truncated at the quote.
  for (std::string bad :
       {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE4\xB8", "\xF5\x80\x80\x80"}) {
    // The bracket, the quote and the three bytes of ok and a space come first, so the bad sequence
    // starts at column 6. That place is expected even where the first byte is a valid lead byte
    // and only a later one proves the sequence wrong.
    auto r = parse_value("[\"ok " + bad + "\"]");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid unicode code point at line 1 column 6");
  }
  // The same inside keys and in skipped values.
  EXPECT_FALSE(parse_value("{\"\xFF\":1}"));
  // Well-formed sequences of three and four bytes come through unchanged.
  EXPECT_EQ(parse_value("\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"")->get<std::string>(),
            "\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(SyntaxTest, SpecialBytesAreFoundAtEveryOffsetOfALongString) {
  // Moves the special byte through offsets 0 to 19, past 8 and 16, so that a reader which handles
  // several bytes at once must agree with one that goes byte by byte, also when the byte sits at
  // the edge of a group.
  for (std::size_t k = 0; k < 20; ++k) {
    std::string plain(k, 'a');
    EXPECT_EQ(parse_value("\"" + plain + "\"")->get<std::string>(), plain) << k;
    // The part after the escape has to be joined to the part before it; the same letters on both
    // sides show that neither is lost.
    EXPECT_EQ(parse_value("\"" + plain + "\\n" + plain + "\"")->get<std::string>(),
              plain + "\n" + plain)
        << k;
    EXPECT_EQ(parse_value("\"" + plain + "\xC3\xA9" + plain + "\"")->get<std::string>(),
              plain + "\xC3\xA9" + plain)
        << k;
    // 0x1F is the highest control character that must be escaped. The literal stands apart from
    // the letters because a hex escape in C++ would take a following a as another digit.
    auto control = parse_value("\"" + plain + "\x1F" + plain + "\"");
    ASSERT_FALSE(control) << k;
    // One for the opening quote, k for the letters and one for the byte itself: with k = 3 the
    // column is 5.
    EXPECT_EQ(control.error().column, k + 2) << k;
    auto bad = parse_value("\"" + plain + "\xFF" + plain + "\"");
    ASSERT_FALSE(bad) << k;
    EXPECT_EQ(bad.error().column, k + 2) << k;
  }
}

TEST(SyntaxTest, EscapesDecode) {
  // In the raw string the backslashes reach the parser as written. The pair D83D DE00 joins to
  // U+1F600: 0x3D shifted left by 10 is 0xF400, plus 0x200 and 0x10000, which is four bytes in
  // UTF-8.
  auto r = parse_value(R"("\"\\\/\b\f\n\r\t\u00e9\u4E2D\uD83D\uDE00\u0000x")");
  ASSERT_TRUE(r) << r.error().to_string();
  // The zero byte is added as a character, since building a string from a literal would stop at
  // it; the x after it shows that the value does not end there.
  EXPECT_EQ(r->get<std::string>(),
            std::string("\"\\/\b\f\n\r\t\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80") + '\0' + "x");
}

TEST(SyntaxTest, NumbersKeepTheirKind) {
  // The list holds both ends of the 64-bit ranges, the first integer beyond them and a number too
  // small for a double.
  auto r = parse_value("[0, 18446744073709551615, -9223372036854775808, 1.5, -0, 1E2, "
                       "18446744073709551616, 1e-400]");
  ASSERT_TRUE(r) << r.error().to_string();
  const auto &a = *r;
  EXPECT_TRUE(a[0].is_number_unsigned());
  // Reading this through a double would round it to 18446744073709551616, so the exact match shows
  // that it is kept as an integer.
  EXPECT_EQ(a[1].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
  EXPECT_EQ(a[2].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[3].is_number_float());
  // Minus zero is kept as a floating-point number, as no integer can hold its sign.
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_DOUBLE_EQ(a[5].get<double>(), 100.0);
  // One above the largest unsigned 64-bit value: the number is still accepted, but as floating
  // point and no longer as an integer.
  EXPECT_TRUE(a[6].is_number_float());
  // Too small is not an error: the value becomes zero, whereas a number too large is refused.
  EXPECT_EQ(a[7].get<double>(), 0.0);
  // A number far too long for any type is out of range, not a crash or a hang.
  auto huge = parse_value("[" + std::string(400, '9') + "]");
  ASSERT_FALSE(huge);
  // The bracket and 400 digits make 401, the last digit. An integer of this length falls back to
  // floating point, where it exceeds the largest double of about 1.8e308.
  EXPECT_EQ(huge.error().to_string(), "number out of range at line 1 column 401");
  // The length alone is no ground for refusal: 5000 digits after the point only add precision that
  // is rounded away.
  EXPECT_TRUE(parse_value("0." + std::string(5000, '1')));
}

TEST(SyntaxTest, GenericObjectsKeepTheLastOfARepeatedKey) {
  auto r = parse_value(R"({"b":1,"a":{"x":[]},"b":"last"})");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["b"], "last");
  // The repeated key replaces its earlier value and does not add a member. Declared records behave
  // differently and refuse a repeated known key.
  EXPECT_EQ(r->size(), 2u);
}

} // namespace
