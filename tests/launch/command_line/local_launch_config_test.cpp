// Instance resolution over a real launcher tree: own modpacks, a loose folder, PCL2 versions (an
// ASCII one in place, a Chinese one through an alias), a Prism instance, and the loader rules of
// version documents. The launch-root aliases are tested here too, on purpose: an alias is made,
// reused and repaired as an instance resolves (its name alone: launch_root_alias_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "launch/command_line/launch_root_alias.h"
#include "launch/command_line/local_launch_config.h"
#include "platform/links.h"
#include "platform/path_text.h"
#include "testkit/file_facts.h"
#include "testkit/launcher_folder.h"
#include "testkit/scoped_env.h"
#include "util/paths.h"
#include "json/json.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::launch;
using loaders::LoaderKind;

namespace {

using testkit::ScopedEnv;

const char *vanilla_doc = R"({"id":"1.20.1","mainClass":"net.minecraft.client.main.Main"})";
const char *forge_doc =
    R"({"id":"1.20.1-forge-47.2.0","inheritsFrom":"1.20.1","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
    R"("arguments":{"game":["--launchTarget","forgeclient","--fml.forgeVersion","47.2.0","--fml.mcVersion","1.20.1"],"jvm":[]}})";
const char *neo_doc =
    R"({"id":"neo-1","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
    R"("arguments":{"game":["--fml.neoForgeVersion","21.1.1","--fml.mcVersion","1.21.1"]}})";
const char *pcl_fabric_doc =
    R"({"id":"1.20.1-Fabric 0.15.7","inheritsFrom":"1.20.1","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",)"
    R"("libraries":[{"name":"net.fabricmc:intermediary:1.20.1"},{"name":"net.fabricmc:fabric-loader:0.15.7"}]})";

std::string inst(int id, const char *name, const char *modpack) {
  return R"({"id":)" + std::to_string(id) + R"(,"name":"n","version":"1","game_version":"1",)" +
         R"("instance_name":")" + name + R"(","modpack_id":")" + modpack + R"("})";
}

// A path inside a JSON string (Windows paths hold backslashes).
std::string json_text(const fs::path &path) {
  std::string out;
  for (char c : platform::path_to_utf8(path)) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The user's tree: a launcher folder, a home folder for the aliases, PCL2 and Prism.
struct Tree {
  testkit::LauncherFolder l;
  fs::path home = l.root() / "home";
  fs::path pcl = l.root() / "pcl";
  fs::path appdata = l.root() / "appdata";
  ScopedEnv profile{"USERPROFILE", platform::path_to_utf8(home)};
  ScopedEnv roaming{"APPDATA", platform::path_to_utf8(appdata)};

  explicit Tree(std::string extra_instances = "") {
    fs::create_directories(home);
    auto instances = "[" + inst(1, "Main", "p1") + "," + inst(2, "Neo", "pcl2") + "," +
                     inst(3, "测试", "pcl2") + "," + inst(4, "Gamma", "prism") + "," +
                     inst(5, "Empty", "p1") + "," + inst(6, "1.20.1-Fabric 0.15.7", "pcl2") + "," +
                     inst(7, "Loose", "gone") + extra_instances + "]";
    l.write("launcher/config.json",
            testkit::launcher_config_text(R"(,"pcl2_root_dir":")" + json_text(pcl) + "\"",
                                          instances, R"([{"id":"p1","name":"Pack","icon":""}])"));
    l.write("launcher/.modpacks/Pack/.corvane-modpack.json",
            R"({"id":"p1","name":"Pack","icon":"","folder_name":"Pack","updated_at":1})");
    auto own = l.dir() / ".modpacks/Pack/Main";
    testkit::write_version(own / "versions/1.20.1", "1.20.1", vanilla_doc);
    testkit::write_version(own / "versions/1.20.1-forge-47.2.0", "1.20.1-forge-47.2.0", forge_doc,
                           false);
    fs::create_directories(own / "mods");
    fs::create_directories(l.dir() / ".modpacks/Pack/Empty/config");
    testkit::write_version(l.dir() / ".modpacks/Loose", "1.20.1", vanilla_doc);
    testkit::write_version(pcl / ".minecraft/versions/Neo", "Neo", neo_doc);
    testkit::write_version(pcl / ".minecraft/versions" / platform::path_from_utf8("测试"), "测试",
                           neo_doc);
    testkit::write_version(pcl / ".minecraft/versions/1.20.1-Fabric 0.15.7", "1.20.1-Fabric 0.15.7",
                           pcl_fabric_doc);
    l.write("appdata/PrismLauncher/instances/Gamma/mmc-pack.json",
            R"({"components":[{"uid":"net.minecraft","version":"1.20.1"},)"
            R"({"uid":"net.fabricmc.fabric-loader","cachedVersion":"0.15.7"}]})");
  }
  fs::path roots() const { return home / ".corvane/launch-roots"; }
  std::expected<LocalLaunchConfig, std::string> resolve(std::optional<std::uint32_t> id,
                                                        const std::string &name) const {
    return build_local_launch_config_in(l.dir(), id, name);
  }
};

// Every entry below `dir` (links not followed) with its identity, size and modification and
// change times: a file written, a link made anew or an entry added or removed changes the map.
std::map<std::string, std::optional<std::string>> entry_states(const fs::path &dir) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    out[entry.path().string()] = testkit::entry_state(entry.path());
  return out;
}

