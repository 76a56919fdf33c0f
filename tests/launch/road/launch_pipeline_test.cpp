// The launch pipeline with stand-in services: every road (marker, warm, cold overlapped, cold with
// an installer, forced), each chosen by its facts, each step's error passed on unchanged, the
// cancellation race, the player checks and the stages.
#include "launch/game/active_launch.h"
#include "launch/road/launch_events.h"
#include "launch/road/launch_pipeline.h"
#include "launch/road/launch_road.h"
#include "launch/road/timing_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "cli/launch_observer.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "testkit/demo_game.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"

namespace corvane::launch {
namespace {

namespace fs = std::filesystem;
using loaders::LoaderKind;

// A stand-in world: a game folder on disk, a Java file, and services whose steps record what they
// were asked. Each step can be told to fail with a text of its own.
class PipelineTest : public testing::Test {
public:
  testkit::TempDir dir;
  fs::path game_dir = dir.path() / "game";
  fs::path java = dir.write("jdk/bin/java", "");
  LocalLaunchConfig config{.version_name = "1.20.1",
                           .version_json_path = dir.path() / "game" / "1.20.1.json",
                           .game_dir = dir.path() / "game",
                           .loader_version = "",
                           .minecraft_version = "1.20.1",
                           .loader = LoaderKind::Vanilla,
                           .document = nullptr};
  LaunchPipelineInputs in{.instance_id = 7,
                          .instance_name = "Demo",
                          .account_type = "offline",
                          .username = "Steve",
                          .uuid = std::nullopt,
                          .access_token = std::nullopt,
                          .log_file = std::nullopt};
  bool warm_ready = false;
  bool warm_scan_passes = true;
  // What the scan finds once the full install has run: the files it put in place.
  bool scan_passes_after_install = true;
  std::string marker_on_disk; // written to the marker path when not empty
  std::map<std::string, std::string> failures;
  std::vector<std::string> calls;
  std::vector<std::string> marks;
  std::vector<std::string> stages;
  std::vector<std::string> game_arguments;
  loaders::Version version;
  std::function<StepResult<void>(std::stop_token)> install_hook;
  std::function<StepResult<fs::path>(std::stop_token)> java_hook;
  std::function<StepResult<void>(std::stop_token)> libraries_hook;
  std::function<StepResult<void>(std::stop_token)> assets_hook;
  std::atomic<int> network_setups = 0;
  // The overlapped cold road calls the stand-ins from several threads at once.
  mutable std::mutex mutex;
  // Per metadata request, whether it asked for the arguments only; per install, whether the
  // version it got had its asset objects.
  std::vector<bool> metadata_asks;
  std::vector<bool> installed_with_assets;
  std::vector<install::InstallScope> install_scopes;
  // Per quick scan, what it was told of the asset objects.
  std::vector<AssetObjects> scanned_objects;

  void SetUp() override {
    dir.write("game/1.20.1.json", R"({"id":"1.20.1"})");
    version.main_class.main_class = "Main";
    version.arguments.game = {"--username",    "${auth_player_name}",
                              "--accessToken", "${auth_access_token}",
                              "--uuid",        "${auth_uuid}"};
    version.assets_index = loaders::AssetIndex{"5", "u", "s", 1, {}};
    version.assets = loaders::AssetsFile{};
    version.assets->objects["a"] = loaders::Asset{"h", 1, "u"};
    testkit::set_env("LAUNCHER_FORCE_INSTALL_CHECK", std::nullopt);
    in.timer = &timer;
  }

  void call(const std::string &name) {
    std::lock_guard lock(mutex);
    calls.push_back(name);
  }
  template <class T> StepResult<T> outcome(const std::string &name, T value) {
    call(name);
    if (auto f = failures.find(name); f != failures.end()) return std::unexpected(f->second);
    return value;
  }
  StepResult<void> outcome(const std::string &name) {
    call(name);
    if (auto f = failures.find(name); f != failures.end()) return std::unexpected(f->second);
    return {};
  }
  bool called(const std::string &name) const {
    std::lock_guard lock(mutex);
    return std::ranges::find(calls, name) != calls.end();
  }
  fs::path marker_path() const { return game_dir / ".launcher-cache" / "1.20.1.install-ok"; }

  // The stand-ins: each records what it was asked and answers what the fixture says.
  class StandInMetadata : public Metadata {
  public:
    explicit StandInMetadata(PipelineTest &t) : t(t) {}
    StepResult<LocalLaunchConfig> build_local_launch_config(std::optional<std::uint32_t> id,
                                                            const std::string &name,
                                                            std::stop_token) override {
      EXPECT_EQ(id, 7u);
      EXPECT_EQ(name, "Demo");
      return t.outcome("build_local_launch_config", t.config);
    }
    StepResult<std::shared_ptr<const loaders::VersionQueryPart>>
    get_complete_metadata(const loaders::VersionRequest &r, std::stop_token) override {
      EXPECT_EQ(r.name, t.config.version_name);
      EXPECT_EQ(r.loader, t.config.loader);
      EXPECT_EQ(r.game_dir, t.config.game_dir);
      EXPECT_EQ(r.game_version, t.config.minecraft_version);
      {
        std::lock_guard lock(t.mutex);
        t.metadata_asks.push_back(r.arguments_only);
      }
      loaders::Version answer = t.version;
      if (r.arguments_only) answer.assets.reset();
      return t.outcome("get_complete_metadata",
                       std::make_shared<const loaders::VersionQueryPart>(std::move(answer)));
    }
    StepResult<install::PlayerProfile> authenticate_offline_player(const std::string &name,
                                                                   std::stop_token) override {
      return t.outcome(
          "authenticate_offline_player",
          install::PlayerProfile{.name = name, .uuid = "offline-uuid", .access_token = {}});
    }

