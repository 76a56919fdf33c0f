// The folder-name rule and the game-folder tests.
#include <gtest/gtest.h>

#include "config/instance_dirs.h"
#include "platform/path_text.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"

namespace fs = std::filesystem;
using namespace corvane::config;

// Checks how instance names and settings turn into folders on disk. The text rule comes first,
// then tests that build small trees in a TempDir and ask which folders look like games, where PCL2
// and Prism keep theirs, and which folder an instance resolves to. resolve_instance_dir brings
// these together, so its expected paths show sanitised names, launcher roots and the Prism game
// folder. APPDATA is replaced through ScopedEnv where the Prism default is looked up, so the
// machine's own folder cannot answer.
TEST(FolderNameRule, Table) {
  // White space is trimmed first and dots second, with no further pass: " . " becomes "." and then
  // empty, which gives _unknown, while ". ." loses only its dots and keeps the space. Each
  // forbidden character turns into one underscore, so six of them give six.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b:c", "a_b_c"},     {"\"quoted\"", "_quoted_"},
      {"*<>?\\|", "______"},  {"", "_unknown"},
      {"   ", "_unknown"},    {"...", "_unknown"},
      {" . ", "_unknown"},    {". .", " "}, // uncovered white space stays
      {". x .", " x "},       {"整合包?", "整合包_"},
      {"a\tb", "a\tb"},       {"\u3000Pack\u00a0", "Pack"}, // Unicode white space
      {"Pack: A", "Pack_ A"}, {"..", "_unknown"},
  };
  for (const auto &[name, expected] : cases)
    EXPECT_EQ(sanitize_folder_name(name), expected) << name;
  // Each part is sanitised by itself, so a part made of dots becomes a plain folder name instead
  // of a path step.
  EXPECT_EQ(join_two_sanitized_names("/m", "a:b", "..."), fs::path("/m/a_b/_unknown"));
}

TEST(GameFolderTests, MarkersMustHaveTheRightKind) {
  corvane::testkit::TempDir t;
  struct Case {
    const char *folder;
    const char *entry;
    bool as_dir;
    bool looks_like_root;
  };
  // Each row makes one entry in a folder of its own. A manifest counts only as a file and config
  // only as a folder; saves alone is not enough.
  const Case cases[] = {
      {"a", "manifest.json", false, true},
      {"b", "manifest.json", true, false},
      {"c", "modrinth.index.json", false, true},
      {"d", "config", false, false},
      {"e", "config", true, true},
      {"f", "overrides", true, true},
      {"g", "saves", true, false},
  };
  for (const auto &c : cases) {
    auto dir = t.path() / c.folder;
    if (c.as_dir)
      fs::create_directories(dir / c.entry);
    else
      t.write(std::string(c.folder) + "/" + c.entry, "{}");
    EXPECT_EQ(looks_like_instance_root(dir), c.looks_like_root) << c.folder;
  }
  fs::create_directories(t.path() / "empty");
  EXPECT_FALSE(dir_has_entries(t.path() / "empty"));
  EXPECT_TRUE(dir_has_entries(t.path() / "a"));
  // A path to a file answers false instead of failing.
  EXPECT_FALSE(dir_has_entries(t.path() / "a/manifest.json"));
  // b, d, g and empty drop out. The vectors are compared whole, so the order by name is part of
  // the check.
  std::vector<fs::path> expected{t.path() / "a", t.path() / "c", t.path() / "e", t.path() / "f"};
  EXPECT_EQ(list_instance_folders(t.path()), expected);
}

