// list-instances and list-accounts end to end: the real binary in a temporary launcher folder with
// its own modpacks, a PCL2 root and a Prism root, and the config.json that the run leaves behind.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "install/java_errors.h"
#include "testkit/launcher_folder.h"

namespace fs = std::filesystem;
using corvane::testkit::LauncherFolder;
using corvane::testkit::lines_of;
using corvane::testkit::read_text;
using corvane::testkit::RunOptions;
using corvane::testkit::snapshot_tree;
using nlohmann::json;

namespace {

// Splices its arguments into the JSON text unescaped, so each must already be valid JSON: "null"
// or "\"a2\"" for the account id, "[]" for an empty list. launcher_extra lands right after the
// last launcher key and so is either empty or begins with a comma. The selected instance is fixed
// at 7, and no "paths" object is written; a test that needs other values parses the text and
// changes it.
std::string config_text(const std::string &launcher_extra, const std::string &accounts,
                        const std::string &instances, const std::string &modpacks,
                        const std::string &selected_account_id) {
  return R"({"launcher":{"auto_check_update":true,"show_announcements_on_startup":false,)"
         R"("dark_mode":true,"animations_enabled":true)" +
         launcher_extra + R"(},"java":{"jvm_path":"java","max_memory_mb":2048,"java_args":""},)" +
         R"("accounts":)" + accounts + R"(,"instances":)" + instances + R"(,"modpacks":)" +
         modpacks + R"(,"selected_instance_id":7,"selected_modpack_id":"",)" +
         R"("selected_account":{"id":)" + selected_account_id + R"(,"type":"offline"}})";
}

// The launcher tree of a user who has an own modpack, a loose game folder, a local modpack, PCL2
// with favourites and Prism.
struct FixtureTree {
  // Owns the temporary folder that the options and the configuration text below point into, so it
  // has to be declared before them and outlive the runs.
  LauncherFolder launcher;
  RunOptions options;
  // The exact text written to config.json. The log check compares its size with the length the
  // program reports, so it must stay identical to what is on disk.
  std::string config;

