// A loader's version document: what is read of it for a target, what cannot be read, and how it
// joins the game's version by the inheritsFrom rule.
#include <gtest/gtest.h>

#include "loaders/loader_document.h"
#include "json/json.h"

using namespace corvane;
using namespace corvane::loaders;

namespace {

using V = std::vector<std::string>;

// ASSERT macros need a function that returns void, so a parse failure is recorded with EXPECT and
// an empty value is returned. The test then goes on, but is already marked as failed.
json::Value parse(const std::string &text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// Writes each library as "name@url", or as the bare name when it has no URL. A URL that is present
// but empty still leaves the "@", so the two states can be told apart in the expected lists.
std::vector<std::string> names(const std::vector<Library> &list) {
  std::vector<std::string> out;
  for (const auto &l : list)
    out.push_back(l.name + (l.url ? "@" + *l.url : ""));
  return out;
}

// The tag is put in the URL field, where `names` prints it. It shows which of two entries with the
// same key survived a merge.
Library lib(std::string name, std::string tag = {}) {
  Library l;
  l.name = std::move(name);
  if (!tag.empty()) l.url = std::move(tag);
  return l;
}

} // namespace

// One document is read for both systems, so entries bound to a system must move in and out while
// the rest stays the same. Unusable elements of an argument list, such as 7, null or an object
// without a value, are passed over without an error.
TEST(LoaderDocument, ReadsWhatTheTargetUses) {
  const json::Value document = parse(R"({
    "id": "1.20.1-forge-47.3.0", "inheritsFrom": "1.20.1", "type": "release",
    "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
    "arguments": {
      "game": ["--launchTarget", "forgeclient", 7, null, {"value": "no rules"},
               {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": ["--w", "x"]}],
      "jvm": ["-DignoreList=bootstraplauncher,${version_name}.jar", {"nothing": 1},
              {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": "-Dlinux=1"}]
    },
    "libraries": [
      {"name": "net.minecraftforge:fmlloader:1.20.1-47.3.0",
       "downloads": {"artifact": {"path": "net/minecraftforge/fmlloader/1.20.1-47.3.0/fmlloader-1.20.1-47.3.0.jar",
                                  "url": "https://maven.minecraftforge.net/fmlloader.jar",
                                  "sha1": "0123456789abcdef0123456789abcdef01234567", "size": 12}}},
      {"name": "net.minecraftforge:forge:1.20.1-47.3.0:client",
       "downloads": {"artifact": {"url": "", "sha1": "ab", "size": 3}}},
      {"name": "net.minecraft:launchwrapper:1.12", "url": "https://libraries.minecraft.test/"},
      {"name": "only.on:windows:1", "rules": [{"action": "allow", "os": {"name": "windows"}}]},
      {"name": "g:natives:1:natives-windows-arm64"}
    ]})");
  auto linux_x64 = read_loader_document(document, "a.json", platform::linux_x64_target());
  // The error text is streamed only if the assertion fails, which is also the only case in which
  // an error exists to be read.
  ASSERT_TRUE(linux_x64.has_value()) << linux_x64.error();
  EXPECT_EQ(linux_x64->main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  // A value without rules applies everywhere.
  EXPECT_EQ(linux_x64->game, (V{"--launchTarget", "forgeclient", "no rules"}));
  EXPECT_EQ(linux_x64->jvm, (V{"-DignoreList=bootstraplauncher,${version_name}.jar", "-Dlinux=1"}));
  EXPECT_FALSE(linux_x64->minecraft_arguments.has_value());
  // A library with only a base URL gets its repository path appended:
  // "net.minecraft:launchwrapper:1.12" becomes
  // "net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar" below that base. The Windows-only
  // entry falls to its rule and the arm64 native to its name.
  EXPECT_EQ(names(linux_x64->libraries),
            (V{"net.minecraftforge:fmlloader:1.20.1-47.3.0@https://maven.minecraftforge.net/"
               "fmlloader.jar",
               // An artifact without a path lies where its name says.
               "net.minecraftforge:forge:1.20.1-47.3.0:client@",
               "net.minecraft:launchwrapper:1.12@https://libraries.minecraft.test/net/minecraft/"
               "launchwrapper/1.12/launchwrapper-1.12.jar"}));
  EXPECT_EQ(linux_x64->libraries[0].sha1, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(linux_x64->libraries[0].size, 12u);
  // The dots of the group become folders, and the fourth piece of the name is added to the file
  // name after the version, which gives "-client.jar".
  EXPECT_EQ(linux_x64->libraries[1].path,
            "net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar");

  auto windows = read_loader_document(document, "a.json", platform::windows_x64_target());
  ASSERT_TRUE(windows.has_value()) << windows.error();
  EXPECT_EQ(windows->game, (V{"--launchTarget", "forgeclient", "no rules", "--w", "x"}));
  EXPECT_EQ(windows->jvm, (V{"-DignoreList=bootstraplauncher,${version_name}.jar"}));
  // Of the five entries only the arm64 native is left out, as this target is x64. The Windows-only
  // one is kept although it has neither a download nor a URL.
  EXPECT_EQ(windows->libraries.size(), 4u);
  EXPECT_EQ(windows->libraries[3].name, "only.on:windows:1");

  // An older document: its whole command line in one text, no JVM list, no main class.
  auto legacy = read_loader_document(
      parse(R"({"minecraftArguments": " --username ${auth_player_name}  --tweakClass x ",)"
            R"( "libraries": []})"),
      "old.json");
  ASSERT_TRUE(legacy.has_value()) << legacy.error();
  EXPECT_EQ(legacy->minecraft_arguments,
            (V{"--username", "${auth_player_name}", "--tweakClass", "x"}));
  EXPECT_FALSE(legacy->jvm.has_value());
  // A missing main class is read as an empty text and not as an error; the merge takes that as a
  // sign to keep the game's own.
  EXPECT_TRUE(legacy->main_class.empty());
}

// These faults refuse the whole document, unlike a stray element in an argument list. The message
// starts with the file name handed to the reader, followed by the member or the library at fault.
TEST(LoaderDocument, WhatCannotBeReadNamesTheFile) {
  struct Case {
    const char *document;
    const char *error;
  };
  // The path is pasted into JSON text as it is, so backslashes are escaped twice: once for C++ and
  // once for JSON. The third sample reaches the reader as `a\..\..\b.jar`.
  auto with_path = [](const char *path) {
    return std::string(R"({"libraries":[{"name":"g:evil:1","downloads":{"artifact":{"path":")") +
           path + R"("}}}]})";
  };
  // The strings are kept in an array of their own because the cases hold only `c_str()` pointers
  // into them, so they must outlive the loop. "a//b.jar" climbs nowhere, yet its empty segment is
  // refused as well.
  const std::string paths[] = {with_path("../../evil.jar"), with_path("/etc/evil.jar"),
                               with_path("a\\\\..\\\\..\\\\b.jar"), with_path("C:/x.jar"),
                               with_path("a//b.jar")};
  const Case cases[] = {
      {"[]", "v.json: the document is not an object"},
      {R"({"mainClass": 5})", "v.json: \"mainClass\" is not a text"},
      {R"({"arguments": []})", "v.json: \"arguments\" is not an object"},
      {R"({"arguments": {"jvm": "-Xmx1G"}})", "v.json: \"arguments\".\"jvm\" is not a list"},
      {R"({"minecraftArguments": ["--x"]})", "v.json: \"minecraftArguments\" is not a text"},
      {R"({"libraries": {}})", "v.json: \"libraries\" is not a list"},
      {R"({"libraries": [{"url": "https://x.test/"}]})", "v.json: a library without a name"},
      {R"({"libraries": ["g:a:1"]})", "v.json: a library without a name"},
      {R"({"libraries": [{"name": "net.minecraftforge:forge"}]})",
       "v.json: library name `net.minecraftforge:forge` has fewer than three pieces"},
      {R"({"libraries": [{"name": "g:a@jar"}]})",
       "v.json: library name `g:a@jar` has fewer than three pieces"},
      {paths[0].c_str(), "v.json: the path of library `g:evil:1` leaves the libraries folder"},
      {paths[1].c_str(), "v.json: the path of library `g:evil:1` leaves the libraries folder"},
      {paths[2].c_str(), "v.json: the path of library `g:evil:1` leaves the libraries folder"},
      {paths[3].c_str(), "v.json: the path of library `g:evil:1` leaves the libraries folder"},
      {paths[4].c_str(), "v.json: the path of library `g:evil:1` leaves the libraries folder"},
      // A name whose pieces give no confined path.
      {R"({"libraries": [{"name": "g:..:1"}]})",
       "v.json: the path of library `g:..:1` leaves the libraries folder"},
  };
  for (const auto &c : cases) {
    auto read = read_loader_document(parse(c.document), "v.json");
    // Asserted before `error()` is read, since a successful result holds no error.
    ASSERT_FALSE(read.has_value()) << c.document;
    EXPECT_EQ(read.error(), c.error) << c.document;
  }
}

// The key of a library is its name without the version but with the classifier. So the loader's
// asm 9.5 displaces the game's 9.3, while "g:n:2" leaves "g:n:1:natives-linux" alone.
TEST(LoaderDocument, JoinsTheGameByTheInheritsFromRule) {
  Version game;
  game.main_class.main_class = "net.minecraft.client.main.Main";
  game.java_version.major_version = 17;
  game.arguments = {{"--username", "${auth_player_name}"}, V{"-Xss1M"}};
  game.libraries = {lib("org.ow2.asm:asm:9.3", "game"), lib("com.mojang:brigadier:1.0.18"),
                    lib("g:n:1:natives-linux"), lib("k:k:1", "1"), lib("k:k:2", "2")};
  game.natives = std::vector<Native>{};
  // These fields are filled with values of their own so that the comparisons after the merge would
  // notice one that was lost or reset.
  game.client = Client{"client", "https://c.test/client.jar", "1.20.1.jar", std::nullopt, 1};
  game.assets_index = AssetIndex{"5", "https://a.test/5.json", "ab", 3, std::nullopt};
  game.logging = LoggingConfig{"-Dlog4j.configurationFile=${path}", "client-1.12.xml", "u", "s", 1};

  LoaderDocument loader;
  loader.main_class = "cpw.mods.bootstraplauncher.BootstrapLauncher";
  loader.game = {"--launchTarget", "forgeclient"};
  loader.jvm = V{"-DignoreList=bootstraplauncher,${version_name}.jar"};
  loader.libraries = {lib("net.minecraftforge:fmlloader:47.3.0"),
                      lib("org.ow2.asm:asm:9.5", "loader"), lib("g:n:2")};

  const Version joined = merge_loader_document(game, loader);
  EXPECT_EQ(joined.main_class.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  // The loader's arguments are added after the game's, for the game and the JVM alike.
  EXPECT_EQ(joined.arguments.game,
            (V{"--username", "${auth_player_name}", "--launchTarget", "forgeclient"}));
  EXPECT_EQ(joined.arguments.jvm,
            (V{"-Xss1M", "-DignoreList=bootstraplauncher,${version_name}.jar"}));
  // The loader's libraries first; of the game's, those the loader does not name (a natives JAR
  // has a classifier of its own); within the game's list the later of one key wins.
  EXPECT_EQ(names(joined.libraries),
            (V{"net.minecraftforge:fmlloader:47.3.0", "org.ow2.asm:asm:9.5@loader", "g:n:2",
               "com.mojang:brigadier:1.0.18", "g:n:1:natives-linux", "k:k:2@2"}));
  // Everything else is the game's.
  EXPECT_EQ(joined.java_version, game.java_version);
  EXPECT_EQ(joined.client, game.client);
  EXPECT_EQ(joined.natives, game.natives);
  EXPECT_EQ(joined.assets_index, game.assets_index);
  EXPECT_EQ(joined.logging, game.logging);

  // An empty main class is the game's; no JVM list of the loader's keeps the game's; an older
  // document's whole command line takes the game's place.
  LoaderDocument legacy;
  legacy.minecraft_arguments = V{"--username", "${auth_player_name}", "--tweakClass", "t"};
  legacy.game = {"--extra"};
  Version joined_legacy = merge_loader_document(game, legacy);
  EXPECT_EQ(joined_legacy.main_class.main_class, "net.minecraft.client.main.Main");
  // "--username" appears once: the old command line stands in for the game's arguments and is not
  // added to them. The loader's separate `game` list still follows it.
  EXPECT_EQ(joined_legacy.arguments.game,
            (V{"--username", "${auth_player_name}", "--tweakClass", "t", "--extra"}));
  EXPECT_EQ(joined_legacy.arguments.jvm, V{"-Xss1M"});
  // The game's list is reduced by key even when the loader brings no libraries: "k:k:1" gives way
  // to "k:k:2".
  EXPECT_EQ(names(joined_legacy.libraries),
            (V{"org.ow2.asm:asm:9.3@game", "com.mojang:brigadier:1.0.18", "g:n:1:natives-linux",
               "k:k:2@2"}));

  // Neither has a JVM list: none; only the loader: the loader's.
  game.arguments.jvm.reset();
  // The missing list must stay unset and not become an empty one, because the two states mean
  // different things to a reader of the version.
  EXPECT_FALSE(merge_loader_document(game, legacy).arguments.jvm.has_value());
  EXPECT_EQ(merge_loader_document(game, loader).arguments.jvm, loader.jvm);
}
