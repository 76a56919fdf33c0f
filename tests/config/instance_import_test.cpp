// The import of game folders into the catalogue: own modpacks, loose folders, local modpacks, PCL2
// and Prism, completeness, ids. It tests compat_import (PCL2 and Prism) here too, on purpose: those
// are passes of the same import, over the same launcher folders.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/compat_import.h"
#include "config/instance_import.h"
#include "platform/links.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::config;
using corvane::testkit::TempDir;

namespace {

// Builds launcher folders in a TempDir, runs the import over them and compares the resulting
// catalogue. config_in points the launcher, modpacks and Prism folders into it and makes the
// modpacks folder, without which the import adds nothing, not even from PCL2. A test then adds
// game folders and calls a pass, which appends to the config it is given. The remaining tests
// check helpers directly: completeness, the JAR search, the next id and the version lookup.
AppConfig config_in(const TempDir &t) {
  AppConfig config;
  config.paths.root_dir = t.path().string();
  config.paths.modpacks_dir = (t.path() / "modpacks").string();
  config.launcher.prism_root_dir = (t.path() / "prism").string();
  fs::create_directories(t.path() / "modpacks");
  return config;
}

// Stands for an id and an instance name already taken. The display name stays empty, so summary
// shows such an entry as "3 x [] old".
Instance existing(std::uint32_t id, std::string name) {
  Instance i;
  i.id = id;
  i.instance_name = std::move(name);
  i.modpack_id = "old";
  return i;
}

// Keeps the catalogue's order, so a comparison also checks which pass ran first. An empty modpack
// id leaves one trailing space.
std::vector<std::string> summary(const AppConfig &config) {
  std::vector<std::string> out;
  for (const auto &i : config.instances)
    out.push_back(std::to_string(i.id) + " " + i.instance_name + " [" + i.name + "] " +
                  i.modpack_id);
  return out;
}

} // namespace

TEST(InstanceImport, IdsFollowTheLargestAcrossPasses) {
  TempDir t;
  auto config = config_in(t);
  config.modpacks = {{"a", "A", ""}, {"b", "B", ""}};
  config.instances = {existing(3, "x"), existing(7, "y")};
  fs::create_directories(t.path() / "modpacks/A/one/mods");
  fs::create_directories(t.path() / "modpacks/A/two/mods");
  fs::create_directories(t.path() / "modpacks/B/three/mods");
  fs::create_directories(t.path() / ".minecraft/versions/p1/PCL");
  fs::create_directories(t.path() / ".minecraft/versions/p2/PCL");
  fs::create_directories(t.path() / ".minecraft/versions/y/PCL"); // name already known
  // New ids start after the largest, 7, and run on through the passes: the two folders of A take 8
  // and 9, PCL2 takes 10 and 11, and B comes last with 12. The version folder y is dropped without
  // using up an id.
  import_compat_instances(config);
  EXPECT_EQ(summary(config),
            (std::vector<std::string>{"3 x [] old", "7 y [] old", "8 one [A] a", "9 two [A] a",
                                      "10 p1 [PCL2] pcl2", "11 p2 [PCL2] pcl2", "12 three [B] b"}));
}

TEST(InstanceImport, LooseFoldersAndLocalModpacks) {
  TempDir t;
  auto config = config_in(t);
  // Loose folders take over the selected modpack id as it stands: this blank is the second of the
  // two spaces after "[alpha]".
  config.selected_modpack_id = " ";
  fs::create_directories(t.path() / "modpacks/alpha/mods");
  t.write("modpacks/beta/readme.txt", "not a game folder, but not empty");
  fs::create_directories(t.path() / "modpacks/empty");
  // A folder with game folders inside becomes a local modpack. beta has none inside and is
  // imported as an instance itself, while the empty folder is skipped.
  fs::create_directories(t.path() / "modpacks/group/g1/versions");
  fs::create_directories(t.path() / "modpacks/group/g2/mods");
  fs::create_directories(t.path() / "modpacks/group/alpha/mods"); // name already taken
  import_compat_instances(config);
  EXPECT_EQ(summary(config),
            (std::vector<std::string>{"1 alpha [alpha]  ", "2 beta [beta]  ",
                                      "3 g1 [group] local:group", "4 g2 [group] local:group"}));
  ASSERT_EQ(config.modpacks.size(), 1u);
  EXPECT_EQ(config.modpacks[0].id, "local:group");
  const auto &beta = config.instances[1];
  EXPECT_EQ(beta.version, "v0.0.1");
  EXPECT_EQ(beta.game_version, "未提供");
  EXPECT_EQ(beta.install_state, InstallState::error);
  EXPECT_EQ(beta.last_error, "缺少 libraries 和 versions 文件，可能下载未完成");
  EXPECT_EQ(beta.target_version, "v0.0.1");

  // A second import finds nothing new.
  auto before = summary(config);
  import_compat_instances(config);
  EXPECT_EQ(summary(config), before);
}

