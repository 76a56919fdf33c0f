// `launch` end to end for the installer-made loaders of the mirror in the real structure, with the
// bootstrap stand-in as the game: it starts only from a class path that a real loader's bootstrap
// takes (the installer's libraries off it, the client JAR last under the ignored name, the patched
// client and the SRG and extra JARs there). POSIX: the stand-in needs a java that runs JARs.
#include "launch_e2e_fixture.h"

using namespace corvane::launch_e2e_test;

namespace {

bool has_line_starting(const std::string &text, const std::string &start) {
  return std::ranges::any_of(lines_of(text), [&](const auto &l) { return l.starts_with(start); });
}

struct LoaderInstance {
  const char *name; // the instance's
  const char *game;
  const char *loader; // as the launcher's configuration line names it
  const char *version;
  const char *document; // the instance's own document, as a pack brings it
  const char *installer_line;
  const char *record; // below the game folder
  const char *patched_client;
};

const LoaderInstance kNeoForge21{
    "Neo21",
    "1.21.1",
    "NeoForge",
    "21.1.248",
    R"({"id":"neoforge-21.1.248","inheritsFrom":"1.21.1","type":"release",)"
    R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
    R"("arguments":{"game":["--fml.neoForgeVersion","21.1.248","--fml.mcVersion","1.21.1"]},)"
    R"("libraries":[]})",
    "[LAUNCH] 执行 NeoForge installer --install-client: ",
    ".launcher-cache/neoforge-21.1.248.installer-outputs",
    "libraries/net/neoforged/neoforge/21.1.248/neoforge-21.1.248-client.jar"};

const LoaderInstance kForge{
    "Forge",
    "1.20.1",
    "Forge",
    "47.3.0",
    R"({"id":"1.20.1-forge-47.3.0","inheritsFrom":"1.20.1","type":"release",)"
    R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
    R"("arguments":{"game":["--fml.forgeVersion","47.3.0","--fml.mcVersion","1.20.1",)"
    R"("--fml.forgeGroup","net.minecraftforge"]},"libraries":[]})",
    "[LAUNCH] 执行 Forge installer --installClient: ",
    ".launcher-cache/1.20.1-forge-47.3.0.installer-outputs",
    "libraries/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar"};

class LoaderLaunchE2E : public LaunchE2E {
protected:
  // The instance with its document, as instance 5 of the launcher's configuration.
  void add(const LoaderInstance &c) {
    write_config("", "," + instance(5, c.name, c.game));
    const std::string id = json::parse(c.document)["id"];
    write_document(c.name, id + ".json", c.document);
  }

  // A launch of instance 5 whose game's log is the only one.
  RunResult launch_five(std::map<std::string, std::string> env = {}) {
    fs::remove_all(l_.dir() / "logs");
    return launch({"--instance-id", "5"}, std::move(env));
  }

  // The last launch's game: the stand-in built its layers and started the game.
  void expect_started() {
    auto files = logs();
    ASSERT_EQ(files.size(), 1u);
    const std::string log = read_text(files[0]);
    EXPECT_TRUE(log.starts_with("bootstrap: service layer ")) << log;
    EXPECT_TRUE(has_line(log, "bootstrap: game layer minecraft")) << log;
    EXPECT_TRUE(has_line(log, "demo-game: started")) << log;
  }
};

// Cold: the installer runs, its outputs are recorded, and the stand-in starts the game. Warm: on
// the marker, with every connection refused, the outputs are only looked at. With the patched
// client gone the next launch runs the installer again and starts.
TEST_F(LoaderLaunchE2E, InstallerMadeLoadersStartColdWarmAndAfterThePatchedClientIsGone) {
  for (const LoaderInstance *c : {&kNeoForge21, &kForge}) {
    SCOPED_TRACE(c->name);
    add(*c);
    const fs::path g = game_dir(c->name);
    auto cold = launch_five();
    ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
    EXPECT_TRUE(has_line_starting(
        cold.out, std::string("[LAUNCH] instance=") + c->name + " loader=" + c->loader +
                      " loader_version=" + c->version + " mc=" + c->game + " game_dir="))
        << cold.out;
    EXPECT_TRUE(has_line_starting(cold.out, c->installer_line)) << cold.out;
    EXPECT_TRUE(read_text(g / c->record).find("\nstate=complete\n") != std::string::npos);
    expect_started();

    ConnectProxy recorder{ConnectProxy::RefuseAll{}};
    auto warm = launch_five(through_proxy(recorder.url(), ""));
    ASSERT_EQ(warm.exit_code, 0) << warm.out << warm.err;
    EXPECT_EQ(timing_steps(warm.out, c->name), warm_steps("skip_full_install_fast_cache"))
        << warm.out;
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{}) << warm.out;
    EXPECT_FALSE(has_line_starting(warm.out, c->installer_line)) << warm.out;
    expect_started();

    fs::remove(g / c->patched_client);
    auto repaired = launch_five();
    ASSERT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
    EXPECT_TRUE(has_line_starting(repaired.out, c->installer_line)) << repaired.out;
    EXPECT_GT(fs::file_size(g / c->patched_client), 0u);
    expect_started();
  }
}

// NeoForge for 1.20.1 calls itself Forge: its artifact is net.neoforged:forge and its document
// names --fml.forgeVersion, with NeoForge's group. It is NeoForge, and its installer comes from
// the NeoForge Maven, under that artifact.
TEST_F(LoaderLaunchE2E, NeoForgeFor1201RunsItsInstallerFromTheNeoForgeMaven) {
  const fs::path requests = l_.root() / "requests.log";
  start(MirrorOptions{.assets = kAssets, .libraries = 4, .request_log = requests});
  write_config("", "," + instance(5, "Neo1201", "1.20.1"));
  write_document(
      "Neo1201", "1.20.1-forge-47.1.106.json",
      R"({"id":"1.20.1-forge-47.1.106","inheritsFrom":"1.20.1","type":"release",)"
      R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
      R"("arguments":{"game":["--fml.forgeVersion","47.1.106","--fml.mcVersion","1.20.1",)"
      R"("--fml.forgeGroup","net.neoforged","--fml.mcpVersion","20230612.114412"]},)"
      R"("libraries":[{"name":"net.neoforged:forge:1.20.1-47.1.106:universal"}]})");
  auto r = launch_five();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line_starting(r.out, "[LAUNCH] instance=Neo1201 loader=NeoForge "
                                       "loader_version=47.1.106 mc=1.20.1 game_dir="))
      << r.out;
  EXPECT_TRUE(has_line_starting(r.out, "[LAUNCH] 执行 NeoForge installer --install-client: "))
      << r.out;
  const std::string installer =
      "/neoforge-maven/releases/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-"
      "installer.jar";
  std::size_t fetched = 0;
  for (const auto &line : lines_of(read_text(requests))) {
    EXPECT_EQ(line.find("/forge-maven/"), std::string::npos) << line;
    if (line.find("GET " + installer + " 200") != std::string::npos) ++fetched;
  }
  EXPECT_EQ(fetched, 1u) << read_text(requests);
  EXPECT_TRUE(
      read_text(game_dir("Neo1201") / ".launcher-cache/1.20.1-forge-47.1.106.installer-outputs")
          .find("\nstate=complete\n") != std::string::npos);
  auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(read_text(files[0]).starts_with("demo-game: started\n")) << read_text(files[0]);
}

} // namespace
