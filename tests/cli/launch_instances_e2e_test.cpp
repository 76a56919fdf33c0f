// `launch` end to end for the player's own folders and the instance's identity: a Prism instance
// in its older ".minecraft" layout, a NeoForge instance across launches, an instance launched
// through its ASCII alias, an installer repository without checksums, and two launches of one
// instance from two processes. The real binary, the local mirror, the machine's java.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testkit/launcher_folder.h"
#include "testkit/mirror.h"

namespace fs = std::filesystem;
using corvane::testkit::has_line;
using corvane::testkit::LauncherFolder;
using corvane::testkit::lines_of;
using corvane::testkit::Mirror;
using corvane::testkit::MirrorOptions;
using corvane::testkit::read_text;
using corvane::testkit::RunOptions;
using corvane::testkit::RunResult;
using corvane::testkit::snapshot_tree;
using nlohmann::json;

namespace {

// Matches on the start only, for lines whose tail the tests leave open, such as a path or a
// duration. An empty `text` yields false.
bool has_line_starting(const std::string &text, const std::string &start) {
  for (const auto &l : lines_of(text))
    if (l.starts_with(start)) return true;
  return false;
}

// Reduces the launcher's output to the names of its timed steps, in printed order and with repeats
// kept, so that a test can compare the whole sequence with ==. For instance "Old Pack" the line
// "[LAUNCH TIMING] Old Pack authenticate_profile step=3" gives "authenticate_profile". The full
// instance name is part of the prefix because it may hold spaces, so splitting the line at blanks
// would not find the step.
std::vector<std::string> timing_steps(const std::string &out, const std::string &instance) {
  std::vector<std::string> steps;
  const std::string prefix = "[LAUNCH TIMING] " + instance + " ";
  for (const auto &line : lines_of(out)) {
    if (!line.starts_with(prefix) || line == prefix + "start") continue;
    auto rest = line.substr(prefix.size());
    // When nothing follows the step name, find() returns npos and substr() takes the whole rest,
    // so a bare name is kept too.
    steps.push_back(rest.substr(0, rest.find(' ')));
  }
  return steps;
}

// The exact steps of a launch that goes by its install marker. The tests compare for equality, so
// a step added, dropped, renamed or moved in the launcher fails them until this list follows.
// Position matters as well: the NeoForge tests insert one more step at index 5, just before
// "get_complete_metadata".
const std::vector<std::string> kWarmOnMarker = {"build_local_launch_config",
                                                "resolve_java_cli_path",
                                                "skip_loader_preflight_warm_outputs",
                                                "authenticate_profile",
                                                "skip_metadata_libraries_warm_outputs",
                                                "get_complete_metadata",
                                                "build_launch_arguments",
                                                "skip_full_install_fast_cache",
                                                "ensure_natives_ready",
                                                "spawn_java_process"};

// Every entry below `dir` (links not followed) with its inode and modification time: a file
// unpacked or written again, or a link made anew, changes the map.
std::map<std::string, std::pair<ino_t, long>> entry_states(const fs::path &dir) {
  std::map<std::string, std::pair<ino_t, long>> out;
  // With its default options the iterator lists a link to a folder but does not enter it, so for
  // an alias root this yields the links and not the instance's files behind them. A missing `dir`
  // throws and fails the test.
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    // lstat and not stat: for a link this reads the inode of the link itself, so a link replaced
    // by an identical one still shows up as a change.
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    out[fs::relative(entry.path(), dir).string()] = {st.st_ino, st.st_mtim.tv_nsec};
  }
  return out;
}

// Gives each test its own launcher folder, mirror and config with six instances. A test first
// writes the documents its instance needs, then calls launch() one or more times on the same
// folder, so what one launch leaves on disk is the starting state of the next. Nothing is reset
// between launches within a test.
class LaunchInstancesE2E : public ::testing::Test {
protected:
  void SetUp() override { start({}); }

  void start(std::vector<std::string> mirror_faults) {
    mirror_.reset();
    // The counter is raised first, so the first mirror gets requests-1.log and mirror-1; another
    // start() would get a log and a folder of its own.
    requests_ = l_.root() / ("requests-" + std::to_string(++mirrors_) + ".log");
    mirror_.emplace(l_.root() / ("mirror-" + std::to_string(mirrors_)),
                    MirrorOptions{.assets = 12,
                                  .libraries = 3,
                                  .extra_args = std::move(mirror_faults),
                                  .request_log = requests_});
    // Options are built anew so that nothing set for an earlier mirror lingers. The assignment
    // from mirror_->env() replaces the whole map, which is why the entries below must be added
    // after it.
    options_ = RunOptions{};
    options_.env = mirror_->env();
    // Both folders lie inside the test's own root, so what the launcher keeps under the user's
    // profile stays there. The alias test looks for its launch roots below USERPROFILE.
    for (const char *name : {"USERPROFILE", "LOCALAPPDATA"}) {
      fs::create_directories(l_.root() / name);
      options_.env[name] = (l_.root() / name).string();
    }
    // These get no value at all, which is not the same as an empty string. A test that wants one
    // passes it to launch(), whose entries overwrite these for that run alone.
    for (const char *name :
         {"LAUNCHER_FORCE_INSTALL_CHECK", "LAUNCHER_WRITE_PREVIEW", "LAUNCHER_STREAM_GAME_LOGS",
          "DEMO_GAME_WAIT", "DEMO_GAME_EXIT_CODE", "DEMO_GAME_LAST_LINE"})
      options_.env[name] = std::nullopt;
    write_config();
  }