LocalLaunchConfig at(const fs::path &dir, std::string name, LoaderKind kind, std::string v,
                     std::string mc) {
  return {name, dir / (name + ".json"), dir, std::move(v), std::move(mc), kind, nullptr};
}

} // namespace

TEST(BuildLocalLaunchConfig, ResolvesEveryKindOfInstance) {
  Tree t("," + inst(8, "Broken", "pcl2"));
  // A document beside one that does not parse: the folder holds no usable document.
  testkit::write_version(t.pcl / ".minecraft/versions/Broken", "Broken", vanilla_doc);
  t.l.write("pcl/.minecraft/versions/Broken/notes.json", "{\"mainClass\":");
  const auto pclv = t.pcl / ".minecraft/versions";
  const auto prism_game = t.appdata / "PrismLauncher/instances/Gamma/minecraft";
  struct Case {
    const char *what;
    std::optional<std::uint32_t> id;
    std::string name;
    std::expected<LocalLaunchConfig, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"PCL2 ASCII folder in place", 2, "Neo",
       at(pclv / "Neo", "Neo", LoaderKind::NeoForge, "21.1.1", "1.21.1")},
      {"Prism instance materialised", 4, "Gamma",
       at(prism_game, "fabric-1.20.1-0.15.7", LoaderKind::Fabric, "0.15.7", "1.20.1")},
      {"PCL2 Fabric without launcher fields, spaces in the path, no alias", 6,
       "1.20.1-Fabric 0.15.7",
       at(pclv / "1.20.1-Fabric 0.15.7", "1.20.1-Fabric 0.15.7", LoaderKind::Fabric, "0.15.7",
          "1.20.1")},
      {"a loose folder found by its own name", 7, "Loose",
       at(t.l.dir() / ".modpacks/Loose", "1.20.1", LoaderKind::Vanilla, "", "1.20.1")},
      {"unknown id", 99, "x", std::unexpected(std::string("实例 ID 99 不存在"))},
      {"a folder with no documents", 5, "Empty",
       std::unexpected(
           std::string("未找到可启动的实例根目录（缺少可识别的 Minecraft/Forge 版本 JSON）"))},
      {"a folder whose other .json does not parse", 8, "Broken",
       std::unexpected(
           std::string("未找到可启动的实例根目录（缺少可识别的 Minecraft/Forge 版本 JSON）"))},
      {"no id, blank selection, unknown name", std::nullopt, "Nobody",
       std::unexpected(
           std::string("未找到可启动的实例根目录（缺少可识别的 Minecraft/Forge 版本 JSON）"))},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    auto got = t.resolve(c.id, c.name);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.expected) << c.what << ": " << (got ? got->game_dir.string() : got.error());
  }
  // The unknown name got its folder under "_unknown".
  EXPECT_TRUE(fs::is_directory(t.l.dir() / ".modpacks/_unknown/Nobody"));
  // The Prism document is the generated one.
  auto prism_doc = json::parse_value(testkit::read_text(prism_game / "fabric-1.20.1-0.15.7.json"));
  ASSERT_TRUE(prism_doc);
  EXPECT_EQ((*prism_doc)["launcherLoader"], "fabric");
  EXPECT_EQ((*prism_doc)["arguments"]["game"], json::Value::array());
}