  // Lays out the folders first and fills the run options last. Each entry exists for one row, or
  // one deliberately absent row, in the expected list of the import test; adding or removing a
  // folder shifts the ids that follow it.
  FixtureTree() {
    const auto &l = launcher;
    // Dumping the path through json adds the quotes and escapes any backslashes, which a plain
    // concatenation would leave as broken JSON.
    config = config_text(",\"pcl2_root_dir\":" + json((l.root() / "pcl").string()).dump(),
                         R"([{"id":"a1","username":"Steve","account_type":"offline"}])",
                         R"([{"id":7,"name":"Old","version":"1","game_version":"1.8",)"
                         R"("instance_name":"Existing","modpack_id":"legacy"}])",
                         R"([{"id":"p1","name":"Pack: A","icon":""}])", "null");
    l.write("launcher/config.json", config);
    // Own modpack p1 in the folder of its sanitized name.
    l.write("launcher/.modpacks/Pack_ A/.corvane-modpack.json",
            R"({"id":"p1","name":"Pack: A","icon":"","folder_name":"Pack_ A","updated_at":1})");
    // With both libraries and versions present, Alpha is expected as "installed".
    l.write("launcher/.modpacks/Pack_ A/Alpha/libraries/lib.jar", "jar");
    l.write("launcher/.modpacks/Pack_ A/Alpha/versions/1.20.1/1.20.1.jar", "jar");
    // Beta has only a mods folder: enough to be recognised as a game folder, but without libraries
    // and versions it is listed with the state "error". Its versions "2.0" and "1.20.1" can then
    // only come from the modpack catalogue.
    fs::create_directories(l.dir() / ".modpacks/Pack_ A/Beta/mods");
    // A loose game folder and a local modpack holding one game folder.
    l.write("launcher/.modpacks/Loose/libraries/lib.jar", "jar");
    // LocalPack has no entry in the catalogue, so L1 is expected with the fallback texts "v0.0.1"
    // and "未提供" instead of real versions.
    l.write("launcher/.modpacks/LocalPack/L1/config/options.txt", "x");
    // PCL2: two versions and one that is not a version folder.
    l.write("pcl/.minecraft/versions/1.20.1-Forge/1.20.1-Forge.json",
            R"({"id":"1.20.1-forge-47.2.0","mainClass":"cpw.Main"})");
    l.write("pcl/.minecraft/versions/1.20.1-Forge/1.20.1-Forge.jar", "jar");
    // No version JSON here, only a PCL subfolder. That still counts as a version; its folder name
    // serves as the version and the game version becomes "未知".
    fs::create_directories(l.root() / "pcl/.minecraft/versions/Fabric Loader/PCL");
    // The JSON has no mainClass, so this folder must not appear in the list even though a matching
    // jar lies beside it.
    l.write("pcl/.minecraft/versions/NoMain/NoMain.json", R"({"id":"NoMain"})");
    l.write("pcl/.minecraft/versions/NoMain/NoMain.jar", "jar");
    // The card marked -1 holds the favourites. The Windows line ends, the space before -1 and the
    // trailing colon are deliberate: the value must still split into exactly two names, "Fabric
    // Loader" and "Gamma". The first is a PCL2 version and the second a Prism instance, so
    // favourites are matched across launchers.
    l.write("pcl/.minecraft/PCL.ini",
            "Theme:1\r\nCardKey1: -1\r\nCardValue1:Fabric Loader:Gamma:\r\n");
    // Prism, found through APPDATA.
    auto prism = std::string("appdata/PrismLauncher/instances/");
    // The display name differs from the folder on purpose. The list shows the folder name "Gamma"
    // as the name, and the version is built from the component file: "1.20.1 (Fabric 0.15.7)",
    // where the loader part comes from cachedVersion because that component has no version.
    l.write(prism + "Gamma/instance.cfg", "[General]\nname=Gamma World\n");
    l.write(prism + "Gamma/mmc-pack.json",
            R"({"components":[{"uid":"net.minecraft","version":"1.20.1"},)"
            R"({"uid":"net.fabricmc.fabric-loader","cachedVersion":"0.15.7"}]})");
    fs::create_directories(l.root() / (prism + "Gamma/minecraft/mods"));
    // Without a component file the configured name is used as the version, trimmed to "My World",
    // and the game version is unknown. The key also stands without a section header and with
    // spaces around the equals sign.
    l.write(prism + "Delta/instance.cfg", "name = My World \n");
    // A folder whose name begins with a dot is expected to be left out although it holds a
    // readable instance.cfg.
    l.write(prism + ".tmp/instance.cfg", "name=hidden\n");
    // The modpack catalogue of the installation, found in the working folder.
    l.write(
        "work/data/versions.json",
        R"({"modpacks":{"p1":{"latest_version":"2.0","channels":[{"versions":[{"game_version":"1.20.1"}]}]}}})");
    // The catalogue is looked up as data/versions.json relative to the working folder, so the run
    // has to start in "work" to find it.
    options.cwd = l.root() / "work";
    options.env["APPDATA"] = (l.root() / "appdata").string();
  }
};

} // namespace

