// Prism materialisation over a real Prism root: components, the generated document, the client
// JAR copy, the assets link and the errors of broken packs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launch/command_line/prism.h"
#include "platform/links.h"
#include "testkit/temp_dir.h"
#include "json/json.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::launch;
using loaders::LoaderKind;

namespace {

// The name has to match the folder under instances/, because the materialiser finds the instance
// by it; every test that uses the fixture passes "Inst".
config::Instance prism_instance(std::string name) {
  config::Instance i;
  i.id = 1;
  i.instance_name = std::move(name);
  i.modpack_id = "prism";
  return i;
}

// A throwaway Prism root for one instance. Members are initialised in declaration order, so t must
// come first, then root, then game, each built from the one before. A test calls pack() before
// run(), and may call both again to see what a later start does with the files of an earlier one.
struct Prism {
  testkit::TempDir t;
  fs::path root = t.path() / "Prism";
  fs::path game = root / "instances/Inst/minecraft";
  // Takes only the components array and wraps it in the object around it. A second call replaces
  // the pack, which is how one root switches from the plain game to a loader.
  void pack(const std::string &components) {
    t.write("Prism/instances/Inst/mmc-pack.json", R"({"components":)" + components + "}");
  }
  // The capture is closed before returning, on failure too, because gtest allows only one stdout
  // capture at a time. The text stays in out until the next run replaces it.
  std::expected<LocalLaunchConfig, std::string> run() {
    testing::internal::CaptureStdout();
    auto r = materialize_prism_instance(root.string(), prism_instance("Inst"));
    out = testing::internal::GetCapturedStdout();
    return r;
  }
  std::string out;
};

} // namespace

TEST(MaterializePrismInstance, ComponentsGiveTheVersion) {
  struct Case {
    const char *components;
    std::string id;
    LoaderKind kind;
    std::string loader_version;
    // JSON text, parsed before the comparison, so spacing does not matter.
    std::string game_arguments;
  };
  // The second row has only cachedVersion, which then stands in for version. Rows three and four
  // name both Forge and NeoForge in opposite orders, and the later entry wins: Forge then NeoForge
  // gives neoforge-20.2.1, the reverse gives 1.20.1-forge-47.2.0. Row four also lists
  // net.minecraft last, so the id cannot be composed before the whole list is read. The last row's
  // unknown uid and its entry without a uid change nothing.
  const std::vector<Case> cases = {
      {R"([{"uid":"net.minecraft","version":"1.20.1"},{"uid":"net.fabricmc.fabric-loader","version":"0.15.0"}])",
       "fabric-1.20.1-0.15.0", LoaderKind::Fabric, "0.15.0", "[]"},
      {R"([{"uid":"net.minecraft","cachedVersion":"1.20.1"},{"uid":"org.quiltmc.quilt-loader","cachedVersion":"0.26"}])",
       "quilt-1.20.1-0.26", LoaderKind::Quilt, "0.26", "[]"},
      {R"([{"uid":"net.minecraft","version":"1.20.1"},{"uid":"net.minecraftforge","version":"47.2.0"},{"uid":"net.neoforged","version":"20.2.1"}])",
       "neoforge-20.2.1", LoaderKind::NeoForge, "20.2.1",
       R"(["--fml.neoForgeVersion","20.2.1","--fml.mcVersion","1.20.1"])"},
      {R"([{"uid":"net.neoforged","version":"20.2.1"},{"uid":"net.minecraftforge","version":"47.2.0"},{"uid":"net.minecraft","version":"1.20.1"}])",
       "1.20.1-forge-47.2.0", LoaderKind::Forge, "47.2.0",
       R"(["--fml.forgeVersion","47.2.0","--fml.mcVersion","1.20.1"])"},
      {R"([{"uid":"net.minecraft","version":"1.19.4"},{"uid":"org.lwjgl3","version":"3"},{"nouid":1}])",
       "1.19.4", LoaderKind::Vanilla, "", "[]"},
  };
  for (const auto &c : cases) {
    Prism p;
    p.pack(c.components);
    auto got = p.run();
    // An assertion, since the lines below dereference the result.
    ASSERT_TRUE(got) << c.components << ": " << got.error();
    // In the vanilla row the id is the Minecraft version itself, 1.19.4; the loader rows all sit
    // on 1.20.1.
    std::string mc = c.kind == LoaderKind::Vanilla ? c.id : "1.20.1";
    EXPECT_EQ(*got, (LocalLaunchConfig{c.id, p.game / (c.id + ".json"), p.game, c.loader_version,
                                       mc, c.kind, nullptr}));
    auto doc = json::parse_value(testkit::read_text(p.game / (c.id + ".json")));
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["arguments"]["game"], json::Value::parse(c.game_arguments));
    // The loader rows get the plain game's main class too; a loader's own main class appears only
    // in a document the loader wrote.
    EXPECT_EQ((*doc)["mainClass"], "net.minecraft.client.main.Main");
    EXPECT_EQ((*doc)["launcherGenerated"], true);
    // Compared whole: with no client JAR and no assets in this root, the run prints this single
    // line.
    EXPECT_EQ(p.out, "[LAUNCH] Prism instance materialized: version=" + c.id +
                         " loader=" + loaders::debug_text(c.kind) + " mc=" + mc + "\n");
  }
}