// The instances whose game folder is an ASCII alias of links (junctions on Windows).
TEST(BuildLocalLaunchConfig, ResolvesInstancesThroughAnAlias) {
  Tree t;
  struct Case {
    const char *what;
    std::uint32_t id;
    std::string name;
    LocalLaunchConfig expected;
  };
  const Case cases[] = {
      {"own instance: the Forge version, not the vanilla one it builds on", 1, "Main",
       at(t.roots() / "1.20.1-forge-47.2.0-9077e862", "1.20.1-forge-47.2.0-9077e862",
          LoaderKind::Forge, "47.2.0", "1.20.1")},
      {"PCL2 folder under a Chinese name", 3, "测试",
       at(t.roots() / "neo-1-afdf044c", "neo-1-afdf044c", LoaderKind::NeoForge, "21.1.1",
          "1.21.1")},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    auto got = t.resolve(c.id, c.name);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.what << ": " << got->game_dir.string();
  }
}

TEST(BuildLocalLaunchConfig, ConfigurationAndSelectionErrors) {
  Tree t;
  // Selected modpack without an instance of that name, while another modpack has one.
  t.l.write("launcher/config.json", testkit::launcher_config_text(
                                        "", "[" + inst(8, "Shared", "other") + "]", "[]", " p1 "));
  EXPECT_EQ(t.resolve(std::nullopt, "Shared").error(),
            "当前整合包分类下没有名为 Shared 的实例，请先切换到实例所属整合包");
  t.l.write("launcher/config.json", "{broken");
  EXPECT_EQ(t.resolve(1, "Main").error(), "读取实例配置失败");
  EXPECT_EQ(build_local_launch_config_in(std::nullopt, 1, "Main").error(), "读取实例配置失败");
}

TEST(BuildLocalLaunchConfig, LaunchRootSkipsTheLaunchRootDecoy) {
  Tree t;
  auto root = t.l.dir() / ".modpacks/Pack/Empty";
  testkit::write_version(root / ".launch-root", "1.20.1", vanilla_doc);
  testkit::write_version(root / "game", "1.20.1", vanilla_doc);
  testkit::write_version(root / "zz", "1.19", R"({"id":"1.19","mainClass":"M"})");
  testing::internal::CaptureStdout();
  auto got = t.resolve(5, "Empty");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, at(root / "game", "1.20.1", LoaderKind::Vanilla, "", "1.20.1"));
}