// Follows one import through every visible result: the JSON answer, the rewritten file, the
// folders on disk and the log on stderr. Later checks build on the first run, so the second and
// third runs must stay after it and use the same options.
TEST(ListInstances, ImportsTheWholeTreeAndRewritesTheConfiguration) {
  FixtureTree tree;
  const auto &l = tree.launcher;
  auto first = l.run({"list-instances", "--json"}, tree.options);
  ASSERT_EQ(first.exit_code, 0) << first.err;

  // Key order in this helper does not matter, because nlohmann::json keeps object keys sorted. Row
  // order does matter, since the expected document is compared as dumped text.
  auto inst = [](int id, const char *game, const char *state, const char *modpack, const char *name,
                 const char *version) {
    return json{{"game_version", game}, {"id", id},     {"install_state", state},
                {"modpack", modpack},   {"name", name}, {"version", version}};
  };
  // Favourites first; then the catalogue, the own pass of p1, PCL2, Prism, the local modpack and
  // the loose folder (which falls to the first modpack), each in folder-listing order.
  json expected = {{"instances",
                    {inst(11, "未知", "installed", "PCL2", "Fabric Loader", "Fabric Loader"),
                     inst(13, "1.20.1", "installed", "Prism", "Gamma", "1.20.1 (Fabric 0.15.7)"),
                     inst(7, "1.8", "not_installed", "Old", "Existing", "1"),
                     inst(8, "1.20.1", "installed", "Pack: A", "Alpha", "2.0"),
                     inst(9, "1.20.1", "error", "Pack: A", "Beta", "2.0"),
                     inst(10, "1.20.1", "installed", "PCL2", "1.20.1-Forge", "1.20.1-forge-47.2.0"),
                     inst(12, "未知", "installed", "Prism", "Delta", "My World"),
                     inst(14, "未提供", "error", "LocalPack", "L1", "v0.0.1"),
                     inst(15, "1.20.1", "installed", "Pack: A", "Loose", "2.0")}},
                   {"success", true}};
  EXPECT_EQ(first.out, expected.dump() + "\n");

  // The rewritten configuration: paths of the executable's folder, the new records, the
  // repaired selections.
  auto config_path = l.dir() / "config.json";
  auto written = read_text(config_path);
  auto config = json::parse(written);
  EXPECT_EQ(config["paths"]["root_dir"], l.dir().string());
  EXPECT_EQ(config["paths"]["config_file"], config_path.string());
  EXPECT_EQ(config["selected_instance_id"],
            13); // 7 is missing; Gamma is the first present favourite
  // The fixture stores an empty modpack selection, which is repaired to the first configured
  // modpack.
  EXPECT_EQ(config["selected_modpack_id"], "p1");
  json modpacks = json::array();
  // Reduces each record to id, name and icon, so that further fields in the file do not affect the
  // comparison while the order of the modpacks still does.
  for (const auto &m : config["modpacks"])
    modpacks.push_back({m["id"], m["name"], m["icon"]});
  EXPECT_EQ(modpacks, json::parse(R"([["p1","Pack: A",""],["pcl2","PCL2","compat:pcl2"],)"
                                  R"(["prism","Prism","compat:prism"],)"
                                  R"(["local:LocalPack","LocalPack",""],["legacy","Old",""]])"));
  // Position 4 follows the favourites order, not the ids: Fabric Loader, Gamma, Existing, Alpha,
  // Beta. Beta itself has id 9.
  const auto &beta = config["instances"][4];
  EXPECT_EQ(beta["instance_name"], "Beta");
  EXPECT_EQ(beta["last_error"], "缺少 libraries 和 versions 文件，可能下载未完成");
  EXPECT_EQ(beta["target_version"], "2.0");
  EXPECT_EQ(config["instances"][0]["target_version"], nullptr); // imported from PCL2
  // Resolving the folders matched the local modpack's folder and gave it its identity file.
  auto local_meta = json::parse(read_text(l.dir() / ".modpacks/LocalPack/.corvane-modpack.json"));
  EXPECT_EQ(local_meta["id"], "local:LocalPack");
  EXPECT_EQ(local_meta["folder_name"], "LocalPack");
  // Loose is a game folder itself and is assigned to p1, so it must not be given a modpack
  // identity file.
  EXPECT_FALSE(fs::exists(l.dir() / ".modpacks/Loose/.corvane-modpack.json"));
  EXPECT_TRUE(fs::is_directory(l.dir() / "user-data"));
  // config.json went through a temporary file beside it, which is gone.
  std::set<std::string> entries;
  for (const auto &e : fs::directory_iterator(l.dir()))
    entries.insert(e.path().filename().string());
  EXPECT_EQ(entries,
            (std::set<std::string>{".modpacks", "config.json", l.exe().filename().string(),
                                   "user-data"}));

  // The log prints this path with the platform's own separators, while the fixture joins it with
  // forward slashes; converting it keeps the comparison exact.
  const auto ini = (l.root() / "pcl/.minecraft/PCL.ini").make_preferred().string();
  const auto favourites_line =
      "[CONFIG] PCL 收藏实例 (2 个): {\"Fabric Loader\", \"Gamma\"} (from " + ini + ")";
  // The order shows the flow of a load: read and parse, sort by favourites, repair the selection,
  // then save. The favourites line is expected twice, once before the sorting report and once
  // after it. The reported lengths are compared with size(), so they count bytes.
  std::vector<std::string> expected_err = {
      "尝试加载配置文件: " + corvane::install::quoted_path(config_path),
      "配置文件存在，读取内容...",
      "配置文件内容长度: " + std::to_string(tree.config.size()) + " 字符",
      "配置文件解析成功",
      favourites_line,
      "[CONFIG] PCL 收藏排序: 2 个收藏名匹配到 2 个当前实例（共 9 个实例）",
      "[CONFIG] 排序后前 5 个实例: [\"Fabric Loader\", \"Gamma\", \"Existing\", \"Alpha\", "
      "\"Beta\"]",
      favourites_line,
      "尝试保存配置文件: " + corvane::install::quoted_path(config_path),
      "配置内容长度: " + std::to_string(written.size()) + " 字符",
  };
  // The preview is the first 200 bytes of the file and may contain line breaks, so it is split in
  // the same way as the log before it is appended.
  for (const auto &line : lines_of("配置内容预览: " + written.substr(0, 200)))
    expected_err.push_back(line);
  expected_err.push_back("配置文件保存成功");
  expected_err.push_back("加载配置成功，账号数量: 1，实例数量: 9，整合包数量: 5");
  EXPECT_EQ(lines_of(first.err), expected_err);

  // A second run finds nothing new and leaves the same file.
  auto second = l.run({"list-instances", "--json"}, tree.options);
  // Imported instances must be recognised by their stored records. If they were not, they would be
  // added again under ids from 16 on and both comparisons would fail.
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(read_text(config_path), written);

  auto text = l.run({"list-instances"}, tree.options);
  EXPECT_EQ(text.exit_code, 0);
  // The text columns are id, instance name, version and game version, separated by tabs. The rows
  // use the same favourites order as the JSON answer.
  EXPECT_TRUE(text.out.starts_with("11\tFabric Loader\tFabric Loader\t未知\n"
                                   "13\tGamma\t1.20.1 (Fabric 0.15.7)\t1.20.1\n"
                                   "7\tExisting\t1\t1.8\n"))
      << text.out;
  EXPECT_EQ(lines_of(text.out).size(), 9u);
}

