// Typed reading and writing of declared records: both forms, presence rules, enums, codecs.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.h"

namespace {

// The names array in Enum<Colour> lists the texts in this same order; keep the two in step when
// adding a value.
enum class Colour { red, dark_blue };

// Smallest record with a required field. It is nested in Outer as a list element and as an
// optional, so errors can be checked one level down.
struct Inner {
  std::uint32_t size = 0;
};

// Has one member for each kind of field under test: required, optional, defaulted with and without
// a value of its own, list, map, enumeration, nested record and free JSON. The nine members are
// declared to the library in the same order, which sets their places in the array form.
struct Outer {
  std::string id;
  std::optional<std::string> note;
  std::string skin;
  std::string mode;
  std::vector<Inner> items;
  std::map<std::string, bool> flags;
  Colour colour = Colour::red;
  std::optional<Inner> extra;
  corvane::json::Value raw;
};

// Its one field is optional and not defaulted, a difference that matters in the array form.
struct Single {
  std::optional<std::string> only;
};

// One member for each integer width, so that a row of the table can name the type it tests by its
// key.
struct Widths {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
};

// An untagged alternative: a boolean, or a text, held as text.
struct Flag {
  std::string text;
};

} // namespace

namespace corvane::json {
template <> struct Record<Inner> {
  // This text appears in errors, as in "expected struct Inner".
  static constexpr std::string_view name = "Inner";
  // A required field has no fallback: an object without size fails with a missing field error at
  // its closing brace.
  static auto fields() { return std::make_tuple(required("size", &Inner::size)); }
};
template <> struct Record<Single> {
  static constexpr std::string_view name = "Single";
  // Optional means that an object may leave the key out, but an array must still hold an element
  // in its place, if only null.
  static auto fields() { return std::make_tuple(optional("only", &Single::only)); }
};
template <> struct Record<Widths> {
  static constexpr std::string_view name = "Widths";
  static auto fields() {
    // Every field has a default so that a case can supply a single member and leave the rest out.
    return std::make_tuple(defaulted("u8", &Widths::u8), defaulted("u16", &Widths::u16),
                           defaulted("u32", &Widths::u32), defaulted("u64", &Widths::u64),
                           defaulted("i32", &Widths::i32), defaulted("i64", &Widths::i64));
  }
};
// Reading and writing by hand for a type that is not a record. read returns false only after an
// error has been set on the reader, either by the reader's own functions or through fail.
template <> struct Codec<Flag> {
  static bool read(Reader &r, Flag &out) {
    // The first byte of a value decides its kind in JSON, so peeking is enough to choose the
    // branch without consuming anything.
    if (r.peek() == '"') return r.read_string(out.text);
    bool b = false;
    // Only the first letter is tested; read_bool still has to check the rest of the word and
    // report it when it is wrong.
    if (r.peek() == 't' || r.peek() == 'f') {
      if (!r.read_bool(b)) return false;
      out.text = b ? "yes" : "no";
      return true;
    }
    // The value is passed over before it is refused. A syntax error inside it is therefore
    // reported first, and the mismatch is placed at the last byte of the value instead of its
    // first.
    if (!r.skip_value()) return false;
    return r.fail(messages::untagged_mismatch("Flag"), r.last_offset());
  }
  // Writes text whatever was read, so a value read from true is written as the string yes and not
  // as a boolean.
  static void write(Writer &w, const Flag &f) { w.string(f.text); }
};
template <> struct Enum<Colour> {
  // The texts accepted on reading and listed, in this order, in the message for an unknown
  // variant.
  static constexpr std::array names{std::string_view("red"), std::string_view("dark_blue")};
};
template <> struct Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static auto fields() {
    // The order here is the order of the array form and of the written output. The first two
    // fields are not defaulted, so an array needs at least two elements; the seven after them may
    // be left off at the end. mode gets its default from a function because an empty string would
    // be the wrong value for it.
    return std::make_tuple(required("id", &Outer::id), optional("note", &Outer::note),
                           defaulted("skin", &Outer::skin),
                           defaulted("mode", &Outer::mode, [] { return std::string("balanced"); }),
                           defaulted("items", &Outer::items), defaulted("flags", &Outer::flags),
                           defaulted("colour", &Outer::colour), defaulted("extra", &Outer::extra),
                           defaulted("raw", &Outer::raw));
  }
};
} // namespace corvane::json