// The instance keeps its document, and so its alias and name, from one launch to the next: a root
// whose own document an installer's "versions/" joins keeps the own one, and a "versions/"
// document keeps its place when an installer adds a sub-folder that sorts before it.
TEST(BuildLocalLaunchConfig, TheChosenDocumentStaysWhenAnInstallerAddsVersions) {
  Tree t;
  auto resolve = [&](std::uint32_t id, const std::string &name) {
    testing::internal::CaptureStdout();
    auto r = t.resolve(id, name);
    testing::internal::GetCapturedStdout();
    return r;
  };
  const auto root = t.l.dir() / ".modpacks/Pack/Empty";
  testkit::write_version(root / "versions/整合包", "整合包", neo_doc);
  auto first = resolve(5, "Empty");
  ASSERT_TRUE(first) << first.error();
  // What the installer writes under its own name, with its own id.
  std::string installed = neo_doc;
  installed.replace(installed.find("neo-1"), 5, "neoforge-21.1.1");
  testkit::write_version(root / "versions/neoforge-21.1.1", "neoforge-21.1.1", installed);
  auto second = resolve(5, "Empty");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  // The remembered sub-folder gone, the order decides again.
  fs::remove_all(root / "versions/整合包");
  auto third = resolve(5, "Empty");
  ASSERT_TRUE(third) << third.error();
  EXPECT_NE(third->version_name, first->version_name);

  const auto loose = t.l.dir() / ".modpacks/Loose";
  auto own = resolve(7, "Loose");
  ASSERT_TRUE(own) << own.error();
  testkit::write_version(loose / "versions/1.20.1-installed", "1.20.1-installed", vanilla_doc);
  auto after = resolve(7, "Loose");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, *own);
  EXPECT_EQ(after->game_dir, loose);
}

TEST(LaunchRootAlias, MadeOnceReusedRepairedAndRemovedWithoutLosingFiles) {
  Tree t;
  testing::internal::CaptureStdout();
  auto first = t.resolve(1, "Main");
  auto printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first) << first.error();
  const auto alias = first->game_dir;
  const auto real = t.l.dir() / ".modpacks/Pack/Main";
  EXPECT_NE(printed.find("[LAUNCH] ASCII 版本 JAR 源暂不存在，等待后续安装阶段生成: " +
                         (alias / "1.20.1-forge-47.2.0-9077e862.jar").string() + "\n"),
            std::string::npos);
  EXPECT_NE(printed.find("[LAUNCH] 使用 ASCII 启动别名: game_dir=" + alias.string() +
                         " version_name=1.20.1-forge-47.2.0-9077e862\n"),
            std::string::npos);
  for (const char *name : {"runtime", "libraries", "assets", "natives", "versions", "mods"})
    EXPECT_TRUE(platform::is_link(alias / name)) << name;
  EXPECT_FALSE(fs::exists(alias / "saves"));       // not in the launch root
  EXPECT_TRUE(fs::is_directory(real / "natives")); // made in the launch root
  EXPECT_EQ(fs::canonical(alias / "runtime"), fs::canonical(real));
  // The document as the installer wrote it: nothing in it names the JAR by the old name, so
  // nothing is patched and no option is added.
  EXPECT_EQ(testkit::read_text(alias / "1.20.1-forge-47.2.0-9077e862.json"), forge_doc);

  // Second run: same alias, nothing made or written anywhere in the user's tree (every entry
  // keeps its inode, size and times, links not followed).
  const auto before = entry_states(t.l.root());
  testing::internal::CaptureStdout();
  auto second = t.resolve(1, "Main");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(second, first);
  EXPECT_EQ(entry_states(t.l.root()), before);

  // A dangling link and a link to another folder are repaired as links.
  t.l.write("elsewhere/keep.txt", "other folder");
  fs::remove(alias / "mods");
  fs::create_directory_symlink(t.l.root() / "gone", alias / "mods");
  fs::remove(alias / "libraries");
  fs::create_directory_symlink(t.l.root() / "elsewhere", alias / "libraries");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(t.resolve(1, "Main"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fs::canonical(alias / "mods"), fs::canonical(real / "mods"));
  EXPECT_EQ(fs::canonical(alias / "libraries"), fs::canonical(real / "libraries"));
  EXPECT_EQ(testkit::read_text(t.l.root() / "elsewhere/keep.txt"), "other folder");

  // Removing the alias leaves every file behind it.
  t.l.write("launcher/.modpacks/Pack/Main/mods/a.jar", "mod");
  t.l.write("launcher/.modpacks/Pack/Main/saves/w/level.dat", "world");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(t.resolve(1, "Main")); // now "saves" is linked too
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(platform::is_link(alias / "saves"));
  EXPECT_EQ(testkit::read_text(alias / "saves/w/level.dat"), "world");
  ASSERT_TRUE(remove_launch_root_alias(alias, "清理旧 ASCII 启动目录"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(alias)));
  EXPECT_EQ(testkit::read_text(real / "mods/a.jar"), "mod");
  EXPECT_EQ(testkit::read_text(real / "saves/w/level.dat"), "world");
  EXPECT_TRUE(fs::exists(real / "versions/1.20.1/1.20.1.json"));
}

