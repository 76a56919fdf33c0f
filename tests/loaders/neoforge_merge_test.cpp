// The NeoForge merge rules: keys, in-place replacement, the MC_EXTRA library, the JVM arguments,
// the installer address and the merged version.
#include <gtest/gtest.h>

#include "loaders/neoforge.h"

using namespace corvane::loaders;

namespace {

// The tag goes into `url`, where it marks which input list a library came from. An empty tag
// leaves `url` unset rather than set to an empty string, so `names` prints no "@" for it.
Library lib(std::string name, std::string tag = {}) {
  Library l;
  l.name = std::move(name);
  if (!tag.empty()) l.url = tag;
  return l;
}

// Flattens a list to "name@url" texts in list order, so one comparison checks order, versions and
// origin together. A library without a url gives its bare name.
std::vector<std::string> names(const std::vector<Library> &list) {
  std::vector<std::string> out;
  for (const auto &l : list)
    out.push_back(l.name + (l.url ? "@" + *l.url : ""));
  return out;
}
using V = std::vector<std::string>;

NeoForgeLibrary installer_lib(std::string name, std::string path) {
  NeoForgeLibrary l;
  l.name = std::move(name);
  l.downloads.artifact = {"0123456789abcdef0123456789abcdef01234567", 42, "https://m.test/" + path,
                          path};
  return l;
}

} // namespace

