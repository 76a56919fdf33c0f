// Version document readers: the choice of a folder's document over real files, and the library,
// argument and rule readers over parsed documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loaders/document_readers.h"
#include "loaders/loader_libraries.h"
#include "testkit/temp_dir.h"
#include "json/json.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::loaders;

namespace {

// Throws on text the parser refuses, so a slip in a test's own literal fails that test with the
// parser's message instead of being judged as a value. Texts that are meant to be broken must not
// come through here.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) throw std::runtime_error("bad test json: " + v.error().to_string());
  return *v;
}

// A file to lay down before a reader runs. The path is relative to the test's folder and may name
// sub-folders; both pointers are to string literals, which outlive the case tables.
struct File {
  const char *path;
  const char *content;
};

// Scores 1 beside its JAR and 5 without, since its main class is not the bootstrap launcher.
const char *vanilla_doc = R"({"id":"1.20.1","mainClass":"net.minecraft.client.main.Main"})";
// The preferred kind of document: 0 beside its JAR, 4 without.
const char *bootstrap_doc =
    R"({"id":"neo","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher"})";
// Carries both the generated mark and a plain main class, so it scores 3 beside its JAR and 7
// without.
const char *generated_doc =
    R"({"id":"gen","mainClass":"net.minecraft.client.main.Main","launcherGenerated":true})";

} // namespace

