// Forge and NeoForge version files over real folders: the instance-named documents byte for
// byte, the JVM-argument patch, and the small readers and walks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launch/files/version_files.h"
#include "platform/platform.h"
#include "testkit/path_text.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"
#include "json/json.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::launch;
using loaders::LoaderKind;

namespace {

// The braces fill LocalLaunchConfig by position, so their order has to follow the struct's fields.
// The name goes in twice, so "MyPack" also gives g/MyPack.json; v is the loader version and m the
// Minecraft version.
LocalLaunchConfig config_in(const fs::path &g, std::string n, LoaderKind kind, std::string v,
                            std::string m) {
  return {n, g / (n + ".json"), g, std::move(v), std::move(m), kind, nullptr};
}

fs::file_time_type mtime(const fs::path &p) { return fs::last_write_time(p); }

// Moves a file's time back, so that a rewrite shows even within one clock tick.
void age(const fs::path &p) { fs::last_write_time(p, mtime(p) - std::chrono::hours(1)); }

} // namespace

TEST(VersionFilePaths, TheForgeInstallerStaysInTheGameFolder) {
  const fs::path g = "/g";
  EXPECT_EQ(forge_installer_path(g, "1.20.1", "47.2.0"),
            "/g/.forge/forge-1.20.1-47.2.0-installer.jar");
  // Versions from documents never lead out of the game folder.
  EXPECT_EQ(forge_installer_path(g, "..", "/x"), "/g/.forge/_");
  // config_in has already put "/g/../I.json" into the config, so the expected "/g/_" shows that
  // this path is not taken over: a name that would climb out is replaced as a whole by "_".
  EXPECT_EQ(instance_version_json_path(config_in(g, "../I", LoaderKind::Forge, "1", "1")), "/g/_");
}

TEST(WriteGeneratedVersionJson, ForgeDocumentByteExactWithItsIgnoreListWhole) {
  testkit::TempDir t;
  const auto g = t.path();
  auto c = config_in(g, "MyPack", LoaderKind::Forge, "47.2.0", "1.20.1");
  const fs::path source = g / "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json";
  EXPECT_EQ(write_generated_version_json(c, source).error(),
            "Forge installer 未生成版本 JSON: " + source.string());

  // The input differs from the wanted output in ways that show: its keys are unsorted, its id is
  // the installer's, and it already has a "launcherLoader" of "x". The write sorts the keys, sets
  // the id to "MyPack" and overwrites "x" with "forge".
  t.write(
      "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json",
      R"({"mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher","id":"1.20.1-forge-47.2.0",)"
      R"("inheritsFrom":"1.20.1","libraries":[],"arguments":{"game":["--fml.forgeVersion","47.2.0"],)"
      R"("jvm":["-DignoreList=bootstraplauncher,forge-,${version_name}.jar"]},"launcherLoader":"x"})");
  ASSERT_TRUE(write_generated_version_json(c, source));
  // An exact text, so it fixes the layout too: keys in alphabetical order, two spaces of indent,
  // no newline at the end. "${version_name}" is not filled in at this step.
  EXPECT_EQ(testkit::read_text(g / "MyPack.json"), R"({
  "arguments": {
    "game": [
      "--fml.forgeVersion",
      "47.2.0"
    ],
    "jvm": [
      "-DignoreList=bootstraplauncher,forge-,${version_name}.jar"
    ]
  },
  "id": "MyPack",
  "inheritsFrom": "1.20.1",
  "launcherGenerated": true,
  "launcherLoader": "forge",
  "launcherLoaderVersion": "47.2.0",
  "launcherMinecraftVersion": "1.20.1",
  "libraries": [],
  "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher"
})");
  // The instance's JAR is the game's client JAR, which the game files install puts there: no
  // placeholder and no copy of a Forge JAR.
  EXPECT_FALSE(fs::exists(g / "MyPack.jar"));
  // Both JARs now exist with different contents, so a copy of the Forge JAR over the instance's
  // JAR would show in the last check.
  t.write("versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.jar", "forge jar");
  t.write("MyPack.jar", "the game's client");

  // Again: nothing changes, so nothing is written.
  age(g / "MyPack.json");
  auto time = mtime(g / "MyPack.json");
  ASSERT_TRUE(write_generated_version_json(c, source));
  // An equal time means the file was left alone; a rewrite with the same bytes would have moved it
  // about an hour forward.
  EXPECT_EQ(mtime(g / "MyPack.json"), time);
  EXPECT_EQ(testkit::read_text(g / "MyPack.jar"), "the game's client");
}

