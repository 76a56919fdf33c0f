// The version model: error display texts, debug texts, the loader-kind mapping.
#include "loaders/version.h"

#include <gtest/gtest.h>

namespace corvane::loaders {
namespace {

// Builds version-model values by hand and compares their texts, equality and mapping with
// literals, with no files or network involved. The expected strings are exact, so a changed space,
// quote or field order in the display or debug output fails here. Tests with several inputs walk a
// local table of cases, while the others fill one value and check it directly. No state is shared
// between tests, so they can run in any order.
TEST(QueryErrorTest, DisplayTexts) {
  struct Case {
    QueryError error;
    std::string text;
  };
  // Two rows pin details that are easy to lose: the second argument of network() does not appear
  // in the display text, and the trailing space in "1.20.1 " is kept inside the quotes.
  const Case cases[] = {
      {QueryError::network("error decoding response body", "missing field `latest`"),
       "Network error: error decoding response body"},
      {QueryError::json("missing field `objects` at line 1 column 2"),
       "JSON parsing error: missing field `objects` at line 1 column 2"},
      {QueryError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "IO error: No such file or directory (os error 2)"},
      {QueryError::version_not_found("1.20.1 "), "Version '1.20.1 ' not found in manifest"},
      {QueryError::missing_field("client"), "Missing field 'client' in manifest data"},
      {QueryError::assets_fetch("http://x/y"),
       "Assets fetch error: failed to fetch assets from URL 'http://x/y'"},
      {QueryError::conversion("Downloaded asset index failed SHA1 verification"),
       "Conversion error: Downloaded asset index failed SHA1 verification"},
      {QueryError::unsupported_loader("Optifine"), "Unsupported loader: Optifine"},
      {QueryError::invalid_metadata(), "Invalid metadata format"},
  };
  // The free function and the member must give the same text, so each row is checked through both.
  for (const auto &c : cases) {
    EXPECT_EQ(query_error_display(c.error), c.text);
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(VersionModelTest, DebugTextOfAVanillaShapedVersion) {
  Version v;
  v.main_class.main_class = "net.minecraft.client.main.Main";
  v.java_version.major_version = 17;
  v.arguments.game = {"--username", "${auth_player_name}"};
  // An engaged but empty list must print as Some([]). The mods field is left untouched and prints
  // None, so one expected text covers both states.
  v.arguments.jvm = std::vector<std::string>{};
  v.libraries.push_back({"a:b:1", "https://l/a.jar", "a/b/1/b-1.jar", "ab", 5});
  v.natives = std::vector<Native>{};
  // The quotes inside the path exercise escaping in the debug text, and the size of 0 must print
  // as Some(0) rather than count as absent.
  v.client = Client{"client", std::nullopt, "My \"pack\".jar", std::nullopt, 0};
  v.assets_index = AssetIndex{"17", "https://i/17.json", "ff", 9, std::nullopt};
  // The optional has to be engaged before the next lines reach through it with ->, which is
  // undefined on an empty optional.
  v.assets = AssetsFile{};
  // "z" goes in before "a\n", yet the expected text lists "a\n" first, so the output follows key
  // order and not insertion order. The newline in the other key must come out escaped.
  v.assets->objects["z"] = {"00ff", 1, std::nullopt};
  v.assets->objects["a\n"] = {"a1ff", 2, "https://s/a1/a1ff"};

  EXPECT_EQ(debug_text(v),
            "Version { main_class: MainClass { main_class: \"net.minecraft.client.main.Main\" }, "
            "java_version: JavaVersion { major_version: 17 }, "
            "arguments: Arguments { game: [\"--username\", \"${auth_player_name}\"], "
            "jvm: Some([]) }, "
            "libraries: [Library { name: \"a:b:1\", url: Some(\"https://l/a.jar\"), "
            "path: Some(\"a/b/1/b-1.jar\"), sha1: Some(\"ab\"), size: Some(5) }], "
            "mods: None, natives: Some([]), "
            "client: Some(Client { name: \"client\", url: None, "
            "path: Some(\"My \\\"pack\\\".jar\"), sha1: None, size: Some(0) }), "
            "assets_index: Some(AssetIndex { id: \"17\", url: \"https://i/17.json\", "
            "sha1: \"ff\", size: 9, total_size: None }), "
            "assets: Some(AssetsFile { objects: {\"a\\n\": Asset { hash: \"a1ff\", size: 2, "
            "url: Some(\"https://s/a1/a1ff\") }, \"z\": Asset { hash: \"00ff\", size: 1, "
            "url: None }} }) }");
}

TEST(VersionModelTest, QueryAnswersNameTheirAlternative) {
  EXPECT_EQ(debug_text(VersionQueryPart{JavaVersion{8}}),
            "JavaVersion(JavaVersion { major_version: 8 })");
  EXPECT_EQ(debug_text(VersionQueryPart{std::vector<Native>{}}), "Natives([])");
  // The outer braces make a list of one entry, and the four empty ones leave its optional fields
  // unset, so each prints None.
  EXPECT_EQ(debug_text(VersionQueryPart{std::vector<Mods>{{"m", {}, {}, {}, {}}}}),
            "Mods([Mods { name: \"m\", url: None, path: None, sha1: None, size: None }])");
  // The index counts from zero, so Version has to stay the tenth alternative; inserting or
  // reordering alternatives before it breaks this check.
  EXPECT_EQ(VersionQueryPart{Version{}}.index(), 9u);
  EXPECT_EQ(query_part_name(VersionQueryPart{Arguments{}}), "Arguments");
}

TEST(VersionModelTest, AbsentAndEmptyJvmListsDiffer) {
  Arguments absent{{"a"}, std::nullopt};
  Arguments empty{{"a"}, std::vector<std::string>{}};
  // The game lists are equal, so the inequality can only come from the jvm member: nullopt against
  // an engaged empty vector.
  EXPECT_NE(absent, empty);
  EXPECT_EQ(debug_text(absent), "Arguments { game: [\"a\"], jvm: None }");
  EXPECT_EQ(debug_text(empty), "Arguments { game: [\"a\"], jvm: Some([]) }");
}

TEST(VersionModelTest, KindsWithoutOwnMetadataAreAnsweredByVanilla) {
  struct Case {
    LoaderKind kind;
    LoaderFamily family;
  };
  // Optifine, Forge and PellixUpdater fall back to the Vanilla family, while the other four kinds
  // map to the family of their own name.
  const Case cases[] = {
      {LoaderKind::Fabric, LoaderFamily::Fabric},
      {LoaderKind::NeoForge, LoaderFamily::NeoForge},
      {LoaderKind::Optifine, LoaderFamily::Vanilla},
      {LoaderKind::Quilt, LoaderFamily::Quilt},
      {LoaderKind::Vanilla, LoaderFamily::Vanilla},
      {LoaderKind::Forge, LoaderFamily::Vanilla},
      {LoaderKind::PellixUpdater, LoaderFamily::Vanilla},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(loader_family(c.kind), c.family) << debug_text(c.kind);
  }
  // Pins the numeric value of the enumerator, so adding a kind ahead of it without explicit values
  // would fail here.
  EXPECT_EQ(static_cast<int>(LoaderKind::PellixUpdater), 6);
}

TEST(VersionModelTest, LibraryListCopiesKeepDuplicatesAndOrder) {
  // Both entries carry the same name but differ in url and size, so a copy that merged by name
  // would lose one.
  std::vector<Library> list = {{"g:a:1", {}, {}, {}, {}}, {"g:a:1", "u", {}, {}, 3}};
  auto copy = clone_library_list(list);
  // The source changes after the copy; finding "u" in copy[1] below shows that the copy holds its
  // own strings.
  list[1].url = "changed";
  // Stops the test on a wrong size before the lines below index into the copy.
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].name, "g:a:1");
  EXPECT_EQ(copy[1].url, "u");
}

} // namespace
} // namespace corvane::loaders