TEST(InstanceImport, NothingWithoutTheModpacksFolder) {
  TempDir t;
  auto config = config_in(t);
  fs::remove(t.path() / "modpacks");
  fs::create_directories(t.path() / ".minecraft/versions/p1/PCL");
  import_compat_instances(config);
  EXPECT_TRUE(config.instances.empty());
  EXPECT_TRUE(config.modpacks.empty());
}

TEST(InstallCompleteness, Table) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> problem;
  };
  // No value means complete. In the second row 1.JAR counts despite its upper case, so only the
  // libraries are reported missing; in the third neither file is a JAR, so both parts are.
  const Case cases[] = {
      {{"libraries/a/b.jar", "versions/"}, std::nullopt}, // a JAR anywhere counts as the main JAR
      {{"versions/1/1.JAR"}, "缺少 libraries 中的 JAR 文件，下载可能中断"},
      {{"mods/m.jar.disabled", "libraries/readme"},
       "缺少 libraries 和 versions 文件，可能下载未完成"},
      {{"libraries/x.jar", "versions/1/1.jar"}, std::nullopt},
  };
  for (const auto &c : cases) {
    TempDir t;
    for (const auto &f : c.files) {
      if (f.ends_with('/'))
        fs::create_directories(t.path() / f);
      else
        t.write(f, "");
    }
    EXPECT_EQ(check_install_completeness(t.path()), c.problem) << c.files[0];
  }
}

TEST(InstallCompleteness, JarSearchIsBoundedAndFollowsNoLinks) {
  TempDir t;
  t.write("outside/real.jar", "");
  fs::create_directories(t.path() / "game/libraries/deep");
  // Links as the system makes them for folders (junctions on Windows).
  ASSERT_TRUE(corvane::platform::create_directory_link(t.path() / "game/libraries/deep/loop",
                                                       t.path() / "game"));
  ASSERT_TRUE(corvane::platform::create_directory_link(t.path() / "game/libraries/linked",
                                                       t.path() / "outside"));
  // Following "linked" would find real.jar and following "loop" would lead back into game, so
  // false shows that neither link was entered.
  EXPECT_FALSE(dir_contains_jar(t.path() / "game"));
  t.write("game/libraries/deep/a/b/c.JAR", "");
  EXPECT_TRUE(dir_contains_jar(t.path() / "game"));
}

TEST(InstanceIds, NeverWrapOrRepeat) {
  auto ids = [](std::vector<std::uint32_t> list) {
    std::vector<Instance> instances;
    for (auto id : list)
      instances.push_back(existing(id, std::to_string(id)));
    return next_instance_id(instances);
  };
  EXPECT_EQ(ids({}), 1u);
  EXPECT_EQ(ids({3, 7}), 8u);
  EXPECT_EQ(ids({4294967294u}), 4294967295u);
  // 4294967295 is the largest 32-bit id, so one more would wrap to 0; the smallest free id from 1
  // up is taken instead. With 1, 2 and 4 in use that is 3.
  EXPECT_EQ(ids({4294967295u}), 1u);
  EXPECT_EQ(ids({2, 1, 4294967295u, 1, 4}), 3u);

  TempDir t;
  auto config = config_in(t);
  config.instances = {existing(4294967295u, "top"), existing(1, "one")};
  fs::create_directories(t.path() / "modpacks/a/mods");
  fs::create_directories(t.path() / "modpacks/b/mods");
  // The top id is taken, so each new instance fills the next gap: 1 is used, a gets 2 and b gets
  // 3.
  import_compat_instances(config);
  EXPECT_EQ(summary(config), (std::vector<std::string>{"4294967295 top [] old", "1 one [] old",
                                                       "2 a [a] ", "3 b [b] "}));
}

TEST(ModpackVersions, FromTheInstallationCatalogue) {
  TempDir t;
  t.write("data/versions.json",
          R"({"modpacks":{"p1":{"latest_version":"1.2","channels":[]},)"
          R"("p2":{"latest_version":3,"channels":[{"versions":[{"game_version":"1.20.1"}]}]},)"
          R"("p3":[]}})");
  fs::current_path(t.path());
  struct Case {
    const char *id;
    const char *version;
    const char *game;
  };
  // A latest_version that is a number is not accepted, so p2 falls back to v0.0.1 but still gets
  // its game version from the channel. p3 is an array where an object is needed, so both values
  // fall back.
  const Case cases[] = {{"p1", "1.2", "未提供"},
                        {"p2", "v0.0.1", "1.20.1"},
                        {"p3", "v0.0.1", "未提供"},
                        {"none", "v0.0.1", "未提供"}};
  for (const auto &c : cases) {
    auto info = modpack_version_info(c.id);
    EXPECT_EQ(info.version, c.version) << c.id;
    EXPECT_EQ(info.game_version, c.game) << c.id;
  }
  t.write("data/versions.json", "{\"modpacks\":");
  // The file is read again for this call: once its text is cut off, the earlier 1.2 gives way to
  // the default.
  EXPECT_EQ(modpack_version_info("p1").version, "v0.0.1");
}