TEST(WriteGeneratedVersionJson, TopLevelKindsAndBrokenDocumentsLoseNothing) {
  struct Case {
    const char *document;
    std::string expected; // the instance document, or the error prefix
    bool ok;
  };
  // "null" counts as an empty object and yields just the five fields the launcher sets. "[1]" is
  // valid JSON but no object, and fails under the same prefix as the text that breaks off.
  const std::vector<Case> cases = {
      {"null",
       "{\n  \"id\": \"I\",\n  \"launcherGenerated\": true,\n  \"launcherLoader\": \"forge\",\n"
       "  \"launcherLoaderVersion\": \"2\",\n  \"launcherMinecraftVersion\": \"1\"\n}",
       true},
      {"[1]", "解析 Forge 版本元数据失败: ", false},
      {"{\"a\":", "解析 Forge 版本元数据失败: ", false},
  };
  for (const auto &c : cases) {
    testkit::TempDir t;
    const auto source = t.write("versions/1-forge-2/1-forge-2.json", c.document);
    // Without an earlier document, a failure that emptied or removed the target would go
    // unnoticed.
    t.write("I.json", "previous good document");
    auto result =
        write_generated_version_json(config_in(t.path(), "I", LoaderKind::Forge, "2", "1"), source);
    if (c.ok) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(testkit::read_text(t.path() / "I.json"), c.expected);
    } else {
      ASSERT_FALSE(result) << c.document;
      EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
      EXPECT_EQ(testkit::read_text(t.path() / "I.json"), "previous good document");
    }
  }
}

// A document placed under another name: a JAR it names literally by the old name becomes
// "${version_name}.jar"; the ignore list keeps every entry, and no client JAR option is added.
TEST(PlacePatchedDocument, TheLiteralNameBecomesTheVersionNameAndNothingElseChanges) {
  struct Case {
    const char *what;
    const char *document;
    std::optional<std::string> jvm; // nullopt: placed byte for byte
  };
  // Names match as a whole. In "a.jar,,Old.jar,b.jar,Older.jar" just the third entry changes, and
  // the empty entry between the commas survives; "xOld.jar" in the client option stays too. The
  // untouched ignore list sits in a document with "z" ahead of "arguments" and an extra space, so
  // parsing it and writing it out again would alter its bytes.
  const std::vector<Case> cases = {
      {"the old name in the ignore list",
       R"({"arguments":{"jvm":["-DignoreList=a.jar,,Old.jar,b.jar,Older.jar","-X"]}})",
       R"(["-DignoreList=a.jar,,${version_name}.jar,b.jar,Older.jar","-X"])"},
      {"the old name in the client JAR option",
       R"({"arguments":{"jvm":["-Dminecraft.client.jar=${library_directory}/../Old.jar"]}})",
       R"(["-Dminecraft.client.jar=${library_directory}/../${version_name}.jar"])"},
      {"the ignore list as the installer wrote it: untouched",
       R"({"z":1, "arguments":{"jvm":["-DignoreList=bootstraplauncher,${version_name}.jar",2]}})",
       std::nullopt},
      {"another JAR in the client option: untouched",
       R"({"arguments":{"jvm":["-Dminecraft.client.jar=${library_directory}/../xOld.jar"]}})",
       std::nullopt},
      {"no jvm array", R"({"arguments":{"game":["Old.jar"]}})", std::nullopt},
      {"not an object", R"([1])", std::nullopt},
  };
  for (const auto &c : cases) {
    testkit::TempDir t;
    auto source = t.write("doc.json", c.document);
    ASSERT_TRUE(place_patched_document(source, t.path() / "placed.json", "Old", "复制失败: "))
        << c.what;
    auto text = testkit::read_text(t.path() / "placed.json");
    if (!c.jvm) {
      EXPECT_EQ(text, c.document) << c.what;
      continue;
    }
    auto doc = json::parse_value(text);
    ASSERT_TRUE(doc) << c.what;
    EXPECT_EQ((*doc)["arguments"]["jvm"], json::Value::parse(*c.jvm)) << c.what;
    // A changed document is written in the layout of version_document_text, so the file equals its
    // own parsed value written out again.
    EXPECT_EQ(text, version_document_text(*doc)) << c.what;
  }
  // Two failures with different prefixes: a missing source reports under the prefix the caller
  // passed in, a source that cannot be parsed under a fixed one.
  testkit::TempDir t;
  EXPECT_TRUE(
      place_patched_document(t.path() / "missing.json", t.path() / "p.json", "a", "复制失败: ")
          .error()
          .starts_with("复制失败: "));
  // The target exists before the parse failure, to show that a source that does not parse leaves
  // it untouched.
  t.write("p.json", "kept");
  EXPECT_TRUE(
      place_patched_document(t.write("bad.json", "{"), t.path() / "p.json", "a", "复制失败: ")
          .error()
          .starts_with("解析 ASCII 版本元数据别名失败: "));
  EXPECT_EQ(testkit::read_text(t.path() / "p.json"), "kept");
}

