// `launch` end to end for the player's own folders and the instance's identity: a Prism instance
// in its older ".minecraft" layout, a NeoForge instance across launches, an instance launched
// through its ASCII alias, an installer repository without checksums, and two launches of one
// instance from two processes. The real binary, the local mirror, the machine's java.
#include <future>

#include "launch_instances_e2e_fixture.h"

using namespace corvane::launch_instances_e2e_test;

namespace {

TEST_F(LaunchInstancesE2E, PrismInstanceInTheOlderDotMinecraftLayoutLaunchesInPlace) {
  const fs::path instance = prism_root() / "instances" / "Old Pack";
  l_.write("prism/instances/Old Pack/instance.cfg", "InstanceType=OneSix\nname=Old Pack\n");
  l_.write("prism/instances/Old Pack/mmc-pack.json",
           R"({"components":[{"uid":"org.lwjgl3","version":"3.3.1"},)"
           R"({"uid":"net.minecraft","version":"1.20.1","important":true}],"formatVersion":1})");
  const fs::path dot = instance / ".minecraft";
  l_.write("prism/instances/Old Pack/.minecraft/saves/World/level.dat", "the player's world");
  l_.write("prism/instances/Old Pack/.minecraft/saves/World/region/r.0.0.mca", "region data");
  l_.write("prism/instances/Old Pack/.minecraft/options.txt", "fov:90\n");
  const auto saves = snapshot_tree(dot / "saves");

  auto r = launch({"--instance-id", "5"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "[LAUNCH] Prism 实例使用 .minecraft 游戏目录: " + text(dot)))
      << r.out;
  EXPECT_TRUE(has_line_starting(r.out, "[LAUNCH] instance=Old Pack loader=Vanilla "
                                       "loader_version= mc=1.20.1 game_dir=" +
                                           text(dot)))
      << r.out;
  EXPECT_FALSE(fs::exists(instance / "minecraft")) << "no empty folder beside the player's data";
  EXPECT_EQ(snapshot_tree(dot / "saves"), saves);
  EXPECT_EQ(read_text(dot / "options.txt"), "fov:90\n");
  EXPECT_TRUE(fs::is_regular_file(dot / "1.20.1.json"));
  EXPECT_TRUE(fs::is_regular_file(dot / "1.20.1.jar"));
  auto logs = std::vector<fs::path>();
  for (const auto &e : fs::directory_iterator(l_.dir() / "logs"))
    logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(has_line(read_text(logs[0]), "cwd=" + text(dot))) << read_text(logs[0]);

  // An empty "minecraft" made beside it (as earlier launches did) does not take the game away
  // from its data; the line says which folder is used.
  fs::create_directories(instance / "minecraft");
  auto again = launch({"--instance-id", "5"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_TRUE(has_line(again.out,
                       "[LAUNCH] Prism 实例同时有 minecraft 和 .minecraft 目录，使用存有游戏数据的 "
                       ".minecraft: " +
                           text(dot)))
      << again.out;
  EXPECT_EQ(timing_steps(again.out, "Old Pack"), kWarmOnMarker);
  EXPECT_TRUE(fs::is_empty(instance / "minecraft"));
  EXPECT_EQ(snapshot_tree(dot / "saves"), saves);

  // Nor does one in which a game was started once (its options and empty folders): the world is
  // in ".minecraft".
  l_.write("prism/instances/Old Pack/minecraft/options.txt", "fov:70\n");
  fs::create_directories(instance / "minecraft/saves");
  fs::create_directories(instance / "minecraft/resourcepacks");
  const auto traces = snapshot_tree(instance / "minecraft");
  auto third = launch({"--instance-id", "5"});
  ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
  EXPECT_TRUE(has_line(third.out,
                       "[LAUNCH] Prism 实例同时有 minecraft 和 .minecraft 目录，使用存有游戏数据的 "
                       ".minecraft: " +
                           text(dot)))
      << third.out;
  EXPECT_TRUE(has_line_starting(third.out, "[LAUNCH] instance=Old Pack loader=Vanilla "
                                           "loader_version= mc=1.20.1 game_dir=" +
                                               text(dot)))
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
                                  text(g);
  auto cold = launch({"--instance-id", "3"});
  ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
  EXPECT_TRUE(has_line(cold.out, config_line)) << cold.out;
  EXPECT_TRUE(has_line_starting(cold.out, "[LAUNCH] 执行 NeoForge installer --install-client: "));
  // The installer made "versions/": the instance's own document still names it.
  ASSERT_TRUE(fs::is_directory(g / "versions"));
  auto cold_requests = new_requests();
  EXPECT_TRUE(std::ranges::any_of(cold_requests, is_game_file));

  auto warm = launch({"--instance-id", "3"});
  ASSERT_EQ(warm.exit_code, 0) << warm.out << warm.err;
  EXPECT_TRUE(has_line(warm.out, config_line)) << warm.out;
  EXPECT_EQ(timing_steps(warm.out, "NeoForge"), kWarmOnMarker) << warm.out;
  EXPECT_TRUE(
      has_line(warm.out, "[LAUNCH] fast install cache ready: " +
                             text(g / ".launcher-cache" / "neoforge-47.1.106.install-ok")));
  EXPECT_EQ(warm.out.find("ASCII 启动别名"), std::string::npos) << warm.out;
  EXPECT_FALSE(fs::exists(l_.root() / "USERPROFILE/.corvane/launch-roots"));
  for (const auto &path : new_requests())
    EXPECT_FALSE(is_game_file(path)) << "fetched on the warm launch: " << path;
}

// The loader's own files, gone or emptied after a warm launch: the next launch repairs them (the
// installer runs again for what it makes, the game files install for the game's client JAR)
// instead of starting a game without them, and the launch after it is warm again.
TEST_F(LaunchInstancesE2E, NeoForgeLoaderFilesGoneAfterAWarmLaunchAreRepaired) {
  write_neoforge_document();
  const fs::path g = game_dir("NeoForge");
  const fs::path client =
      g / "libraries/net/neoforged/neoforge/47.1.106/neoforge-47.1.106-client.jar";
  const fs::path document = g / "versions/neoforge-47.1.106/neoforge-47.1.106.json";
  const fs::path launch_jar = g / "neoforge-47.1.106.jar";
  const std::string installer_line = "[LAUNCH] 执行 NeoForge installer --install-client: ";
  for (auto r : {launch({"--instance-id", "3"}), launch({"--instance-id", "3"})})
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const fs::path &file : {client, document, launch_jar})
    ASSERT_GT(fs::file_size(file), 0u) << file;

  struct Case {
    const char *what;
    fs::path file;
    bool emptied; // else removed
    bool installer_runs;
  } cases[] = {{"patched client removed", client, false, true},
               {"patched client emptied", client, true, true},
               {"installer's document removed", document, false, true},
               {"game's client JAR removed", launch_jar, false, false},
               {"game's client JAR emptied", launch_jar, true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.emptied)
      l_.write(text(fs::relative(c.file, l_.root())), "");
    else
      fs::remove(c.file);
    auto repaired = launch({"--instance-id", "3"});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
    EXPECT_NE(timing_steps(repaired.out, "NeoForge"), kWarmOnMarker) << repaired.out;
    EXPECT_EQ(has_line_starting(repaired.out, installer_line), c.installer_runs) << repaired.out;
    for (const fs::path &file : {client, document, launch_jar}) {
      std::error_code ec;
      EXPECT_GT(fs::file_size(file, ec), 0u) << file;
    }
    (void)new_requests();
    auto warm = launch({"--instance-id", "3"});
    ASSERT_EQ(warm.exit_code, 0) << warm.out << warm.err;
    EXPECT_EQ(timing_steps(warm.out, "NeoForge"), kWarmOnMarker) << warm.out;
    EXPECT_FALSE(has_line_starting(warm.out, installer_line)) << warm.out;
    // On its marker the launch asks the services nothing, the installer's checksum included.
    EXPECT_EQ(new_requests(), std::vector<std::string>{});
  }
}

// A Forge instance another launcher installed (its document and what its installer made, the
// patched client and the SRG and extra JARs, in place: no installer runs): its client JAR cut
// short or gone after a warm launch is never launched on the marker; the next launch puts it back
// whole and the one after it is warm again.
TEST_F(LaunchInstancesE2E, AForgeClientJarCutShortOrGoneIsRepairedBeforeTheGameStarts) {
  const std::string main_class = json::parse(read_text(release_document()))["mainClass"];
  const std::string document =
      R"({"id":"1.20.1-forge-47.2.0","inheritsFrom":"1.20.1","type":"release","mainClass":")" +
      main_class +
      R"(","arguments":{"game":["--fml.forgeVersion","47.2.0","--fml.mcVersion","1.20.1",)"
      R"("--fml.mcpVersion","20230612.114412"],"jvm":[]},"libraries":[]})";
  write_document("Forge", "1.20.1-forge-47.2.0.json", document);
  write_document("Forge", "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json", document);
  const std::string mc = "libraries/net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-";
  for (const std::string &file : std::vector<std::string>{
           "libraries/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar",
           mc + "20230612.114412-srg.jar", mc + "20230612.114412-extra.jar"})
    write_document("Forge", file, "made by its installer");
  const fs::path client = game_dir("Forge") / "1.20.1-forge-47.2.0.jar";
  for (auto r : {launch({"--instance-id", "6"}), launch({"--instance-id", "6"})})
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string whole = read_text(client);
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
    EXPECT_TRUE(has_line_starting(repaired.out, "[LAUNCH TIMING] Forge "
                                                "version_install_and_cache_write "))
        << repaired.out;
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
  const fs::path roots = l_.root() / "USERPROFILE/.corvane/launch-roots";

  auto cold = launch({"--instance-id", "4"});
  ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
  ASSERT_TRUE(has_line_starting(cold.out, "[LAUNCH] 使用 ASCII 启动别名: ")) << cold.out;
  ASSERT_TRUE(fs::is_directory(roots));
  std::vector<fs::path> aliases;
  for (const auto &e : fs::directory_iterator(roots))
    aliases.push_back(e.path());
  ASSERT_EQ(aliases.size(), 1u);
  const fs::path alias = aliases[0];
  // The alias's natives stay a link to the instance's own, filled flat.
  auto check_natives = [&](const std::string &when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(fs::is_symlink(alias / "natives"));
    EXPECT_EQ(fs::canonical(alias / "natives"), fs::canonical(root / "natives"));
    std::size_t files = 0;
    for (const auto &e : fs::directory_iterator(root / "natives")) {
      EXPECT_TRUE(e.is_regular_file()) << "nested: " << e.path();
      ++files;
    }
    EXPECT_GT(files, 0u);
  };
  check_natives("cold");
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
  ASSERT_TRUE(fs::is_regular_file(mirror_->www() / route)) << route;
  const std::string sha1 = read_text(mirror_->www() / (route + ".sha1"));
  fs::remove(mirror_->www() / (route + ".sha1"));
  // What the installer placed goes, so that the next launch takes the installer road again.
  auto forget_install = [&] {
    fs::remove(g / ".launcher-cache" / "neoforge-47.1.106.install-ok");
    fs::remove(g / "neoforge-47.1.106.jar");
    fs::remove_all(g / "versions");
  };
  const std::string unchecked =
      "[LAUNCH] NeoForge installer 仓库未提供校验值，未经校验使用: " + mirror_->url("/" + route);

  auto r = launch({"--instance-id", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, unchecked)) << r.out;
  const fs::path installer = g / ".neoforge" / "neoforge-47.1.106-installer.jar";
  EXPECT_TRUE(fs::is_regular_file(installer));
  EXPECT_TRUE(fs::is_regular_file(text(installer) + ".unchecked"));

  // Once the checksum is published, the cached installer is checked against it: a match clears
  // the note, a mismatch fetches it again.
  l_.write(text(fs::relative(mirror_->www() / (route + ".sha1"), l_.root())), sha1);
  forget_install();
  auto checked = launch({"--instance-id", "3"});
  ASSERT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_TRUE(has_line_starting(checked.out, "[LAUNCH] 执行 NeoForge installer")) << checked.out;
  EXPECT_FALSE(has_line(checked.out, unchecked)) << checked.out;
  EXPECT_FALSE(fs::exists(text(installer) + ".unchecked"));
  EXPECT_EQ(checked.out.find("缓存校验失败"), std::string::npos) << checked.out;

  // An unchecked installer that does not match the checksum published later is replaced.
  l_.write(text(fs::relative(installer, l_.root())), "not the installer");
  l_.write(text(fs::relative(installer, l_.root())) + ".unchecked", "noted");
  forget_install();
  auto replaced = launch({"--instance-id", "3"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.out << replaced.err;
  EXPECT_TRUE(has_line(replaced.out,
                       "[LAUNCH] NeoForge installer 缓存校验失败，重新下载: " + text(installer)))
      << replaced.out;
  EXPECT_FALSE(fs::exists(text(installer) + ".unchecked"));
}

TEST_F(LaunchInstancesE2E, TheSameInstanceTwiceIsRefusedWhileDifferentOnesRunSideBySide) {
  write_document("Vanilla", "1.20.1.json", read_text(release_document()));
  write_document("Other", "1.20.1.json", read_text(release_document()));
  const fs::path release = l_.root() / "release-first";
  const fs::path first_log = l_.root() / "first.log";
  auto first = std::async(std::launch::async, [&] {
    return launch({"--instance-id", "1", "--log-file", text(first_log)},
                  {{"DEMO_GAME_WAIT", "file:" + text(release)}});
  });
  ASSERT_TRUE(wait_for_text(first_log, "demo-game: waiting\n"));

  // The same instance from another process: refused, nothing started, nothing written.
  const fs::path second_log = l_.root() / "second.log";
  auto second = launch({"--instance-id", "1", "--log-file", text(second_log)});
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_TRUE(second.err.ends_with(
      "错误: 实例 Vanilla (1) 正在另一个启动进程中准备或运行，请等它结束后再启动\n"))
      << second.err;
  EXPECT_EQ(second.out.find("[LAUNCH]"), std::string::npos) << second.out;
  EXPECT_FALSE(fs::exists(second_log));

  // Another instance launches meanwhile.
  auto other = launch({"--instance-id", "2"});
  EXPECT_EQ(other.exit_code, 0) << other.out << other.err;

  // The first game ran on, unharmed, and logged to its end.
  l_.write(text(fs::relative(release, l_.root())), "go");
  auto done = first.get();
  EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
  const std::string log = read_text(first_log);
  EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
  EXPECT_TRUE(log.ends_with("demo-game: stopped\n")) << log;

  // Once it has ended, the instance launches again.
  auto after = launch({"--instance-id", "1"});
  EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
}

} // namespace
