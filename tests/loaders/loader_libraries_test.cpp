// Loader library paths, checksum-file words, Content-Length values and the keyed merge.
#include <gtest/gtest.h>

#include "loaders/loader_libraries.h"
#include "loaders/request_texts.h"

using namespace corvane::loaders;

TEST(MavenLocation, PathAndAddressFromCoordinate) {
  struct Case {
    const char *name;
    const char *base;
    const char *path;
    const char *url;
  };
  const Case cases[] = {
      {"org.example:tool:1.2", "https://r.test", "org/example/tool/1.2/tool-1.2.jar",
       "https://r.test/org/example/tool/1.2/tool-1.2.jar"},
      {"org.example:tool:1.2", "https://r.test///", "org/example/tool/1.2/tool-1.2.jar",
       "https://r.test/org/example/tool/1.2/tool-1.2.jar"},
      {"org.example:tool:1.2:sources", "R", "org/example/tool/1.2/tool-1.2.jar",
       "R/org/example/tool/1.2/tool-1.2.jar"},
      {"g:a:1", "", "g/a/1/a-1.jar", "/g/a/1/a-1.jar"}, // empty base kept: a useless address
      {"org.example:tool", "R", "", ""},
      {"tool", "R", "", ""},
      {"g:a:..", "R", "", ""},
      {"g:a\\b:1", "R", "", ""},
      {".g:a:1", "R", "", ""},
      {":a:1", "R", "", ""},
      {"g..h:a:1", "R", "", ""},
      {"g:a:1?", "R", "", ""},
  };
  for (const auto &c : cases) {
    auto location = maven_library_location(c.name, c.base);
    EXPECT_EQ(location.path, c.path) << c.name;
    EXPECT_EQ(location.url, c.url) << c.name;
  }
}

TEST(ChecksumFile, FirstWordOfFortyBytes) {
  const std::string digits = "0123456789abcdef0123456789abcdef01234567";
  EXPECT_EQ(checksum_file_word(digits + "  tool-1.2.jar\n"), digits);
  EXPECT_EQ(checksum_file_word("\r\n " + digits + "\n"), digits);
  EXPECT_EQ(checksum_file_word("0123456789ABCDEFGHIJ0123456789abcdefghij"),
            "0123456789ABCDEFGHIJ0123456789abcdefghij");
  EXPECT_FALSE(checksum_file_word(digits.substr(1) + " x").has_value());
  EXPECT_FALSE(checksum_file_word(digits + "0").has_value());
  EXPECT_FALSE(checksum_file_word("").has_value());
  EXPECT_FALSE(checksum_file_word(" \n\t").has_value());
}