  protected:
    PipelineTest &t;
  };

  class StandInJava final : public JavaRuntimes {
  public:
    explicit StandInJava(PipelineTest &t) : t(t) {}
    StepResult<fs::path> resolve_java_cli_path(std::uint8_t major, std::stop_token st) override {
      if (t.java_hook) {
        t.call("resolve_java_cli_path:" + std::to_string(major));
        return t.java_hook(st);
      }
      return t.outcome("resolve_java_cli_path:" + std::to_string(major), t.java);
    }
    StepResult<fs::path> cold_preflight_parallel_downloads(std::uint8_t major,
                                                           const LocalLaunchConfig &,
                                                           std::stop_token) override {
      return t.outcome("cold_preflight_parallel_downloads:" + std::to_string(major), t.java);
    }
    fs::path prefer_javaw_executable(const fs::path &p) override {
      return fs::path(p.string() + "w");
    }

  private:
    PipelineTest &t;
  };

  class StandInFiles : public GameFiles {
  public:
    explicit StandInFiles(PipelineTest &t) : t(t) {}
    bool warm_launch_outputs_ready(const LocalLaunchConfig &) override {
      t.call("warm_launch_outputs_ready");
      return t.warm_ready;
    }
    StepResult<std::string> install_cache_marker_text(const LocalLaunchConfig &) override {
      return t.outcome("install_cache_marker_text", std::string("marker-v1"));
    }
    fs::path install_cache_marker_path(const LocalLaunchConfig &) override {
      return t.marker_path();
    }
    StepResult<void> write_install_cache_marker(const LocalLaunchConfig &) override {
      return t.outcome("write_install_cache_marker");
    }
    bool warm_install_scan(const LocalLaunchConfig &, const loaders::Version &, AssetObjectCheck *,
                           AssetObjects objects) override {
      t.call("warm_install_scan");
      {
        std::lock_guard lock(t.mutex);
        t.scanned_objects.push_back(objects);
      }
      return t.called("install_game_files") ? t.scan_passes_after_install : t.warm_scan_passes;
    }
    // No early check: the scan answers alone.
    std::unique_ptr<AssetObjectCheck> start_asset_object_check(const LocalLaunchConfig &) override {
      t.call("start_asset_object_check");
      return nullptr;
    }
    StepResult<void> install_game_files(const loaders::VersionRequest &, const loaders::Version &v,
                                        install::InstallScope scope, std::stop_token st) override {
      {
        std::lock_guard lock(t.mutex);
        t.installed_with_assets.push_back(v.assets.has_value());
        t.install_scopes.push_back(scope);
      }
      if (t.install_hook) {
        t.call("install_game_files");
        return t.install_hook(st);
      }
      return t.outcome("install_game_files");
    }
    StepResult<void> install_asset_objects(const loaders::VersionRequest &,
                                           const loaders::Version &v, std::stop_token st) override {
      EXPECT_TRUE(v.assets.has_value());
      if (t.assets_hook) {
        t.call("install_asset_objects");
        return t.assets_hook(st);
      }
      return t.outcome("install_asset_objects");
    }
    StepResult<void> predownload_version_libraries(const LocalLaunchConfig &,
                                                   std::stop_token st) override {
      if (t.libraries_hook) {
        t.call("predownload_version_libraries");
        return t.libraries_hook(st);
      }
      return t.outcome("predownload_version_libraries");
    }
    StepResult<void> ensure_forge_install(const LocalLaunchConfig &, const fs::path &j,
                                          std::stop_token) override {
      EXPECT_EQ(j, t.java);
      return t.outcome("ensure_forge_install");
    }
    StepResult<void> ensure_natives_ready(const LocalLaunchConfig &,
                                          const loaders::Version &) override {
      return t.outcome("ensure_natives_ready");
    }
    fs::path resolve_library_file(const fs::path &g, std::string_view relative) override {
      return g / "libraries" / relative;
    }
    // On a thread of its own beside the steps: counted, not listed among the calls.
    void prepare_network() override { ++t.network_setups; }

  protected:
    PipelineTest &t;
  };

  class StandInGame final : public GameProcess {
  public:
    explicit StandInGame(PipelineTest &t) : t(t) {}
    fs::path instance_runtime_dir(const LocalLaunchConfig &) override { return t.game_dir; }
    void finalize_launch_arguments(std::vector<std::string> &args, const LocalLaunchConfig &,
                                   const fs::path &runtime, std::string_view) override {
      t.call("finalize_launch_arguments");
      EXPECT_EQ(runtime, t.game_dir);
      args.insert(args.begin(), "-Xmx1024M");
    }
    StepResult<JavaChild> start_java_process(const std::vector<std::string> &args,
                                             const fs::path &exe, const fs::path &cwd,
                                             std::stop_token) override {
      EXPECT_EQ(exe, t.java.string() + "w");
      EXPECT_EQ(cwd, t.game_dir);
      t.game_arguments = args;
      auto failed = t.outcome("start_java_process");
      if (!failed) return std::unexpected(failed.error());
      // A real child that ends at once (the native game helper, a program on every system).
      auto p = platform::start_process({platform::path_to_utf8(testkit::game_helper()), "exit:0"});
      if (!p) return std::unexpected(std::string("cannot start the game helper"));
      auto events = platform::ProcessEvents::open(*p);
      if (!events) return std::unexpected(std::string("cannot watch the game helper"));
      return JavaChild{std::move(*p), std::move(*events)};
    }
    std::any hand_over_game(const LaunchPipelineInputs &) override {
      t.call("hand_over_game");
      return std::string("stop-cell");
    }
    void clear_active_launch(std::uint32_t id) override {
      t.call("clear_active_launch:" + std::to_string(id));
    }
    StepResult<void> wait_attached_game(JavaChild p, std::any hand_over,
                                        const LaunchPipelineInputs &) override {
      EXPECT_EQ(std::any_cast<std::string>(hand_over), "stop-cell");
      EXPECT_EQ(p.process.wait().value_or(-1), 0);
      return t.outcome("wait_attached_game");
    }