TEST(GameArgumentValue, OnlyTheFirstMatchCounts) {
  struct Case {
    const char *document;
    std::optional<std::string> value;
  };
  // The first flag decides even when what follows is of no use: in the second row 5 is no string,
  // and the later pair with "47" is not tried. A "game" that is one string is not split, and
  // "minecraftArguments" is not searched.
  const Case cases[] = {
      {R"({"arguments":{"game":["--fml.forgeVersion","47.2.0"]}})", "47.2.0"},
      {R"({"arguments":{"game":["--fml.forgeVersion",5,"--fml.forgeVersion","47"]}})",
       std::nullopt},
      {R"({"arguments":{"game":["x","--fml.forgeVersion"]}})", std::nullopt},
      {R"({"arguments":{"game":"--fml.forgeVersion 1"}})", std::nullopt},
      {R"({"arguments":{}})", std::nullopt},
      {R"({"minecraftArguments":"--fml.forgeVersion 1"})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(game_argument_value(json::Value::parse(c.document), "--fml.forgeVersion"), c.value)
        << c.document;
}

TEST(ReadJsonFileOrNone, OnlyWholeParsedText) {
  testkit::TempDir t;
  EXPECT_EQ(read_json_file_or_none(t.write("a.json", R"({"a":1})")),
            json::Value::parse(R"({"a":1})"));
  // From here on each failure gives an empty result: text that breaks off, a byte 0xFF that is not
  // valid UTF-8, a missing file, and a folder in place of a file.
  EXPECT_FALSE(read_json_file_or_none(t.write("b.json", "{\"a\":")));
  EXPECT_FALSE(read_json_file_or_none(t.write("c.json", "\"\xFF\"")));
  EXPECT_FALSE(read_json_file_or_none(t.path() / "missing.json"));
  EXPECT_FALSE(read_json_file_or_none(t.path()));
}

TEST(PipelineWalks, EachGivesItsItemsInOrder) {
  std::vector<loaders::Library> libs = {
      {"net.neoforged:neoforge:1", std::nullopt, "net/neoforged/neoforge/1/neoforge-1.jar", {}, {}},
      {"g:plain:1", "https://u", "g/plain/1/plain-1.jar", {}, {}},
      {"x:client-extra:1", "https://c", std::nullopt, {}, {}},
      {"y:z:1", std::nullopt, "y/client-1.jar", {}, {}},
  };
  // The walk is passed by reference because each call of next moves it on; the first empty result
  // ends the loop. Items are copied into strings.
  auto collect = [](auto &walk, auto next) {
    std::vector<std::string> out;
    while (auto item = next(walk))
      out.push_back(*item);
    return out;
  };
  LibraryClasspathWalk cp{libs, "/r"};
  // The library without an artifact path drops out, since there is nothing to join to "/r"; the
  // other three keep their order.
  EXPECT_EQ(testkit::slashed(collect(cp, next_library_classpath_entry)),
            (std::vector<std::string>{"/r/net/neoforged/neoforge/1/neoforge-1.jar",
                                      "/r/g/plain/1/plain-1.jar", "/r/y/client-1.jar"}));
  LibraryWalk lw{libs};
  // "g:plain:1" is left out because neither its name nor its path fits. A name is enough
  // ("x:client-extra:1" has no path), and so is a path ("y/client-1.jar").
  EXPECT_EQ(collect(lw, next_neoforge_library_description),
            (std::vector<std::string>{"name=net.neoforged:neoforge:1 | "
                                      "path=net/neoforged/neoforge/1/neoforge-1.jar | url=<none>",
                                      "name=x:client-extra:1 | path=<none> | url=https://c",
                                      "name=y:z:1 | path=y/client-1.jar | url=<none>"}));
  // U+3000, the ideographic space, parts words just as a blank, tab or newline does. Runs of them,
  // and those at either end, give no empty words.
  WordWalk words{"  --a\u3000b\t\n c  "};
  EXPECT_EQ(collect(words, next_whitespace_word_owned),
            (std::vector<std::string>{"--a", "b", "c"}));
  WordWalk none{" \t "};
  EXPECT_TRUE(collect(none, next_whitespace_word_owned).empty());
  std::vector<std::string> args = {"-p",
                                   "mods",
                                   "-cp",
                                   "x",
                                   "--add-modules",
                                   "ALL-MODULE-PATH",
                                   "-DlegacyClassPath=a",
                                   "--fml.neoForgeVersion"};
  ArgumentWalk aw{args};
  // The walk moves on by one argument and not by a pair, so "ALL-MODULE-PATH" appears first as a
  // value and then as an item with its own follower. The last argument has no follower and stands
  // without an arrow.
  EXPECT_EQ(collect(aw, next_module_argument_description),
            (std::vector<std::string>{"-p -> mods", "--add-modules -> ALL-MODULE-PATH",
                                      "ALL-MODULE-PATH -> -DlegacyClassPath=a",
                                      "-DlegacyClassPath=a -> --fml.neoForgeVersion",
                                      "--fml.neoForgeVersion"}));
  const std::string sep(1, platform::path_list_separator);
  // The walk holds a view: the text stays alive beside it.
  const std::string class_path = "/l/neoforge-1.jar" + sep + "/l/other.jar" + sep +
                                 "/l/bootstraplauncher-1.jar" + sep + "/l/client-2.jar";
  ClasspathPieceWalk pieces{class_path};
  EXPECT_EQ(collect(pieces, next_relevant_classpath_entry),
            (std::vector<std::string>{"/l/neoforge-1.jar", "/l/bootstraplauncher-1.jar",
                                      "/l/client-2.jar"}));
}
