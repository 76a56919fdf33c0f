// The generated Unicode property tables at known points and range edges, and that the generator
// still makes exactly the committed files.
#include <gtest/gtest.h>

#include <cstdint>

#include "testkit/run.h"
#include "testkit/temp_dir.h"
#include "util/unicode_tables.h"

using namespace corvane;
using namespace corvane::util;

// Checks the Unicode property lookups against tables of single code points, then runs the
// generator again and compares its output with the sources in the tree. The table tests use
// EXPECT, so one wrong code point does not hide the ones after it. The generator test needs
// /usr/bin/python3 and the data folder /usr/share/unicode on the machine.
TEST(UnicodeTables, AlphabeticAndNumericAtKnownPoints) {
  struct Case {
    char32_t cp;
    bool alphabetic;
    bool numeric;
  };
  // The two flags are independent: 0x2167 sets both and 0x0301 neither. 0xD7A3 and 0xD7A4 lie on
  // either side of a range end, so a lookup that is off by one fails on one of them.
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
    // The cast is what lets std::hex print the code point as a number; C++20 deletes the char32_t
    // stream output.
    EXPECT_EQ(unicode::is_alphabetic(c.cp), c.alphabetic)
        << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(unicode::is_numeric(c.cp), c.numeric) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

TEST(UnicodeTables, GraphemeExtendAndUnprintableAtKnownPoints) {
  struct Case {
    char32_t cp;
    bool extend;
    bool unprintable;
  };
  // Neighbours pin the range edges: 0x02FF is not extending but 0x0300 is, and 0xE01EF is the last
  // extending one before 0xE01F0. The plain space counts as printable, while the other spaces
  // here, such as 0x3000, do not.
  const Case cases[] = {
      {U' ', false, false},    {U'~', false, false},   {0x001F, false, true}, // US (Cc)
      {0x007F, false, true},   {0x009F, false, true},  {0x00A0, false, true}, // NBSP (Zs)
      {0x00A1, false, false},  {0x00AD, false, true},  {0x02FF, false, false},
      {0x0300, true, false},   {0x036F, true, false},  {0x0378, false, true}, // unassigned
      {0x094D, true, false},   {0x200B, false, true},  {0x200C, true, true},  // ZWNJ: both
      {0x200D, false, true},   {0x2028, false, true},  {0x2029, false, true},
      {0x3000, false, true},   {0x3164, false, false}, {0x4E2D, false, false}, // ㅤ 中
      {0xD800, false, true},   {0xDFFF, false, true},  {0xE000, false, true},  // Cs, Co
      {0xF8FF, false, true},   {0xF900, false, false}, {0xFE0F, true, false},
      {0xFEFF, false, true},   {0xFFFD, false, false}, {0xFFFE, false, true},
      {0x1F600, false, false}, {0x1FFFE, false, true}, {0xE0001, false, true},
      {0xE0100, true, false},  {0xE01EF, true, false}, {0xE01F0, false, true},
      {0x10FFFF, false, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(unicode::is_grapheme_extend(c.cp), c.extend)
        << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(unicode::is_unprintable(c.cp), c.unprintable)
        << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

TEST(UnicodeTables, GeneratorMakesTheCommittedFiles) {
  testkit::TempDir out;
  const std::filesystem::path source = CORVANE_SOURCE_DIR;
  // The output goes to the temporary folder, so a run never overwrites the committed files it is
  // compared with.
  auto run =
      testkit::run_program("/usr/bin/python3", {(source / "tools/unicode/gen_tables.py").string(),
                                                "/usr/share/unicode", out.path().string()});
  // Stops here when the script fails, so that its error text is shown and not a misleading
  // difference between files.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Comparing inside EXPECT_TRUE keeps the full text of both files out of the failure message.
  for (const char *name : {"unicode_tables.h", "unicode_tables.cpp"})
    EXPECT_TRUE(testkit::read_text(out.path() / name) ==
                testkit::read_text(source / "src/util" / name))
        << name << " differs from what tools/unicode/gen_tables.py makes";
}