TEST(MaterializePrismInstance, GeneratedDocumentIsExactAndWrittenOnlyWhenItChanges) {
  Prism p;
  p.pack(R"([{"uid":"net.minecraft","version":"1.20.1"}])");
  ASSERT_TRUE(p.run());
  auto doc = p.game / "1.20.1.json";
  // Compared as text, which also fixes the key order, the two-space indentation and the missing
  // newline at the end.
  EXPECT_EQ(testkit::read_text(doc), R"({
  "arguments": {
    "game": []
  },
  "id": "1.20.1",
  "launcherGenerated": true,
  "launcherLoader": "vanilla",
  "launcherLoaderVersion": "",
  "launcherMinecraftVersion": "1.20.1",
  "libraries": [],
  "mainClass": "net.minecraft.client.main.Main"
})");
  // Set back an hour, because a rewrite within the clock's resolution could otherwise leave the
  // same time and go unnoticed.
  fs::last_write_time(doc, fs::last_write_time(doc) - std::chrono::hours(1));
  // Read back instead of computed, as the file system may round the time it stores.
  auto time = fs::last_write_time(doc);
  ASSERT_TRUE(p.run());
  EXPECT_EQ(fs::last_write_time(doc), time);

  // A loader's own document is left as it is.
  p.pack(
      R"([{"uid":"net.minecraft","version":"1.20.1"},{"uid":"net.minecraftforge","version":"47"}])");
  // It has no launcherGenerated mark and differs from what would be generated for this pack, so a
  // rewrite would show.
  const char *forge = R"({"mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher"})";
  // The file name must be the id composed from the pack, 1.20.1 and 47 giving 1.20.1-forge-47.
  // Under another name the run would write its own document beside it and the check below would
  // prove nothing.
  p.t.write("Prism/instances/Inst/minecraft/1.20.1-forge-47.json", forge);
  ASSERT_TRUE(p.run());
  EXPECT_EQ(testkit::read_text(p.game / "1.20.1-forge-47.json"), forge);
}

TEST(MaterializePrismInstance, ClientJarAndAssets) {
  Prism p;
  p.pack(R"([{"uid":"net.minecraft","version":"1.20.1"}])");
  p.t.write("Prism/libraries/com/mojang/minecraft/1.20.1/minecraft-1.20.1-client.jar", "client");
  p.t.write("Prism/assets/indexes/5.json", "{}");
  ASSERT_TRUE(p.run());
  EXPECT_EQ(testkit::read_text(p.game / "1.20.1.jar"), "client");
  // Linked, not copied: the index is then read through the link from the root's assets folder.
  EXPECT_TRUE(platform::is_link(p.game / "assets"));
  EXPECT_EQ(testkit::read_text(p.game / "assets/indexes/5.json"), "{}");

  // Same size: not copied again; another size: copied.
  p.t.write("Prism/instances/Inst/minecraft/1.20.1.jar", "CLIENT");
  // "client" and "CLIENT" are both six bytes, so the existing file stays although its content
  // differs.
  ASSERT_TRUE(p.run());
  EXPECT_EQ(testkit::read_text(p.game / "1.20.1.jar"), "CLIENT");
  // Three bytes against six: the size differs and the library's JAR replaces it.
  p.t.write("Prism/instances/Inst/minecraft/1.20.1.jar", "old");
  ASSERT_TRUE(p.run());
  EXPECT_EQ(testkit::read_text(p.game / "1.20.1.jar"), "client");

  // A game folder with its own assets keeps them.
  Prism q;
  q.pack(R"([{"uid":"net.minecraft","version":"1.20.1"}])");
  q.t.write("Prism/assets/indexes/5.json", "{}");
  // Written before the run, so a real assets folder already stands where the link would go.
  q.t.write("Prism/instances/Inst/minecraft/assets/own.txt", "mine");
  ASSERT_TRUE(q.run());
  EXPECT_FALSE(platform::is_link(q.game / "assets"));
  EXPECT_EQ(testkit::read_text(q.game / "assets/own.txt"), "mine");
}