  private:
    PipelineTest &t;
  };

  StandInMetadata standin_metadata{*this};
  StandInJava standin_java{*this};
  StandInFiles standin_files{*this};
  StandInGame standin_game{*this};
  // What the launch runs with: the stand-ins, or a test's own in their place.
  Metadata *metadata = &standin_metadata;
  GameFiles *files = &standin_files;

  LaunchServices services() {
    return {
        .metadata = *metadata,
        .java = standin_java,
        .files = *files,
        .game = standin_game,
    };
  }

  StepResult<void> launch() {
    if (!marker_on_disk.empty())
      dir.write("game/.launcher-cache/1.20.1.install-ok", marker_on_disk);
    testing::internal::CaptureStdout();
    auto result = run_launch_pipeline(in, services());
    output = testing::internal::GetCapturedStdout();
    return result;
  }
  std::string output;
  // The pipeline's timing marks and stages, as its events carry them (its marks are recorded, not
  // printed); every other event goes on to the command line's lines, which the tests of the
  // output read. Last, so that it goes first.
  struct Recorder : LaunchObserver {
    PipelineTest &test;
    cli::CommandLineObserver lines;
    explicit Recorder(PipelineTest &t) : test(t) {}
    void on_event(const LaunchEvent &event) override {
      if (const auto *timed = std::get_if<StepTimed>(&event)) {
        std::lock_guard lock(test.mutex);
        test.marks.push_back(timed->step);
        return;
      }
      if (const auto *reached = std::get_if<StageReached>(&event)) {
        const auto &p = reached->payload;
        std::lock_guard lock(test.mutex);
        test.stages.push_back(p.stage + " " + std::to_string(p.progress) + " " + p.message +
                              (p.can_cancel ? "" : " (no cancel)"));
      }
      lines.on_event(event);
    }
  };
  LaunchTimer timer{"Demo"};
  Recorder recorder{*this};
  ObservedLaunch observed{recorder};
};

// The cold road's timing lines, in order, however much of its work overlaps.
const std::vector<std::string> kColdRoadMarks(std::begin(timing_step::cold_road),
                                              std::end(timing_step::cold_road));

// The road of every combination of facts that can occur: forced first, then a matching marker,
// then the files, then the loader's kind.
TEST(LaunchRoadChoice, EachRoadByItsFacts) {
  struct Case {
    LaunchRoadFacts facts;
    LaunchRoad road;
  } cases[] = {
      {{.forced = true, .marker_matches = true, .files_present = true}, LaunchRoad::forced},
      {{.forced = true, .loader_has_installer = true}, LaunchRoad::forced},
      {{.marker_matches = true, .files_present = true}, LaunchRoad::install_marker},
      {{.marker_matches = true, .files_present = true, .loader_has_installer = true},
       LaunchRoad::install_marker},
      {{.files_present = true}, LaunchRoad::warm_files},
      {{.files_present = true, .loader_has_installer = true}, LaunchRoad::warm_files},
      {{}, LaunchRoad::cold_overlapped},
      {{.loader_has_installer = true}, LaunchRoad::cold_installer},
  };
  for (const auto &c : cases)
    EXPECT_EQ(choose_launch_road(c.facts), c.road) << launch_road_name(c.road);
}

// The cold road of a loader with an installer: the joint preflight, then the installer, one after
// the other.
TEST_F(PipelineTest, ColdInstallerRoad) {
  config.loader = LoaderKind::Forge;
  config.loader_version = "47.2.0";
  auto result = launch();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(calls, (std::vector<std::string>{
                       // Asked once for the warm state, once more after the installer.
                       "build_local_launch_config", "warm_launch_outputs_ready",
                       "cold_preflight_parallel_downloads:17", "ensure_forge_install",
                       "authenticate_offline_player", "get_complete_metadata",
                       "warm_launch_outputs_ready", "install_game_files", "warm_install_scan",
                       "write_install_cache_marker", "ensure_natives_ready",
                       "finalize_launch_arguments", "start_java_process", "hand_over_game",
                       "clear_active_launch:7", "wait_attached_game"}));
  EXPECT_EQ(marks, kColdRoadMarks);
  EXPECT_EQ(network_setups, 1);
  // The install that has just put every object in place is not asked to look at them again.
  EXPECT_EQ(scanned_objects, std::vector{AssetObjects::installed});
  EXPECT_EQ(
      stages,
      (std::vector<std::string>{
          "checking_loader 18 正在检查启动核心与 Java 17 环境...",
          "checking_libraries 30 正在并行准备 Java 与启动核心依赖...",
          "authenticating 44 正在准备玩家身份...", "resolving_metadata 58 正在构建启动元数据...",
          "installing 74 正在检查并准备游戏文件...", "starting_process 90 正在启动游戏进程...",
          "launching 96 游戏进程已创建，正在等待窗口出现... (no cancel)"}));
  EXPECT_TRUE(output.starts_with(
      "[LAUNCH] instance=Demo loader=Forge loader_version=47.2.0 mc=1.20.1 game_dir=" +
      game_dir.string() + "\n[LAUNCH DEBUG] launch road: cold_installer\n"))
      << output;
  EXPECT_NE(
      output.find("[LAUNCH] version metadata libraries already prefetched during cold preflight: " +
                  game_dir.string() + "\n"),
      std::string::npos);
  // The offline player: its profile in the game's arguments, "0" for the token, the client JAR
  // absent from the class path because it does not exist.
  EXPECT_EQ(game_arguments.front(), "-Xmx1024M");
  auto main = std::ranges::find(game_arguments, "Main");
  ASSERT_NE(main, game_arguments.end());
  EXPECT_EQ(std::vector<std::string>(main + 1, game_arguments.end()),
            (std::vector<std::string>{"--username", "Steve", "--accessToken", "0", "--uuid",
                                      "offline-uuid"}));
}

TEST_F(PipelineTest, MarkerRoadSkipsPreflightAndInstallOnceTheScanConfirmsIt) {
  warm_ready = true;
  marker_on_disk = "marker-v1";
  auto result = launch();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(called("resolve_java_cli_path:17"));
  // The asset objects are checked ahead, and nothing of the network is set up.
  EXPECT_TRUE(called("start_asset_object_check"));
  EXPECT_EQ(network_setups, 0);
  EXPECT_EQ(scanned_objects, std::vector{AssetObjects::unknown});
  for (auto step : {"cold_preflight_parallel_downloads:17", "ensure_forge_install",
                    "install_game_files", "write_install_cache_marker"})
    EXPECT_FALSE(called(step)) << step;
  EXPECT_NE(output.find("[LAUNCH] fast install cache ready: " + marker_path().string() + "\n"),
            std::string::npos);
  EXPECT_NE(output.find("[LAUNCH] trust fast install cache after the quick install scan: " +
                        game_dir.string() + "\n"),
            std::string::npos);
  EXPECT_EQ(std::ranges::count(marks, "skip_full_install_fast_cache"), 1);
  EXPECT_EQ(std::ranges::count(marks, "skip_loader_preflight_warm_outputs"), 1);
  EXPECT_EQ(std::ranges::count(marks, "skip_metadata_libraries_warm_outputs"), 1);
  EXPECT_EQ(std::ranges::count(stages, "checking_libraries 30 正在并行准备 Java 与启动核心依赖..."),
            0);
}

// A matching marker beside files that have gone is no proof: the full install puts them back.
TEST_F(PipelineTest, MarkerBesideAGapRunsTheFullInstall) {
  warm_ready = true;
  marker_on_disk = "marker-v1";
  warm_scan_passes = false;
  auto result = launch();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(called("install_game_files"));
  EXPECT_TRUE(called("write_install_cache_marker"));
  EXPECT_EQ(output.find("trust fast install cache"), std::string::npos) << output;
  EXPECT_EQ(std::ranges::count(marks, "skip_full_install_fast_cache"), 0);
  EXPECT_EQ(std::ranges::count(marks, "version_install_and_cache_write"), 1);
}

// On its marker a launch asks only what the arguments need; when the scan then finds a gap, the
// install gets the whole version, asset objects included. Every other road asks for the whole.
TEST_F(PipelineTest, OnlyTheMarkerRoadAsksForTheArgumentsAlone) {
  struct Case {
    const char *what;
    bool warm, marker, scan_passes;
    std::vector<bool> asks, installs;
  } cases[] = {
      {"marker, scan passes", true, true, true, {true}, {}},
      {"marker beside a gap", true, true, false, {true, false}, {true}},
      {"warm without marker", true, false, true, {false}, {}},
      {"warm without marker, a gap", true, false, false, {false}, {true}},
      {"cold", false, false, true, {false}, {true}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    marks.clear();
    metadata_asks.clear();
    installed_with_assets.clear();
    fs::remove_all(game_dir / ".launcher-cache");
    warm_ready = c.warm;
    marker_on_disk = c.marker ? "marker-v1" : "";
    warm_scan_passes = c.scan_passes;
    auto result = launch();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(metadata_asks, c.asks);
    EXPECT_EQ(installed_with_assets, c.installs);
    EXPECT_EQ(std::ranges::count(marks, "get_complete_metadata"), 1);
  }
}

TEST_F(PipelineTest, WarmWithoutMarker) {
  struct Case {
    std::string marker;
    bool scan_passes;
    bool installs;
    bool scan_passes_after_install = true;
  } cases[] = {{"", true, false},
               {"stale", true, false},
               {"stale", false, true},
               // What the installer could not put in place: no marker, the next launch looks again.
               {"stale", false, true, false}};
  for (const auto &c : cases) {
    calls.clear();
    marks.clear();
    network_setups = 0;
    fs::remove_all(game_dir / ".launcher-cache");
    warm_ready = true;
    marker_on_disk = c.marker;
    warm_scan_passes = c.scan_passes;
    scan_passes_after_install = c.scan_passes_after_install;
    auto result = launch();
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(
        output.find("[LAUNCH] launch outputs ready without cache marker: " + game_dir.string()),
        std::string::npos);
    EXPECT_TRUE(called("resolve_java_cli_path:17"));
    EXPECT_FALSE(called("cold_preflight_parallel_downloads:17"));
    EXPECT_FALSE(called("start_asset_object_check"));
    EXPECT_EQ(network_setups, 1);
    EXPECT_TRUE(called("warm_install_scan"));
    EXPECT_EQ(called("install_game_files"), c.installs) << c.marker;
    EXPECT_EQ(called("write_install_cache_marker"), c.scan_passes_after_install) << c.marker;
    EXPECT_EQ(std::ranges::count(marks, "skip_full_install_warm_files"), c.installs ? 0 : 1);
    EXPECT_EQ(std::ranges::count(marks, "version_install_and_cache_write"), c.installs ? 1 : 0);
  }
}

// Forced, each loader takes its cold road and installs every file: no look at the marker or the
// files, and no quick scan in place of the install, even where the installer has made them.
TEST_F(PipelineTest, ForceFlagTakesTheColdRoadEvenWhenEmpty) {
  struct Case {
    LoaderKind loader;
    const char *preflight;
  } cases[] = {{LoaderKind::Vanilla, "predownload_version_libraries"},
               {LoaderKind::Forge, "cold_preflight_parallel_downloads:17"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.preflight);
    calls.clear();
    config.loader = c.loader;
    warm_ready = true;
    marker_on_disk = "marker-v1";
    testkit::set_env("LAUNCHER_FORCE_INSTALL_CHECK", "");
    auto result = launch();
    testkit::set_env("LAUNCHER_FORCE_INSTALL_CHECK", std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(called("warm_launch_outputs_ready"));
    EXPECT_FALSE(called("install_cache_marker_text"));
    EXPECT_TRUE(called(c.preflight));
    EXPECT_TRUE(called("install_game_files"));
    EXPECT_EQ(std::ranges::count(calls, "warm_install_scan"), 1);
    EXPECT_NE(output.find("\n[LAUNCH DEBUG] launch road: forced\n"), std::string::npos) << output;
  }
}

TEST_F(PipelineTest, ForgeMergesItsDocument) {
  config.loader = LoaderKind::Forge;
  config.loader_version = "47.2.0";
  dir.write("game/1.20.1.json", R"({
    "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
    "libraries": [{"name": "net.minecraftforge:fmlloader:1.20.1-47.2.0"},
                  {"name": "org.ow2.asm:asm:9.5"}],
    "arguments": {"game": ["--launchTarget", "forgeclient"],
                  "jvm": ["-DignoreList=bootstraplauncher,${version_name}.jar", 7]}
  })");
  dir.write("game/1.20.1.jar", "client");
  version.libraries = {{.name = "org.ow2.asm:asm:9.3", .path = "org/ow2/asm/asm/9.3/asm-9.3.jar"},
                       {.name = "com.mojang:brigadier:1.1.8", .path = "b/brigadier.jar"}};
  auto result = launch();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(called("ensure_forge_install"));
  auto main = std::ranges::find(game_arguments, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  ASSERT_NE(main, game_arguments.end()) << testing::PrintToString(game_arguments);
  EXPECT_EQ(std::vector<std::string>(main + 1, game_arguments.end()),
            (std::vector<std::string>{"--username", "Steve", "--accessToken", "0", "--uuid",
                                      "offline-uuid", "--launchTarget", "forgeclient"}));
  // The loader's libraries first (its ASM in place of the game's), the game's after them, the
  // client JAR last under the name the whole ignore list expects.
  auto cp = std::ranges::find(game_arguments, "-cp");
  ASSERT_NE(cp, game_arguments.end());
  const auto libraries = game_dir / "libraries";
  const std::string sep(1, platform::path_list_separator);
  EXPECT_EQ(*(cp + 1),
            (libraries / "net/minecraftforge/fmlloader/1.20.1-47.2.0/fmlloader-1.20.1-47.2.0.jar")
                    .string() +
                sep + (libraries / "org/ow2/asm/asm/9.5/asm-9.5.jar").string() + sep +
                (libraries / "b/brigadier.jar").string() + sep +
                (game_dir / "1.20.1.jar").string());
  EXPECT_NE(std::ranges::find(game_arguments, "-DignoreList=bootstraplauncher,1.20.1.jar"),
            game_arguments.end());
  // The merged version has a JVM list, so no -Xms default.
  EXPECT_EQ(std::ranges::find(game_arguments, "-Xms1024M"), game_arguments.end());

  // A document that cannot be read ends the launch before the game, naming the file.
  calls.clear();
  dir.write("game/1.20.1.json", "{broken");
  auto broken = launch();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("解析 Forge 版本元数据失败: ")) << broken.error();
  dir.write("game/1.20.1.json", R"({"libraries": [{"name": "net.minecraftforge:forge"}]})");
  calls.clear();
  auto short_name = launch();
  ASSERT_FALSE(short_name);
  EXPECT_EQ(short_name.error(),
            "读取 Forge 版本元数据失败: " + platform::path_to_utf8(config.version_json_path) +
                ": library name `net.minecraftforge:forge` has fewer than "
                "three pieces");
  EXPECT_FALSE(called("start_java_process"));
}

// An older Forge document's "minecraftArguments" is the whole game command line: it replaces the
// base game's arguments instead of repeating them after its own.
TEST_F(PipelineTest, ALaunchwrapperForgeDocumentReplacesTheBaseGameArguments) {
  config.loader = LoaderKind::Forge;
  config.loader_version = "14.23.5.2859";
  dir.write("game/1.20.1.json", R"({
    "inheritsFrom": "1.12.2",
    "mainClass": "net.minecraft.launchwrapper.Launch",
    "minecraftArguments": "--username ${auth_player_name} --tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker",
    "libraries": [{"name": "net.minecraft:launchwrapper:1.12"}]
  })");
  auto result = launch();
  ASSERT_TRUE(result) << result.error();
  auto main = std::ranges::find(game_arguments, "net.minecraft.launchwrapper.Launch");
  ASSERT_NE(main, game_arguments.end()) << testing::PrintToString(game_arguments);
  EXPECT_EQ(std::vector<std::string>(main + 1, game_arguments.end()),
            (std::vector<std::string>{"--username", "Steve", "--tweakClass",
                                      "net.minecraftforge.fml.common.launcher.FMLTweaker"}));
}

// NeoForge's game runs with the client JAR on its class path, last, and the installer's own
// libraries (an older ASM among them) stay where they are: they are never on the class path.
TEST_F(PipelineTest, NeoForgeHasTheClientJarLastAndLeavesTheLibrariesAlone) {
  config.loader = LoaderKind::NeoForge;
  config.minecraft_version = "1.20.4";
  dir.write("game/1.20.1.json", R"({"javaVersion":{"majorVersion":21}})");
  auto asm93 = dir.write("game/libraries/org/ow2/asm/asm/9.3/asm-9.3.jar", "x");
  dir.write("game/1.20.1.jar", "client");
  version.libraries = {{.name = "org.ow2.asm:asm:9.6", .path = "org/ow2/asm/asm/9.6/asm-9.6.jar"}};
  auto result = launch();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(testkit::read_text(asm93), "x");
  EXPECT_EQ(output.find("ASM"), std::string::npos);
  // The document's major version wins over the game version's table.
  EXPECT_TRUE(called("cold_preflight_parallel_downloads:21"));
  auto cp = std::ranges::find(game_arguments, "-cp");
  ASSERT_NE(cp, game_arguments.end());
  EXPECT_EQ(*(cp + 1), (game_dir / "libraries" / "org/ow2/asm/asm/9.6/asm-9.6.jar").string() +
                           platform::path_list_separator + (game_dir / "1.20.1.jar").string());
}

TEST_F(PipelineTest, EachStepsErrorEndsTheLaunchUnchanged) {
  // The road of one step after another.
  config.loader = LoaderKind::Forge;
  const char *cold_steps[] = {"build_local_launch_config",  "cold_preflight_parallel_downloads:17",
                              "ensure_forge_install",       "authenticate_offline_player",
                              "get_complete_metadata",      "install_game_files",
                              "write_install_cache_marker", "ensure_natives_ready",
                              "start_java_process",         "wait_attached_game"};
  for (auto step : cold_steps) {
    calls.clear();
    failures = {{step, std::string("failure of ") + step}};
    auto result = launch();
    ASSERT_FALSE(result) << step;
    EXPECT_EQ(result.error(), std::string("failure of ") + step);
    EXPECT_EQ(calls.back(), step) << "nothing runs after the failed step";
  }
  warm_ready = true;
  failures = {{"resolve_java_cli_path:17", "no java"}};
  EXPECT_EQ(launch().error(), "no java");
}

TEST_F(PipelineTest, OtherFailures) {
  struct Case {
    std::function<void(PipelineTest &)> setup;
    std::string error;
  } cases[] = {
      {[](PipelineTest &t) {
         t.in.account_type = "official";
         t.in.uuid = "  ";
         t.in.access_token = "token";
       },
       "正版账号缺少 UUID，请重新登录"},
      {[](PipelineTest &t) {
         t.in.account_type = "official";
         t.in.uuid = "u";
         t.in.access_token = "\t";
       },
       "正版账号登录状态已失效，请重新登录"},
      {[](PipelineTest &t) { fs::remove(t.java); },
       "Java 路径不存在，请先在启动配置中指定有效的 Java："},
      {[](PipelineTest &t) { t.in.cancel_requested = std::make_shared<std::atomic<bool>>(true); },
       "启动已取消"},
  };
  for (const auto &c : cases) {
    in.account_type = "offline";
    in.uuid.reset();
    in.access_token.reset();
    in.cancel_requested.reset();
    calls.clear();
    c.setup(*this);
    auto result = launch();
    ASSERT_FALSE(result) << c.error;
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    EXPECT_FALSE(called("start_java_process"));
  }
}

TEST_F(PipelineTest, WrongMetadataPart) {
  struct WrongPart final : StandInMetadata {
    using StandInMetadata::StandInMetadata;
    StepResult<std::shared_ptr<const loaders::VersionQueryPart>>
    get_complete_metadata(const loaders::VersionRequest &, std::stop_token) override {
      return std::make_shared<const loaders::VersionQueryPart>(loaders::MainClass{"M"});
    }
  } wrong{*this};
  metadata = &wrong;
  auto result = launch();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("启动元数据类型异常: MainClass(")) << result.error();
}

TEST_F(PipelineTest, OfficialAccountTokenOnlyInTheGameArguments) {
  in.account_type = "official";
  in.uuid = "official-uuid";
  in.access_token = "SECRET-TOKEN";
  failures = {{"wait_attached_game", "game failed with SECRET-TOKEN in its output"}};
  auto result = launch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "game failed with *** in its output");
  EXPECT_FALSE(called("authenticate_offline_player"));
  auto token = std::ranges::find(game_arguments, "SECRET-TOKEN");
  ASSERT_NE(token, game_arguments.end());
  EXPECT_EQ(*(token - 1), "--accessToken");
  EXPECT_EQ(output.find("SECRET-TOKEN"), std::string::npos) << output;
}