TEST(OtherLauncherRoots, SettingsAndDefaults) {
  corvane::testkit::TempDir t;
  AppConfig config;
  config.paths.root_dir = (t.path() / "launcher").string();
  // A setting of only white space counts as unset and gives .minecraft below the launcher root.
  config.launcher.pcl2_root_dir = "  \t ";
  EXPECT_EQ(pcl2_versions_dir(config), t.path() / "launcher/.minecraft/versions");
  config.launcher.pcl2_root_dir = " /opt/pcl ";
  EXPECT_EQ(pcl2_root_dir(config), fs::path("/opt/pcl"));

  corvane::testkit::ScopedEnv appdata("APPDATA", corvane::platform::path_to_utf8(t.path()));
  EXPECT_EQ(prism_root_dir(" "), std::nullopt); // no PrismLauncher folder there
  fs::create_directories(t.path() / "PrismLauncher");
  EXPECT_EQ(prism_instances_dir(""), t.path() / "PrismLauncher/instances");
  // The configured root, trimmed, wins over the PrismLauncher folder that APPDATA still leads to.
  EXPECT_EQ(prism_root_dir(" /srv/prism "), fs::path("/srv/prism"));
}

TEST(ResolveInstanceDir, EachKindOfInstance) {
  corvane::testkit::TempDir t;
  auto m = t.path() / "modpacks";
  AppConfig config;
  config.paths.root_dir = t.path().string();
  config.paths.modpacks_dir = m.string();
  config.launcher.prism_root_dir = (t.path() / "prism").string();
  config.modpacks = {{"p1", "My:Pack", ""}, {"p2", " ", ""}};
  // Two folders carry the id p1: the one whose name sorts first without case wins.
  t.write("modpacks/Alpha/.corvane-modpack.json", R"({"id":"p1","name":"Zeta"})");
  // The names compared are those in the identity files: alpha comes before Zeta without case,
  // although the folder Alpha comes before zeta and a byte comparison would put Zeta first.
  t.write("modpacks/zeta/.corvane-modpack.json", R"({"id":"p1","name":"alpha"})");
  auto make = [](std::string modpack_id, std::string name, std::string instance_name) {
    Instance i;
    i.modpack_id = std::move(modpack_id);
    i.name = std::move(name);
    i.instance_name = std::move(instance_name);
    return i;
  };
  EXPECT_EQ(resolve_instance_dir(m, config, make("pcl2", "PCL2", "1.20:x")),
            t.path() / ".minecraft/versions/1.20_x");
  EXPECT_EQ(resolve_instance_dir(m, config, make("prism", "Prism", "P")),
            t.path() / "prism/instances/P/minecraft");
  EXPECT_EQ(resolve_instance_dir(m, config, make("p1", "", "i")), m / "zeta/i");
  // The configured name of p2 is blank, so the instance's own name is used. p3 is not configured
  // and its instance name is blank too, which leaves the id as the folder name.
  EXPECT_EQ(resolve_instance_dir(m, config, make("p2", "Named", "i")), m / "Named/i");
  EXPECT_EQ(resolve_instance_dir(m, config, make("p3", " ", "i")), m / "p3/i");
  // With no setting and an APPDATA that leads nowhere there is no Prism root, and the instance
  // falls back to the modpacks folder under its own name.
  config.launcher.prism_root_dir = "";
  corvane::testkit::ScopedEnv appdata("APPDATA",
                                      corvane::platform::path_to_utf8(t.path() / "nowhere"));
  EXPECT_EQ(resolve_instance_dir(m, config, make("prism", "Prism", "P")), m / "Prism/P");

  // Present through the fallback folder of the modpacks folder.
  fs::create_directories(m / "zeta/i");
  // The resolved folder zeta/i stays empty; the game data lies in modpacks/i, which is reached
  // without the modpack's folder. For j there is nothing in either place.
  fs::create_directories(m / "i/mods");
  EXPECT_TRUE(instance_is_present(config, make("p1", "", "i")));
  EXPECT_FALSE(instance_is_present(config, make("p1", "", "j")));
}