namespace {

using corvane::json::from_json;
using corvane::json::parse_value;
using corvane::json::to_pretty_json;

TEST(RecordTest, ObjectFormFillsDefaultsAndWritesEveryField) {
  // Holds the one required field, an unknown key whose nested value must be skipped, and the
  // enumeration in its object form with null.
  auto r = from_json<Outer>(R"({"id":"a","zzz":[1,{"q":null}],"colour":{"dark_blue":null}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "a");
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->skin, "");
  // Comes from the function given to defaulted, while skin above falls back to the empty value of
  // its type.
  EXPECT_EQ(r->mode, "balanced");
  EXPECT_EQ(r->colour, Colour::dark_blue);
  // The output does not mirror the input: unset optionals are written as null, the unknown key is
  // gone, and the enumeration is written as a plain name although it was read from an object.
  EXPECT_EQ(to_pretty_json(*r),
            "{\n  \"id\": \"a\",\n  \"note\": null,\n  \"skin\": \"\",\n"
            "  \"mode\": \"balanced\",\n  \"items\": [],\n  \"flags\": {},\n"
            "  \"colour\": \"dark_blue\",\n  \"extra\": null,\n  \"raw\": null\n}");
}

// A text that must not read as Outer, and the whole error with its position.
struct ErrorCase {
  std::string text;
  std::string error; // message with position
};
// Quoted and escaped: a line break in a listing would cut the case out of ctest.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << testing::PrintToString(c.text); }

// Kept apart from the syntax cases, as these texts fail because of the rules of the record, and
// most of them are valid JSON.
class OuterErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(OuterErrorTest, FailsWithOneError) {
  auto r = from_json<Outer>(GetParam().text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), GetParam().error);
}

// Columns can be counted by hand: in the row with skin twice, the second key ends at byte 26, so
// the error comes before its value 5 is looked at and no type error is reported. In the array rows
// the ninth value ends at byte 34 and the comma is byte 35, so whatever follows in place of the
// closing bracket is reported at 36. The nested record without size is reported at its own closing
// brace, byte 21, not at that of the outer object.
INSTANTIATE_TEST_SUITE_P(
    RecordRules, OuterErrorTest,
    testing::Values(
        // Missing fields are checked after the closing brace, which the error points at.
        ErrorCase{R"({"note":"x"})", "missing field `id` at line 1 column 12"},
        ErrorCase{"{\n}", "missing field `id` at line 2 column 1"},
        // A known key given twice fails at the second key's last byte, whatever its value.
        ErrorCase{R"({"id":"a","skin":"","skin":5})", "duplicate field `skin` at line 1 column 26"},
        ErrorCase{R"({"id":"a","id")", "duplicate field `id` at line 1 column 14"},
        // Unknown keys may repeat, but their values must be well formed.
        ErrorCase{R"({"id":"a","u":1,"u":[1,}])", "expected value at line 1 column 24"},
        // Values are read in text order: the first error in the text wins.
        ErrorCase{R"({"items":5,"id":1})",
                  "invalid type: integer `5`, expected a sequence at line 1 column 10"},
        ErrorCase{R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        ErrorCase{R"({"id":"a","items":[{"size":"1"}]})",
                  "invalid type: string \"1\", expected u32 at line 1 column 30"},
        ErrorCase{R"({"id":"a","items":[{}]})", "missing field `size` at line 1 column 21"},
        ErrorCase{R"({"id":"a","items":{}})",
                  "invalid type: map, expected a sequence at line 1 column 18"},
        ErrorCase{R"({"id":"a","extra":true})",
                  "invalid type: boolean `true`, expected struct Inner at line 1 column 22"},
        ErrorCase{R"({"id":"a","flags":{"x":null}})",
                  "invalid type: null, expected a boolean at line 1 column 27"},
        ErrorCase{R"({"id":"a","flags":[]})",
                  "invalid type: sequence, expected a map at line 1 column 18"},
        ErrorCase{R"("x")", "invalid type: string \"x\", expected struct Outer at line 1 column 3"},
        ErrorCase{R"("a\"b\t")",
                  R"(invalid type: string "a\"b\t", expected struct Outer at line 1 column 8)"},
        // Enumerations: a name, or an object with the name as its one key and null.
        ErrorCase{R"({"id":"a","colour":"Red"})",
                  "unknown variant `Red`, expected one of `red`, `dark_blue` at line 1 column 24"},
        ErrorCase{R"({"id":"a","colour":{"blue":null}})",
                  "unknown variant `blue`, expected one of `red`, `dark_blue` at line 1 column 26"},
        ErrorCase{R"({"id":"a","colour":{"red":1}})",
                  "invalid type: integer `1`, expected unit at line 1 column 27"},
        ErrorCase{R"({"id":"a","colour":{"red":null,"x":null}})",
                  "expected value at line 1 column 30"},
        ErrorCase{R"({"id":"a","colour":{}})", "expected value at line 1 column 21"},
        ErrorCase{R"({"id":"a","colour":1})", "expected value at line 1 column 20"},
        ErrorCase{R"({"id":"a","colour":null})", "expected value at line 1 column 20"},
        // Array form: elements in declaration order.
        ErrorCase{R"([])",
                  "invalid length 0, expected struct Outer with 9 elements at line 1 column 2"},
        ErrorCase{R"(["a"])",
                  "invalid length 1, expected struct Outer with 9 elements at line 1 column 5"},
        ErrorCase{R"(["a",null,"","","[]",{},"red",null,1,2])",
                  "invalid type: string \"[]\", expected a sequence at line 1 column 20"},
        ErrorCase{R"(["a",null,"","",[],{},"red",null,1,2])",
                  "trailing characters at line 1 column 36"},
        ErrorCase{R"(["a",null,"","",[],{},"red",null,1,])", "trailing comma at line 1 column 36"},
        ErrorCase{R"(["a",null,"","",[],{},"red",null,1 2])",
                  "trailing characters at line 1 column 36"},
        ErrorCase{R"(["a" null])", "expected `,` or `]` at line 1 column 6"}));