TEST(Pcl2Import, VersionFolders) {
  TempDir t;
  auto config = config_in(t);
  config.instances = {existing(1, "Taken")};
  config.modpacks = {{"pcl2", "Mine", ""}};
  auto v = [&](const std::string &rel, const std::string &text) {
    t.write(".minecraft/versions/" + rel, text);
  };
  v("1.20.1-Forge/1.20.1-Forge.json", R"({"id":"1.20.1-forge-47.2.0","mainClass":"a.B"})");
  v("1.20.1-Forge/1.20.1-Forge.jar", "");
  // A PCL subfolder is enough to count as a version. Without one the JSON needs a mainClass, which
  // is why NoMain is missing from the result.
  v("Fabric Loader/PCL/Setup.ini", "");
  v("Named/Named.json", R"({"id":"Fabric 1.20","mainClass":"a.B"})");
  v("Named/Named.jar", "");
  v("NoMain/NoMain.json", R"({"id":"1.0"})");
  v("NoMain/NoMain.jar", "");
  v("Broken-1.19/PCL/x", "");
  v("Broken-1.19/Broken-1.19.json", "{");
  v("1.18-pre/PCL/x", "");
  v("Taken/PCL/x", "");
  v("loose-file.json", "{}");
  import_pcl2_instances(config);
  std::vector<std::string> got;
  for (const auto &i : config.instances)
    got.push_back(i.instance_name + "|" + i.version + "|" + i.game_version);
  // Folders come in name order. The game version is the number at the front, as 1.18 from
  // 1.18-pre; "Broken-1.19" has none there and its JSON does not parse, so it stays unknown.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Taken||", "1.18-pre|1.18-pre|1.18", "1.20.1-Forge|1.20.1-forge-47.2.0|1.20.1",
                     "Broken-1.19|Broken-1.19|未知", "Fabric Loader|Fabric Loader|未知",
                     "Named|Fabric 1.20|Named"}));
  EXPECT_EQ(config.instances.back().install_state, InstallState::installed);
  EXPECT_EQ(config.instances.back().target_version, std::nullopt);
  ASSERT_EQ(config.modpacks.size(), 1u);
  EXPECT_EQ(config.modpacks[0].name, "Mine");
  // The blank icon is filled in, while the configured name is kept.
  EXPECT_EQ(config.modpacks[0].icon, "compat:pcl2");
}

TEST(PrismImport, InstanceFolders) {
  TempDir t;
  auto config = config_in(t);
  // The Prism pass compares names only with its own instances, so the folder Shared is still
  // imported, as 9. The PCL2 pass skips Taken in the same situation.
  Instance other = existing(5, "Shared");
  config.instances = {other};
  config.modpacks = {{"prism", "Prism", "mine.png"}};
  auto p = [&](const std::string &rel, const std::string &text) {
    t.write("prism/instances/" + rel, text);
  };
  p("Fab/mmc-pack.json", R"({"components":[{"uid":"net.minecraft","version":"1.20.1"},)"
                         R"({"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}]})");
  // cachedVersion stands in for a missing version. Quilt has no version here, which leaves the
  // blank in "1.19.2 (Quilt )".
  p("Cached/mmc-pack.json",
    R"({"components":[{"uid":"net.minecraft","cachedVersion":"1.19.2"},)"
    R"({"uid":"net.neoforged","version":7},{"uid":"org.quiltmc.quilt-loader"}]})");
  // The name in instance.cfg becomes the version text; instance_name stays that of the folder.
  p("World/instance.cfg", "name=My World\n");
  p("Shared/instance.cfg", "");
  p(".tmp/instance.cfg", "name=x");
  p("Empty/notes.txt", "");
  // A pack file that does not parse still marks the folder as an instance, with the folder name as
  // its version.
  p("Bad/mmc-pack.json", "[1,");
  import_prism_instances(config);
  std::vector<std::string> got;
  for (std::size_t k = 1; k < config.instances.size(); ++k) {
    const auto &i = config.instances[k];
    got.push_back(std::to_string(i.id) + "|" + i.instance_name + "|" + i.version + "|" +
                  i.game_version + "|" + i.name + "|" + i.modpack_id);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "6|Bad|Bad|未知|Prism|prism", "7|Cached|1.19.2 (Quilt )|1.19.2|Prism|prism",
                     "8|Fab|1.20.1 (Fabric 0.15.7)|1.20.1|Prism|prism",
                     "9|Shared|Shared|未知|Prism|prism", "10|World|My World|未知|Prism|prism"}));
  EXPECT_EQ(config.modpacks.size(), 1u);
  EXPECT_EQ(config.modpacks[0].icon, "mine.png");
  // A second pass knows its own names.
  import_prism_instances(config);
  EXPECT_EQ(config.instances.size(), 6u);
}