// The score is a sum of separate weights: 4 when the JAR is missing, 2 when the document is marked
// as generated, 1 when the main class is not a BootstrapLauncher. As each weight is larger than
// the smaller ones together, a missing JAR outweighs both other marks.
TEST(VersionDocumentScore, AddsItsThreeMarks) {
  struct Case {
    const char *document;
    bool jar;
    // Lower is better: the folder reader takes the document with the smallest score.
    unsigned score;
  };
  // Each weight shows up alone (1, 2 and 4) and in sums: a generated document with a plain main
  // class and no JAR gives 4 + 2 + 1 = 7. The third row names its class with a package in front
  // and still counts as a bootstrap launcher.
  const Case cases[] = {
      {bootstrap_doc, true, 0},
      {vanilla_doc, true, 1},
      {R"({"mainClass":"x.BootstrapLauncher","launcherGenerated":true})", true, 2},
      {generated_doc, true, 3},
      {bootstrap_doc, false, 4},
      {generated_doc, false, 7},
      // Only the boolean true marks a generated document.
      {R"({"mainClass":"BootstrapLauncher","launcherGenerated":"true"})", true, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(version_document_score(parse(c.document), c.jar), c.score) << c.document;
}

// Runs whole folders through the choice: JSON files are parsed, those with a string mainClass are
// scored, and the lowest score wins, with the path as the tie-break. A file that does not parse is
// not merely skipped but leaves the folder without any choice.
TEST(ReadVersionJsonInfo, PicksTheBestDocumentOfAFolder) {
  struct Case {
    const char *what;
    std::vector<File> files;
    // Empty when the folder must yield no document at all.
    std::optional<std::string> expected; // relative to the folder
  };
  // In the third row a.json scores 4 for its missing JAR and z.json scores 3, so the generated
  // document wins although its other marks are worse. Valid JSON without a string mainClass, such
  // as a number there or a top-level array, only drops out, while broken JSON, a byte order mark
  // or invalid UTF-8 voids even a good neighbour.
  const std::vector<Case> cases = {
      {"bootstrap beats vanilla",
       {{"a.json", vanilla_doc}, {"a.jar", ""}, {"b.json", bootstrap_doc}, {"b.jar", ""}},
       "b.json"},
      {"generated loses against any other with its JAR",
       {{"a.json", generated_doc}, {"a.jar", ""}, {"z.json", vanilla_doc}, {"z.jar", ""}},
       "z.json"},
      {"a document without its JAR loses against every one with",
       {{"a.json", bootstrap_doc}, {"z.json", generated_doc}, {"z.jar", ""}},
       "z.json"},
      {"equal scores go by path", {{"b.json", vanilla_doc}, {"a.json", vanilla_doc}}, "a.json"},
      {"equal scores of other documents go by path",
       {{"c.json", vanilla_doc},
        {"a.json", R"({"id":"a","mainClass":"net.minecraft.client.main.Main"})"},
        {"b.json", R"({"id":"b","mainClass":"net.minecraft.client.main.Main"})"}},
       "a.json"},
      {"one broken json voids the folder",
       {{"a.json", vanilla_doc}, {"a.jar", ""}, {"notes.json", "{not json"}},
       std::nullopt},
      {"a byte order mark voids the folder",
       {{"a.json", "\xEF\xBB\xBF{\"mainClass\":\"M\"}"}},
       std::nullopt},
      {"invalid UTF-8 voids the folder",
       {{"a.json", vanilla_doc}, {"b.json", "{\"mainClass\":\"\xFF\"}"}},
       std::nullopt},
      {"upper-case extension is no candidate",
       {{"A.JSON", vanilla_doc}, {"A.JAR", ""}},
       std::nullopt},
      {"no string mainClass is passed over",
       {{"a.json", R"({"id":"x","mainClass":5})"}, {"b.json", R"([1,2])"}, {"c.json", vanilla_doc}},
       "c.json"},
      {"other files are ignored", {{"readme.txt", "{"}, {"x.json", vanilla_doc}}, "x.json"},
      {"nothing at all", {{"x.jar", ""}}, std::nullopt},
  };
  for (const auto &c : cases) {
    // A new folder for each case, since a file left from an earlier one would join the choice.
    testkit::TempDir dir;
    for (const auto &f : c.files)
      dir.write(f.path, f.content);
    auto got = read_version_json_info(dir.path());
    std::optional<fs::path> expected;
    // The readers return the path below the folder they were given, so the expected name is joined
    // to it.
    if (c.expected) expected = dir.path() / *c.expected;
    EXPECT_EQ(got, expected) << c.what;
    // The launch's reading of the same folder keeps the text of the chosen document alone.
    auto documents = folder_version_documents(dir.path());
    EXPECT_EQ(documents.own, expected) << c.what;
    // Stays empty when no document is expected, which also requires that a voided folder hands
    // back no text.
    std::string expected_text;
    for (const auto &f : c.files)
      if (c.expected && *c.expected == f.path) expected_text = f.content;
    EXPECT_EQ(documents.own_text, expected_text) << c.what;
  }
  // A folder that does not exist gives an empty result, not an exception.
  EXPECT_FALSE(read_version_json_info("/nonexistent/folder").has_value());
}

// The choice reads only a document's top-level marks, but it must take exactly the documents the
// generic reader takes, and see the members the generic value would hold.
TEST(ReadVersionJsonInfo, TakesExactlyWhatTheGenericReaderTakes) {
  // Builds a document whose depth is the given number of arrays plus one for the enclosing object,
  // so nested(127) is 128 levels deep, one past the limit.
  auto nested = [](int levels) {
    return R"({"mainClass":"M","deep":)" + std::string(levels, '[') + std::string(levels, ']') +
           "}";
  };
  // No outcome is written beside these texts, because the generic reader decides each one in the
  // loop below. A change to what that reader accepts therefore moves the expectation with it, and
  // the folder reader has to follow.
  const std::vector<std::string> documents = {
      vanilla_doc,
      nested(126), // with the document's own object: 127 levels, the most the reader takes
      nested(127),
      R"({"mainClass":"M","s":"\ud800"})",       // a lone surrogate escape
      R"({"mainClass":"M","s":"\ud83d\ude00"})", // a pair
      R"({"mainClass":"M","n":123456789012345678901234567890,"f":-0,"e":1e400})",
      R"({"mainClass":"M","n":01})",
      R"({"mainClass":"M"} x)",
      R"({"mainClass":"M",})",
      R"({"mainClass":"M","x":[1,]})",
      R"({"mainClass":"M","x":tru})",
      R"({"mainClass":"M","c":"tab\tok","raw":"a	b"})", // a raw tab in a string
      R"({"mainClass":"M","mainClass":5})",                    // the last of repeated keys counts
      R"({"mainClass":5,"mainClass":"M"})",
      R"({"main\u0043lass":"M"})", // an escaped key is the same key
      R"(["mainClass","M"])",
      R"("mainClass")",
      "  {\"mainClass\":\"M\"}\r\n\t ",
      "",
  };
  for (const auto &text : documents) {
    // The nested documents are over 250 characters of brackets, so the trace shows only the start
    // of long texts.
    SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) + "..." : text);
    testkit::TempDir dir;
    dir.write("a.json", text);
    // Without this JAR a.json would score 5 and lose to the 3 of z.json even when it is a proper
    // candidate; with it the score is 1 and it wins.
    dir.write("a.jar", "");
    // Beside it a generated document that only wins when a.json is no candidate.
    dir.write("z.json", generated_doc);
    dir.write("z.jar", "");
    auto generic = json::parse_value(text);
    // Three outcomes are told apart: a.json when it is a candidate, z.json when it parses but has
    // no string mainClass, and nothing when it does not parse, since that voids the folder.
    std::optional<fs::path> expected;
    if (generic) {
      // The object check has to come first, as the list also holds a top-level array and a
      // top-level string, which have no members to ask for.
      bool candidate = generic->is_object() && generic->contains("mainClass") &&
                       (*generic)["mainClass"].is_string();
      expected = dir.path() / (candidate ? "a.json" : "z.json");
    }
    EXPECT_EQ(read_version_json_info(dir.path()), expected);
  }
}