// A skipped value is checked for syntax only: numbers out of every range and unpaired surrogate
// escapes are well-formed JSON, refused only where a value is taken.
TEST(RecordTest, SkippedValuesNeedOnlyBeWellFormed) {
  // Two numbers beyond a double, an integer of 401 digits and three strings with unpaired
  // surrogates, one of them a key. Each is correct in form but cannot be turned into a value.
  const std::string odd =
      R"([1e999, -1e400, 1)" + std::string(400, '0') + R"(, "\uDC00", "\uD800x", {"\uD800": 0}])";
  auto r = from_json<Outer>(R"({"id":"a","zzz":)" + odd + "}");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "a");
  // Skipping still checks the structure: the number out of range passes, and the missing comma
  // after it is what fails.
  EXPECT_EQ(from_json<Outer>(R"({"id":"a","zzz":[1e999 2]})").error().message,
            "expected `,` or `]`");
  // Four bytes follow the escape here, so the group is complete and the bad digit is reported as
  // such.
  EXPECT_EQ(from_json<Outer>(R"({"id":"a","zzz":"\uZ000"})").error().message, "invalid escape");
  // Fewer than four bytes after "\u" is the end of the text, there as where a value is read.
  EXPECT_EQ(from_json<Outer>(R"({"id":"a","zzz":"\uZ"})").error().message,
            "EOF while parsing a string");
  // The same text read as a value fails at its first element, which shows that the leniency
  // belongs to skipping and not to the text.
  auto taken = parse_value(odd);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "number out of range");
}

// A skipped value has syntax messages of its own: after a comma a value or a key must follow, a
// control character in a string is placed on the byte before it; a bad hex digit of a \u escape
// stands at the fourth byte of its group, as where a value is read.
TEST(RecordTest, SkippedValuesHaveTheirOwnSyntaxMessages) {
  struct Case {
    std::string value, message;
    std::size_t column;
  };
  // The value starts at column 17.
  const Case cases[] = {
      {"[1,]", "expected value", 20},
      {"[[],[1,2,],3]", "expected value", 26},
      {"{\"k\":1,}", "key must be a string", 24},
      {"{\"k\":{\"j\":[],},\"l\":0}", "key must be a string", 30},
      {"[1 2]", "expected `,` or `]`", 20},
      {"{\"k\":1 \"j\":2}", "expected `,` or `}`", 24},
      {"{\"k\" 1}", "expected `:`", 22},
      {"{1:2}", "key must be a string", 18},
      {"[1,", "EOF while parsing a value", 19},
      {"[1", "EOF while parsing a list", 18},
      {"{\"k\":1", "EOF while parsing an object", 22},
      {"\"ab\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 19},
      {"\"ab\\u12x4\"", "invalid escape", 25},
      {"\"ab\\ux123\"", "invalid escape", 25},
  };
  for (const auto &c : cases) {
    // For a text that has to end early the closing brace is left off. With it, the reader would
    // meet a wrong character instead of the end of input.
    bool at_end = c.message.starts_with("EOF");
    auto r = from_json<Outer>(R"({"id":"a","zzz":)" + c.value + (at_end ? "" : "}"));
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().message, c.message) << c.value;
    EXPECT_EQ(r.error().line, 1u) << c.value;
    EXPECT_EQ(r.error().column, c.column) << c.value;
  }
  // The same texts where a value is read keep the read messages and places.
  EXPECT_EQ(parse_value("[1,]").error().to_string(), "trailing comma at line 1 column 4");
  EXPECT_EQ(parse_value("{\"k\":1,}").error().to_string(), "trailing comma at line 1 column 8");
  // One byte further than when skipped: the table expects 19, which is byte 3 of the value, the
  // one before the control character.
  EXPECT_EQ(parse_value("\"ab\x01\"").error().column, 4u);
  // Byte 9 of the value in both ways of reading, since 16 plus 9 is the 25 expected in the table.
  EXPECT_EQ(parse_value("\"ab\\u12x4\"").error().column, 9u);
  EXPECT_EQ(parse_value("\"ab\\ux123\"").error().column, 9u);
}

