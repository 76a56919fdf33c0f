// Version texts of a request: which are file names, and how they go into an address.
#include <gtest/gtest.h>

#include "loaders/request_texts.h"

using namespace corvane::loaders;

TEST(RequestTexts, FileNameTextsAreStrictAddressTextsAreEncoded) {
  struct Case {
    std::string text;
    bool file_name_ok;
    const char *segment; // nullptr: refused in an address too
  };
  // The rows that pass as a file name go into an address unchanged. Other characters fail as a
  // file name but are encoded for an address, `%` included: `1.20%2F` gives `1.20%252F`, so
  // decoding returns the original text. `...` is not a path step like `.` and `..`, so only the
  // file name check refuses it.
  const Case cases[] = {
      {"1.20.1", true, "1.20.1"},
      {"0.15.11", true, "0.15.11"},
      {"1.20.1-47.1.106", true, "1.20.1-47.1.106"},
      {"1.0+build.5", true, "1.0+build.5"},
      {"a_b", true, "a_b"},
      {"1.14 Pre-Release 5", false, "1.14%20Pre-Release%205"},
      {"1.20/../x", false, "1.20%2F..%2Fx"},
      {"1.20?x=1", false, "1.20%3Fx%3D1"},
      {"1.20#", false, "1.20%23"},
      {"1.20\n", false, "1.20%0A"},
      {"..\\x", false, "..%5Cx"},
      {"1.20%2F", false, "1.20%252F"},
      {"...", false, "..."},
      {".", false, nullptr},
      {"..", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto &c : cases) {
    auto file = check_version_text("loader_version", c.text);
    EXPECT_EQ(file.has_value(), c.file_name_ok) << c.text;
    if (!file) {
      EXPECT_EQ(file.error().kind, QueryError::Kind::Conversion) << c.text;
    }
    auto segment = version_url_segment("loader_version", c.text);
    // A null `segment` means that the call must fail; encoding cannot change what `.` and `..`
    // mean in a path.
    if (c.segment) {
      ASSERT_TRUE(segment.has_value()) << c.text << ": " << segment.error().message();
      EXPECT_EQ(*segment, c.segment);
    } else {
      ASSERT_FALSE(segment.has_value()) << c.text;
      EXPECT_EQ(segment.error().kind, QueryError::Kind::Conversion) << c.text;
    }
  }
  // The line break is shown as a backslash and `n`, which keeps the message on one line.
  EXPECT_EQ(
      check_version_text("game_version", "1.20\n/x").error().message(),
      "Conversion error: Invalid game_version \"1.20\\n/x\": only letters, digits, '.', '-', '_' "
      "and '+' are allowed");
  // An empty text says so, for either use.
  EXPECT_EQ(check_version_text("loader_version", "").error().message(),
            "Conversion error: Empty loader_version: a version is required");
  EXPECT_EQ(version_url_segment("loader_version", "").error().message(),
            "Conversion error: Empty loader_version: a version is required");
  // `..` holds allowed characters only, so its message speaks of the whole text, not of
  // characters.
  EXPECT_EQ(version_url_segment("game_version", "..").error().message(),
            "Conversion error: Invalid game_version \"..\": not a version");
}