TEST(LaunchRootAlias, TwoInstancesNeverShareOneAlias) {
  Tree t;
  testkit::TempDir other;
  testkit::write_version(other.path() / "versions/1.20.1-forge-47.2.0", "1.20.1-forge-47.2.0",
                         forge_doc, false);
  testing::internal::CaptureStdout();
  auto first = t.resolve(1, "Main");
  auto second = prepare_ascii_launch_root(
      other.path(), other.path() / "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json",
      json::Value::parse(forge_doc), "1.20.1-forge-47.2.0", "Main");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->dir, first->game_dir);
  EXPECT_TRUE(second->name.starts_with("1.20.1-forge-47.2.0-9077e862-")) << second->name;
  EXPECT_EQ(second->name.size(), std::string("1.20.1-forge-47.2.0-9077e862-").size() + 8);
  // The first alias still mirrors the first instance.
  EXPECT_EQ(fs::canonical(first->game_dir / "runtime"),
            fs::canonical(t.l.dir() / ".modpacks/Pack/Main"));
  EXPECT_EQ(fs::canonical(second->dir / "runtime"), fs::canonical(other.path()));
}

TEST(LaunchRootAlias, AFileInTheAliasPlaceIsReplacedByTheFolder) {
  Tree t;
  t.l.write("home/.corvane/launch-roots/1.20.1-forge-47.2.0-9077e862", "stray file");
  testing::internal::CaptureStdout();
  auto got = t.resolve(1, "Main");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(fs::is_directory(got->game_dir));
}