TEST(ListInstances, OtherLaunchersAreStillReadWhenOnlyTheirModpacksAreConfigured) {
  // After a first run in a launcher without modpacks of its own, only the pcl2 and prism modpacks
  // are configured, and their candidate folders do not exist. New versions must still appear.
  LauncherFolder l;
  fs::create_directories(l.dir() / ".modpacks");
  // No PCL2 root is configured here, so the .minecraft folder beside the executable is the one
  // that is read. The PCL subfolder alone makes "First" a version.
  l.write("launcher/.minecraft/versions/First/PCL/x", "");
  l.write("appdata/PrismLauncher/instances/P1/instance.cfg", "name=P1\n");
  RunOptions options;
  options.env["APPDATA"] = (l.root() / "appdata").string();
  auto first = l.run({"list-instances", "--json"}, options);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto modpacks = json::parse(read_text(l.dir() / "config.json"))["modpacks"];
  // Guards the precondition of the second half: exactly the two imported modpacks are configured
  // and no own one has been added.
  ASSERT_EQ(modpacks.size(), 2u);

  l.write("launcher/.minecraft/versions/Second/PCL/x", "");
  // P2 has no instance.cfg and an empty component list. It must still be found, with its folder
  // name as the version and an unknown game version.
  l.write("appdata/PrismLauncher/instances/P2/mmc-pack.json", R"({"components":[]})");
  auto second = l.run({"list-instances"}, options);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The known records keep their ids and places, and the new ones are appended, PCL2 before Prism.
  // That is why Second gets 3 and P2 gets 4 instead of standing next to their siblings.
  EXPECT_EQ(second.out, "1\tFirst\tFirst\t未知\n2\tP1\tP1\t未知\n3\tSecond\tSecond\t未知\n"
                        "4\tP2\tP2\t未知\n");
}