// The search goes through the sub-folders of versions in order and takes the first that yields a
// document; scores only decide inside one folder.
TEST(FindVersionsFolderJson, FirstSubFolderByComponentOrder) {
  struct Case {
    const char *what;
    std::vector<File> files;
    std::optional<std::string> expected;
  };
  // The first row tells component order from plain text order: as text, "1.20.1-forge/" sorts
  // before "1.20.1/" because "-" comes before "/", but compared by component the shorter name is
  // first. In the second row a.json scores 7 and b.json 0, yet folder a wins. In the third, 1.20.1
  // would sort first but is left out because the other version names it in inheritsFrom.
  const std::vector<Case> cases = {
      {"a name that is a prefix of another sorts first",
       {{"versions/1.20.1-forge/1.20.1-forge.json", bootstrap_doc},
        {"versions/1.20.1/1.20.1.json", vanilla_doc}},
       "versions/1.20.1/1.20.1.json"},
      {"scores of different folders are not compared",
       {{"versions/b/b.json", bootstrap_doc},
        {"versions/b/b.jar", ""},
        {"versions/a/a.json", generated_doc}},
       "versions/a/a.json"},
      {"the version another builds on is not taken",
       {{"versions/1.20.1/1.20.1.json", vanilla_doc},
        {"versions/1.20.1/1.20.1.jar", ""},
        {"versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json",
         R"({"id":"1.20.1-forge-47.2.0","inheritsFrom":"1.20.1","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher"})"}},
       "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json"},
      {"a voided folder is skipped",
       {{"versions/a/a.json", "{"}, {"versions/b/b.json", vanilla_doc}},
       "versions/b/b.json"},
      {"files in versions are not folders", {{"versions/x.json", vanilla_doc}}, std::nullopt},
      {"no versions folder", {{"x.json", vanilla_doc}}, std::nullopt},
  };
  for (const auto &c : cases) {
    testkit::TempDir dir;
    for (const auto &f : c.files)
      dir.write(f.path, f.content);
    std::optional<fs::path> expected;
    if (c.expected) expected = dir.path() / *c.expected;
    EXPECT_EQ(find_versions_folder_json(dir.path()), expected) << c.what;
    // Metadata counts from either place, the versions folder or the folder itself. In the last row
    // the search finds nothing, but x.json in the folder still makes this true.
    EXPECT_EQ(has_version_metadata(dir.path()),
              expected.has_value() || read_version_json_info(dir.path()).has_value())
        << c.what;
  }
}