TEST_F(PipelineTest, CancelDuringInstallWinsAndWritesNoMarker) {
  std::mutex m;
  std::condition_variable_any cv;
  bool installing = false;
  auto signal = LaunchCancelSignal::create();
  in.cancel = &signal.receiver;
  // The install tells that it runs, then the test cancels; the step ends only when its stop
  // token is requested, with an error of its own that the pipeline must not show.
  install_hook = [&](std::stop_token st) -> StepResult<void> {
    {
      std::lock_guard lock(m);
      installing = true;
    }
    cv.notify_all();
    std::unique_lock lock(m);
    cv.wait(lock, st, [] { return false; });
    return std::unexpected(std::string("download stopped"));
  };
  std::jthread canceller([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return installing; });
    lock.unlock();
    signal.sender.send(true);
  });
  auto result = launch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "启动已取消");
  EXPECT_FALSE(called("write_install_cache_marker"));
  EXPECT_FALSE(called("start_java_process"));
}

// Waits until `flag` is set or `stop` is requested, for at most five seconds.
bool wait_for(std::atomic<bool> &flag, std::stop_token stop = {}) {
  for (int i = 0; i < 500 && !flag && !stop.stop_requested(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag;
}

TEST_F(PipelineTest, OverlappedColdRoadInstallsWhileJavaIsResolved) {
  // Java is found only once the game files are being installed: the one-after-another road would
  // wait here for five seconds and fail.
  std::atomic<bool> installing = false;
  java_hook = [&](std::stop_token) -> StepResult<fs::path> {
    if (!wait_for(installing)) return std::unexpected(std::string("install never started"));
    return java;
  };
  install_hook = [&](std::stop_token) -> StepResult<void> {
    installing = true;
    return {};
  };
  auto result = launch();
  ASSERT_TRUE(result) << result.error();
  // The timing lines keep their names and order: each is printed as its result is taken.
  EXPECT_EQ(marks, kColdRoadMarks);
  for (auto step :
       {"predownload_version_libraries", "resolve_java_cli_path:17", "get_complete_metadata",
        "install_asset_objects", "install_game_files", "write_install_cache_marker"})
    EXPECT_TRUE(called(step)) << step;
  EXPECT_EQ(network_setups, 1);
  // The overlapped install is taken, never skipped on a warm scan of what it put in place (the one
  // scan is the marker's, after the install), and the joint preflight step never runs.
  EXPECT_EQ(std::ranges::count(calls, "warm_install_scan"), 1);
  EXPECT_FALSE(called("cold_preflight_parallel_downloads:17"));
}

TEST_F(PipelineTest, OverlappedColdRoadScansTheInstallWhileJavaIsResolved) {
  // Java is found only once the marker's scan has run: on a road that scans only after taking
  // Java, this waits five seconds and fails.
  struct Probe final : StandInFiles {
    using StandInFiles::StandInFiles;
    std::atomic<bool> scanned = false;
    bool warm_install_scan(const LocalLaunchConfig &, const loaders::Version &, AssetObjectCheck *,
                           AssetObjects) override {
      t.call("warm_install_scan");
      scanned = true;
      return t.scan_passes_after_install;
    }
  } probe{*this};
  files = &probe;
  java_hook = [&](std::stop_token) -> StepResult<fs::path> {
    if (!wait_for(probe.scanned)) return std::unexpected(std::string("never scanned"));
    return java;
  };
  install_hook = [&](std::stop_token) -> StepResult<void> { return {}; };
  for (bool whole : {true, false}) {
    calls.clear();
    marks.clear();
    probe.scanned = false;
    scan_passes_after_install = whole;
    auto result = launch();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(std::ranges::count(calls, "warm_install_scan"), 1);
    // The marker still follows the scan's verdict, taken where the install's result is taken.
    EXPECT_EQ(called("write_install_cache_marker"), whole);
    EXPECT_EQ(std::ranges::count(marks, "version_install_and_cache_write"), 1);
  }
}

TEST_F(PipelineTest, OverlappedColdRoadEndsOnTheFirstFailure) {
  for (auto step :
       {"predownload_version_libraries", "resolve_java_cli_path:17", "get_complete_metadata",
        "authenticate_offline_player", "install_game_files", "write_install_cache_marker"}) {
    calls.clear();
    failures = {{step, std::string("failure of ") + step}};
    auto result = launch();
    ASSERT_FALSE(result) << step;
    EXPECT_EQ(result.error(), std::string("failure of ") + step);
    EXPECT_FALSE(called("start_java_process")) << step;
  }
  // No Java while the libraries are still coming: the Java failure ends the launch at once and
  // stops the pre-download, instead of waiting for it.
  failures = {{"resolve_java_cli_path:17", "no java"}};
  std::atomic<bool> never = false;
  libraries_hook = [&](std::stop_token st) -> StepResult<void> {
    if (!wait_for(never, st) && st.stop_requested())
      return std::unexpected(std::string("libraries stopped"));
    return std::unexpected(std::string("libraries were never stopped"));
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(launch().error(), "no java");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// The asset objects are fetched beside the libraries ahead, and the rest of the install runs beside
// them; their failure is the install's.
TEST_F(PipelineTest, OverlappedColdRoadFetchesTheAssetObjectsBesideTheLibraries) {
  std::atomic<bool> fetching = false;
  std::function<StepResult<void>(std::stop_token)> objects_hook;
  assets_hook = [&](std::stop_token st) -> StepResult<void> {
    fetching = true;
    return objects_hook ? objects_hook(st) : StepResult<void>{};
  };
  auto run = [&] {
    calls.clear();
    install_scopes.clear();
    fetching = false;
    return launch();
  };
  // The libraries ahead end only once the objects are being fetched: a road that fetches them
  // after the libraries waits five seconds here and fails.
  libraries_hook = [&](std::stop_token st) -> StepResult<void> {
    if (!wait_for(fetching, st)) return std::unexpected(std::string("objects never started"));
    return {};
  };
  // And the objects end only once the rest of the install has begun: a road that installs the
  // rest after them fails here too.
  std::atomic<bool> rest_started = false;
  install_hook = [&](std::stop_token) -> StepResult<void> {
    rest_started = true;
    return {};
  };
  objects_hook = [&](std::stop_token st) -> StepResult<void> {
    if (!wait_for(rest_started, st)) return std::unexpected(std::string("the rest never started"));
    return {};
  };
  marks.clear();
  scanned_objects.clear();
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(install_scopes, std::vector{install::InstallScope::all_but_asset_objects});
  EXPECT_EQ(scanned_objects, std::vector{AssetObjects::installed});
  EXPECT_TRUE(called("write_install_cache_marker"));
  // The timing lines keep their names and order: each is printed as its result is taken.
  EXPECT_EQ(marks, kColdRoadMarks);

  // A failed object is the install's failure, also when the rest of it fails too.
  for (bool rest_fails : {false, true}) {
    install_hook = [&](std::stop_token) -> StepResult<void> {
      if (rest_fails) return std::unexpected(std::string("安装启动依赖失败: client 404"));
      return {};
    };
    objects_hook = [](std::stop_token) -> StepResult<void> {
      return std::unexpected(std::string("安装启动依赖失败: object 404"));
    };
    result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "安装启动依赖失败: object 404") << rest_fails;
    EXPECT_FALSE(called("warm_install_scan"));
    EXPECT_FALSE(called("write_install_cache_marker"));
    EXPECT_FALSE(called("start_java_process"));
  }
  install_hook = nullptr;

  // Failed libraries ahead stop the objects and keep their own text; what the objects put into
  // a folder that held nothing is taken away again, anything that stood there before stays.
  const fs::path objects = game_dir / "assets/objects";
  for (bool held_before : {false, true}) {
    fs::remove_all(objects);
    fs::create_directories(objects);
    if (held_before) dir.write("game/assets/objects/aa/before", "kept");
    objects_hook = [&](std::stop_token st) -> StepResult<void> {
      dir.write("game/assets/objects/bb/fetched", "object");
      std::atomic<bool> never = false;
      wait_for(never, st);
      return std::unexpected(std::string(st.stop_requested() ? "stopped" : "never stopped"));
    };
    libraries_hook = [&](std::stop_token st) -> StepResult<void> {
      if (!wait_for(fetching, st)) return std::unexpected(std::string("objects never started"));
      return std::unexpected(std::string("版本库 lib.jar: 404"));
    };
    result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "版本库 lib.jar: 404");
    EXPECT_FALSE(called("install_game_files"));
    EXPECT_EQ(fs::exists(objects / "bb/fetched"), held_before) << held_before;
    EXPECT_EQ(fs::exists(objects / "aa/before"), held_before);
    EXPECT_TRUE(fs::is_directory(objects));
  }
}

TEST_F(PipelineTest, ForgeKeepsTheJointPreflightBeforeItsInstaller) {
  config.loader = LoaderKind::Forge;
  config.loader_version = "47.1.0";
  dir.write("game/1.20.1.json", R"({"id":"1.20.1","libraries":[]})");
  auto result = launch();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(called("cold_preflight_parallel_downloads:17"));
  EXPECT_FALSE(called("predownload_version_libraries"));
}

TEST(RequiredJavaMajor, Table) {
  struct Case {
    std::string version;
    std::optional<std::uint8_t> document;
    std::uint8_t major;
  } cases[] = {
      {"1.20.5", {}, 21},     {"1.21", {}, 21},      {"1.21.4", {}, 21}, {"1.20.4", {}, 17},
      {"1.18", {}, 17},       {"1.17.1", {}, 17},    {"1.17", {}, 17},   {"1.16.5", {}, 8},
      {"2.0", {}, 21},        {"24w14a", {}, 8},     {"24w14a", 21, 21}, {"1.20.5-pre1", {}, 21},
      {"1.20.6-rc1", {}, 21}, {"1.21-pre2", {}, 21}, {"1.20.4", 21, 21}, {"", {}, 8},
      {"1.12.2", 8, 8},       {"1.7.10", {}, 8},
  };
  for (const auto &c : cases)
    EXPECT_EQ(required_java_major(c.version, c.document), c.major) << c.version;
}

} // namespace
} // namespace corvane::launch