TEST(MaterializePrismInstance, BrokenPacksAndHostileIds) {
  struct Case {
    std::optional<std::string> pack; // nullopt: no pack file
    std::string error;               // a prefix
  };
  // In the fourth row the array is not empty, but one entry has no uid and the other is no object,
  // so no component is left. In the last row the Minecraft version is fine and the loader's is
  // not: the check covers the composed id, which is why the message shows it with its neoforge-
  // prefix.
  const std::vector<Case> cases = {
      {std::nullopt, "读取 mmc-pack.json 失败 "},
      {"{", "解析 mmc-pack.json 失败: "},
      {R"({"components":{}})", "mmc-pack.json 缺少 components 数组"},
      {R"({"components":[{"version":"1"},5]})", "mmc-pack.json 中没有有效组件"},
      {R"({"components":[{"uid":"net.fabricmc.fabric-loader","version":"1"}]})",
       "Prism 实例缺少 net.minecraft 组件，无法识别 Minecraft 版本"},
      {R"({"components":[{"uid":"net.minecraft","version":"../../x"}]})",
       "Prism 实例版本名无效: ../../x"},
      {R"({"components":[{"uid":"net.minecraft","version":"1"},{"uid":"net.neoforged","version":"a/../../b"}]})",
       "Prism 实例版本名无效: neoforge-a/../../b"},
  };
  for (const auto &c : cases) {
    Prism p;
    // Written directly and not through pack(), since these texts may be broken outside the
    // components array as well.
    if (c.pack) p.t.write("Prism/instances/Inst/mmc-pack.json", *c.pack);
    auto got = p.run();
    ASSERT_FALSE(got) << c.error;
    EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    EXPECT_FALSE(fs::exists(p.t.path() / "x")) << c.error;
  }
}

// Real Prism instance files, read where they lie (linked into a Prism root), over a game in the
// older ".minecraft" layout: the game folder is ".minecraft", the player's saves are untouched
// and no "minecraft" folder is made beside it.
TEST(MaterializePrismInstance, RealPacksInTheDotMinecraftLayout) {
  const fs::path real = fs::path(CORVANE_SOURCE_DIR) / ".." / "shared/real-documents/prism";
  // The real documents are optional on a machine; without them the test is skipped, not failed.
  if (!fs::is_directory(real)) GTEST_SKIP() << "no real documents at " << real;
  struct Case {
    const char *folder;
    std::string id;
    LoaderKind kind;
  } cases[] = {
      {"ATM Fabric v1.0", "fabric-1.15.1-0.7.3+build.176", LoaderKind::Fabric},
      // Its loader is none of the known ones: the plain game of its version.
      {"wisp b1.7.3", "b1.7.3", LoaderKind::Vanilla},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.folder);
    testkit::TempDir t;
    const fs::path instance = t.path() / "Prism/instances" / c.folder;
    fs::create_directories(instance);
    // Only these two files are links. What the run writes goes into the temporary instance folder,
    // so the real documents stay as they are.
    for (const char *file : {"instance.cfg", "mmc-pack.json"})
      fs::create_symlink(real / c.folder / file, instance / file);
    // This also creates .minecraft before the run, which is what makes it the game folder; the
    // fixture's instances have none and use minecraft.
    t.write("Prism/instances/" + std::string(c.folder) + "/.minecraft/saves/World/level.dat",
            "world");
    testing::internal::CaptureStdout();
    auto r = materialize_prism_instance((t.path() / "Prism").string(), prism_instance(c.folder));
    // Taken before the assertion, which could leave the test with the capture still open.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    const fs::path dot = instance / ".minecraft";
    EXPECT_EQ(r->game_dir, dot);
    EXPECT_EQ(r->version_name, c.id);
    EXPECT_EQ(r->loader, c.kind);
    EXPECT_EQ(r->version_json_path, dot / (c.id + ".json"));
    EXPECT_TRUE(fs::is_regular_file(r->version_json_path));
    EXPECT_FALSE(fs::exists(instance / "minecraft"));
    EXPECT_EQ(testkit::read_text(dot / "saves/World/level.dat"), "world");
    // Searched for, not compared whole, because the materialised line is printed as well.
    EXPECT_NE(out.find("[LAUNCH] Prism 实例使用 .minecraft 游戏目录: " + dot.string() + "\n"),
              std::string::npos)
        << out;
  }
}