TEST(ListInstances, EmptyCatalogue) {
  LauncherFolder l;
  auto text = l.run({"list-instances"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out, "没有可用实例\n");
  auto as_json = l.run({"list-instances", "--json"});
  EXPECT_EQ(as_json.out, "{\"instances\":[],\"success\":true}\n");
  // The first run found no config.json and wrote one; the second parsed it.
  EXPECT_NE(text.err.find("配置文件不存在，创建默认配置\n"), std::string::npos);
  // This holds only because the text run came first in the same folder and left a configuration
  // behind.
  EXPECT_NE(as_json.err.find("配置文件解析成功\n"), std::string::npos);
}

// The text mode marks the selected account with one character before the account type, a star or a
// space, so the column keeps its width. The JSON mode gives the same fact as is_selected and
// writes a missing uuid as null.
TEST(ListAccounts, MarksTheSelectedAccountInBothModes) {
  const std::string accounts =
      R"([{"id":"a1","username":"Steve","account_type":"official","uuid":"u-1"},)"
      R"({"id":"a2","username":"Alex","avatar":null,"account_type":"guest"}])";
  struct Case {
    // Inserted into the configuration as raw JSON, so a string id carries its own quotes and
    // "null" means that no account is selected.
    std::string selected;
    std::string text;
    bool first_selected, second_selected;
  };
  const Case cases[] = {
      {"null", "a1\tSteve\t*official\na2\tAlex\t guest\n", true, false}, // absent: the first
      {"\"a2\"", "a1\tSteve\t official\na2\tAlex\t*guest\n", false, true},
      {"\"ghost\"", "a1\tSteve\t official\na2\tAlex\t guest\n", false, false}, // names nothing
  };
  for (const auto &c : cases) {
    // Each case needs a fresh folder, because a run may rewrite config.json and the next case
    // would then start from repaired data.
    LauncherFolder l;
    l.write("launcher/config.json", config_text("", accounts, "[]", "[]", c.selected));
    auto text = l.run({"list-accounts"});
    EXPECT_EQ(text.exit_code, 0) << c.selected;
    EXPECT_EQ(text.out, c.text) << c.selected;
    auto as_json = l.run({"--json", "list-accounts"});
    EXPECT_EQ(as_json.exit_code, 0) << c.selected;
    json expected = {{"accounts",
                      {{{"account_type", "official"},
                        {"id", "a1"},
                        {"is_selected", c.first_selected},
                        {"username", "Steve"},
                        {"uuid", "u-1"}},
                       {{"account_type", "guest"},
                        {"id", "a2"},
                        {"is_selected", c.second_selected},
                        {"username", "Alex"},
                        {"uuid", nullptr}}}},
                     {"success", true}};
    EXPECT_EQ(as_json.out, expected.dump() + "\n") << c.selected;
  }

  LauncherFolder empty;
  EXPECT_EQ(empty.run({"list-accounts"}).out, "没有可用账号\n");
  EXPECT_EQ(empty.run({"list-accounts", "--json"}).out, "{\"accounts\":[],\"success\":true}\n");
}

// A lone "{" fails to parse. The original text must survive in config.json.bak before the defaults
// take its place, and the command then answers from those defaults with exit code 0.
TEST(LoadConfig, BrokenFileIsKeptAsBackupAndReplacedByDefaults) {
  LauncherFolder l;
  l.write("launcher/config.json", "{");
  auto result = l.run({"list-accounts", "--json"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "{\"accounts\":[],\"success\":true}\n");
  EXPECT_EQ(read_text(l.dir() / "config.json.bak"), "{");
  auto config = json::parse(read_text(l.dir() / "config.json"));
  // The broken file had no launcher section, so this value can only come from the defaults.
  EXPECT_EQ(config["launcher"]["skin"], "default");
  EXPECT_NE(
      result.err.find(
          "\n配置文件解析失败: EOF while parsing an object at line 1 column 1，正在重置...\n"),
      std::string::npos)
      << result.err;
}

TEST(LoadConfig, UnreadableFileFailsAndChangesNothing) {
  struct Case {
    const char *what;
    std::string error;
  };
  const Case cases[] = {
      {"invalid UTF-8", "读取配置文件失败: stream did not contain valid UTF-8"},
      {"a folder", "读取配置文件失败: Is a directory (os error 21)"},
  };
  for (const auto &c : cases) {
    LauncherFolder l;
    if (std::string(c.what) == "a folder") {
      // A folder under the name of the configuration exists but cannot be read as a file. It must
      // be reported as a read failure, not treated as a missing configuration.
      fs::create_directories(l.dir() / "config.json");
    } else {
      // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it,
      // so decoding fails before any JSON is parsed.
      l.write("launcher/config.json", "{\"launcher\": \"\xC3\x28\"}");
    }
    // Covers the whole temporary root, so a backup, a default configuration or a newly created
    // folder would also show up as a difference after the two runs.
    auto before = snapshot_tree(l.root());
    auto text = l.run({"list-instances"});
    EXPECT_EQ(text.exit_code, 1) << c.what;
    EXPECT_EQ(text.out, "") << c.what;
    // Log lines of the load come earlier on stderr, so only the end is compared.
    EXPECT_TRUE(text.err.ends_with("错误: " + c.error + "\n")) << text.err;
    auto as_json = l.run({"list-instances", "--json"});
    EXPECT_EQ(as_json.exit_code, 1) << c.what;
    EXPECT_TRUE(as_json.err.ends_with(json{{"error", c.error}, {"success", false}}.dump() + "\n"))
        << as_json.err;
    EXPECT_EQ(snapshot_tree(l.root()), before) << c.what;
  }
}

TEST(LoadConfig, RepairsModpacksOrderAndSelections) {
  LauncherFolder l;
  // The modpack's name is stored under "name" and the instance's own name under "instance_name".
  // Swapping the two would change which name the repaired modpack receives.
  auto instance = [](int id, const char *name, const char *modpack_id, const char *modpack) {
    return json{{"id", id},
                {"name", modpack},
                {"version", "v"},
                {"game_version", "g"},
                {"instance_name", name},
                {"modpack_id", modpack_id}};
  };
  json config = json::parse(config_text("", "[]", "[]", "[]", "null"));
  // Trimming makes " abc " and "abc" one modpack id, and the name "First" wins over "Second". The
  // last two instances have a blank id and must not produce a modpack.
  config["instances"] = {instance(1, "a", " abc ", "First"), instance(2, "b", "abc", "Second"),
                         instance(3, "c", "", ""), instance(4, "b2", " ", "")};
  // No instance has the id 99 and the modpack selection is only a space, so both selections have
  // to be repaired.
  config["selected_instance_id"] = 99;
  config["selected_modpack_id"] = " ";
  l.write("launcher/config.json", config.dump());
  // The name must match as a whole: "b" moves instance 2 to the front, while "b2" keeps its place
  // at the end.
  l.write("launcher/.minecraft/PCL.ini", "CardKey4:-1\nCardValue4:b\n");
  fs::create_directories(l.dir() / ".modpacks/c/mods"); // only c is present

  auto first = l.run({"list-instances"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "2\tb\tv\tg\n1\ta\tv\tg\n3\tc\tv\tg\n4\tb2\tv\tg\n");
  auto written = json::parse(read_text(l.dir() / "config.json"));
  // One modpack for both spellings of abc, named after the first instance that uses it.
  EXPECT_EQ(written["modpacks"], json::parse(R"([{"id":"abc","name":"First","icon":""}])"));
  EXPECT_EQ(written["selected_modpack_id"], "abc");
  EXPECT_EQ(written["selected_instance_id"], 3); // the favourite b is not present; c is
  EXPECT_NE(first.err.find("[CONFIG] PCL 收藏排序: 1 个收藏名匹配到 1 个当前实例（共 4 个实例）\n"),
            std::string::npos);

  // Nothing present: the first instance. No instances: no selection.
  fs::remove_all(l.dir() / ".modpacks/c");
  ASSERT_EQ(l.run({"list-instances"}).exit_code, 0);
  // The favourites order decides which instance is first: b with id 2 stands before a with id 1.
  EXPECT_EQ(json::parse(read_text(l.dir() / "config.json"))["selected_instance_id"], 2);
  // Reuses the saved file, so the selection still names instance 2 when the list is emptied. That
  // stale id must be cleared to null.
  written = json::parse(read_text(l.dir() / "config.json"));
  written["instances"] = json::array();
  l.write("launcher/config.json", written.dump());
  ASSERT_EQ(l.run({"list-instances"}).exit_code, 0);
  EXPECT_EQ(json::parse(read_text(l.dir() / "config.json"))["selected_instance_id"], nullptr);
}

TEST(LoadConfig, FailedSaveIsReportedAndTheAnswerStands) {
  LauncherFolder l;
  const std::string original =
      config_text("", R"([{"id":"a1","username":"Steve","account_type":"x"}])", "[]", "[]", "null");
  l.write("launcher/config.json", original);
  // A plain file blocks the creation of the .modpacks folder. The save then fails before
  // config.json is touched, while the account list loaded from it is still printed with exit code
  // 0.
  l.write("launcher/.modpacks", "a file where the modpacks folder belongs");
  auto result = l.run({"list-accounts"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "a1\tSteve\t*x\n");
  EXPECT_NE(result.err.find("\n保存清理后的配置失败: Failed to create launcher directory " +
                            (l.dir() / ".modpacks").string() + ": Not a directory (os error 20)\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(read_text(l.dir() / "config.json"), original);
}

TEST(LoadConfig, StoredPathsAreNeverUsed) {
  LauncherFolder l;
  const auto elsewhere = l.root() / "elsewhere";
  auto config = json::parse(config_text("", "[]", "[]", "[]", "null"));
  // These paths all lead to a folder outside the launcher's own. The run must ignore them when it
  // searches and replace them with the executable's folder when it saves.
  config["paths"] = {{"root_dir", elsewhere.string()},
                     {"modpacks_dir", (elsewhere / "packs").string()},
                     {"user_data_dir", (elsewhere / "data").string()},
                     {"config_file", (elsewhere / "config.json").string()}};
  l.write("launcher/config.json", config.dump());
  // If the stored modpacks path were followed, Stray would appear in the list; only Home, under
  // the real launcher folder, is expected.
  fs::create_directories(elsewhere / "packs/Stray/mods"); // a game folder under the stored path
  fs::create_directories(l.dir() / ".modpacks/Home/mods");
  auto before = snapshot_tree(elsewhere);

  auto result = l.run({"list-instances"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "1\tHome\tv0.0.1\t未提供\n");
  auto written = json::parse(read_text(l.dir() / "config.json"));
  EXPECT_EQ(written["paths"]["root_dir"], l.dir().string());
  EXPECT_EQ(written["paths"]["modpacks_dir"], (l.dir() / ".modpacks").string());
  EXPECT_EQ(written["paths"]["config_file"], (l.dir() / "config.json").string());
  EXPECT_EQ(snapshot_tree(elsewhere), before);
}

TEST(ListInstances, ModpackVersionsComeFromTheInstallationBeforeTheWorkingFolder) {
  // The catalogue of the installation lies in "data" four levels above the executable.
  corvane::testkit::TempDir t;
  // The depth is what matters: from the executable upwards come launcher, b, a and then the
  // temporary root, so the fourth level is the one that holds data/versions.json.
  const auto launcher = t.path() / "a/b/launcher";
  // Has to come before the copy, because copy_file does not create missing parent folders.
  fs::create_directories(launcher / ".modpacks/P/inst/mods");
  fs::copy_file(corvane::testkit::cli_binary(), launcher / "corvane-cli");
  t.write("a/b/launcher/config.json",
          config_text("", "[]", "[]", R"([{"id":"p","name":"P","icon":""}])", "null"));
  // Both catalogues are valid and differ only in latest_version, so the version column in the
  // output reveals which of them was read.
  auto catalogue = [](const char *version) {
    return std::string(R"({"modpacks":{"p":{"latest_version":")") + version +
           R"(","channels":[{"versions":[{"game_version":"1.21"}]}]}}})";
  };
  t.write("data/versions.json", catalogue("from-installation"));
  t.write("work/data/versions.json", catalogue("from-working-folder"));
  RunOptions options;
  options.cwd = t.path() / "work";
  auto result =
      corvane::testkit::run_program(launcher / "corvane-cli", {"list-instances"}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "1\tinst\tfrom-installation\t1.21\n");
}

TEST(LoadConfig, BrokenFileStaysWhenNoBackupCanBeMade) {
  // Replacing it by the defaults without a copy would lose every account and instance in it.
  LauncherFolder l;
  // The text stops after a comma with the outer object still open, so it cannot be parsed although
  // the account in it is readable to a person.
  const std::string broken = R"({"accounts":[{"id":"a1","username":"Steve"}],)";
  l.write("launcher/config.json", broken);
  // A folder that is not empty stands where the backup belongs, so it can be neither written as a
  // file nor simply replaced by one.
  fs::create_directories(l.dir() / "config.json.bak/in-the-way");
  auto result = l.run({"list-accounts"});
  EXPECT_EQ(result.exit_code, 0);
  // The run continues with defaults in memory, so Steve is not listed even though his record is
  // still in the untouched file.
  EXPECT_EQ(result.out, "没有可用账号\n");
  EXPECT_EQ(read_text(l.dir() / "config.json"), broken);
  EXPECT_NE(
      result.err.find("\n保存清理后的配置失败: 备份配置文件失败: Is a directory (os error 21)\n"),
      std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("配置文件保存成功"), std::string::npos) << result.err;
}

TEST(LoadConfig, RewriteKeepsTheFilePermissions) {
  // config.json holds access tokens: a file the user keeps private must stay private.
  LauncherFolder l;
  auto path = l.write("launcher/config.json", config_text("", "[]", "[]", "[]", "null"));
  // Must be set before the run. A replacement file created beside the original would otherwise get
  // the default permissions of new files, which are often readable by others.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(l.run({"list-accounts"}).exit_code, 0);
  // The text written above has no "paths" key, so finding one proves that a save took place.
  // Without this check the permission test would also pass on a file that was never replaced.
  EXPECT_NE(read_text(path).find("\"paths\""), std::string::npos); // it was rewritten
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