TEST(DetectVersionLoader, RulesInOrder) {
  using R = std::expected<DetectedLoader, std::string>;
  const std::string unknown = "当前实例不是可识别的 Vanilla/NeoForge 版本，暂不支持启动";
  struct Case {
    const char *document;
    R expected;
  };
  const std::vector<Case> cases = {
      {R"({"launcherLoader":"FaBrIc","id":"1.20.1","launcherLoaderVersion":"0.15"})",
       DetectedLoader{LoaderKind::Fabric, "0.15", "1.20.1"}},
      {R"({"launcherLoader":"quilt","launcherMinecraftVersion":"1.21","id":"x"})",
       DetectedLoader{LoaderKind::Quilt, "", "1.21"}},
      {R"({"launcherLoader":"vanilla","id":"abc"})",
       DetectedLoader{LoaderKind::Vanilla, "", "abc"}},
      {R"({"launcherLoader":"optifine","id":"1.20.1"})",
       DetectedLoader{LoaderKind::Vanilla, "", "1.20.1"}},
      {R"({"launcherLoader":"forge"})", std::unexpected(unknown)},
      {R"({"arguments":{"game":["--fml.neoForgeVersion","21.1","--fml.mcVersion","1.21.1"]}})",
       DetectedLoader{LoaderKind::NeoForge, "21.1", "1.21.1"}},
      {R"({"arguments":{"game":["--fml.forgeVersion","47.2.0"]},"id":"1.20.1"})",
       std::unexpected(std::string("实例元数据缺少 --fml.mcVersion，无法识别 Minecraft 版本"))},
      {R"({"id":"1.20.1","arguments":{"game":["--fml.forgeVersion"]}})",
       DetectedLoader{LoaderKind::Vanilla, "", "1.20.1"}},
      // NeoForge for 1.20.1 names itself Forge: its group, its libraries or its main class tell.
      {R"({"arguments":{"game":["--fml.forgeVersion","47.1.106","--fml.mcVersion","1.20.1",)"
       R"("--fml.forgeGroup","net.neoforged","--fml.mcpVersion","20230612.114412"]}})",
       DetectedLoader{LoaderKind::NeoForge, "47.1.106", "1.20.1"}},
      {R"({"arguments":{"game":["--fml.forgeVersion","47.1.106","--fml.mcVersion","1.20.1"]},)"
       R"("libraries":[{"name":"net.neoforged:forge:1.20.1-47.1.106:universal"}]})",
       DetectedLoader{LoaderKind::NeoForge, "47.1.106", "1.20.1"}},
      {R"({"arguments":{"game":["--fml.forgeVersion","47.1.106","--fml.mcVersion","1.20.1"]},)"
       R"("libraries":[{"name":"net.neoforged:fmlloader:1.20.1-47.1.106"}]})",
       DetectedLoader{LoaderKind::NeoForge, "47.1.106", "1.20.1"}},
      {R"({"mainClass":"net.neoforged.fml.startup.Client",)"
       R"("arguments":{"game":["--fml.forgeVersion","21.9.1","--fml.mcVersion","1.21.9"]}})",
       DetectedLoader{LoaderKind::NeoForge, "21.9.1", "1.21.9"}},
      // The launcher's own field said "forge" before it knew better.
      {R"({"launcherLoader":"forge","launcherLoaderVersion":"47.1.106",)"
       R"("launcherMinecraftVersion":"1.20.1","arguments":{"game":["--fml.forgeGroup","net.neoforged"]}})",
       DetectedLoader{LoaderKind::NeoForge, "47.1.106", "1.20.1"}},
      // Forge's own group and libraries stay Forge.
      {R"({"mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
       R"("arguments":{"game":["--fml.forgeVersion","47.3.0","--fml.mcVersion","1.20.1",)"
       R"("--fml.forgeGroup","net.minecraftforge"]},)"
       R"("libraries":[{"name":"net.minecraftforge:fmlloader:1.20.1-47.3.0"},{"name":"net.neoforged.x:y:1"}]})",
       DetectedLoader{LoaderKind::Forge, "47.3.0", "1.20.1"}},
      {R"({"id":"1.20.1-Fabric 0.15.7","inheritsFrom":"1.20.1","libraries":[{"name":"net.fabricmc:fabric-loader:0.15.7"}]})",
       DetectedLoader{LoaderKind::Fabric, "0.15.7", "1.20.1"}},
      {R"({"id":"q","libraries":[{"name":"org.quiltmc:quilt-loader:0.26.0"},{"name":"net.fabricmc:intermediary:1.21:v2"}]})",
       DetectedLoader{LoaderKind::Quilt, "0.26.0", "1.21"}},
      {R"({"id":"1.8.9-OptiFine","inheritsFrom":"1.8.9"})", std::unexpected(unknown)},
      {R"({"id":"release"})", std::unexpected(unknown)},
      {R"({"id":"9"})", DetectedLoader{LoaderKind::Vanilla, "", "9"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(detect_version_loader(json::Value::parse(c.document)), c.expected) << c.document;
}

// Forge and NeoForge documents as installers and other launchers leave them: the launchwrapper
// era ("minecraftArguments", "inheritsFrom", the Forge library naming the version) and the modern
// one (the version in the game arguments).
TEST(DetectVersionLoader, RealForgeDocumentsOfEveryEra) {
  const fs::path loaders = fs::path(CORVANE_SOURCE_DIR) / ".." / "shared/real-documents/loaders";
  if (!fs::is_directory(loaders)) GTEST_SKIP() << "no real documents at " << loaders;
  struct Case {
    const char *file;
    DetectedLoader expected;
  } cases[] = {
      {"1.7.10-Forge10.13.3.1400-1.7.10.json", {LoaderKind::Forge, "10.13.3.1400", "1.7.10"}},
      {"1.15.2-forge-31.2.x.json", {LoaderKind::Forge, "31.2.20", "1.15.2"}},
      {"1.17.1-forge-37.0.97.json", {LoaderKind::Forge, "37.0.97", "1.17.1"}},
      {"forge-1.19.4-45.1.0.version.json", {LoaderKind::Forge, "45.1.0", "1.19.4"}},
      {"forge-1.20.1-47.3.0/version.json", {LoaderKind::Forge, "47.3.0", "1.20.1"}},
      {"neoforge-21.1.248/version.json", {LoaderKind::NeoForge, "21.1.248", "1.21.1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    auto document = json::parse_value(testkit::read_text(loaders / c.file));
    ASSERT_TRUE(document);
    EXPECT_EQ(detect_version_loader(*document), c.expected);
  }
  // 1.12.2 as PCL2 keeps it: the library's version is "<game>-<forge>".
  EXPECT_EQ(
      detect_version_loader(json::Value::parse(
          R"({"id":"1.12.2-Forge_14.23.5.2859","inheritsFrom":"1.12.2",)"
          R"("mainClass":"net.minecraft.launchwrapper.Launch",)"
          R"("minecraftArguments":"--tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker",)"
          R"("libraries":[{"name":"net.minecraft:launchwrapper:1.12"},)"
          R"({"name":"net.minecraftforge:forge:1.12.2-14.23.5.2859"}]})")),
      (DetectedLoader{LoaderKind::Forge, "14.23.5.2859", "1.12.2"}));
  // Older still, "minecraftforge" names the artifact.
  EXPECT_EQ(detect_version_loader(json::Value::parse(
                R"({"id":"1.6.4-Forge","inheritsFrom":"1.6.4",)"
                R"("libraries":[{"name":"net.minecraftforge:minecraftforge:9.11.1.965"}]})")),
            (DetectedLoader{LoaderKind::Forge, "9.11.1.965", "1.6.4"}));
}

TEST(LaunchRootAlias, LongIdsStillGiveAnAliasWhoseFilesFit) {
  // A Chinese folder name needs an alias; its name comes from the document's id.
  for (std::size_t size : {200u, 241u, 250u, 300u}) {
    SCOPED_TRACE(size);
    const std::string id = "1." + std::string(size - 2, 'a');
    Tree t("," + inst(20, "长名", "pcl2"));
    testkit::write_version(t.pcl / ".minecraft/versions/长名", "长名",
                           R"({"id":")" + id +
                               R"(","mainClass":"M","arguments":{"jvm":["-DignoreList=x.jar"]}})");
    testing::internal::CaptureStdout();
    auto got = t.resolve(20, "长名");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got) << got.error();
    const auto name = got->version_name;
    EXPECT_EQ(name.size(), std::min<std::size_t>(size, 200) + 9) << name;
    EXPECT_TRUE(name.starts_with(id.substr(0, 200) + "-")) << name;
    EXPECT_EQ(got->game_dir, t.roots() / name);
    EXPECT_EQ(got->minecraft_version, id);
    EXPECT_TRUE(fs::is_regular_file(t.roots() / name / (name + ".json")));
    EXPECT_TRUE(fs::is_regular_file(t.roots() / name / (name + ".jar")));
  }
}

TEST(LaunchRootAlias, AnInstanceThatMovedKeepsItsAliasAndItsLinksFollow) {
  Tree t;
  testing::internal::CaptureStdout();
  auto first = t.resolve(1, "Main");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first) << first.error();
  // The modpack folder is renamed: the instance is found there by the modpack's identity file.
  const auto moved = t.l.dir() / ".modpacks/Pack moved";
  fs::rename(t.l.dir() / ".modpacks/Pack", moved);
  t.l.write("launcher/.modpacks/Pack moved/Main/saves/w/level.dat", "world");
  testing::internal::CaptureStdout();
  auto second = t.resolve(1, "Main");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(second) << second.error();
  // Same alias (its old target is gone, so no other instance claims it), every link led anew.
  EXPECT_EQ(second->game_dir, first->game_dir);
  for (const char *name : {"runtime", "libraries", "versions", "mods", "saves"})
    EXPECT_EQ(
        fs::canonical(second->game_dir / name),
        fs::canonical(std::string(name) == "runtime" ? moved / "Main" : moved / "Main" / name))
        << name;
  EXPECT_EQ(testkit::read_text(second->game_dir / "saves/w/level.dat"), "world");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.roots()), fs::directory_iterator()), 1);
}