  // Looks one level below "packages" because the name of the folder that holds the document is not
  // known here. ADD_FAILURE is used since the ASSERT macros need a function returning void; the
  // test therefore runs on with an empty path.
  fs::path release_document() const {
    for (const auto &entry : fs::directory_iterator(mirror_->www() / "meta/v1/packages")) {
      auto candidate = entry.path() / "1.20.1.json";
      if (fs::is_regular_file(candidate)) return candidate;
    }
    ADD_FAILURE() << "the mirror serves no release document";
    return {};
  }

  // Lies beside the launcher's folder, not in it. write_config() hands this path to the launcher,
  // and the Prism test writes its files under "prism/instances/", so the two must stay the same
  // place.
  fs::path prism_root() const { return l_.root() / "prism"; }

  // The ids are what the tests pass as --instance-id: 1 and 2 are plain instances for the
  // side-by-side test, 3 is NeoForge, 4 has the non-ASCII name, 5 lives in the Prism folder and 6
  // is Forge. Changing an id or a name here means changing the tests that use it.
  void write_config() {
    // The "demo" instances share the name "Demo" and differ in instance_name, which is also the
    // last part of their game_dir(). The Prism instance carries its own name in both fields.
    auto instance = [](int id, const std::string &name, const std::string &modpack) {
      return json{{"id", id},
                  {"name", modpack == "prism" ? name : "Demo"},
                  {"version", "1.20.1"},
                  {"game_version", "1.20.1"},
                  {"instance_name", name},
                  {"modpack_id", modpack}};
    };
    json config = {{"launcher",
                    {{"auto_check_update", true},
                     {"show_announcements_on_startup", false},
                     {"dark_mode", true},
                     {"animations_enabled", true},
                     {"prism_root_dir", prism_root().string()}}},
                   {"java", {{"jvm_path", ""}, {"max_memory_mb", 1024}, {"java_args", ""}}},
                   {"accounts", json::array({{{"id", "acc-1"},
                                              {"username", "Steve"},
                                              {"account_type", "offline"},
                                              {"uuid", "8667ba71-b85a-4004-af54-457a9734eed7"},
                                              {"access_token", "secret"}}})},
                   {"instances",
                    json::array({instance(1, "Vanilla", "demo"), instance(2, "Other", "demo"),
                                 instance(3, "NeoForge", "demo"), instance(4, "别名 世界", "demo"),
                                 instance(5, "Old Pack", "prism"), instance(6, "Forge", "demo")})},
                   {"modpacks", json::array({{{"id", "demo"}, {"name", "Demo"}, {"icon", ""}}})},
                   {"selected_account", {{"id", "acc-1"}, {"type", "offline"}}}};
    l_.write("launcher/config.json", config.dump());
  }

  // Holds for the "demo" instances only; the Prism instance lives under prism_root().
  // write_document() spells out the same folder relative to the root, so both must change
  // together.
  fs::path game_dir(const std::string &name) const {
    return l_.dir() / ".modpacks" / "Demo" / name;
  }

  void write_document(const std::string &instance, const std::string &file,
                      const std::string &text) {
    l_.write("launcher/.modpacks/Demo/" + instance + "/" + file, text);
  }

  // Placed at the top of the instance, not under "versions/", and the launcher is expected to read
  // the loader and its version 47.1.106 from it. Its library list is empty, so the loader's client
  // JAR that the tests look for under "libraries/" does not come from this document.
  void write_neoforge_document() {
    write_document("NeoForge", "neoforge-47.1.106.json",
                   R"({"id":"neoforge-47.1.106","inheritsFrom":"1.20.1","type":"release",)"
                   R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
                   R"("arguments":{"game":["--fml.neoForgeVersion","47.1.106","--fml.mcVersion",)"
                   R"("1.20.1"],"jvm":[]},"libraries":[]})");
  }

  // Works on a copy of options_, so extra variables last for one run, and a launch on a second
  // thread changes nothing that the others see. `args` holds only what follows the "launch"
  // command.
  RunResult launch(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    RunOptions o = options_;
    for (auto &[k, v] : env)
      o.env[k] = v;
    args.insert(args.begin(), "launch");
    return l_.run(args, o);
  }

