// The pretty and compact writers: layout, string escapes, key order and numbers.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace {

using corvane::json::parse_value;
using corvane::json::to_compact_json;
using corvane::json::to_pretty_json;
using corvane::json::Value;

TEST(WriterTest, StringEscapes) {
  // Both fields are std::string so that a text can hold a NUL; a plain C string would end at it.
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2) + std::string(1, '\0'), R"("\u0001\u001f\u0000")"},
      {"/\x7f", "\"/\x7f\""},
      {"中文 é \xF0\x9F\x98\x80", "\"中文 é \xF0\x9F\x98\x80\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(to_compact_json(Value(c.text)), c.written);
    EXPECT_EQ(to_pretty_json(c.text), c.written);
    // What is written reads back as the same text.
    EXPECT_EQ(parse_value(c.written)->get<std::string>(), c.text);
  }
}

TEST(WriterTest, PrettyLayoutOfNestedContainers) {
  // The input starts with b to show that keys are sorted; an empty container stays on one line.
  auto v = parse_value(R"({"b":[],"a":[1,[2,{}],{"x":null}],"c":{}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_pretty_json(*v), "{\n"
                                "  \"a\": [\n"
                                "    1,\n"
                                "    [\n"
                                "      2,\n"
                                "      {}\n"
                                "    ],\n"
                                "    {\n"
                                "      \"x\": null\n"
                                "    }\n"
                                "  ],\n"
                                "  \"b\": [],\n"
                                "  \"c\": {}\n"
                                "}");
}

// B is 0x42, a is 0x61 and é starts with 0xC3 in UTF-8, hence this order; a sorts before a_ as its
// prefix.
TEST(WriterTest, CompactKeysInAscendingByteOrder) {
  auto v = parse_value(R"({"é":1,"b":true,"B":false,"a_":[],"a":{"z":"","y":null}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact_json(*v), R"({"B":false,"a":{"y":null,"z":""},"a_":[],"b":true,"é":1})");
}

// 18446744073709551615 is the largest unsigned 64-bit value and would lose digits as a double.
// 1e15 is written out with its .0, while 1e16 takes an exponent.
TEST(WriterTest, NumbersInShortestForm) {
  auto v = parse_value("[0,-7,18446744073709551615,1.5,100.0,1e20,1e16,1e15,2.5e-7,0.001,-0.0]");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact_json(*v),
            "[0,-7,18446744073709551615,1.5,100.0,1e20,1e16,1000000000000000.0,2.5e-7,0.001,-0.0]");
}

} // namespace