TEST(BuildLocalLaunchConfig, LinkLoopsInTheInstanceEndNothing) {
  Tree t;
  const auto root = t.l.dir() / ".modpacks/Pack/Main";
  // A version folder that is a link to its own folder, one to the instance, one to itself, and
  // a link to the instance inside it.
  fs::create_directory_symlink(root / "versions", root / "versions/again");
  fs::create_directory_symlink(root, root / "versions/up");
  fs::create_symlink(root / "versions/self", root / "versions/self");
  fs::create_directory_symlink(root, root / "loop");
  testing::internal::CaptureStdout();
  auto got = t.resolve(1, "Main");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->loader, LoaderKind::Forge);
  EXPECT_EQ(got->minecraft_version, "1.20.1");
}

TEST(LaunchRootAlias, LinksOfARelativeLauncherFolderLeadToTheInstance) {
  Tree t;
  const auto old_cwd = fs::current_path();
  fs::current_path(t.l.root());
  testing::internal::CaptureStdout();
  auto got = build_local_launch_config_in(fs::path("launcher"), 1, "Main");
  testing::internal::GetCapturedStdout();
  fs::current_path(old_cwd);
  ASSERT_TRUE(got) << got.error();
  const auto alias = fs::absolute(t.l.root() / got->game_dir);
  EXPECT_EQ(fs::canonical(alias / "runtime"), fs::canonical(t.l.dir() / ".modpacks/Pack/Main"));
  EXPECT_TRUE(fs::exists(alias / "versions/1.20.1/1.20.1.json"));
}