  // The paths the mirror was asked for since the last call.
  std::vector<std::string> new_requests() {
    std::vector<std::string> paths;
    // A log that does not exist yet counts as no requests.
    auto all = lines_of(fs::exists(requests_) ? read_text(requests_) : std::string());
    for (std::size_t i = seen_requests_; i < all.size(); ++i) {
      // Two cuts from the left drop the leading field and the method, and rfind drops the status:
      // "x GET /a/b.jar 200" becomes "GET /a/b.jar 200", then "/a/b.jar 200", then "/a/b.jar".
      // Cutting the status from the right keeps a path whole even if it holds a space.
      auto rest = all[i].substr(all[i].find(' ') + 1); // "GET <path> <status>"
      rest = rest.substr(rest.find(' ') + 1);
      paths.push_back(rest.substr(0, rest.rfind(' ')));
    }
    // The position moves on with each call, so a test can call this once just to discard what
    // earlier launches asked for.
    seen_requests_ = all.size();
    return paths;
  }

  // Waits until `file` holds `text`; false after a minute.
  static bool wait_for_text(const fs::path &file, const std::string &text) {
    for (int i = 0; i < 600; ++i) {
      std::error_code ec;
      // The file is made by another process and may be absent or half written at first; either
      // case just leads to another try.
      if (fs::exists(file, ec) && read_text(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Declared first and so destroyed last: the mirror keeps its folder and log under this root and
  // must be gone before the root is.
  LauncherFolder l_;
  std::optional<Mirror> mirror_;
  RunOptions options_;
  fs::path requests_;
  int mirrors_ = 0;
  // Count of log lines already handed out by new_requests(), not of paths kept.
  std::size_t seen_requests_ = 0;
};

// A file the warm road must never fetch: an installer, a library, an asset object, a client.
bool is_game_file(const std::string &path) {
  // A version document served as ".json" outside "/assets/" does not match, so a warm launch may
  // still ask for one.
  return path.ends_with(".jar") || path.find("/objects/") != std::string::npos ||
         path.find("/assets/") != std::string::npos;
}

TEST_F(LaunchInstancesE2E, PrismInstanceInTheOlderDotMinecraftLayoutLaunchesInPlace) {
  const fs::path instance = prism_root() / "instances" / "Old Pack";
  l_.write("prism/instances/Old Pack/instance.cfg", "InstanceType=OneSix\nname=Old Pack\n");
  // The pack names Minecraft 1.20.1 and no loader component. That is why the launch line below is
  // expected to say loader=Vanilla with nothing after "loader_version=".
  l_.write("prism/instances/Old Pack/mmc-pack.json",
           R"({"components":[{"uid":"org.lwjgl3","version":"3.3.1"},)"
           R"({"uid":"net.minecraft","version":"1.20.1","important":true}],"formatVersion":1})");
  const fs::path dot = instance / ".minecraft";
  l_.write("prism/instances/Old Pack/.minecraft/saves/World/level.dat", "the player's world");
  l_.write("prism/instances/Old Pack/.minecraft/saves/World/region/r.0.0.mca", "region data");
  l_.write("prism/instances/Old Pack/.minecraft/options.txt", "fov:90\n");
  // Taken before the first launch and compared after each of the three, so a change made by any of
  // them is caught.
  const auto saves = snapshot_tree(dot / "saves");

  auto r = launch({"--instance-id", "5"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "[LAUNCH] Prism 实例使用 .minecraft 游戏目录: " + dot.string()))
      << r.out;
  EXPECT_TRUE(has_line_starting(r.out, "[LAUNCH] instance=Old Pack loader=Vanilla "
                                       "loader_version= mc=1.20.1 game_dir=" +
                                           dot.string()))
      << r.out;
  EXPECT_FALSE(fs::exists(instance / "minecraft")) << "no empty folder beside the player's data";
  EXPECT_EQ(snapshot_tree(dot / "saves"), saves);
  EXPECT_EQ(read_text(dot / "options.txt"), "fov:90\n");
  EXPECT_TRUE(fs::is_regular_file(dot / "1.20.1.json"));
  EXPECT_TRUE(fs::is_regular_file(dot / "1.20.1.jar"));
  auto logs = std::vector<fs::path>();
  // Must run before the second launch: the count of one holds only while a single launch has
  // written a log. The ASSERT on the size also guards logs[0].
  for (const auto &e : fs::directory_iterator(l_.dir() / "logs"))
    logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(has_line(read_text(logs[0]), "cwd=" + dot.string())) << read_text(logs[0]);

  // An empty "minecraft" made beside it (as earlier launches did) does not take the game away
  // from its data; the line says which folder is used.
  fs::create_directories(instance / "minecraft");
  // The first launch left its marker in ".minecraft". Choosing the empty "minecraft" now would
  // lose both the marker and the world, so the exact warm steps below also prove that the folder
  // did not change.
  auto again = launch({"--instance-id", "5"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_TRUE(has_line(again.out,
                       "[LAUNCH] Prism 实例同时有 minecraft 和 .minecraft 目录，使用存有游戏数据的 "
                       ".minecraft: " +
                           dot.string()))
      << again.out;
  EXPECT_EQ(timing_steps(again.out, "Old Pack"), kWarmOnMarker);
  EXPECT_TRUE(fs::is_empty(instance / "minecraft"));
  EXPECT_EQ(snapshot_tree(dot / "saves"), saves);

  // Nor does one in which a game was started once (its options and empty folders): the world is
  // in ".minecraft".
  l_.write("prism/instances/Old Pack/minecraft/options.txt", "fov:70\n");
  fs::create_directories(instance / "minecraft/saves");
  fs::create_directories(instance / "minecraft/resourcepacks");
  // Covers the second options file and the empty folders. The launcher must neither use this
  // folder nor tidy it away, so the snapshot has to be the same after the launch.
  const auto traces = snapshot_tree(instance / "minecraft");
  auto third = launch({"--instance-id", "5"});
  ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
  EXPECT_TRUE(has_line(third.out,
                       "[LAUNCH] Prism 实例同时有 minecraft 和 .minecraft 目录，使用存有游戏数据的 "
                       ".minecraft: " +
                           dot.string()))
      << third.out;
  EXPECT_TRUE(has_line_starting(third.out, "[LAUNCH] instance=Old Pack loader=Vanilla "
                                           "loader_version= mc=1.20.1 game_dir=" +
                                               dot.string()))
      << third.out;
  EXPECT_EQ(timing_steps(third.out, "Old Pack"), kWarmOnMarker);
  EXPECT_EQ(snapshot_tree(instance / "minecraft"), traces);
  EXPECT_EQ(snapshot_tree(dot / "saves"), saves);
}

TEST_F(LaunchInstancesE2E, NeoForgeKeepsItsNameAndRootAndTheSecondLaunchIsWarm) {
  write_neoforge_document();
  const fs::path g = game_dir("NeoForge");
  const std::string config_line = "[LAUNCH] instance=NeoForge loader=NeoForge "
                                  "loader_version=47.1.106 mc=1.20.1 game_dir=" +
                                  g.string();
  auto cold = launch({"--instance-id", "3"});
  ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
  EXPECT_TRUE(has_line(cold.out, config_line)) << cold.out;
  EXPECT_TRUE(has_line_starting(cold.out, "[LAUNCH] 执行 NeoForge installer --install-client: "));
  // The installer made "versions/": the instance's own document still names it.
  ASSERT_TRUE(fs::is_directory(g / "versions"));
  // Reads the cold launch's requests, and by doing so moves the position on, so the later call
  // returns those of the warm launch alone. That game files show up here proves the filter can
  // match, without which the warm check could pass on nothing.
  auto cold_requests = new_requests();
  EXPECT_TRUE(std::ranges::any_of(cold_requests, is_game_file));

  auto warm = launch({"--instance-id", "3"});
  ASSERT_EQ(warm.exit_code, 0) << warm.out << warm.err;
  EXPECT_TRUE(has_line(warm.out, config_line)) << warm.out;
  auto steps = kWarmOnMarker;
  // Index 5 puts the extra step between "skip_metadata_libraries_warm_outputs" and
  // "get_complete_metadata". kWarmOnMarker itself stays as it is for the other loaders.
  steps.insert(steps.begin() + 5, "remove_conflicting_asm_libraries");
  EXPECT_EQ(timing_steps(warm.out, "NeoForge"), steps) << warm.out;
  EXPECT_TRUE(
      has_line(warm.out, "[LAUNCH] fast install cache ready: " +
                             (g / ".launcher-cache/neoforge-47.1.106.install-ok").string()));
  // The instance has a "versions/" folder by now, yet it must still start from its own root: no
  // alias is announced and no folder for aliases is made.
  EXPECT_EQ(warm.out.find("ASCII 启动别名"), std::string::npos) << warm.out;
  EXPECT_FALSE(fs::exists(l_.root() / "USERPROFILE/.corvane/launch-roots"));
  for (const auto &path : new_requests())
    EXPECT_FALSE(is_game_file(path)) << "fetched on the warm launch: " << path;
}

// The loader's own files, gone or emptied after a warm launch: the next launch repairs them (the
// installer runs again for what it makes) instead of starting a game without them, and the launch
// after it is warm again.
TEST_F(LaunchInstancesE2E, NeoForgeLoaderFilesGoneAfterAWarmLaunchAreRepaired) {
  write_neoforge_document();
  const fs::path g = game_dir("NeoForge");
  const fs::path client =
      g / "libraries/net/neoforged/neoforge/47.1.106/neoforge-47.1.106-client.jar";
  const fs::path main_jar = g / "versions/neoforge-47.1.106/neoforge-47.1.106.jar";
  const fs::path launch_jar = g / "neoforge-47.1.106.jar";
  auto warm_steps = kWarmOnMarker;
  warm_steps.insert(warm_steps.begin() + 5, "remove_conflicting_asm_libraries");
  const std::string installer_line = "[LAUNCH] 执行 NeoForge installer --install-client: ";
  // The elements of a braced list are evaluated in order, so the cold launch has ended before the
  // warm one starts. Both results are checked only afterwards.
  for (auto r : {launch({"--instance-id", "3"}), launch({"--instance-id", "3"})})
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Proves that the three files were there and filled before any is damaged; otherwise a later
  // repair would show nothing.
  for (const fs::path &file : {client, main_jar, launch_jar})
    ASSERT_GT(fs::file_size(file), 0u) << file;

  // One kind of damage to one file. The cases run in turn on the same instance, and each ends with
  // a warm launch, so the next starts from a repaired state.
  struct Case {
    const char *what;
    fs::path file;
    bool emptied; // else removed
    bool installer_runs;
  } cases[] = {{"client JAR removed", client, false, true},
               {"client JAR emptied", client, true, true},
               {"main JAR removed", main_jar, false, false},
               {"main JAR emptied", main_jar, true, false},
               {"launch JAR removed", launch_jar, false, false},
               {"launch JAR emptied", launch_jar, true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // An emptied file still exists, so a launcher that only looked for its presence would take it
    // for good. l_.write() is given a path relative to the root, hence fs::relative.
    if (c.emptied)
      l_.write(fs::relative(c.file, l_.root()).string(), "");
    else
      fs::remove(c.file);
    auto repaired = launch({"--instance-id", "3"});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
    // Any departure from the warm sequence will do here, since the steps of a repair depend on
    // which file was hit.
    EXPECT_NE(timing_steps(repaired.out, "NeoForge"), warm_steps) << repaired.out;
    // False leaves the question open: for the main and launch JARs the test does not demand that
    // the installer stays idle.
    if (c.installer_runs) {
      EXPECT_TRUE(has_line_starting(repaired.out, installer_line)) << repaired.out;
    }
    for (const fs::path &file : {client, main_jar, launch_jar}) {
      std::error_code ec;
      EXPECT_GT(fs::file_size(file, ec), 0u) << file;
    }
    (void)new_requests();
    // The requests of the repair were discarded just above, so the empty list expected below
    // speaks of this launch alone.
    auto warm = launch({"--instance-id", "3"});
    ASSERT_EQ(warm.exit_code, 0) << warm.out << warm.err;
    EXPECT_EQ(timing_steps(warm.out, "NeoForge"), warm_steps) << warm.out;
    EXPECT_FALSE(has_line_starting(warm.out, installer_line)) << warm.out;
    // On its marker the launch asks the services nothing, the installer's checksum included.
    EXPECT_EQ(new_requests(), std::vector<std::string>{});
  }
}

// A Forge instance whose installed document is in place (no installer runs): its client JAR cut
// short or gone after a warm launch is never launched on the marker; the next launch puts it back
// whole and the one after it is warm again.
TEST_F(LaunchInstancesE2E, AForgeClientJarCutShortOrGoneIsRepairedBeforeTheGameStarts) {
  // Borrowed from the mirror's release document so that the Forge document starts the same main
  // class as a plain launch. It is pasted into the JSON text unescaped, which holds for a dotted
  // class name.
  const std::string main_class = json::parse(read_text(release_document()))["mainClass"];
  const std::string document =
      R"({"id":"1.20.1-forge-47.2.0","inheritsFrom":"1.20.1","type":"release","mainClass":")" +
      main_class +
      R"(","arguments":{"game":["--fml.forgeVersion","47.2.0","--fml.mcVersion","1.20.1"],)"
      R"("jvm":[]},"libraries":[]})";
  write_document("Forge", "1.20.1-forge-47.2.0.json", document);
  // The same text goes both to the top of the instance and under "versions/", which is the state
  // of an instance whose loader is already installed.
  write_document("Forge", "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json", document);
  const fs::path client = game_dir("Forge") / "1.20.1-forge-47.2.0.jar";
  for (auto r : {launch({"--instance-id", "6"}), launch({"--instance-id", "6"})})
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string whole = read_text(client);
  // More than two bytes ensures that half of the file is neither empty nor whole: 3 bytes are cut
  // to 1. A check for an empty file would then not notice the damage.
  ASSERT_GT(whole.size(), 2u);

  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut short" : "gone");
    if (cut)
      l_.write(fs::relative(client, l_.root()).string(), whole.substr(0, whole.size() / 2));
    else
      fs::remove(client);
    auto repaired = launch({"--instance-id", "6"});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
    EXPECT_NE(timing_steps(repaired.out, "Forge"), kWarmOnMarker) << repaired.out;
    // The repair has to go through the full install step, which the warm sequence leaves out.
    EXPECT_TRUE(has_line_starting(repaired.out, "[LAUNCH TIMING] Forge "
                                                "version_install_and_cache_write "))
        << repaired.out;
    // Compares every byte, so a file that is merely present or filled again does not pass.
    EXPECT_EQ(read_text(client), whole);
    auto warm = launch({"--instance-id", "6"});
    ASSERT_EQ(warm.exit_code, 0) << warm.out << warm.err;
    EXPECT_EQ(timing_steps(warm.out, "Forge"), kWarmOnMarker) << warm.out;
  }
}

TEST_F(LaunchInstancesE2E, AnAliasInstanceColdThenWarmThenWarmLeavesItsNativesAlone) {
  // A non-ASCII path and a document under "versions/": launched through an alias.
  write_document("别名 世界", "versions/1.20.1/1.20.1.json", read_text(release_document()));
  const fs::path root = game_dir("别名 世界");
  // The launcher sees USERPROFILE as a folder in the test's root, set in start(), so this is where
  // its aliases appear.
  const fs::path roots = l_.root() / "USERPROFILE/.corvane/launch-roots";

  auto cold = launch({"--instance-id", "4"});
  ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
  ASSERT_TRUE(has_line_starting(cold.out, "[LAUNCH] 使用 ASCII 启动别名: ")) << cold.out;
  ASSERT_TRUE(fs::is_directory(roots));
  std::vector<fs::path> aliases;
  for (const auto &e : fs::directory_iterator(roots))
    aliases.push_back(e.path());
  // Exactly one alias for one instance; a second one would mean that the link checks below might
  // look at the wrong root.
  ASSERT_EQ(aliases.size(), 1u);
  const fs::path alias = aliases[0];
  // The alias's natives stay a link to the instance's own, filled flat.
  auto check_natives = [&](const std::string &when) {
    SCOPED_TRACE(when);
    // is_symlink looks at the entry itself and canonical at where it leads. Both are needed: a
    // real folder with copies would pass neither, and a link to some other folder would pass only
    // the first.
    EXPECT_TRUE(fs::is_symlink(alias / "natives"));
    EXPECT_EQ(fs::canonical(alias / "natives"), fs::canonical(root / "natives"));
    std::size_t files = 0;
    for (const auto &e : fs::directory_iterator(root / "natives")) {
      // A subfolder among the natives fails here, while the count below keeps an empty folder from
      // passing.
      EXPECT_TRUE(e.is_regular_file()) << "nested: " << e.path();
      ++files;
    }
    EXPECT_GT(files, 0u);
  };
  check_natives("cold");
  // Both states are taken after the cold launch. They are separate because natives written again
  // would not alter the alias's link to them, and a rebuilt alias would not alter the natives.
  const auto natives = entry_states(root / "natives");
  const auto links = entry_states(alias);

  for (const char *round : {"warm", "warm again"}) {
    SCOPED_TRACE(round);
    auto warm = launch({"--instance-id", "4"});
    ASSERT_EQ(warm.exit_code, 0) << warm.out << warm.err;
    EXPECT_EQ(timing_steps(warm.out, "别名 世界"), kWarmOnMarker) << warm.out;
    EXPECT_EQ(warm.out.find("extract native archive"), std::string::npos) << warm.out;
    check_natives(round);
    EXPECT_EQ(entry_states(root / "natives"), natives);
    EXPECT_EQ(entry_states(alias), links) << "the alias was rebuilt";
  }

  // A full check that finds every file in place unpacks nothing either.
  auto checked = launch({"--instance-id", "4"}, {{"LAUNCHER_FORCE_INSTALL_CHECK", "1"}});
  ASSERT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_EQ(entry_states(root / "natives"), natives);
  check_natives("forced check");

  // A half-filled folder is never taken for a ready one: the full check unpacks it again.
  auto first = fs::directory_iterator(root / "natives")->path();
  // Which file this is depends on the order of the directory; any one will do to leave the folder
  // incomplete.
  fs::remove(first);
  auto repaired = launch({"--instance-id", "4"}, {{"LAUNCHER_FORCE_INSTALL_CHECK", "1"}});
  ASSERT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
  EXPECT_TRUE(fs::is_regular_file(first));
  check_natives("repaired");
}

TEST_F(LaunchInstancesE2E, AnInstallerRepositoryWithoutChecksumsInstallsUncheckedAndSaysSo) {
  write_neoforge_document();
  const fs::path g = game_dir("NeoForge");
  // The mirror's installer without its ".sha1", as some mirrors serve it.
  const std::string route = "neoforge-maven/releases/net/neoforged/forge/1.20.1-47.1.106/"
                            "forge-1.20.1-47.1.106-installer.jar";
  // fs::remove does not complain about a missing file, so with a wrong route the checksum would
  // stay in place and the test would prove nothing.
  ASSERT_TRUE(fs::is_regular_file(mirror_->www() / route)) << route;
  // Kept in memory before the file is removed, to be published again unchanged further down.
  const std::string sha1 = read_text(mirror_->www() / (route + ".sha1"));
  fs::remove(mirror_->www() / (route + ".sha1"));
  // What the installer placed goes, so that the next launch takes the installer road again.
  auto forget_install = [&] {
    // Marker, launch JAR and "versions/" go, but the downloaded installer in ".neoforge/" stays on
    // purpose: the later launches are about what happens to that cached copy.
    fs::remove(g / ".launcher-cache/neoforge-47.1.106.install-ok");
    fs::remove(g / "neoforge-47.1.106.jar");
    fs::remove_all(g / "versions");
  };
  const std::string unchecked =
      "[LAUNCH] NeoForge installer 仓库未提供校验值，未经校验使用: " + mirror_->url("/" + route);

  auto r = launch({"--instance-id", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, unchecked)) << r.out;
  const fs::path installer = g / ".neoforge/neoforge-47.1.106-installer.jar";
  EXPECT_TRUE(fs::is_regular_file(installer));
  // The note beside the installer records that it was used without a checksum; the next launch
  // relies on it to know that a check is still due.
  EXPECT_TRUE(fs::is_regular_file(installer.string() + ".unchecked"));

  // Once the checksum is published, the cached installer is checked against it: a match clears
  // the note, a mismatch fetches it again.
  l_.write(fs::relative(mirror_->www() / (route + ".sha1"), l_.root()).string(), sha1);
  // Comes after the checksum is back on the mirror, so the next launch finds both a cached
  // installer and something to check it against.
  forget_install();
  auto checked = launch({"--instance-id", "3"});
  ASSERT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_TRUE(has_line_starting(checked.out, "[LAUNCH] 执行 NeoForge installer")) << checked.out;
  EXPECT_FALSE(has_line(checked.out, unchecked)) << checked.out;
  EXPECT_FALSE(fs::exists(installer.string() + ".unchecked"));
  // The cached copy matches, so it must be accepted without the message that announces a new
  // download.
  EXPECT_EQ(checked.out.find("缓存校验失败"), std::string::npos) << checked.out;

  // An unchecked installer that does not match the checksum published later is replaced.
  l_.write(fs::relative(installer, l_.root()).string(), "not the installer");
  l_.write(fs::relative(installer, l_.root()).string() + ".unchecked", "noted");
  forget_install();
  auto replaced = launch({"--instance-id", "3"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.out << replaced.err;
  EXPECT_TRUE(has_line(replaced.out,
                       "[LAUNCH] NeoForge installer 缓存校验失败，重新下载: " + installer.string()))
      << replaced.out;
  EXPECT_FALSE(fs::exists(installer.string() + ".unchecked"));
}

TEST_F(LaunchInstancesE2E, TheSameInstanceTwiceIsRefusedWhileDifferentOnesRunSideBySide) {
  write_document("Vanilla", "1.20.1.json", read_text(release_document()));
  write_document("Other", "1.20.1.json", read_text(release_document()));
  // The game of the first launch waits for this file, so the test decides when it ends. Until the
  // file is written, the instance stays in use.
  const fs::path release = l_.root() / "release-first";
  const fs::path first_log = l_.root() / "first.log";
  // std::launch::async gives the launch a thread of its own at once; a deferred one would not
  // begin before get() and the wait below would run out.
  auto first = std::async(std::launch::async, [&] {
    return launch({"--instance-id", "1", "--log-file", first_log.string()},
                  {{"DEMO_GAME_WAIT", "file:" + release.string()}});
  });
  // Only from here on is the first launch known to have a running game; a second launch started
  // earlier might win the race for the instance.
  ASSERT_TRUE(wait_for_text(first_log, "demo-game: waiting\n"));

  // The same instance from another process: refused, nothing started, nothing written.
  const fs::path second_log = l_.root() / "second.log";
  auto second = launch({"--instance-id", "1", "--log-file", second_log.string()});
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_TRUE(second.err.ends_with(
      "错误: 实例 Vanilla (1) 正在另一个启动进程中准备或运行，请等它结束后再启动\n"))
      << second.err;
  EXPECT_EQ(second.out.find("[LAUNCH]"), std::string::npos) << second.out;
  // The refusal must come before the log file is opened, or a second launch could overwrite the
  // log of the running game when both are given the same path.
  EXPECT_FALSE(fs::exists(second_log));

  // Another instance launches meanwhile.
  auto other = launch({"--instance-id", "2"});
  EXPECT_EQ(other.exit_code, 0) << other.out << other.err;

  // The first game ran on, unharmed, and logged to its end.
  l_.write(fs::relative(release, l_.root()).string(), "go");
  // Waits until the launcher itself has ended, not just the game, so the log is complete and the
  // instance is free for the last launch.
  auto done = first.get();
  EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
  const std::string log = read_text(first_log);
  EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
  EXPECT_TRUE(log.ends_with("demo-game: stopped\n")) << log;

  // Once it has ended, the instance launches again.
  auto after = launch({"--instance-id", "1"});
  EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
}

TEST_F(LaunchInstancesE2E, ALauncherKilledWhileItPreparesDoesNotBlockTheNextLaunch) {
  write_document("Vanilla", "1.20.1.json", read_text(release_document()));
  RunOptions o = options_;
  bool killed = false;
  // Called with the output so far while the launcher runs. The flag is set only when the signal
  // was sent, so the kill happens once, and the first timed step in the output shows that the
  // launch was already preparing.
  o.on_output = [&](int pid, const RunResult &so_far) {
    if (!killed && so_far.out.find(" build_local_launch_config step=") != std::string::npos)
      killed = ::kill(pid, SIGKILL) == 0;
  };
  // Goes to l_.run() directly because launch() builds its options itself and takes no callback.
  auto crashed = l_.run({"launch", "--instance-id", "1"}, o);
  // Had the launcher ended before the signal, the next launch would succeed anyway and the test
  // would say nothing.
  ASSERT_TRUE(killed) << crashed.out;
  auto next = launch({"--instance-id", "1"});
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
}

// Whether the process `pid` still runs (a zombie has ended).
bool process_runs(int pid) {
  std::error_code ec;
  const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!fs::exists(stat, ec)) return false;
  const std::string text = read_text(stat);
  // The line reads "42 (java) S 1 ...": the name in brackets may itself hold blanks or brackets,
  // so the last ')' is the sure mark. Here it is at index 8 and the state letter at 10. A text too
  // short to hold a state counts as ended.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A launcher killed while its game runs leaves the game running in the instance's folder: the
// lock went with the launcher, but the game's run-state entry still refuses a second launch; once
// the game has ended, that stale entry blocks nothing.
TEST_F(LaunchInstancesE2E, ALauncherKilledWhileItsGameRunsStillRefusesTheSecondLaunch) {
  write_document("Vanilla", "1.20.1.json", read_text(release_document()));
  const fs::path release = l_.root() / "release-first";
  const fs::path first_log = l_.root() / "first.log";
  RunOptions o = options_;
  o.env["DEMO_GAME_WAIT"] = "file:" + release.string();
  // Atomic because the callback writes it on the launching thread while the test reads it on its
  // own.
  std::atomic<int> launcher{0};
  o.on_output = [&](int pid, const RunResult &) { launcher = pid; };
  auto first = std::async(std::launch::async, [&] {
    return l_.run({"launch", "--instance-id", "1", "--log-file", first_log.string()}, o);
  });
  // The game ends when the test does, whatever it asserted.
  struct Release {
    const LauncherFolder &l;
    fs::path file;
    // release_game is declared after `first` and so is destroyed before it. The order matters: the
    // future's destructor waits for the launch thread, and the file must be there by then for the
    // game to end. Writing it a second time after the regular release changes nothing.
    ~Release() { l.write(fs::relative(file, l.root()).string(), "go"); }
  } release_game{l_, release};
  ASSERT_TRUE(wait_for_text(first_log, "demo-game: waiting\n"));
  const json state = json::parse(read_text(l_.dir() / "run-state.json"));
  ASSERT_EQ(state["instances"].size(), 1u) << state.dump();
  // The game is not a child of the test, so it cannot be waited for; its PID from the run state is
  // followed through /proc instead.
  const int game = state["instances"][0]["pid"];
  // A PID of 0 would make kill() signal the test's own process group, so it is ruled out first.
  ASSERT_NE(launcher.load(), 0);
  ASSERT_EQ(::kill(launcher.load(), SIGKILL), 0);
  // Up to 30 seconds (600 times 50 ms). The second launch may start only once the launcher is
  // gone, since otherwise its lock could cause the refusal and not the run-state entry.
  for (int i = 0; i < 600 && process_runs(launcher.load()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(process_runs(launcher.load()));
  ASSERT_TRUE(process_runs(game)) << "the game ended with its launcher";

  const fs::path second_log = l_.root() / "second.log";
  auto second = launch({"--instance-id", "1", "--log-file", second_log.string()});
  EXPECT_EQ(second.exit_code, 1) << second.out;
  // The wording differs from the refusal by a lock and names the game's PID, which shows that the
  // entry in run-state.json was the reason.
  EXPECT_TRUE(second.err.ends_with("错误: 实例 Vanilla (1) 的游戏仍在运行 (PID " +
                                   std::to_string(game) + ")，请等它结束后再启动\n"))
      << second.err;
  EXPECT_EQ(second.out.find("[LAUNCH]"), std::string::npos) << second.out;
  EXPECT_FALSE(fs::exists(second_log));
  EXPECT_TRUE(process_runs(game)) << "the running game was harmed";

  // The game ends; its entry stays behind in run-state.json and blocks nothing.
  l_.write(fs::relative(release, l_.root()).string(), "go");
  // Up to 60 seconds (1200 times 50 ms) for the game to notice the file and shut down.
  for (int i = 0; i < 1200 && process_runs(game); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(process_runs(game));
  // The result is dropped because the launcher was killed and its exit code says nothing here; the
  // call only makes sure that the launch thread is done before the last launch.
  first.get();
  auto after = launch({"--instance-id", "1"});
  EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
}

} // namespace