TEST(RecordTest, ArrayFormLeavesOffOnlyDefaultedFieldsAtTheEnd) {
  // Two elements are the fewest that work: id is required, and note is optional but still needs
  // its place, so null is given.
  auto r = from_json<Outer>(R"(["a",null])");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->mode, "balanced");
  // All nine fields in declaration order. The nested records use the array form as well: [7] and
  // [3] are each an Inner with its size.
  auto full = from_json<Outer>(R"(["a","n","s","m",[[7]],{"k":true},{"dark_blue":null},[3],[1]])");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->note, "n");
  ASSERT_EQ(full->items.size(), 1u);
  EXPECT_EQ(full->items[0].size, 7u);
  EXPECT_EQ(full->colour, Colour::dark_blue);
  ASSERT_TRUE(full->extra);
  EXPECT_EQ(full->extra->size, 3u);
  // A field of type Value takes any JSON as it stands, so the array is kept and not read as a
  // record.
  EXPECT_EQ(full->raw, corvane::json::Value::parse("[1]"));
}

TEST(RecordTest, OneFieldRecordSaysElement) {
  auto r = from_json<Single>("[]");
  ASSERT_FALSE(r);
  // The noun is singular for one field, whereas Outer gives "9 elements". An empty array fails
  // although the field is optional.
  EXPECT_EQ(r.error().message, "invalid length 0, expected struct Single with 1 element");
  // An object may leave the optional field out; null also gives none.
  EXPECT_FALSE(from_json<Single>("{}")->only);
  EXPECT_FALSE(from_json<Single>(R"({"only":null})")->only);
  EXPECT_FALSE(from_json<Single>("[null]")->only);
}

// One number given to one member of Widths. The error holds the message only, as the position is
// worked out from the length of the text.
struct WidthCase {
  std::string member;
  std::string value;
  std::string error; // empty: reads
};
// Both parts are short and have no line breaks, so they can be printed without quoting.
void PrintTo(const WidthCase &c, std::ostream *os) { *os << c.member << "=" << c.value; }

class IntegerWidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(IntegerWidthTest, RangeIsInvalidValueAndFractionIsInvalidType) {
  const auto &c = GetParam();
  // The number is followed only by the closing brace, which is what makes the column check below
  // possible.
  std::string text = "{\"" + c.member + "\":" + c.value + "}";
  auto r = from_json<Widths>(text);
  if (c.error.empty()) {
    ASSERT_TRUE(r) << r.error().to_string();
    // Looks for the member with the same digits in the written output, so a value that was cut or
    // had its sign changed while reading would be noticed.
    EXPECT_NE(to_pretty_json(*r).find("\"" + c.member + "\": " + c.value), std::string::npos);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    // In {"u8":256} the text has 10 bytes and the brace is the last, so the error stands at 9.
    EXPECT_EQ(r.error().column, text.size() - 1) << "points at the number's last byte";
  }
}