TEST(ContentLength, OnlyPlainUnsignedDecimals) {
  struct Case {
    const char *value;
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {"512", 512},
      {"+12", 12},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {"12\x7f", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parse_content_length(c.value), c.size) << c.value;
}

TEST(LibraryMerge, TheLoadersLibrariesComeFirst) {
  EXPECT_EQ(library_group_artifact_key("org.example:tool:1.2"), "org.example:tool");
  EXPECT_EQ(library_group_artifact_key("org.example:tool:2.0:natives"), "org.example:tool");
  EXPECT_EQ(library_group_artifact_key("plain"), "plain");
  EXPECT_EQ(library_group_artifact_key("a:b"), "a:b");

  auto lib = [](const char *name, const char *url = nullptr) {
    Library l;
    l.name = name;
    if (url) l.url = url;
    return l;
  };
  auto names = [](const std::vector<Library> &list) {
    std::vector<std::string> out;
    for (const auto &l : list)
      out.push_back(l.name + (l.url ? "@" + *l.url : ""));
    return out;
  };
  using V = std::vector<std::string>;
  // The loader's libraries come first, in their order; of the game's, those whose key the
  // loader does not name follow.
  EXPECT_EQ(names(merge_loader_libraries({lib("a:b:1"), lib("c:d:1")},
                                         {lib("x:y:1"), lib("a:b:2", "L")})),
            (V{"x:y:1", "a:b:2@L", "c:d:1"}));
  // Two vanilla libraries with one key leave the later, at the place of the first.
  EXPECT_EQ(names(merge_loader_libraries(
                {lib("g:a:1.0", "first"), lib("c:d:1"), lib("g:a:1.0", "second")}, {})),
            (V{"g:a:1.0@second", "c:d:1"}));
  // So do two of the loader's, and the game's library of that key stays out.
  EXPECT_EQ(names(merge_loader_libraries({lib("a:b:1"), lib("e:f:0")},
                                         {lib("e:f:1"), lib("x:y:1"), lib("e:f:2")})),
            (V{"e:f:2", "x:y:1", "a:b:1"}));
  EXPECT_EQ(names(merge_loader_libraries({}, {})), V{});
}

// A library and its natives (one group and artifact, a classifier apart) are two files the game
// needs: the merge keeps both, and a loader's newer one replaces only its own kind.
TEST(LibraryMerge, AClassifierMakesItsOwnLibrary) {
  auto lib = [](const char *name) {
    Library l;
    l.name = name;
    return l;
  };
  auto names = [](const std::vector<Library> &list) {
    std::vector<std::string> out;
    for (const auto &l : list)
      out.push_back(l.name);
    return out;
  };
  using V = std::vector<std::string>;
  const std::vector<Library> vanilla = {
      lib("org.lwjgl:lwjgl:3.3.1"), lib("org.lwjgl:lwjgl:3.3.1:natives-linux"),
      lib("org.lwjgl:lwjgl-glfw:3.3.1"), lib("org.lwjgl:lwjgl-glfw:3.3.1:natives-linux")};
  EXPECT_EQ(names(merge_loader_libraries(vanilla, {lib("net.fabricmc:fabric-loader:0.16.5")})),
            (V{"net.fabricmc:fabric-loader:0.16.5", "org.lwjgl:lwjgl:3.3.1",
               "org.lwjgl:lwjgl:3.3.1:natives-linux", "org.lwjgl:lwjgl-glfw:3.3.1",
               "org.lwjgl:lwjgl-glfw:3.3.1:natives-linux"}));
  EXPECT_EQ(names(merge_loader_libraries(vanilla, {lib("org.lwjgl:lwjgl-glfw:3.3.2:natives-linux"),
                                                   lib("org.lwjgl:lwjgl:3.3.2")})),
            (V{"org.lwjgl:lwjgl-glfw:3.3.2:natives-linux", "org.lwjgl:lwjgl:3.3.2",
               "org.lwjgl:lwjgl:3.3.1:natives-linux", "org.lwjgl:lwjgl-glfw:3.3.1"}));
  // An extension is not a classifier: "g:a:1@zip" and "g:a:2" are one library.
  EXPECT_EQ(names(merge_loader_libraries({lib("g:a:1@zip")}, {lib("g:a:2")})), (V{"g:a:2"}));
}

TEST(RequestTexts, FileNameTextsAreStrictAddressTextsAreEncoded) {
  struct Case {
    std::string text;
    bool file_name_ok;
    const char *segment; // nullptr: refused in an address too
  };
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
    if (c.segment) {
      ASSERT_TRUE(segment.has_value()) << c.text << ": " << segment.error().message();
      EXPECT_EQ(*segment, c.segment);
    } else {
      ASSERT_FALSE(segment.has_value()) << c.text;
      EXPECT_EQ(segment.error().kind, QueryError::Kind::Conversion) << c.text;
    }
  }
  EXPECT_EQ(
      check_version_text("game_version", "1.20\n/x").error().message(),
      "Conversion error: Invalid game_version \"1.20\\n/x\": only letters, digits, '.', '-', '_' "
      "and '+' are allowed");
  // An empty text says so, for either use.
  EXPECT_EQ(check_version_text("loader_version", "").error().message(),
            "Conversion error: Empty loader_version: a version is required");
  EXPECT_EQ(version_url_segment("loader_version", "").error().message(),
            "Conversion error: Empty loader_version: a version is required");
  EXPECT_EQ(version_url_segment("game_version", "..").error().message(),
            "Conversion error: Invalid game_version \"..\": not a version");
}
