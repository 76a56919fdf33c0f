// The generated Unicode property tables at known points and range edges.
#include <gtest/gtest.h>

#include <cstdint>

#include "util/unicode_tables.h"

using namespace corvane::util;

TEST(UnicodeTables, AlphabeticAndNumericAtKnownPoints) {
  struct Case {
    char32_t cp;
    bool alphabetic;
    bool numeric;
  };
  const Case cases[] = {
      {U'A', true, false},     {U'z', true, false},    {U'0', false, true},
      {U'9', false, true},     {U'_', false, false},   {U'-', false, false},
      {U' ', false, false},    {0x00AA, true, false},  {0x00BD, false, true}, // ª ½
      {0x00E9, true, false},   {0x0416, true, false},  {0x0664, false, true}, // é Ж ٤
      {0x0301, false, false},  {0x0345, true, false},  {0x2167, true, true},  // Ⅷ (Nl)
      {0x4E00, true, false},   {0x9FFF, true, false},  {0xAC00, true, false}, // ranges
      {0xD7A3, true, false},   {0xD7A4, false, false}, {0x20000, true, false},
      {0x1F600, false, false}, {0x1D7CE, false, true}, {0x10FFFF, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(unicode::is_alphabetic(c.cp), c.alphabetic) << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(unicode::is_numeric(c.cp), c.numeric) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}