// The key is group, artifact and, if present, the classifier; the version is left out so that two
// versions of one library collide.
TEST(NeoForgeMerge, DedupKeys) {
  struct Case {
    const char *name;
    const char *key;
  };
  // A fifth piece is ignored, and names too short to hold a version are their own key. An empty
  // fourth piece still counts: "g:a:1::" gives "g:a:" with its trailing colon, which differs from
  // the "g:a" of a plain library.
  const Case cases[] = {
      {"net.neoforged:neoforge:21.1.77:universal", "net.neoforged:neoforge:universal"},
      {"g:a:1.0:natives-windows:extra", "g:a:natives-windows"},
      {"org.ow2.asm:asm:9.6", "org.ow2.asm:asm"},
      {"g:a", "g:a"},
      {"g", "g"},
      {"g:a:1::", "g:a:"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(library_dedup_key(c.name), c.key) << c.name;
}

TEST(NeoForgeMerge, ReplacementsStayInPlace) {
  // The added asm 9.8 takes the slot of 9.6 with its own url, and `c:d:1` keeps its place behind
  // it.
  EXPECT_EQ(names(merge_libraries_dedup({lib("org.ow2.asm:asm:9.6", "v"), lib("c:d:1")},
                                        {lib("org.ow2.asm:asm:9.8", "i")})),
            (V{"org.ow2.asm:asm:9.8@i", "c:d:1"}));
  // The classifier is part of the key, so the plain `g:a` does not replace the natives entry but
  // is appended after it.
  EXPECT_EQ(names(merge_libraries_dedup({lib("g:a:1.0:natives-windows")}, {lib("g:a:1.0")})),
            (V{"g:a:1.0:natives-windows", "g:a:1.0"}));
  // Two added libraries with one new key: appended, then replaced at that place.
  EXPECT_EQ(
      names(merge_libraries_dedup({lib("a:b:1")}, {lib("n:m:1"), lib("x:y:1"), lib("n:m:2")})),
      (V{"a:b:1", "n:m:2", "x:y:1"}));
  // Two base libraries with one key both stay; an added one replaces only the later.
  EXPECT_EQ(
      names(merge_libraries_dedup({lib("k:k:1", "1"), lib("k:k:2", "2")}, {lib("k:k:3", "3")})),
      (V{"k:k:1@1", "k:k:3@3"}));
}

// The client value is a Maven coordinate in brackets, from which both the library name and its
// repository path are derived. A null name in the table means that no library may result.
TEST(NeoForgeMerge, McExtraClientValues) {
  struct Case {
    const char *client;
    const char *name;
    const char *path;
  };
  // An "@zip" suffix replaces the jar extension in the path and is dropped from the name. Quotes
  // inside the brackets are removed, but with the quotes outermost the brackets stay as plain text
  // and end up in the path too. A file path, or a coordinate with no version, gives nothing.
  const Case cases[] = {
      {"[g.h:a:1.0:extra]", "g.h:a:1.0:extra", "g/h/a/1.0/a-1.0-extra.jar"},
      {"[g.h:a:1.0@zip]", "g.h:a:1.0", "g/h/a/1.0/a-1.0.zip"},
      {"['g:a:1.0']", "g:a:1.0", "g/a/1.0/a-1.0.jar"},
      {"'[g:a:1.0]'", "[g:a:1.0]", "[g/a/1.0]/a-1.0].jar"},
      {"  [net.minecraft:client:1.21.1-20240808.144430:mappings@txt] ",
       "net.minecraft:client:1.21.1-20240808.144430:mappings",
       "net/minecraft/client/1.21.1-20240808.144430/client-1.21.1-20240808.144430-mappings.txt"},
      // Unlike a version document's name, an empty fourth piece still counts here.
      {"[g:a:1.0:]", "g:a:1.0:", "g/a/1.0/a-1.0-.jar"},
      {"/data/client.lzma", nullptr, nullptr},
      {"[g:a]", nullptr, nullptr},
      {"[]", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    auto library = mc_extra_library(c.client);
    // The `continue` is needed because these rows have a null path as well, and there is no
    // library to dereference.
    if (!c.name) {
      EXPECT_FALSE(library.has_value()) << c.client;
      continue;
    }
    ASSERT_TRUE(library.has_value()) << c.client;
    EXPECT_EQ(library->name, c.name);
    EXPECT_EQ(library->path, c.path);
    // Only name and path can be derived from the coordinate, so the download fields must stay
    // unset.
    EXPECT_FALSE(library->url || library->sha1 || library->size);
  }
}

// The client jar property is put in front unless the list already sets one, and the ignore list
// loses its empty entries and the `${version_name}.jar` entry.
TEST(NeoForgeMerge, JvmArguments) {
  const std::string client_jar =
      "-Dminecraft.client.jar=${library_directory}/../${version_name}.jar";
  struct Case {
    V in;
    V out;
  };
  // In the third row the doubled prefix collapses to one, while the second ignore list keeps its
  // leading comma: only the first such argument is rewritten. A list left with no entries stays as
  // a bare "-DignoreList=", and an empty input still gains the client jar property.
  const Case cases[] = {
      {{"-DignoreList=a,,b,${version_name}.jar", "-Dx=1"},
       {client_jar, "-DignoreList=a,b", "-Dx=1"}},
      {{"-DignoreList=${version_name}.jar"}, {client_jar, "-DignoreList="}},
      {{"-DignoreList=-DignoreList=a", "-DignoreList=,b"},
       {client_jar, "-DignoreList=a", "-DignoreList=,b"}},
      {{"-Dminecraft.client.jar=mine.jar", "-DignoreList=a"},
       {"-Dminecraft.client.jar=mine.jar", "-DignoreList=a"}},
      {{}, {client_jar}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(neoforge_jvm_arguments(c.in), c.out);
}

TEST(NeoForgeMerge, InstallerAddressAroundOnePointTwentyOne) {
  struct Case {
    const char *game;
    const char *loader;
    const char *tail;
  };
  // Up to 1.20.1 the Maven version joins game and loader, as in "1.20.1-47.1.106"; from 1.20.2 it
  // is the loader version alone. A game version that is not a number, such as "snapshot", takes
  // the newer form.
  const Case cases[] = {
      {"1.20.1", "47.1.106",
       "/releases/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-installer.jar"},
      {"1.20", "47.0.1",
       "/releases/net/neoforged/forge/1.20-47.0.1/forge-1.20-47.0.1-installer.jar"},
      {"1.20.2", "20.2.88",
       "/releases/net/neoforged/neoforge/20.2.88/neoforge-20.2.88-installer.jar"},
      {"1.21.1", "21.1.77",
       "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar"},
      {"snapshot", "21.1.77",
       "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar"},
      // Version texts are percent-encoded in the address.
      {"1.20.1 Pre-Release 1", "47.1.106",
       "/releases/net/neoforged/forge/1.20.1%20Pre-Release%201-47.1.106/"
       "forge-1.20.1%20Pre-Release%201-47.1.106-installer.jar"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(neoforge_installer_address("http://m.test", c.game, c.loader),
              std::string("http://m.test") + c.tail);
  // The cached file's name is built from the loader version only; the game version does not enter
  // it, even where the address contains it.
  VersionRequest request;
  request.game_dir = "/games/one";
  request.game_version = "1.20.1";
  request.loader_version = "47.1.106";
  EXPECT_EQ(neoforge_installer_file(request),
            "/games/one/.neoforge/neoforge-47.1.106-installer.jar");
}

TEST(NeoForgeMerge, VersionFromVanillaProfileAndDescription) {
  Version vanilla;
  vanilla.main_class.main_class = "net.minecraft.client.main.Main";
  vanilla.java_version.major_version = 21;
  vanilla.arguments = {{"--username", "${auth_player_name}"}, std::vector<std::string>{"-Xss1M"}};
  vanilla.libraries = {lib("org.ow2.asm:asm:9.6", "vanilla"), lib("com.mojang:brigadier:1.0")};
  // An empty list, not an unset one, so the later comparison shows that the merge keeps this
  // difference.
  vanilla.natives = std::vector<Native>{};
  vanilla.client = Client{"client", "https://c.test/client.jar", "1.21.1.jar", std::nullopt, 1};
  vanilla.assets_index = AssetIndex{"17", "https://a.test/17.json", "ab", 3, std::nullopt};

  NeoForgeMetaData profile;
  profile.libraries = {installer_lib("net.neoforged:neoforge:21.1.77:universal", "n/u.jar"),
                       installer_lib("org.apache.commons:commons-collections4:4.4", "o/c.jar"),
                       installer_lib("net.neoforged:neoforge:21.1.77", "n/n.jar"),
                       installer_lib("org.ow2.asm:asm:9.8", "o/asm-9.8.jar")};
  // The pair holds the client value and then the server value. Only the client one may turn up
  // among the merged libraries.
  profile.data["MC_EXTRA"] = {"[net.minecraft:client:1.21.1:extra]",
                              "[net.minecraft:server:1.21.1:extra]"};
  NeoForgeVersionMeta description;
  // An empty main class counts as none, so the vanilla one must survive the merge.
  description.main_class = "";
  description.arguments = {{"--launchTarget", "forgeclient"},
                           {"-DignoreList=x,${version_name}.jar"}};
  description.libraries = {installer_lib("net.neoforged:neoforge:21.1.77:client", "n/c.jar"),
                           installer_lib("org.apache.commons:commons-collections4:4.4", "o/c.jar"),
                           installer_lib("net.neoforged:fancymodloader:4.0.1", "n/f.jar")};

  auto merged = merge_neoforge_version(vanilla, profile, description);
  ASSERT_TRUE(merged.has_value()) << merged.error().message();
  EXPECT_EQ(merged->main_class.main_class, "net.minecraft.client.main.Main");
  EXPECT_EQ(merged->java_version.major_version, 21);
  EXPECT_EQ(merged->arguments.game,
            (V{"--username", "${auth_player_name}", "--launchTarget", "forgeclient"}));
  // The client jar property leads the installer's arguments, not the whole list: vanilla's
  // "-Xss1M" stays ahead of it.
  EXPECT_EQ(merged->arguments.jvm,
            (V{"-Xss1M", "-Dminecraft.client.jar=${library_directory}/../${version_name}.jar",
               "-DignoreList=x"}));
  // ASM 9.8 replaces vanilla's 9.6 in the first slot, and the rest are appended. The universal and
  // client variants of neoforge are absent, while the plain one stays. commons-collections4, named
  // by both installer documents, appears once, after the MC_EXTRA library, in the position the
  // description gives it.
  V expected = {"org.ow2.asm:asm:9.8@https://m.test/o/asm-9.8.jar",
                "com.mojang:brigadier:1.0",
                "net.neoforged:neoforge:21.1.77@https://m.test/n/n.jar",
                "net.minecraft:client:1.21.1:extra",
                "org.apache.commons:commons-collections4:4.4@https://m.test/o/c.jar",
                "net.neoforged:fancymodloader:4.0.1@https://m.test/n/f.jar"};
  EXPECT_EQ(names(merged->libraries), expected);
  // The replacement brings its own checksum, size and path, so nothing of the old 9.6 entry may be
  // mixed in.
  EXPECT_EQ(merged->libraries[0].sha1, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(merged->libraries[0].size, 42u);
  EXPECT_EQ(merged->libraries[0].path, "o/asm-9.8.jar");
  // Vanilla had a client here, so this shows that the merge drops it, whereas natives and the
  // asset index below pass through unchanged.
  EXPECT_FALSE(merged->client.has_value());
  EXPECT_FALSE(merged->mods.has_value());
  EXPECT_EQ(merged->natives, vanilla.natives);
  EXPECT_EQ(merged->assets_index, vanilla.assets_index);

  // No vanilla jvm list: the installer's list alone; a main class of its own wins.
  vanilla.arguments.jvm.reset();
  description.main_class = "cpw.mods.bootstraplauncher.BootstrapLauncher";
  merged = merge_neoforge_version(vanilla, profile, description);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->main_class.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  EXPECT_EQ(
      merged->arguments.jvm,
      (V{"-Dminecraft.client.jar=${library_directory}/../${version_name}.jar", "-DignoreList=x"}));

  // An MC_EXTRA library whose path a profile library already has is not added twice.
  profile.libraries.push_back(installer_lib("net.minecraft:client:1.21.1:extra",
                                            "net/minecraft/client/1.21.1/client-1.21.1-extra.jar"));
  merged = merge_neoforge_version(vanilla, profile, description);
  ASSERT_TRUE(merged.has_value());
  int extras = 0;
  // Each comparison adds 0 or 1, so the sum is the number of libraries with that name.
  for (const auto &l : merged->libraries)
    extras += l.name == "net.minecraft:client:1.21.1:extra";
  EXPECT_EQ(extras, 1);
}

// Library paths come from the installer, so one that climbs out with "..", is absolute, uses
// backslashes or a drive letter, or has an empty segment must be refused. One such library fails
// the whole merge instead of being skipped, and the error repeats the path exactly as given.
TEST(NeoForgeMerge, InstallerPathsMustStayBelowTheLibraries) {
  for (const char *path :
       {"../../evil.jar", "/etc/evil.jar", "a\\..\\..\\b.jar", "C:/x.jar", "a//b.jar"}) {
    NeoForgeMetaData profile;
    NeoForgeVersionMeta description;
    description.libraries = {installer_lib("g:evil:1", path)};
    auto merged = merge_neoforge_version(Version{}, profile, description);
    ASSERT_FALSE(merged.has_value()) << path;
    EXPECT_EQ(merged.error().message(),
              std::string("Conversion error: Unsafe library path in installer: ") + path);
  }
}