// The real folder lies outside the searched root, so the document can only be reached through the
// link.
TEST(FindVersionsFolderJson, FollowsALinkedVersionFolder) {
  testkit::TempDir dir;
  dir.write("elsewhere/v/v.json", vanilla_doc);
  fs::create_directories(dir.path() / "root/versions");
  fs::create_directory_symlink(dir.path() / "elsewhere/v", dir.path() / "root/versions/v");
  // The result keeps the path through the link and is not resolved to the elsewhere folder.
  EXPECT_EQ(find_versions_folder_json(dir.path() / "root"), dir.path() / "root/versions/v/v.json");
}

// A missing or non-list "rules" allows, while an empty list refuses, because nothing in it allows.
// Otherwise the last rule that applies to the target decides.
TEST(RulesAllow, LastApplyingRuleDecidesOnEachTarget) {
  struct Case {
    const char *object;
    bool on_windows;
    bool on_linux;
  };
  // With an allow followed by a disallow for Windows, Linux keeps the allow and Windows is
  // refused. A rule that asks for a feature does not apply, whatever the feature is called, but an
  // empty features object does not stop a rule from applying. A rule without an action refuses on
  // both targets, even though it names only Windows, and the action is case-sensitive.
  const Case cases[] = {
      {R"({})", true, true},
      {R"({"rules":"x"})", true, true},
      {R"({"rules":[]})", false, false},
      {R"({"rules":[{"action":"allow"}]})", true, true},
      {R"({"rules":[{"action":"allow","os":{"name":"osx"}}]})", false, false},
      {R"({"rules":[{"action":"allow","os":{"name":"windows"}}]})", true, false},
      {R"({"rules":[{"action":"allow","os":{"name":"linux"}}]})", false, true},
      {R"({"rules":[{"action":"allow","os":{"arch":"x86"}}]})", false, false},
      {R"({"rules":[{"action":"allow","os":{"name":"windows","arch":"x86"}}]})", false, false},
      {R"({"rules":[{"action":"allow","os":{"name":"windows","version":"^10\\."}}]})", true,
       false},
      {R"({"rules":[{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}]})", false,
       true},
      {R"({"rules":[{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}]})", true,
       false},
      {R"({"rules":[{"action":"allow"},{"os":{"name":"windows"}}]})", false, false},
      {R"({"rules":[{"action":"allow","features":{"is_demo_user":true}}]})", false, false},
      {R"({"rules":[{"action":"allow","features":{"made_up":true}}]})", false, false},
      {R"({"rules":[{"action":"allow"},{"action":"disallow","features":{}}]})", false, false},
      {R"({"rules":[{"action":"Allow"}]})", false, false},
  };
  for (const auto &c : cases) {
    // Both targets are passed explicitly, so the results do not depend on the machine running the
    // test.
    EXPECT_EQ(rules_allow(parse(c.object), platform::windows_x64_target()), c.on_windows)
        << c.object;
    EXPECT_EQ(rules_allow(parse(c.object), platform::linux_x64_target()), c.on_linux) << c.object;
  }
}