// A Prism or MultiMC instance keeps its game in "minecraft", or in ".minecraft" in the older
// layout; a "minecraft" beside the player's ".minecraft", empty or holding only what one game
// start writes, never takes the game from it.
TEST(PrismGameFolder, TheFolderThatHoldsTheGame) {
  struct Case {
    const char *what;
    std::vector<std::string> files; // below the instance folder; a trailing "/" makes a folder
    std::string expected;
  } cases[] = {
      {"neither yet", {}, "minecraft"},
      {"only minecraft", {"minecraft/"}, "minecraft"},
      {"only .minecraft", {".minecraft/"}, ".minecraft"},
      {"both, data in .minecraft",
       {"minecraft/", ".minecraft/saves/World/level.dat"},
       ".minecraft"},
      {"both, options in .minecraft",
       {"minecraft/natives/", ".minecraft/options.txt"},
       ".minecraft"},
      {"both, data in minecraft", {"minecraft/mods/a.jar", ".minecraft/"}, "minecraft"},
      {"both hold data", {"minecraft/saves/", ".minecraft/saves/"}, "minecraft"},
      {"both empty", {"minecraft/", ".minecraft/"}, "minecraft"},
      {".minecraft a file", {"minecraft/", ".minecraft"}, "minecraft"},
      // What one game start writes (options, empty folders) is no game data of the player's:
      // a world, mods, packs or screenshots in ".minecraft" win over it.
      {"a game start's traces in minecraft, a world in .minecraft",
       {"minecraft/options.txt", "minecraft/saves/", "minecraft/resourcepacks/",
        "minecraft/logs/latest.log", ".minecraft/saves/World/level.dat"},
       ".minecraft"},
      {"traces in minecraft, mods in .minecraft",
       {"minecraft/options.txt", "minecraft/mods/", "minecraft/config/fml.toml",
        ".minecraft/mods/sodium.jar"},
       ".minecraft"},
      {"traces in minecraft, a resource pack in .minecraft",
       {"minecraft/options.txt", "minecraft/resourcepacks/",
        ".minecraft/resourcepacks/Faithful.zip"},
       ".minecraft"},
      {"traces in minecraft, a shader pack in .minecraft",
       {"minecraft/options.txt", "minecraft/shaderpacks/", ".minecraft/shaderpacks/BSL/"},
       ".minecraft"},
      {"traces in minecraft, screenshots in .minecraft",
       {"minecraft/options.txt", ".minecraft/screenshots/2024-01-01_10.00.00.png"},
       ".minecraft"},
      {"a world folder without level.dat is no world",
       {"minecraft/options.txt", ".minecraft/saves/Broken/region/r.0.0.mca"},
       "minecraft"},
      {"a mods folder without jars holds no mods",
       {"minecraft/options.txt", ".minecraft/mods/readme.txt"},
       "minecraft"},
      {"a world in minecraft, traces in .minecraft",
       {"minecraft/saves/A/level.dat", ".minecraft/options.txt", ".minecraft/saves/"},
       "minecraft"},
      {"worlds in both",
       {"minecraft/saves/A/level.dat", ".minecraft/saves/B/level.dat"},
       "minecraft"},
      {"a world in minecraft, mods in .minecraft",
       {"minecraft/saves/A/level.dat", ".minecraft/mods/a.jar"},
       "minecraft"},
  };
  // The rows fit three ranks: nothing, traces of a game start such as options.txt, and the
  // player's own data such as a level.dat in a world or a JAR in mods. ".minecraft" wins with the
  // higher rank or when it is the only folder; a tie goes to "minecraft". Presence alone decides,
  // as the files hold just "x".
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    corvane::testkit::TempDir t;
    const auto instance = t.path() / "instances/Old Pack";
    // The "neither yet" row lists no files, so nothing else would create the instance folder.
    fs::create_directories(instance);
    for (const auto &f : c.files) {
      if (f.ends_with("/"))
        fs::create_directories(instance / f);
      else
        t.write("instances/Old Pack/" + f, "x");
    }
    EXPECT_EQ(prism_game_folder(instance), instance / c.expected);
  }
}