// Two rules meet here. A whole number outside the range is an invalid value, and its digits are
// repeated even beyond 64 bits. Anything read as floating point is an invalid type, even when it
// is whole: 1.0, 1e2 and -0 are refused for u8. Such numbers are printed from the double and not
// from the text, so 1e2 appears as 100.0 and 12345678901234567.0 as the nearest double,
// 1.2345678901234568e16.
INSTANTIATE_TEST_SUITE_P(
    Widths, IntegerWidthTest,
    testing::Values(
        WidthCase{"u8", "255", ""},
        WidthCase{"u8", "256", "invalid value: integer `256`, expected u8"},
        WidthCase{"u8", "-1", "invalid value: integer `-1`, expected u8"},
        WidthCase{"u8", "1.0", "invalid type: floating point `1.0`, expected u8"},
        WidthCase{"u8", "1e2", "invalid type: floating point `100.0`, expected u8"},
        WidthCase{"u8", "-0", "invalid type: floating point `-0.0`, expected u8"},
        WidthCase{"u8", "1e20", "invalid type: floating point `1e20`, expected u8"},
        WidthCase{"u8", "0.00000015", "invalid type: floating point `1.5e-7`, expected u8"},
        WidthCase{"u8", "12345678901234567.0",
                  "invalid type: floating point `1.2345678901234568e16`, expected u8"},
        WidthCase{"u16", "65536", "invalid value: integer `65536`, expected u16"},
        WidthCase{"u32", "4294967295", ""},
        WidthCase{"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        WidthCase{"u64", "18446744073709551615", ""},
        WidthCase{"u64", "18446744073709551616",
                  "invalid value: integer `18446744073709551616`, expected u64"},
        WidthCase{"i32", "-2147483648", ""},
        WidthCase{"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
        WidthCase{"i32", "2147483648", "invalid value: integer `2147483648`, expected i32"},
        WidthCase{"i64", "-9223372036854775808", ""},
        WidthCase{"i64", "-9223372036854775809",
                  "invalid value: integer `-9223372036854775809`, expected i64"},
        WidthCase{"i64", "0.5", "invalid type: floating point `0.5`, expected i64"},
        WidthCase{"u32", "\"7\"", "invalid type: string \"7\", expected u32"},
        WidthCase{"u32", "null", "invalid type: null, expected u32"}));

TEST(RecordTest, MapsKeepTheLastValueOfARepeatedKey) {
  // A map has no declared keys, so a repeated one is not an error as it is in a record; the later
  // value replaces the earlier one.
  auto r = from_json<std::unordered_map<std::string, Inner>>(
      R"({"a":{"size":1},"b":{"size":2},"a":{"size":3}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at("a").size, 3u);
}

TEST(RecordTest, CodecReadsUntaggedAlternativesAfterTheWholeValue) {
  // A text and both booleans, the alternatives that Codec<Flag> accepts.
  auto ok = from_json<std::vector<Flag>>(R"(["x",true,false])");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[1].text, "yes");
  auto bad = from_json<std::vector<Flag>>(R"(["x",[1,{"a":2}]])");
  ASSERT_FALSE(bad);
  // Byte 16 is the bracket that closes the inner array. The error is placed there because the
  // codec skips the value before it refuses it.
  EXPECT_EQ(bad.error().to_string(),
            "data did not match any variant of untagged enum Flag at line 1 column 16");
  // A syntax error inside the (skipped) value is reported as such.
  auto broken = from_json<std::vector<Flag>>(R"(["x",[1,]])");
  ASSERT_FALSE(broken);
  // This is the wording of a skipped value; reading the same array as a Value would report a
  // trailing comma.
  EXPECT_EQ(broken.error().message, "expected value");
}

// The nesting limit is for values that are read; a skipped value may nest without limit.
TEST(RecordTest, DeepValuesInsideRecordsHitTheLimitOnlyWhenRead) {
  // Two unknown keys: the first nests 100000 arrays, the second 100000 objects that each hold an
  // array. Skipping must not use the call stack for each level, or a text like this would exhaust
  // it.
  std::string deep = R"({"id":"a","unknown":)" + std::string(100000, '[') +
                     std::string(100000, ']') + R"(,"more":)";
  for (int i = 0; i < 100000; ++i)
    deep += R"({"k":[)";
  for (int i = 0; i < 100000; ++i)
    deep += "]}";
  deep += "}";
  // Only the field id is taken from the text, so neither unknown value is held against the nesting
  // limit.
  auto r = from_json<Outer>(deep);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "a");
  // Never closed: reaching the end of the text instead of the recursion message shows that no
  // limit applied on the way.
  EXPECT_EQ(from_json<Outer>(R"({"id":"a","unknown":)" + std::string(10000, '[')).error().message,
            "EOF while parsing a list");
  // raw is a declared field of type Value, so its content is built and not skipped, and the limit
  // applies.
  std::string raw = R"({"id":"a","raw":)";
  for (int i = 0; i < 10000; ++i)
    raw += R"({"k":)";
  EXPECT_EQ(from_json<Outer>(raw).error().message, "recursion limit exceeded");
  // The first bracket opens the vector and the others belong to its first element, which is read
  // as a Value and so meets the limit inside a typed container too.
  std::string items = "[" + std::string(10000, '[');
  EXPECT_EQ(from_json<std::vector<corvane::json::Value>>(items).error().message,
            "recursion limit exceeded");
}

} // namespace