// Plain strings are kept, and objects add their value, a string or a list of strings, when their
// rules allow it. The order of the document is preserved.
TEST(ReadVersionArguments, StringsAndAllowedValues) {
  // An entry of the wrong type is dropped whole: ["--d",3] adds nothing, not even its "--d".
  auto doc = parse(R"({"arguments":{
    "game":["--a",{"rules":[{"action":"allow"}],"value":"--b"},
            {"rules":[{"action":"allow","features":{"x":true}}],"value":"--demo"},
            {"value":["--c","v"]},{"value":["--d",3]},5,null,
            {"rules":[{"action":"allow","os":{"name":"osx"}}],"value":"--mac"},
            {"rules":[{"action":"allow","os":{"name":"linux"}}],"value":"--linux"},
            {"value":7}],
    "jvm":["-Xss1M"],"other":"x"}})");
  EXPECT_EQ(read_version_arguments(doc, "game", platform::linux_x64_target()),
            (std::vector<std::string>{"--a", "--b", "--c", "v", "--linux"}));
  EXPECT_EQ(read_version_arguments(doc, "game", platform::windows_x64_target()),
            (std::vector<std::string>{"--a", "--b", "--c", "v"}));
  EXPECT_EQ(read_version_arguments(doc, "jvm"), std::vector<std::string>{"-Xss1M"});
  // A list that is not an array, an absent list and an "arguments" that is not an object all give
  // an empty result. The older minecraftArguments string is not read here either.
  EXPECT_TRUE(read_version_arguments(doc, "other").empty());
  EXPECT_TRUE(read_version_arguments(doc, "missing").empty());
  EXPECT_TRUE(read_version_arguments(parse(R"({"arguments":[1]})"), "game").empty());
  EXPECT_TRUE(read_version_arguments(parse(R"({"minecraftArguments":"--x"})"), "game").empty());
}