TEST(LaunchRootAlias, AnAliasFolderThatIsALinkToAnotherInstanceIsReplacedAsALink) {
  Tree t;
  t.l.write("other/saves/w/level.dat", "other world");
  const auto other = t.l.root() / "other";
  const auto alias = t.roots() / "1.20.1-forge-47.2.0-9077e862";
  fs::create_directories(t.roots());
  fs::create_directory_symlink(other, alias);
  const auto before = testkit::snapshot_tree(other);
  testing::internal::CaptureStdout();
  auto got = t.resolve(1, "Main");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->game_dir, alias);
  EXPECT_FALSE(platform::is_link(alias));
  EXPECT_EQ(fs::canonical(alias / "runtime"), fs::canonical(t.l.dir() / ".modpacks/Pack/Main"));
  EXPECT_EQ(testkit::snapshot_tree(other), before);
}

TEST(BuildLocalLaunchConfig, NamesThatAreNotUtf8) {
  Tree t;
  const auto root = t.l.dir() / ".modpacks/Pack/Empty";
  // A launch root whose name is not UTF-8 is launched through an alias.
  testkit::write_version(root / "g\xFF", "1.20.1", vanilla_doc);
  testing::internal::CaptureStdout();
  auto got = t.resolve(5, "Empty");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->game_dir.parent_path(), t.roots());
  EXPECT_EQ(fs::canonical(got->game_dir / "runtime"), fs::canonical(root / "g\xFF"));
  EXPECT_EQ(got->minecraft_version, "1.20.1");
  // A chosen document whose own name is not UTF-8 has no version name.
  testkit::write_version(t.pcl / ".minecraft/versions/Neo", "\xFE", neo_doc);
  fs::remove(t.pcl / ".minecraft/versions/Neo/Neo.json");
  EXPECT_EQ(t.resolve(2, "Neo").error(), "实例版本文件名无效");
}