// A coordinate is group:artifact:version with an optional classifier and @extension. Dots in the
// group become folders, and the file name joins artifact, version and classifier with dashes; the
// extension is jar unless named.
TEST(MavenArtifactPath, CoordinatesClassifiersAndExtensions) {
  struct Case {
    const char *name;
    std::optional<std::string> path;
  };
  // An empty classifier is tolerated but an empty extension is refused, and parts after the
  // classifier are ignored. In "C:a:1" the C is a group, so it becomes an ordinary relative folder
  // and not a drive.
  const Case cases[] = {
      {"org.ow2.asm:asm:9.3", "org/ow2/asm/asm/9.3/asm-9.3.jar"},
      {"net.minecraftforge:forge:1.20.1-47.2.0:universal",
       "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.jar"},
      {"de.oceanlabs.mcp:mcp_config:1.20.1-20230612.114412:mappings@zip",
       "de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/"
       "mcp_config-1.20.1-20230612.114412-mappings.zip"},
      {"g:a:1@txt", "g/a/1/a-1.txt"},
      {"g:a:1:", "g/a/1/a-1.jar"}, // an empty classifier is none
      {"g:a:1:c:extra", "g/a/1/a-1-c.jar"},
      {"g:a", std::nullopt},
      {"g:a@zip:1", std::nullopt}, // the "@" ends the coordinate
      // Hostile names never leave the libraries folder.
      {".hidden:a:1", std::nullopt},
      {"g:..:1", std::nullopt},
      {"g:a:..", std::nullopt},
      {"C:a:1", "C/a/1/a-1.jar"},
      {"g:a\\..\\..:1", std::nullopt},
      {"g..x:a:1", std::nullopt},
      {"g:a:1@", std::nullopt},
      {"g:a:1:c@x/../../y", std::nullopt},
      {"g:a:1:../../x", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(maven_artifact_path(c.name), c.path) << c.name;
}

// An artifact under downloads is taken as it stands, and gaps in it stay empty instead of being
// filled from the name. Without an artifact, the address and path are derived from the Maven name.
TEST(LibraryEntryFromJson, ArtifactOrNameRule) {
  // The base address used when an entry has no string "url" of its own.
  const std::string repo = "https://libraries.minecraft.net";
  struct Case {
    const char *element;
    // Empty when the entry gives no library: its rules or classifier exclude this target, or its
    // name yields no path.
    std::optional<Library> library;
  };
  // The values are name, address, path, SHA-1 and size. Slashes at the end of a base address are
  // dropped before the path is added, and a negative or fractional size counts as none. An
  // unusable artifact path empties only that field, so the library itself is still returned.
  const std::vector<Case> cases = {
      {R"({"name":"org.ow2.asm:asm:9.3"})",
       Library{"org.ow2.asm:asm:9.3", repo + "/org/ow2/asm/asm/9.3/asm-9.3.jar",
               "org/ow2/asm/asm/9.3/asm-9.3.jar", std::nullopt, std::nullopt}},
      {R"({"name":"g:a:1","url":"https://m.test/maven///"})",
       Library{"g:a:1", "https://m.test/maven/g/a/1/a-1.jar", "g/a/1/a-1.jar", std::nullopt,
               std::nullopt}},
      {R"({"name":"g:a:1:natives@zip","url":5})",
       Library{"g:a:1:natives@zip", repo + "/g/a/1/a-1-natives.zip", "g/a/1/a-1-natives.zip",
               std::nullopt, std::nullopt}},
      {R"({"name":"x","downloads":{"artifact":{"url":"u","path":"p/x.jar","sha1":"s","size":12}}})",
       Library{"x", "u", "p/x.jar", "s", 12}},
      {R"({"name":"x","downloads":{"artifact":{"url":1,"path":"p/x.jar","size":-1}}})",
       Library{"x", std::nullopt, "p/x.jar", std::nullopt, std::nullopt}},
      {R"({"name":"x","downloads":{"artifact":{"size":1.5}}})",
       Library{"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      // Artifact paths that leave the libraries folder count as none.
      {R"({"name":"x","downloads":{"artifact":{"url":"u","path":"../../evil.jar"}}})",
       Library{"x", "u", std::nullopt, std::nullopt, std::nullopt}},
      {R"({"name":"x","downloads":{"artifact":{"path":"/etc/passwd"}}})",
       Library{"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"name":"x","downloads":{"artifact":{"path":"C:/w/x.jar"}}})",
       Library{"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"name":"x","downloads":{"artifact":{"path":"a\\b.jar"}}})",
       Library{"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"name":"x","downloads":{"artifact":{"path":"a//b.jar"}}})",
       Library{"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"name":"x","downloads":{"artifact":{"path":"a/./b.jar"}}})",
       Library{"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      // Downloads without an artifact go by the name.
      {R"({"name":"g:a:1","downloads":{"classifiers":{}}})",
       Library{"g:a:1", repo + "/g/a/1/a-1.jar", "g/a/1/a-1.jar", std::nullopt, std::nullopt}},
      {R"({"name":"g:a"})", std::nullopt},
      {R"({"name":"..:a:1"})", std::nullopt},
      {R"({"name":".evil:a:1"})", std::nullopt},
      {R"({"name":5})", std::nullopt},
      {R"({"name":"g:a:1","rules":[{"action":"allow","os":{"name":"osx"}}]})", std::nullopt},
      {R"({"name":"g:a:1","rules":[{"action":"allow","os":{"name":"windows"}}]})",
       Library{"g:a:1", repo + "/g/a/1/a-1.jar", "g/a/1/a-1.jar", std::nullopt, std::nullopt}},
      // A classifier for another architecture is not this machine's library.
      {R"({"name":"io.netty:e:1:windows-aarch_64"})", std::nullopt},
      {R"({"name":"io.netty:e:1:windows-x86_64"})",
       Library{"io.netty:e:1:windows-x86_64", repo + "/io/netty/e/1/e-1-windows-x86_64.jar",
               "io/netty/e/1/e-1-windows-x86_64.jar", std::nullopt, std::nullopt}},
  };
  // The target is fixed to 64-bit Windows because the rows with rules and classifiers are written
  // for it.
  for (const auto &c : cases)
    EXPECT_EQ(library_entry_from_json(parse(c.element), platform::windows_x64_target()), c.library)
        << c.element;
}
