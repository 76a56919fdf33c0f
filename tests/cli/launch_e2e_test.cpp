// `launch` end to end: the real binary in a temporary launcher folder, the local mirror on
// 127.0.0.1 as every remote service, and the machine's java running the demo game. Covers the
// cold, marker and warm roads, the loaders, the answers, status and stop while a game runs, and
// the faults that must end a launch with an error and nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <set>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "loaders/document_readers.h"
#include "platform/target.h"
#include "testkit/connect_proxy.h"
#include "testkit/http_server.h"
#include "testkit/launcher_folder.h"
#include "testkit/mirror.h"
#include "util/sha1.h"
#include "util/text.h"

namespace fs = std::filesystem;
using corvane::testkit::ConnectProxy;
using corvane::testkit::has_line;
using corvane::testkit::LauncherFolder;
using corvane::testkit::lines_of;
using corvane::testkit::Mirror;
using corvane::testkit::MirrorOptions;
using corvane::testkit::read_text;
using corvane::testkit::RunOptions;
using corvane::testkit::RunResult;
using nlohmann::json;

namespace {

constexpr std::size_t kAssets = 25;

// A version document in the form Mojang publishes it: ", " and ": " between items, every
// character outside ASCII escaped.
std::string mojang_bytes(const nlohmann::ordered_json &v) {
  std::string out;
  switch (v.type()) {
  case nlohmann::ordered_json::value_t::object: {
    out += "{";
    bool first = true;
    for (const auto &[key, item] : v.items()) {
      if (!first) out += ", ";
      first = false;
      out += mojang_bytes(nlohmann::ordered_json(key)) + ": " + mojang_bytes(item);
    }
    return out + "}";
  }
  case nlohmann::ordered_json::value_t::array: {
    out += "[";
    for (std::size_t i = 0; i < v.size(); ++i)
      out += (i ? ", " : "") + mojang_bytes(v[i]);
    return out + "]";
  }
  case nlohmann::ordered_json::value_t::string: {
    const std::string &text = v.get_ref<const std::string &>();
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      char32_t cp = c;
      std::size_t n = 1;
      if (c >= 0xF0)
        cp = c & 0x07, n = 4;
      else if (c >= 0xE0)
        cp = c & 0x0F, n = 3;
      else if (c >= 0xC0)
        cp = c & 0x1F, n = 2;
      for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      i += n;
      auto escape = [&](unsigned unit) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
        out += buffer;
      };
      if (cp == '"')
        out += "\\\"";
      else if (cp == '\\')
        out += "\\\\";
      else if (cp == '\n')
        out += "\\n";
      else if (cp == '\r')
        out += "\\r";
      else if (cp == '\t')
        out += "\\t";
      else if (cp == '\b')
        out += "\\b";
      else if (cp == '\f')
        out += "\\f";
      else if (cp < 0x20 || (cp >= 0x7F && cp < 0x10000))
        escape(static_cast<unsigned>(cp));
      else if (cp >= 0x10000) {
        escape(0xD800 + ((cp - 0x10000) >> 10));
        escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else
        out += static_cast<char>(cp);
    }
    return out + '"';
  }
  default:
    return v.dump();
  }
}

// Every proxy variable libcurl reads, at `proxy`; only the hosts of `direct` are reached without
// it ("" for none).
std::map<std::string, std::string> through_proxy(const std::string &proxy,
                                                 const std::string &direct) {
  return {{"http_proxy", proxy}, {"https_proxy", proxy}, {"HTTPS_PROXY", proxy},
          {"all_proxy", proxy},  {"ALL_PROXY", proxy},   {"no_proxy", direct},
          {"NO_PROXY", direct}};
}

// The step names of the "[LAUNCH TIMING] <instance> <step> step=..ms total=..ms" lines, in order;
// each line must have that exact form.
std::vector<std::string> timing_steps(const std::string &out, const std::string &instance) {
  std::vector<std::string> steps;
  const std::string prefix = "[LAUNCH TIMING] " + instance + " ";
  for (const auto &line : lines_of(out)) {
    if (!line.starts_with(prefix) || line == prefix + "start") continue;
    auto rest = line.substr(prefix.size());
    auto space = rest.find(' ');
    steps.push_back(rest.substr(0, space));
    auto tail = rest.substr(space + 1);
    EXPECT_TRUE(tail.starts_with("step=") && tail.ends_with("ms") &&
                tail.find("ms total=") != std::string::npos)
        << line;
  }
  return steps;
}

const std::vector<std::string> kColdSteps = {"build_local_launch_config",
                                             "cold_preflight_parallel_downloads",
                                             "cold_preflight_java_ready",
                                             "ensure_profile_libraries",
                                             "ensure_client_install",
                                             "authenticate_profile",
                                             "skip_metadata_libraries_after_cold_preflight",
                                             "get_complete_metadata",
                                             "build_launch_arguments",
                                             "version_install_and_cache_write",
                                             "ensure_natives_ready",
                                             "spawn_java_process"};

std::vector<std::string> warm_steps(const std::string &install_step) {
  return {"build_local_launch_config",
          "resolve_java_cli_path",
          "skip_loader_preflight_warm_outputs",
          "authenticate_profile",
          "skip_metadata_libraries_warm_outputs",
          "get_complete_metadata",
          "build_launch_arguments",
          install_step,
          "ensure_natives_ready",
          "spawn_java_process"};
}

// What an unfinished write leaves below `root`, outside the mirror's own folder: a download's,
// a copy's or an atomic write's temporary file, an extraction's piece, a Java runtime's staging
// folder.
std::vector<fs::path> unfinished_entries(const fs::path &root) {
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto name = it->path().filename().string();
    if (name == "mirror" && it.depth() == 0) {
      it.disable_recursion_pending();
      continue;
    }
    if (name.find(".tmp-") != std::string::npos || name.find(".part-") != std::string::npos ||
        name.ends_with(".part") || name.ends_with(".tmp") || name.starts_with(".partial-"))
      found.push_back(it->path());
  }
  return found;
}

// The names directly inside a folder.
std::set<std::string> testkit_tree_names(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

std::int64_t modified_ms(const fs::path &file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::size_t count_of(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// A launcher folder with one modpack "Demo" of three instances, an offline account, and the mirror.
class LaunchE2E : public ::testing::Test {
protected:
  void SetUp() override { start(MirrorOptions{.assets = kAssets, .libraries = 4}); }

  void start(MirrorOptions options) {
    mirror_.reset();
    mirror_.emplace(l_.root() / "mirror", std::move(options));
    options_ = RunOptions{};
    options_.env = mirror_->env();
    for (const char *name : {"USERPROFILE", "LOCALAPPDATA"}) {
      fs::create_directories(l_.root() / name);
      options_.env[name] = (l_.root() / name).string();
    }
    for (const char *name :
         {"LAUNCHER_FORCE_INSTALL_CHECK", "LAUNCHER_WRITE_PREVIEW", "LAUNCHER_STREAM_GAME_LOGS",
          "DEMO_GAME_WAIT", "DEMO_GAME_EXIT_CODE", "DEMO_GAME_LAST_LINE", "DEMO_GAME_ON_TERM",
          "DEMO_GAME_SAVE_MS",
          "CORVANE_STOP_GRACE_MS", "CORVANE_PROGRESS"})
      options_.env[name] = std::nullopt;
    write_config();
    // The vanilla instance holds the release's own document, as an earlier install left it; the
    // Fabric one a document this launcher writes for a loader.
    write_document("Vanilla", "1.20.1.json", read_text(release_document()));
    write_document("Fabric", "1.20.1-fabric.json",
                   R"({"id":"1.20.1-fabric","inheritsFrom":"1.20.1","launcherGenerated":true,)"
                   R"("mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",)"
                   R"("launcherLoader":"fabric","launcherLoaderVersion":"0.16.5",)"
                   R"("launcherMinecraftVersion":"1.20.1","libraries":[]})");
  }

  // Found in the mirror's files, not through its manifest, which some fault cases break.
  fs::path release_document() const {
    for (const auto &entry : fs::directory_iterator(mirror_->www() / "meta/v1/packages")) {
      auto candidate = entry.path() / "1.20.1.json";
      if (fs::is_regular_file(candidate)) return candidate;
    }
    ADD_FAILURE() << "the mirror serves no release document";
    return {};
  }

  void write_config(const std::string &jvm_path = "") {
    l_.write(
        "launcher/config.json",
        R"({"launcher":{"auto_check_update":true,"show_announcements_on_startup":false,)"
        R"("dark_mode":true,"animations_enabled":true},)"
        R"("java":{"jvm_path":")" +
            jvm_path +
            R"(","max_memory_mb":1024,"java_args":"-Dcorvane.e2e=yes"},)"
            R"("accounts":[{"id":"acc-1","username":"Steve","account_type":"offline",)"
            R"("uuid":"8667ba71-b85a-4004-af54-457a9734eed7","access_token":"secret-token-1"}],)"
            R"("instances":[)" +
            instance(1, "Vanilla") + "," + instance(2, "Fabric") + "," + instance(3, "NeoForge") +
            "," + instance(4, "Broken") +
            R"(],"modpacks":[{"id":"demo","name":"Demo","icon":""}],)"
            R"("selected_account":{"id":"acc-1","type":"offline"}})");
  }

  static std::string instance(int id, const std::string &name) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"name":"Demo","version":"1.20.1","game_version":"1.20.1","instance_name":")" + name +
           R"(","modpack_id":"demo"})";
  }

  fs::path game_dir(const std::string &name) const {
    return l_.dir() / ".modpacks" / "Demo" / name;
  }

  void write_document(const std::string &instance, const std::string &file,
                      const std::string &text) {
    l_.write("launcher/.modpacks/Demo/" + instance + "/" + file, text);
  }

  RunResult launch(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    RunOptions o = options_;
    for (auto &[k, v] : env)
      o.env[k] = v;
    args.insert(args.begin(), "launch");
    return l_.run(args, o);
  }

  std::string marker_text(const std::string &instance, const std::string &version,
                          const std::string &loader, const std::string &loader_version) const {
    auto doc = game_dir(instance) / (version + ".json");
    return "schema=2\nversion=" + version + "\nmetadata_len=" + std::to_string(fs::file_size(doc)) +
           "\nmetadata_modified_ms=" + std::to_string(modified_ms(doc)) + "\nloader=" + loader +
           "\nloader_version=" + loader_version + "\nmc=1.20.1\n";
  }

  json run_state() const {
    auto file = l_.dir() / "run-state.json";
    if (!fs::exists(file)) return json{{"instances", json::array()}};
    return json::parse(read_text(file));
  }

  std::vector<fs::path> logs() const {
    std::vector<fs::path> out;
    if (fs::exists(l_.dir() / "logs"))
      for (const auto &e : fs::directory_iterator(l_.dir() / "logs"))
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  LauncherFolder l_;
  std::optional<Mirror> mirror_;
  RunOptions options_;
};

TEST_F(LaunchE2E, VanillaColdThenOnTheMarkerThenWarmAfterATouch) {
  const fs::path g = game_dir("Vanilla");
  const std::string dir = g.string();

  // Cold: everything is fetched from the mirror and installed.
  auto cold = launch({"--instance-id", "1"});
  ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
  auto out = lines_of(cold.out);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], "正在启动实例 Vanilla (1)...");
  EXPECT_EQ(out[1], "[LAUNCH TIMING] Vanilla start");
  EXPECT_EQ(out[2],
            "[LAUNCH] instance=Vanilla loader=Vanilla loader_version= mc=1.20.1 game_dir=" + dir);
  EXPECT_EQ(timing_steps(cold.out, "Vanilla"), kColdSteps);
  EXPECT_TRUE(
      has_line(cold.out, "[LAUNCH] version metadata libraries already prefetched during cold "
                         "preflight: " +
                             dir));
  EXPECT_TRUE(has_line(cold.out, "[LAUNCH] final dirs: --gameDir=" + dir + " --assetsDir=" + dir +
                                     "/assets natives=" + dir + "/natives"));
  EXPECT_TRUE(has_line(
      cold.out,
      "[LAUNCH] applied JVM config: auto_memory=false max_memory_mb=1024 injected_args=2"));
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "游戏运行结束");
  EXPECT_EQ(out.back(), "实例启动流程已完成: Vanilla");
  // The configuration is read once per launch; the Java search, the library roots and the JVM
  // settings take that copy instead of loading (and saving) the file again.
  EXPECT_EQ(count_of(cold.err, "尝试加载配置文件"), 1u) << cold.err;
  // The token of the account never reaches the launcher's own output.
  EXPECT_EQ(cold.out.find("secret-token-1"), std::string::npos);
  EXPECT_EQ(cold.err.find("secret-token-1"), std::string::npos);

  // The installed files are the mirror's: every library its rules give this machine, and no
  // other; natives when the mirror has some for this system.
  auto document = json::parse(read_text(release_document()));
  EXPECT_EQ(corvane::util::sha1_file_hex(g / "1.20.1.jar").value(),
            document["downloads"]["client"]["sha1"]);
  const std::string host_natives =
      ":natives-" + std::string(corvane::platform::host_target().os_name);
  bool natives_for_host = false;
  for (const auto &library : document["libraries"]) {
    const std::string path = library["downloads"]["artifact"]["path"];
    const std::string name = library["name"];
    if (!corvane::loaders::rules_allow(library)) {
      EXPECT_FALSE(fs::exists(g / "libraries" / path)) << path;
      continue;
    }
    natives_for_host = natives_for_host || name.ends_with(host_natives);
    EXPECT_EQ(corvane::util::sha1_file_hex(g / "libraries" / path).value_or("missing"),
              library["downloads"]["artifact"]["sha1"]);
  }
  std::size_t objects = 0;
  for (const auto &e : fs::recursive_directory_iterator(g / "assets/objects"))
    objects += e.is_regular_file();
  EXPECT_EQ(objects, kAssets);
  EXPECT_TRUE(fs::is_regular_file(g / "assets/indexes/5.json"));
  ASSERT_TRUE(document.contains("logging")) << "the mirror's release names no logging file";
  const auto &log_config = document["logging"]["client"]["file"];
  EXPECT_EQ(
      corvane::util::sha1_file_hex(g / "assets/log_configs" / log_config["id"].get<std::string>())
          .value_or("missing"),
      log_config["sha1"]);
  EXPECT_EQ(!fs::is_empty(g / "natives"), natives_for_host);
  const fs::path marker = g / ".launcher-cache" / "1.20.1.install-ok";
  EXPECT_EQ(read_text(marker), marker_text("Vanilla", "1.20.1", "Vanilla", ""));

  // The demo game's own lines went to the log file: its arguments, player and working folder.
  auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("instance-1-Vanilla-"));
  const std::string log = read_text(files[0]);
  EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
  EXPECT_TRUE(has_line(log, "player=Steve"));
  EXPECT_TRUE(has_line(log, "cwd=" + dir));
  EXPECT_TRUE(log.ends_with("demo-game: stopped\n")) << log;
  // An offline account launches with the token "0", whatever the account holds.
  EXPECT_NE(log.find("=--accessToken\narg["), std::string::npos);
  EXPECT_EQ(log.find("secret-token-1"), std::string::npos);
  EXPECT_NE(log.find("]=--assetIndex\narg["), std::string::npos);
  EXPECT_TRUE(run_state()["instances"].empty());

  // Warm, on the marker: no preflight and no install, once the quick scan has confirmed it.
  auto marked = launch({"--instance-id", "1"});
  ASSERT_EQ(marked.exit_code, 0) << marked.out << marked.err;
  EXPECT_EQ(timing_steps(marked.out, "Vanilla"), warm_steps("skip_full_install_fast_cache"));
  EXPECT_TRUE(has_line(marked.out, "[LAUNCH] fast install cache ready: " + marker.string()));
  EXPECT_TRUE(
      has_line(marked.out,
               "[LAUNCH] skip loader/profile/client preflight with warm launch outputs: " + dir));
  EXPECT_TRUE(
      has_line(marked.out, "[LAUNCH] trust fast install cache after the quick install scan: " + dir));
  EXPECT_EQ(lines_of(marked.out).back(), "实例启动流程已完成: Vanilla");

  // A touched document makes the marker stale: the warm scan passes and writes it anew.
  fs::last_write_time(g / "1.20.1.json",
                      fs::last_write_time(g / "1.20.1.json") + std::chrono::seconds(5));
  EXPECT_EQ(count_of(marked.err, "尝试加载配置文件"), 1u) << marked.err;

  auto touched = launch({"--instance-id", "1"});
  ASSERT_EQ(touched.exit_code, 0) << touched.out << touched.err;
  EXPECT_EQ(timing_steps(touched.out, "Vanilla"), warm_steps("skip_full_install_warm_files"));
  EXPECT_FALSE(touched.out.find("[LAUNCH] fast install cache ready") != std::string::npos);
  EXPECT_TRUE(has_line(touched.out, "[LAUNCH] launch outputs ready without cache marker: " + dir));
  EXPECT_TRUE(
      has_line(touched.out, "[LAUNCH] skip full install check with warm launch files: " + dir));
  EXPECT_EQ(read_text(marker), marker_text("Vanilla", "1.20.1", "Vanilla", ""));
  EXPECT_EQ(logs().size(), 3u);
}

TEST_F(LaunchE2E, FabricColdWithJsonAnswerAndOwnLogFile) {
  const fs::path g = game_dir("Fabric");
  const std::string log_file = (l_.root() / "fabric.log").string();
  auto r = launch({"--json", "--instance-id", "2", "--log-file", log_file},
                  {{"LAUNCHER_STREAM_GAME_LOGS", ""}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Standard output holds the one answer line, compact, keys sorted.
  EXPECT_EQ(r.out, json({{"instance_id", 2},
                         {"instance_name", "Fabric"},
                         {"log_file", log_file},
                         {"message", "Minecraft 启动流程已完成"},
                         {"success", true}})
                           .dump() +
                       "\n");
  // The start line and the diagnostic lines went to standard error, after the configuration's.
  auto err = lines_of(r.err);
  auto start = std::find(err.begin(), err.end(), "正在启动实例 Fabric (2)...");
  ASSERT_NE(start, err.end()) << r.err;
  ASSERT_GE(err.end() - start, 3);
  EXPECT_EQ(start[2],
            "[LAUNCH] instance=Fabric loader=Fabric loader_version=0.16.5 mc=1.20.1 game_dir=" +
                g.string());
  EXPECT_EQ(timing_steps(r.err, "Fabric"), kColdSteps);
  EXPECT_EQ(err.back(), "游戏运行结束");
  // With the stream switch the game's lines are echoed (on standard error too), and logged.
  EXPECT_TRUE(has_line(r.err, "demo-game: started"));
  const std::string log = read_text(log_file);
  EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
  EXPECT_TRUE(has_line(log, "player=Steve"));
  // The game's class path keeps LWJGL beside its natives JAR through the Fabric merge.
  std::vector<std::string> class_path;
  for (const auto &line : lines_of(log))
    if (line.starts_with("java.class.path=")) {
      const std::string entries = line.substr(16); // split's pieces point into it
      for (const auto &entry : corvane::util::split(entries, ':'))
        class_path.push_back(fs::path(std::string(entry)).filename().string());
    }
  for (const char *jar : {"lwjgl-3.3.1.jar", "lwjgl-3.3.1-natives-linux.jar",
                          "fabric-loader-0.16.5.jar", "1.20.1-fabric.jar"})
    EXPECT_EQ(std::ranges::count(class_path, jar), 1) << jar << " in " << log;
  // The loader's own libraries came from the Fabric Maven of the mirror.
  EXPECT_TRUE(fs::is_regular_file(
      g / "libraries/net/fabricmc/fabric-loader/0.16.5/fabric-loader-0.16.5.jar"));
  EXPECT_EQ(read_text(g / ".launcher-cache" / "1.20.1-fabric.install-ok"),
            marker_text("Fabric", "1.20.1-fabric", "Fabric", "0.16.5"));
  EXPECT_TRUE(logs().empty()) << "the given log file replaces the default one";
}

// With the mirror gone, an installed instance still starts: on the marker from its stored
// documents without asking anything of the network, and after a touch (the warm scan) from the
// same documents in place of the services that cannot be reached.
TEST_F(LaunchE2E, InstalledInstancesLaunchOfflineOnTheMarkerAndAfterATouch) {
  const std::string offline_line = "[LAUNCH] 无法连接元数据服务，使用本地保存的文档离线启动";
  struct Case {
    std::string id, name, version;
  };
  for (const Case &c : {Case{"1", "Vanilla", "1.20.1"}, Case{"2", "Fabric", "1.20.1-fabric"}}) {
    SCOPED_TRACE(c.name);
    auto cold = launch({"--instance-id", c.id});
    ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
    EXPECT_FALSE(has_line(cold.out, offline_line));
  }
  EXPECT_TRUE(
      fs::is_regular_file(game_dir("Vanilla") / ".launcher-cache/documents/vanilla/1.20.1.json"));
  EXPECT_TRUE(fs::is_regular_file(game_dir("Fabric") /
                                  ".launcher-cache/documents/fabric/1.20.1-0.16.5.json"));
  mirror_.reset(); // its port now refuses every connection

  for (const Case &c : {Case{"1", "Vanilla", "1.20.1"}, Case{"2", "Fabric", "1.20.1-fabric"}}) {
    SCOPED_TRACE(c.name);
    const fs::path g = game_dir(c.name);
    // On the marker nothing at all is asked of the network: every request, to the services or
    // anywhere else, would have gone through this proxy.
    ConnectProxy recorder{ConnectProxy::RefuseAll{}};
    auto marked = launch({"--instance-id", c.id}, through_proxy(recorder.url(), ""));
    ASSERT_EQ(marked.exit_code, 0) << marked.out << marked.err;
    EXPECT_EQ(timing_steps(marked.out, c.name), warm_steps("skip_full_install_fast_cache"));
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{}) << marked.out;
    EXPECT_EQ(lines_of(marked.out).back(), "实例启动流程已完成: " + c.name);

    fs::last_write_time(g / (c.version + ".json"),
                        fs::last_write_time(g / (c.version + ".json")) + std::chrono::seconds(5));
    auto touched = launch({"--instance-id", c.id});
    ASSERT_EQ(touched.exit_code, 0) << touched.out << touched.err;
    EXPECT_EQ(timing_steps(touched.out, c.name), warm_steps("skip_full_install_warm_files"));
    auto lines = lines_of(touched.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), offline_line), 1) << touched.out;
    EXPECT_EQ(lines.back(), "实例启动流程已完成: " + c.name);
  }

  // A damaged copy is not used, and the launch says so and fails with the network error.
  const fs::path stored = game_dir("Vanilla") / ".launcher-cache/documents/vanilla/1.20.1.json";
  std::string text = read_text(stored);
  text.back() = text.back() == ' ' ? '\n' : ' ';
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << text;
  fs::last_write_time(game_dir("Vanilla") / "1.20.1.json",
                      fs::last_write_time(game_dir("Vanilla") / "1.20.1.json") +
                          std::chrono::seconds(10));
  auto damaged = launch({"--instance-id", "1"});
  EXPECT_NE(damaged.exit_code, 0) << damaged.out;
  EXPECT_TRUE(has_line(damaged.out, "[LAUNCH] 本地保存的文档已损坏，未使用: " + stored.string()))
      << damaged.out;
  EXPECT_FALSE(has_line(damaged.out, offline_line));
  EXPECT_NE((damaged.out + damaged.err).find("获取启动元数据失败: Network error"),
            std::string::npos)
      << damaged.out << damaged.err;

  // An instance installed before the copies were kept: its own version document (whole, and
  // read as the release's) and the asset index on disk (its SHA-1 the document's) serve.
  fs::remove_all(game_dir("Vanilla") / ".launcher-cache/documents");
  auto before_store = launch({"--instance-id", "1"});
  ASSERT_EQ(before_store.exit_code, 0) << before_store.out << before_store.err;
  auto lines = lines_of(before_store.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), offline_line), 1) << before_store.out;
  EXPECT_EQ(lines.back(), "实例启动流程已完成: Vanilla");
  // A document on disk that is not the whole release's (its files left out) does not serve.
  auto partial = json::parse(read_text(game_dir("Vanilla") / "1.20.1.json"));
  partial.erase("downloads");
  write_document("Vanilla", "1.20.1.json", partial.dump());
  auto not_whole = launch({"--instance-id", "1"});
  EXPECT_NE(not_whole.exit_code, 0) << not_whole.out;
  EXPECT_FALSE(has_line(not_whole.out, offline_line)) << not_whole.out;
  EXPECT_NE((not_whole.out + not_whole.err).find("获取启动元数据失败: Network error"),
            std::string::npos)
      << not_whole.out << not_whole.err;
}

// A server that serves Mojang's real manifest and version document unchanged: with the variables
// pointed at it, every address inside them (the document's, the asset index's, the libraries' and
// the client's) comes back to it, and no output names a public host. The files behind those
// addresses are not there, so the launch ends when the asset index is missing.
TEST_F(LaunchE2E, RealServicesDocumentsBringEveryRequestToTheConfiguredServer) {
  const fs::path real =
      fs::path(CORVANE_SOURCE_DIR) / ".." / "shared" / "real-documents" / "mojang";
  if (!fs::is_regular_file(real / "version_manifest_v2.json"))
    GTEST_SKIP() << "no real documents at " << real;
  const std::string manifest = read_text(real / "version_manifest_v2.json");
  const json listing = json::parse(manifest);
  std::string document_path, document_sha1;
  for (const auto &v : listing["versions"])
    if (v["id"] == "1.20.1") {
      document_path =
          v["url"].get<std::string>().substr(std::string("https://piston-meta.mojang.com").size());
      document_sha1 = v["sha1"];
    }
  ASSERT_FALSE(document_path.empty());
  // The stored copy is pretty-printed; Mojang's bytes are its compact form.
  const std::string document =
      mojang_bytes(nlohmann::ordered_json::parse(read_text(real / "1.20.1.json")));
  ASSERT_EQ(corvane::util::sha1_hex(document), document_sha1);

  corvane::testkit::HttpServer server;
  server.route("/mc/game/version_manifest_v2.json", corvane::testkit::Reply::ok(manifest));
  server.route(document_path, corvane::testkit::Reply::ok(document));
  std::map<std::string, std::string> env;
  for (const auto &[name, value] : mirror_->env())
    env[name] = server.base_url() + "/other";
  env["CORVANE_META_URL"] = server.base_url();
  env["CORVANE_LIBRARIES_URL"] = server.base_url() + "/libraries";
  env["CORVANE_ASSETS_URL"] = server.base_url() + "/assets";
  // Any request for another host goes to a proxy that logs and refuses it.
  ConnectProxy recorder{ConnectProxy::RefuseAll{}};
  env.merge(through_proxy(recorder.url(), "127.0.0.1"));
  // The instance's own document is the release's without its files: the launch finds them in the
  // one the manifest names.
  auto local = json::parse(document);
  local["libraries"] = json::array();
  local.erase("downloads");
  write_document("Vanilla", "1.20.1.json", local.dump());
  auto r = launch({"--instance-id", "1"}, env);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(recorder.requests(), std::vector<std::string>{});
  std::vector<std::string> paths;
  for (const auto &request : server.requests())
    paths.push_back(request.path);
  auto asked = [&](std::string_view prefix) {
    return std::any_of(paths.begin(), paths.end(),
                       [&](const std::string &p) { return p.starts_with(prefix); });
  };
  EXPECT_TRUE(asked("/mc/game/version_manifest_v2.json"));
  EXPECT_TRUE(asked(document_path));
  // The asset index, named by the document on the public host, was asked of the server too (it
  // is not there, which ends the launch).
  const std::string index_url = json::parse(document)["assetIndex"]["url"];
  ASSERT_TRUE(index_url.starts_with("https://piston-meta.mojang.com/"));
  EXPECT_TRUE(asked(index_url.substr(std::string("https://piston-meta.mojang.com").size())))
      << testing::PrintToString(paths);
  EXPECT_NE(
      (r.out + r.err)
          .find("获取启动元数据失败: Conversion error: Failed to download asset index: HTTP 404"),
      std::string::npos)
      << r.out << r.err;
  for (const char *host : {"mojang.com", "minecraft.net", "fabricmc.net", "quiltmc.org",
                           "minecraftforge.net", "neoforged.net", "maven.org", "apache.org"}) {
    EXPECT_EQ(r.out.find(host), std::string::npos) << host << "\n" << r.out;
    EXPECT_EQ(r.err.find(host), std::string::npos) << host << "\n" << r.err;
  }
}

// Past the asset index to the files: Mojang's real manifest (one entry's SHA-1 changed), the
// real 1.16.5 document and the real asset index "1.16" in Mojang's byte form. Both are older
// revisions than the manifest names, so the entry's SHA-1 and the document's assetIndex SHA-1
// and size are set to what is served; every address in them stays the public one
// (launchermeta and launcher.mojang.com, libraries.minecraft.net). The files themselves are not
// there (404); the test is about where every request goes: to the configured server, and none
// through the proxy that any other host would need.
TEST_F(LaunchE2E, RealServicesDocumentsReachTheAssetObjectsAtTheConfiguredServer) {
  const fs::path real =
      fs::path(CORVANE_SOURCE_DIR) / ".." / "shared" / "real-documents" / "mojang";
  if (!fs::is_regular_file(real / "assets-index-1.16.json"))
    GTEST_SKIP() << "no real documents at " << real;
  const std::string index =
      mojang_bytes(nlohmann::ordered_json::parse(read_text(real / "assets-index-1.16.json")));
  auto release = nlohmann::ordered_json::parse(read_text(real / "1.16.5.json"));
  ASSERT_EQ(release["assetIndex"]["id"], "1.16");
  const std::string index_url = release["assetIndex"]["url"];
  ASSERT_TRUE(index_url.starts_with("https://launchermeta.mojang.com/"));
  release["assetIndex"]["sha1"] = corvane::util::sha1_hex(index);
  release["assetIndex"]["size"] = index.size();
  const std::string document = mojang_bytes(release);
  auto listing = nlohmann::ordered_json::parse(read_text(real / "version_manifest_v2.json"));
  std::string document_url;
  for (auto &v : listing["versions"])
    if (v["id"] == "1.16.5") {
      document_url = v["url"];
      v["sha1"] = corvane::util::sha1_hex(document);
    }
  ASSERT_TRUE(document_url.starts_with("https://piston-meta.mojang.com/"));
  const std::size_t host = std::string("https://piston-meta.mojang.com").size();

  corvane::testkit::HttpServer server;
  server.route("/mc/game/version_manifest_v2.json", corvane::testkit::Reply::ok(listing.dump()));
  server.route(document_url.substr(host), corvane::testkit::Reply::ok(document));
  server.route(index_url.substr(std::string("https://launchermeta.mojang.com").size()),
               corvane::testkit::Reply::ok(index));
  // The library and client answers wait until an asset object has been asked for, so that the
  // failure of the first does not end the install before the objects' turn.
  std::mutex mutex;
  std::condition_variable asked;
  bool object_asked = false;
  server.route_prefix("/assets/", [&](const corvane::testkit::ServedRequest &) {
    {
      std::lock_guard lock(mutex);
      object_asked = true;
    }
    asked.notify_all();
    return corvane::testkit::Reply::status_only(404);
  });
  auto after_objects = [&](const corvane::testkit::ServedRequest &) {
    std::unique_lock lock(mutex);
    asked.wait_for(lock, std::chrono::seconds(60), [&] { return object_asked; });
    return corvane::testkit::Reply::status_only(404);
  };
  server.route_prefix("/libraries/", after_objects);
  server.route_prefix("/v1/objects/", after_objects);

  std::map<std::string, std::string> env;
  for (const auto &[name, value] : mirror_->env())
    if (name.starts_with("CORVANE_") && name.ends_with("_URL"))
      env[name] = server.base_url() + "/other";
  // Java 8 comes from the local mirror's runtimes, outside the table.
  env["CORVANE_TEMURIN_URL"] = mirror_->env().at("CORVANE_TEMURIN_URL").value_or("");
  env["CORVANE_META_URL"] = server.base_url();
  env["CORVANE_LIBRARIES_URL"] = server.base_url() + "/libraries";
  env["CORVANE_ASSETS_URL"] = server.base_url() + "/assets";
  ConnectProxy recorder{ConnectProxy::RefuseAll{}};
  env.merge(through_proxy(recorder.url(), "127.0.0.1"));
  // A Vanilla instance of 1.16.5 whose own document is the release's without its files.
  std::string config = read_text(l_.dir() / "config.json");
  for (auto at = config.find("\"1.20.1\""); at != std::string::npos; at = config.find("\"1.20.1\""))
    config.replace(at, 8, "\"1.16.5\"");
  l_.write("launcher/config.json", config);
  auto local = json::parse(document);
  local["libraries"] = json::array();
  local.erase("downloads");
  write_document("Vanilla", "1.16.5.json", local.dump());

  auto r = launch({"--instance-id", "1"}, env);
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(recorder.requests(), std::vector<std::string>{});
  EXPECT_EQ(read_text(game_dir("Vanilla") / "assets/indexes/1.16.json"), index);
  std::set<std::string> kinds;
  for (const auto &request : server.requests()) {
    const std::string &p = request.path;
    if (p.starts_with("/assets/")) kinds.insert("objects");
    if (p.starts_with("/libraries/")) kinds.insert("libraries");
    if (p.starts_with("/v1/objects/")) kinds.insert("client");
    if (p == index_url.substr(std::string("https://launchermeta.mojang.com").size()))
      kinds.insert("index");
    EXPECT_FALSE(p.starts_with("/other")) << p;
  }
  EXPECT_TRUE(kinds.contains("index")) << testing::PrintToString(kinds);
  EXPECT_TRUE(kinds.contains("objects")) << testing::PrintToString(kinds);
  for (const char *public_host :
       {"mojang.com", "minecraft.net", "fabricmc.net", "quiltmc.org", "minecraftforge.net",
        "neoforged.net", "maven.org", "apache.org"}) {
    EXPECT_EQ(r.out.find(public_host), std::string::npos) << public_host << "\n" << r.out;
    EXPECT_EQ(r.err.find(public_host), std::string::npos) << public_host << "\n" << r.err;
  }
}

// Mirror settings that cannot be used end the launch before it starts, with nothing fetched.
TEST_F(LaunchE2E, UnknownMirrorPresetOrPlainHttpMirrorIsRefusedBeforeAnything) {
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"CORVANE_MIRROR", "tuna"}},
       "错误: 未知的镜像预设 CORVANE_MIRROR=tuna（可用的值: bmclapi）"},
      {{{"CORVANE_MIRROR", "bmclapi"}, {"CORVANE_MIRROR_URL", "http://mirror.example.cn"}},
       "错误: 镜像地址 CORVANE_MIRROR_URL 不可用: "},
  };
  for (const auto &[env, error] : cases) {
    auto r = launch({"--instance-id", "1"}, env);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE((r.out + r.err).find(error), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("正在启动实例"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(game_dir("Vanilla") / "libraries"));
  EXPECT_FALSE(fs::exists(game_dir("Vanilla") / ".launcher-cache"));
}

// A cold launch without the services fails as it always has: with the connection error.
TEST_F(LaunchE2E, ColdLaunchWithoutTheServicesFailsWithTheNetworkError) {
  mirror_.reset();
  auto r = launch({"--instance-id", "1"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("Couldn't connect to server"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(has_line(r.out, "[LAUNCH] 无法连接元数据服务，使用本地保存的文档离线启动"));
  EXPECT_FALSE(fs::exists(game_dir("Vanilla") / ".launcher-cache/documents"));
}

// The NeoForge instance's own document, as the installer's profile names it.
const std::string kNeoForgeDocument =
    R"({"id":"neoforge-47.1.106","inheritsFrom":"1.20.1","type":"release",)"
    R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
    R"("arguments":{"game":["--fml.neoForgeVersion","47.1.106","--fml.mcVersion",)"
    R"("1.20.1"],"jvm":[]},"libraries":[]})";

TEST_F(LaunchE2E, NeoForgeColdRunsTheInstallerAndLaunchesTheInstalledVersion) {
  const fs::path g = game_dir("NeoForge");
  const std::string dir = g.string();
  write_document("NeoForge", "neoforge-47.1.106.json", kNeoForgeDocument);
  auto r = launch({"--instance-id", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto out = lines_of(r.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[2], "[LAUNCH] instance=NeoForge loader=NeoForge loader_version=47.1.106 "
                    "mc=1.20.1 game_dir=" +
                        dir);
  auto steps = kColdSteps;
  steps.insert(steps.begin() + 7, "remove_conflicting_asm_libraries");
  EXPECT_EQ(timing_steps(r.out, "NeoForge"), steps);
  const fs::path installer = g / ".neoforge" / "neoforge-47.1.106-installer.jar";
  EXPECT_TRUE(has_line(r.out, "[LAUNCH] 执行 NeoForge installer --install-client: " +
                                  installer.string() + " -> " + dir));
  EXPECT_EQ(read_text(g / "launcher_profiles.json"),
            R"({"profiles":{},"settings":{},"version":3})");
  // The installer's output was placed under the instance's own name.
  EXPECT_TRUE(fs::is_regular_file(g / "versions/neoforge-47.1.106/neoforge-47.1.106.jar"));
  EXPECT_TRUE(fs::is_regular_file(g / "neoforge-47.1.106.jar"));
  EXPECT_EQ(read_text(g / ".launcher-cache" / "neoforge-47.1.106.install-ok"),
            marker_text("NeoForge", "neoforge-47.1.106", "NeoForge", "47.1.106"));
  auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  const std::string log = read_text(files[0]);
  EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
  EXPECT_NE(log.find("]=--fml.neoForgeVersion\n"), std::string::npos) << log;
  EXPECT_TRUE(has_line(log, "player=Steve"));
}

// An installed NeoForge instance launches offline too: its installer and the vanilla document
// it inherits are on disk.
TEST_F(LaunchE2E, NeoForgeInstanceLaunchesOfflineOnTheMarkerAndAfterATouch) {
  const std::string offline_line = "[LAUNCH] 无法连接元数据服务，使用本地保存的文档离线启动";
  const fs::path g = game_dir("NeoForge");
  write_document("NeoForge", "neoforge-47.1.106.json", kNeoForgeDocument);
  auto cold = launch({"--instance-id", "3"});
  ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
  mirror_.reset();

  ConnectProxy recorder{ConnectProxy::RefuseAll{}};
  auto marked = launch({"--instance-id", "3"}, through_proxy(recorder.url(), ""));
  ASSERT_EQ(marked.exit_code, 0) << marked.out << marked.err;
  EXPECT_EQ(recorder.requests(), std::vector<std::string>{}) << marked.out;
  EXPECT_EQ(lines_of(marked.out).back(), "实例启动流程已完成: NeoForge");

  const fs::path document = g / "neoforge-47.1.106.json";
  fs::last_write_time(document, fs::last_write_time(document) + std::chrono::seconds(5));
  auto touched = launch({"--instance-id", "3"});
  ASSERT_EQ(touched.exit_code, 0) << touched.out << touched.err;
  auto lines = lines_of(touched.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), offline_line), 1) << touched.out;
  EXPECT_EQ(lines.back(), "实例启动流程已完成: NeoForge");
  auto files = logs();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(read_text(files.back()).starts_with("demo-game: started\n"));
}

// Opens a FIFO for reading on another thread and collects what the launcher writes to the "log
// file" until it is closed; `waiting` is set once the game says it waits, and `wait_for` waits
// until the log holds a text.
struct LogPipe {
  explicit LogPipe(fs::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    reader_ = std::async(std::launch::async, [this] {
      int fd = ::open(path_.c_str(), O_RDONLY);
      std::string text;
      char buffer[4096];
      bool told = false;
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        {
          std::lock_guard lock(mutex_);
          so_far_ = text;
        }
        grown_.notify_all();
        if (!told && text.find("demo-game: waiting\n") != std::string::npos) {
          told = true;
          waiting_.set_value();
        }
      }
      ::close(fd);
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
      }
      grown_.notify_all();
      if (!told) waiting_.set_value();
      return text;
    });
  }
  // False when the log closed or a minute passed without it.
  bool wait_for(const std::string &part) {
    std::unique_lock lock(mutex_);
    return grown_.wait_for(lock, std::chrono::seconds(60), [&] {
      return closed_ || so_far_.find(part) != std::string::npos;
    }) && so_far_.find(part) != std::string::npos;
  }
  fs::path path_;
  std::promise<void> waiting_;
  std::future<std::string> reader_;
  std::mutex mutex_;
  std::condition_variable grown_;
  std::string so_far_;
  bool closed_ = false;
};

TEST_F(LaunchE2E, StatusShowsTheRunningGameAndStopEndsItWhileLaunchWaits) {
  LogPipe pipe(l_.root() / "game.log");
  const fs::path saved = l_.root() / "saved-by-stop";
  auto waiting = pipe.waiting_.get_future();
  auto launched = std::async(std::launch::async, [&] {
    return launch({"--instance-id", "1", "--log-file", pipe.path_.string()},
                  {{"DEMO_GAME_WAIT", "file:" + (l_.root() / "never").string()},
                   {"DEMO_GAME_ON_TERM", "save:" + saved.string()}});
  });
  waiting.wait();

  RunOptions o = options_;
  auto status = l_.run({"status", "--json"}, o);
  ASSERT_EQ(status.exit_code, 0) << status.err;
  auto answer = json::parse(lines_of(status.out).back());
  ASSERT_EQ(answer["running"].size(), 1u) << status.out;
  const auto &entry = answer["running"][0];
  EXPECT_EQ(entry["instance_id"], 1);
  EXPECT_EQ(entry["instance_name"], "Vanilla");
  EXPECT_EQ(entry["log_file"], pipe.path_.string());
  const int pid = entry["pid"].get<int>();
  // The running game's own command line: the document's logging argument, with the installed
  // file's path, is a JVM option (before the main class), so log4j reads that file.
  std::vector<std::string> command;
  {
    const std::string raw = read_text(fs::path("/proc") / std::to_string(pid) / "cmdline");
    for (std::size_t at = 0; at < raw.size();) {
      auto end = raw.find('\0', at);
      if (end == std::string::npos) end = raw.size();
      command.push_back(raw.substr(at, end - at));
      at = end + 1;
    }
  }
  const fs::path log_config = game_dir("Vanilla") / "assets/log_configs/client-1.12.xml";
  EXPECT_TRUE(fs::is_regular_file(log_config));
  const auto logging_at =
      std::ranges::find(command, "-Dlog4j.configurationFile=" + log_config.string());
  const std::string main_class = json::parse(read_text(release_document()))["mainClass"];
  const auto main_at = std::ranges::find(command, main_class);
  EXPECT_NE(logging_at, command.end()) << ::testing::PrintToString(command);
  EXPECT_NE(main_at, command.end()) << ::testing::PrintToString(command);
  EXPECT_LT(logging_at, main_at) << ::testing::PrintToString(command);
  auto text_status = l_.run({"status"}, o);
  EXPECT_EQ(text_status.out,
            "1\tVanilla\tPID " + std::to_string(pid) + "\t" + pipe.path_.string() + "\n");

  auto stop = l_.run({"stop", "--instance-id", "1"}, o);
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.out, "已停止实例 1\n");

  // The game was asked to end and saved; the waiting launch reports the stop, not a crash.
  auto r = launched.get();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("错误"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Process exited"), std::string::npos) << r.err;
  EXPECT_TRUE(has_line(r.out, "游戏运行结束"));
  EXPECT_TRUE(r.out.ends_with("\n游戏已停止（corvane-cli stop）\n")) << r.out;
  EXPECT_EQ(read_text(saved), "demo-game: saved\n");
  const std::string log = pipe.reader_.get();
  EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
  EXPECT_TRUE(has_line(log, "demo-game: saving")) << log;
  EXPECT_TRUE(run_state()["instances"].empty());
  EXPECT_EQ(l_.run({"status"}, o).out, "没有运行中的实例\n");
}

// The terminal cells that a progress frame takes (a CJK character takes two).
std::size_t cells(const std::string &text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    n += length == 3 ? 2 : 1; // the line's wide characters are all three bytes long
    i += length;
  }
  return n;
}

// A cold launch of thousands of assets, some of which the mirror holds back, so that the install
// stays in its downloads: on a terminal standard error shows the progress line, redrawn in place,
// cut to the terminal's width, at most ten times a second, and ended before the error text of the
// Ctrl-C that cancels the launch. Not a terminal (or CORVANE_PROGRESS=0): none of it.
TEST_F(LaunchE2E, ProgressLineOnATerminalOnlyAndEndedBeforeTheError) {
  const std::string frame_start = "\r\x1b[K";
  struct Case {
    bool terminal;
    std::optional<std::string> setting;
    bool shown;
  } cases[] = {{true, std::nullopt, true},
               {false, std::nullopt, false},
               {true, "0", false},
               {false, "1", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.terminal) + " " + c.setting.value_or("-"));
    // Each case cold, with a mirror of its own (the held answers of a case hold its threads).
    fs::remove_all(game_dir("Vanilla"));
    start(MirrorOptions{.assets = 3000, .libraries = 4, .extra_args = {"--stall", "/assets/0"}});
    RunOptions o = options_;
    if (c.terminal) o.stderr_terminal_columns = 40;
    o.env["CORVANE_PROGRESS"] = c.setting;
    std::mutex mutex;
    std::condition_variable installing;
    int launcher_pid = 0;
    bool in_install = false;
    o.on_output = [&](int pid, const RunResult &so_far) {
      std::lock_guard lock(mutex);
      launcher_pid = pid;
      if (so_far.out.find("[LAUNCH TIMING] Vanilla build_launch_arguments") != std::string::npos)
        in_install = true;
      installing.notify_all();
    };
    const auto begun = std::chrono::steady_clock::now();
    auto launched = std::async(std::launch::async,
                               [&] { return l_.run({"launch", "--instance-id", "1"}, o); });
    {
      // The install's downloads run, then hold: a second and a half of them, then Ctrl-C.
      std::unique_lock lock(mutex);
      bool reached = installing.wait_for(lock, std::chrono::seconds(90), [&] { return in_install; });
      EXPECT_TRUE(reached) << "the install did not begin";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
      std::lock_guard lock(mutex);
      ASSERT_NE(launcher_pid, 0);
      ::kill(launcher_pid, SIGINT);
    }
    auto r = launched.get();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(r.err.ends_with("错误: 启动已取消\n")) << r.err;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "standard output holds no progress";
    if (!c.shown) {
      EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("下载中"), std::string::npos) << r.err;
      continue;
    }
    // The frames: each drawn over the one before, none wider than the terminal less one cell
    // (a file has 80 columns), the file count growing.
    std::vector<std::string> frames;
    for (auto at = r.err.find(frame_start); at != std::string::npos;
         at = r.err.find(frame_start, at + 1)) {
      const auto text_start = at + frame_start.size();
      const auto end = r.err.find_first_of("\r\n", text_start);
      frames.push_back(r.err.substr(text_start, end - text_start));
    }
    const std::size_t width = c.terminal ? 39 : 79;
    std::set<std::string> counts;
    std::size_t running = 0;
    for (const auto &f : frames) {
      EXPECT_LE(cells(f), width) << f;
      if (!f.starts_with("下载中: 文件 ")) continue;
      ++running;
      counts.insert(f.substr(0, f.find(' ', std::string("下载中: 文件 ").size())));
    }
    EXPECT_GE(counts.size(), 2u) << r.err;
    EXPECT_LE(static_cast<double>(running), 10 * seconds + 2) << "more than ten a second";
    // The line was ended (its closing line and a line end) before the error text.
    const auto error_at = r.err.rfind("错误: 启动已取消");
    const auto closing_at = r.err.rfind(frame_start + "下载未完成: 文件 ");
    ASSERT_NE(closing_at, std::string::npos) << r.err;
    EXPECT_LT(closing_at, error_at);
    EXPECT_EQ(r.err.find('\r', closing_at + 1), std::string::npos) << r.err;
    EXPECT_EQ(r.err[error_at - 1], '\n');
  }
}

// With --json every command's standard output is the one answer line, which parses; a failed
// command's is empty and its JSON error is the last line of standard error.
TEST_F(LaunchE2E, EveryCommandsJsonOutputIsTheOneAnswerLine) {
  RunOptions o = options_;
  auto check_success = [](const RunResult &r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n"));
    EXPECT_TRUE(json::accept(r.out)) << r.out;
  };
  auto check_failure = [](const RunResult &r, const std::string &error) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(lines_of(r.err).empty());
    EXPECT_EQ(json::parse(lines_of(r.err).back()), json({{"error", error}, {"success", false}}));
  };
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"--json", "--help"},
                                             {"list-instances", "--json"},
                                             {"list-accounts", "--json"},
                                             {"status", "--json"},
                                             {"launch", "--instance-id", "1", "--json"}}) {
    SCOPED_TRACE(args.front());
    auto r = l_.run(args, o);
    check_success(r);
  }
  check_failure(l_.run({"launch", "--instance-id", "99", "--json"}, o), "实例不存在: 99");
  check_failure(l_.run({"launch", "--json"}, o), "缺少 --instance-id 参数");
  check_failure(l_.run({"stop", "--instance-id", "1", "--json"}, o),
                "实例 1 没有运行中的 CLI 启动记录");
  check_failure(l_.run({"nope", "--json"}, o), "未知命令: nope。使用 --help 查看用法");
  check_failure(l_.run({"--json"}, o), "缺少命令。使用 --help 查看用法");
  check_failure(l_.run({"launch", "--instance-id", "abc", "--json"}, o), "实例 ID 无效: abc");
  check_failure(l_.run({"stop", "--instance-id", "99", "--json"}, o),
                "实例 99 没有运行中的 CLI 启动记录");
  check_failure(l_.run({"list-instances", "--json", "caf\xC3"}, o),
                "参数不是有效的 UTF-8 文本: caf\uFFFD");

  // `status` and `stop` of a running game, and the launch that it stopped.
  LogPipe pipe(l_.root() / "json-game.log");
  auto waiting = pipe.waiting_.get_future();
  auto launched = std::async(std::launch::async, [&] {
    return launch({"--instance-id", "1", "--log-file", pipe.path_.string(), "--json"},
                  {{"DEMO_GAME_WAIT", "file:" + (l_.root() / "never").string()}});
  });
  waiting.wait();
  auto status = l_.run({"status", "--json"}, o);
  check_success(status);
  EXPECT_EQ(json::parse(status.out)["running"].size(), 1u);
  auto stop = l_.run({"stop", "--instance-id", "1", "--json"}, o);
  check_success(stop);
  EXPECT_EQ(stop.out, "{\"instance_id\":1,\"stopped\":true,\"success\":true}\n");
  auto r = launched.get();
  check_success(r);
  auto answer = json::parse(r.out);
  EXPECT_EQ(answer["stopped"], true);
  EXPECT_EQ(answer["stopped_by"], "stop_command");
  EXPECT_EQ(answer["forced"], false);
  EXPECT_TRUE(has_line(r.err, "游戏已停止（corvane-cli stop）")) << r.err;
  pipe.reader_.wait();
}

// The network library is loaded by the first request alone: the cold launch loads it, the launch
// on the marker and the commands that make no request start without it (the dynamic loader's
// own trace of each process, one file per process, is the witness).
TEST_F(LaunchE2E, OnlyALaunchThatMakesRequestsLoadsTheNetworkLibrary) {
  const fs::path traces = l_.root() / "loader-traces";
  fs::create_directories(traces);
  auto traced = [&](const std::string &name) {
    RunOptions o = options_;
    o.env["LD_DEBUG"] = "libs";
    o.env["LD_DEBUG_OUTPUT"] = (traces / name).string();
    return o;
  };
  // All the trace files of one run: the launcher's, and those of the processes it started.
  auto trace_of = [&](const std::string &name) -> std::optional<std::string> {
    std::optional<std::string> text;
    for (const auto &e : fs::directory_iterator(traces))
      if (e.path().filename().string().starts_with(name + "."))
        text = text.value_or("") + read_text(e.path());
    return text;
  };

  auto cold = l_.run({"launch", "--instance-id", "1"}, traced("cold"));
  ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
  auto cold_trace = trace_of("cold");
  if (!cold_trace) GTEST_SKIP() << "the dynamic loader keeps no trace on this system";
  EXPECT_NE(cold_trace->find("libcurl.so"), std::string::npos) << *cold_trace;

  auto marked = l_.run({"launch", "--instance-id", "1"}, traced("marker"));
  ASSERT_EQ(marked.exit_code, 0) << marked.out << marked.err;
  EXPECT_EQ(timing_steps(marked.out, "Vanilla"), warm_steps("skip_full_install_fast_cache"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
  };
  for (const auto &c : std::vector<Case>{
           {"list-instances", {"list-instances", "--json"}, 0},
           {"list-accounts", {"list-accounts", "--json"}, 0},
           {"status", {"status", "--json"}, 0},
           {"stop", {"stop", "--instance-id", "1", "--json"}, 1},
       }) {
    SCOPED_TRACE(c.name);
    auto r = l_.run(c.args, traced(c.name));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  }
  for (const std::string name : {"marker", "list-instances", "list-accounts", "status", "stop"}) {
    SCOPED_TRACE(name);
    auto trace = trace_of(name);
    ASSERT_TRUE(trace);
    EXPECT_NE(trace->find("corvane-cli"), std::string::npos) << *trace;
    EXPECT_EQ(trace->find("libcurl"), std::string::npos) << *trace;
  }

#ifdef CORVANE_CURL_SONAME
  // A libcurl that cannot load: the commands that need none still answer; the first launch that
  // makes a request fails with the loader's own reason.
  const fs::path broken = l_.root() / "broken-libs";
  l_.write("broken-libs/" CORVANE_CURL_SONAME, "not a library");
  RunOptions without = options_;
  without.env["LD_LIBRARY_PATH"] = broken.string();
  auto listed = l_.run({"list-instances", "--json"}, without);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  auto failed = l_.run({"launch", "--instance-id", "2"}, without);
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_NE(failed.err.find("cannot load " CORVANE_CURL_SONAME ": " + (broken / CORVANE_CURL_SONAME).string() + ": "),
            std::string::npos)
      << failed.err;
#endif
}

// Ctrl-C (or a termination request, or a hangup) while the game runs, the launch prepared: the
// first one asks the game to end, which saves and ends; the launch ends with the stop's line and
// exit 0: the entry removed, no error.
TEST_F(LaunchE2E, InterruptWhileTheGameRunsLetsItSaveAndTheLaunchEndsWithTheStopLine) {
  const std::pair<int, std::string> cases[] = {
      {SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "终端已关闭"}};
  for (const auto &[signal_number, cause] : cases) {
    SCOPED_TRACE(signal_number);
    const fs::path release = l_.root() / ("never-" + std::to_string(signal_number));
    const fs::path saved = l_.root() / ("saved-" + std::to_string(signal_number));
    LogPipe pipe(l_.root() / ("game-" + std::to_string(signal_number) + ".log"));
    auto waiting = pipe.waiting_.get_future();
    std::promise<int> started;
    auto launcher = started.get_future();
    RunOptions o = options_;
    o.env["DEMO_GAME_WAIT"] = "file:" + release.string();
    o.env["DEMO_GAME_ON_TERM"] = "save:" + saved.string();
    bool told = false;
    o.on_output = [&](int pid, const RunResult &) {
      if (!std::exchange(told, true)) started.set_value(pid);
    };
    auto launched = std::async(std::launch::async, [&] {
      return l_.run({"launch", "--instance-id", "1", "--log-file", pipe.path_.string()}, o);
    });
    const int launcher_pid = launcher.get();
    waiting.wait();
    auto entries = run_state()["instances"];
    ASSERT_EQ(entries.size(), 1u);
    const int game_pid = entries[0]["pid"].get<int>();

    ASSERT_EQ(::kill(launcher_pid, signal_number), 0);
    if (launched.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // The request was ignored: end the launcher and release its game before failing.
      ::kill(launcher_pid, SIGKILL);
      l_.write(release.filename().string(), "");
      launched.wait();
      pipe.reader_.wait();
      FAIL() << "the launch did not end on the first request";
    }
    auto r = launched.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "正在请求游戏退出，最多等待 10 秒；再按一次 Ctrl-C 立即强制停止"))
        << r.out;
    EXPECT_TRUE(has_line(r.out, "游戏运行结束")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n游戏已停止（" + cause + "）\n")) << r.out;
    EXPECT_EQ(r.err.find("错误"), std::string::npos) << r.err;
    EXPECT_TRUE(run_state()["instances"].empty());
    if (::kill(game_pid, 0) == 0) {
      l_.write(release.filename().string(), ""); // it must not outlive the test
      ADD_FAILURE() << "the game still runs";
    }
    EXPECT_EQ(read_text(saved), "demo-game: saved\n");
    const std::string log = pipe.reader_.get();
    EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
    EXPECT_NE(log.find("demo-game: waiting\n"), std::string::npos) << log;
    EXPECT_NE(log.find("demo-game: saving\n"), std::string::npos) << log;
  }
}

// A later request of another kind during the wait, or a hangup again (a closing terminal sends
// the launcher SIGHUP twice: the shell's and the kernel's), lets the game go on saving: only a
// further Ctrl-C forces it. The launch reports the first request's stop, not forced.
TEST_F(LaunchE2E, LaterRequestsOtherThanCtrlCDuringTheWaitLetTheGameFinishSaving) {
  struct Case {
    int first;
    std::optional<int> then; // a signal, else `corvane-cli stop`
    std::string cause, key;
  };
  const Case cases[] = {{SIGHUP, SIGHUP, "终端已关闭", "hangup"},
                        {SIGTERM, SIGHUP, "SIGTERM", "sigterm"},
                        {SIGINT, std::nullopt, "Ctrl-C", "interrupt"}};
  for (const auto &c : cases) {
    const std::string name = std::to_string(c.first) + "-" + std::to_string(c.then.value_or(0));
    SCOPED_TRACE(name);
    const fs::path release = l_.root() / ("never-" + name);
    const fs::path saved = l_.root() / ("saved-" + name);
    LogPipe pipe(l_.root() / ("game-" + name + ".log"));
    auto waiting = pipe.waiting_.get_future();
    std::promise<int> started;
    auto launcher = started.get_future();
    RunOptions o = options_;
    o.env["DEMO_GAME_WAIT"] = "file:" + release.string();
    o.env["DEMO_GAME_ON_TERM"] = "save:" + saved.string();
    // Long enough that the later request comes while the game saves.
    o.env["DEMO_GAME_SAVE_MS"] = "3000";
    bool told = false;
    o.on_output = [&](int pid, const RunResult &) {
      if (!std::exchange(told, true)) started.set_value(pid);
    };
    auto launched = std::async(std::launch::async, [&] {
      return l_.run({"launch", "--json", "--instance-id", "1", "--log-file", pipe.path_.string()},
                    o);
    });
    const int launcher_pid = launcher.get();
    waiting.wait();
    const int game_pid = run_state()["instances"][0]["pid"].get<int>();

    ASSERT_EQ(::kill(launcher_pid, c.first), 0);
    EXPECT_TRUE(pipe.wait_for("demo-game: saving\n")) << "the game was not asked to end";
    std::optional<RunResult> stop;
    if (c.then)
      EXPECT_EQ(::kill(launcher_pid, *c.then), 0);
    else
      stop = l_.run({"stop", "--instance-id", "1", "--json"}, options_);
    if (launched.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ::kill(launcher_pid, SIGKILL);
      ::kill(game_pid, SIGKILL);
      launched.wait();
      pipe.reader_.wait();
      FAIL() << "the launch did not end";
    }
    auto r = launched.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text(saved), "demo-game: saved\n") << r.err;
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
    auto answer = json::parse(r.out);
    EXPECT_EQ(answer["stopped"], true);
    EXPECT_EQ(answer["stopped_by"], c.key);
    EXPECT_EQ(answer["forced"], false) << r.err;
    EXPECT_TRUE(has_line(r.err, "游戏已停止（" + c.cause + "）")) << r.err;
    EXPECT_EQ(r.err.find("错误"), std::string::npos) << r.err;
    if (stop) {
      EXPECT_EQ(stop->exit_code, 0) << stop->err;
      EXPECT_EQ(stop->out, "{\"instance_id\":1,\"stopped\":true,\"success\":true}\n");
    }
    EXPECT_NE(::kill(game_pid, 0), 0) << "the game still runs";
    EXPECT_TRUE(run_state()["instances"].empty());
    EXPECT_TRUE(has_line(pipe.reader_.get(), "demo-game: saving"));
  }
}

// `stop` of a game whose launch has gone (killed): the game itself is asked to end, saves, and
// its entry is removed.
TEST_F(LaunchE2E, StopOfAGameWhoseLaunchIsGoneLetsItSave) {
  const fs::path release = l_.root() / "never-orphan", saved = l_.root() / "saved-orphan";
  LogPipe pipe(l_.root() / "orphan.log");
  auto waiting = pipe.waiting_.get_future();
  std::promise<int> started;
  auto launcher = started.get_future();
  RunOptions o = options_;
  o.env["DEMO_GAME_WAIT"] = "file:" + release.string();
  o.env["DEMO_GAME_ON_TERM"] = "save:" + saved.string();
  bool told = false;
  o.on_output = [&](int pid, const RunResult &) {
    if (!std::exchange(told, true)) started.set_value(pid);
  };
  auto launched = std::async(std::launch::async, [&] {
    return l_.run({"launch", "--instance-id", "1", "--log-file", pipe.path_.string()}, o);
  });
  const int launcher_pid = launcher.get();
  waiting.wait();
  const int game_pid = run_state()["instances"][0]["pid"].get<int>();
  ASSERT_EQ(::kill(launcher_pid, SIGKILL), 0);
  launched.wait();
  pipe.reader_.wait();
  ASSERT_EQ(::kill(game_pid, 0), 0) << "the game ended with its launch";

  auto stop = l_.run({"stop", "--instance-id", "1", "--json"}, options_);
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.out, "{\"instance_id\":1,\"stopped\":true,\"success\":true}\n");
  EXPECT_EQ(read_text(saved), "demo-game: saved\n");
  if (stop.exit_code != 0) ::kill(game_pid, SIGKILL); // it must not outlive the test
  EXPECT_TRUE(run_state()["instances"].empty());
}

// A game that ignores the request to end: it is ended by force once the grace period has passed
// (the JSON answer says so), and a second Ctrl-C during the wait forces it at once.
TEST_F(LaunchE2E, GameThatIgnoresTheRequestIsForcedAfterTheWaitOrOnASecondInterrupt) {
  struct Case {
    std::string grace_ms;
    bool second_interrupt;
    std::string stop_line;
  };
  const Case cases[] = {{"1000", false, "游戏未在 1 秒内退出，已强制停止（Ctrl-C）"},
                        {"120000", true, "游戏已强制停止（Ctrl-C）"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.grace_ms);
    const fs::path release = l_.root() / ("never-" + c.grace_ms);
    LogPipe pipe(l_.root() / ("deaf-" + c.grace_ms + ".log"));
    auto waiting = pipe.waiting_.get_future();
    std::promise<int> started;
    auto launcher = started.get_future();
    RunOptions o = options_;
    o.env["DEMO_GAME_WAIT"] = "file:" + release.string();
    o.env["DEMO_GAME_ON_TERM"] = "ignore";
    o.env["CORVANE_STOP_GRACE_MS"] = c.grace_ms;
    bool told = false, second_sent = false;
    o.on_output = [&](int pid, const RunResult &so_far) {
      if (!std::exchange(told, true)) started.set_value(pid);
      // The second Ctrl-C once the launcher says that it waits for the game.
      if (c.second_interrupt && !second_sent &&
          so_far.err.find("正在请求游戏退出") != std::string::npos) {
        second_sent = true;
        ::kill(pid, SIGINT);
      }
    };
    auto launched = std::async(std::launch::async, [&] {
      return l_.run({"launch", "--json", "--instance-id", "1", "--log-file", pipe.path_.string()},
                    o);
    });
    const int launcher_pid = launcher.get();
    waiting.wait();
    const int game_pid = run_state()["instances"][0]["pid"].get<int>();

    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(launcher_pid, SIGINT), 0);
    if (launched.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ::kill(launcher_pid, SIGKILL);
      ::kill(game_pid, SIGKILL);
      launched.wait();
      pipe.reader_.wait();
      FAIL() << "the launch did not end";
    }
    const auto took = std::chrono::steady_clock::now() - begun;
    auto r = launched.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (!c.second_interrupt) {
      EXPECT_GE(took, std::chrono::milliseconds(1000));
    }
    EXPECT_EQ(second_sent, c.second_interrupt);
    EXPECT_NE(::kill(game_pid, 0), 0) << "the game still runs";
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
    auto answer = json::parse(r.out);
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["stopped"], true);
    EXPECT_EQ(answer["stopped_by"], "interrupt");
    EXPECT_EQ(answer["forced"], true);
    EXPECT_TRUE(has_line(r.err, c.stop_line)) << r.err;
    EXPECT_EQ(r.err.find("错误"), std::string::npos) << r.err;
    EXPECT_TRUE(run_state()["instances"].empty());
    pipe.reader_.wait();
  }
}

// Ctrl-C while the launch is prepared (here: while the configured Java, which hangs, is probed)
// cancels it at once: "启动已取消", the probe ended, no game, no entry, no marker.
TEST_F(LaunchE2E, InterruptWhileTheLaunchIsPreparedCancelsIt) {
  const fs::path fifo = l_.root() / "probing", pid_file = l_.root() / "probe.pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path java = l_.write("hanging-jdk/bin/java",
                                 "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\necho go > '" +
                                     fifo.string() + "'\nexec sleep 3600\n");
  fs::permissions(java, fs::perms::owner_all);
  write_config(java.string());
  std::promise<int> started;
  auto launcher = started.get_future();
  RunOptions o = options_;
  bool told = false;
  o.on_output = [&](int pid, const RunResult &) {
    if (!std::exchange(told, true)) started.set_value(pid);
  };
  auto launched = std::async(std::launch::async, [&] {
    return l_.run({"launch", "--instance-id", "1", "--json"}, o);
  });
  const int launcher_pid = launcher.get();
  read_text(fifo); // the probe runs
  const int probe = std::stoi(read_text(pid_file));
  ASSERT_EQ(::kill(launcher_pid, SIGINT), 0);
  if (launched.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::kill(launcher_pid, SIGKILL);
    ::kill(probe, SIGKILL);
    launched.wait();
    FAIL() << "the launch did not end on the first request";
  }
  auto r = launched.get();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  auto answer = json::parse(lines_of(r.err).back());
  EXPECT_EQ(answer, json({{"error", "启动已取消"}, {"success", false}}));
  EXPECT_NE(::kill(probe, 0), 0) << "the probe still runs";
  EXPECT_EQ(r.out.find("spawn_java_process"), std::string::npos) << r.out;
  EXPECT_TRUE(run_state()["instances"].empty());
  // No install marker (the metadata fetched meanwhile may have left its stored copy).
  EXPECT_FALSE(fs::exists(game_dir("Vanilla") / ".launcher-cache" / "1.20.1.install-ok"));
  EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
}

TEST_F(LaunchE2E, GameThatExitsWithOneFailsTheLaunchWithItsRecentOutput) {
  for (bool json_mode : {false, true}) {
    SCOPED_TRACE(json_mode ? "json" : "text");
    std::vector<std::string> args{"--instance-id", "1"};
    if (json_mode) args.push_back("--json");
    auto r =
        launch(args, {{"DEMO_GAME_EXIT_CODE", "1"}, {"DEMO_GAME_LAST_LINE", "demo-game: boom"}});
    EXPECT_EQ(r.exit_code, 1);
    const std::string expected_start = "Process exited with non-zero exit code: 1\n\n最近 "
                                       "Minecraft 日志：\n[stdout] demo-game: started\n";
    if (json_mode) {
      auto answer = json::parse(lines_of(r.err).back());
      EXPECT_EQ(answer["success"], false);
      const std::string error = answer["error"];
      EXPECT_TRUE(error.starts_with(expected_start)) << error;
      EXPECT_TRUE(error.ends_with("demo-game: boom")) << error;
    } else {
      EXPECT_NE(r.err.find("\n错误: " + expected_start), std::string::npos) << r.err;
      EXPECT_TRUE(r.err.ends_with("demo-game: boom\n")) << r.err;
    }
    EXPECT_TRUE(run_state()["instances"].empty());
  }
}

// A reader of the launcher's output that has gone (`launch | head -1`) ends no launch half way:
// the game runs and is logged to its end, its entry is removed, the marker is written, and the
// launcher answers with the write failure instead of dying of the broken pipe.
TEST_F(LaunchE2E, OutputReaderThatHasGoneEndsNoLaunchHalfWay) {
  for (bool json_mode : {false, true}) {
    SCOPED_TRACE(json_mode ? "json" : "text");
    fs::remove_all(game_dir("Vanilla") / ".launcher-cache");
    const fs::path log_file = l_.root() / (json_mode ? "json.log" : "text.log");
    std::vector<std::string> args{"launch", "--instance-id", "1", "--log-file", log_file.string()};
    if (json_mode) args.push_back("--json");
    RunOptions o = options_;
    o.stdout_reader_gone = true;
    auto r = l_.run(args, o);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    auto err = lines_of(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), json_mode ? R"({"error":"无法写入标准输出","success":false})"
                                    : "错误: 无法写入标准输出");
    const std::string log = read_text(log_file);
    EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
    EXPECT_TRUE(log.ends_with("demo-game: stopped\n")) << log;
    EXPECT_TRUE(fs::exists(game_dir("Vanilla") / ".launcher-cache" / "1.20.1.install-ok"));
    EXPECT_TRUE(run_state()["instances"].empty());
    EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
  }
}

// Ctrl-C, a termination request or a hangup (the terminal closed) while the game files download:
// every asset request of the mirror stalls, so the launch is surely inside the install when the
// signal comes. It ends with the cancel text, no marker, no partial file, no log and no run-state
// entry.
TEST_F(LaunchE2E, InterruptDuringTheDownloadCancelsAndLeavesNothingPartial) {
  start(MirrorOptions{.assets = kAssets, .libraries = 4, .extra_args = {"--stall", "/assets/"}});
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    RunOptions o = options_;
    bool sent = false;
    o.on_output = [&](int pid, const RunResult &so_far) {
      if (!sent && so_far.out.find(" build_launch_arguments step=") != std::string::npos) {
        sent = ::kill(pid, signal_number) == 0;
      }
    };
    o.env["LAUNCHER_STREAM_GAME_LOGS"] = std::nullopt;
    auto r = l_.run({"launch", "--instance-id", "1"}, o);
    ASSERT_TRUE(sent) << r.out;
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(r.err.ends_with("错误: 启动已取消\n")) << r.err;
    EXPECT_EQ(r.out.find("spawn_java_process"), std::string::npos) << r.out;
    // No marker (the stored copy of the fetched document may stay: it is whole and checked).
    EXPECT_FALSE(fs::exists(game_dir("Vanilla") / ".launcher-cache" / "1.20.1.install-ok"));
    EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
    EXPECT_TRUE(logs().empty()) << logs().front();
    EXPECT_TRUE(run_state()["instances"].empty());
  }
}

// The account of `--account-id`, else the selected one, else the first; an id that matches
// nothing is no error. A log file that cannot be created loses the log, never the game.
TEST_F(LaunchE2E, AccountFallbackAndALogFileThatCannotBeWritten) {
  auto config = json::parse(read_text(l_.dir() / "config.json"));
  config["accounts"].insert(
      config["accounts"].begin(),
      json{{"id", "acc-0"}, {"username", "Alex"}, {"account_type", "offline"}});
  l_.write("launcher/config.json", config.dump());
  struct Case {
    std::string log_file;
    std::optional<std::string> account;
    std::string player;
  } cases[] = {
      {(l_.root() / "no-such-folder" / "game.log").string(), "nope", "Alex"},
      {l_.root().string(), std::nullopt, "Steve"}, // a folder
      {(l_.root() / "own.log").string(), "acc-0", "Alex"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.log_file);
    std::vector<std::string> args{"--instance-id", "1", "--log-file", c.log_file, "--json"};
    if (c.account) args.insert(args.end(), {"--account-id", *c.account});
    auto r = launch(args, {{"LAUNCHER_STREAM_GAME_LOGS", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // In JSON mode the echoed game output is on standard error; the answer alone on stdout.
    EXPECT_TRUE(has_line(r.err, "player=" + c.player)) << r.err;
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
    auto answer = json::parse(r.out);
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["log_file"], c.log_file);
  }
  EXPECT_FALSE(fs::exists(l_.root() / "no-such-folder"));
  EXPECT_TRUE(read_text(l_.root() / "own.log").starts_with("demo-game: started\n"));
  EXPECT_TRUE(run_state()["instances"].empty());
}

// An official account's token is in the game's arguments and nowhere else, even when the game
// prints them: its output reaches the console, the log and the tail with the token as "***".
TEST_F(LaunchE2E, AnOfficialTokenReachesTheGameButNotTheLogOrTheConsole) {
  const std::string token = "eyJraWQiOiJhYzg0YSJ9.official-token.e2e";
  auto config = json::parse(read_text(l_.dir() / "config.json"));
  config["accounts"].push_back(json{{"id", "acc-9"},
                                    {"username", "Notch"},
                                    {"account_type", "official"},
                                    {"uuid", "069a79f4-44e9-4726-a5be-fca90e38aaf5"},
                                    {"access_token", token}});
  l_.write("launcher/config.json", config.dump());
  const fs::path log_file = l_.root() / "official.log";
  auto r = launch({"--instance-id", "1", "--account-id", "acc-9", "--log-file", log_file.string(),
                   "--json"},
                  {{"LAUNCHER_STREAM_GAME_LOGS", "1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(r.err, "player=Notch")) << r.err;
  const std::string log = read_text(log_file);
  EXPECT_NE(log.find("=--accessToken\narg["), std::string::npos) << log;
  EXPECT_NE(log.find("]=***\n"), std::string::npos) << log;
  for (const std::string *text : {&std::as_const(r.out), &std::as_const(r.err), &log})
    EXPECT_EQ(text->find(token), std::string::npos) << *text;
}

// No Java of the version's major is on the machine and the runtime service has none: the launch
// ends with the download's error, and no runtime folder is left half made.
TEST_F(LaunchE2E, JavaThatCannotBeFoundOrDownloadedEndsTheLaunch) {
  auto document = json::parse(read_text(release_document()));
  document["javaVersion"]["majorVersion"] = 30;
  write_document("Vanilla", "1.20.1.json", document.dump());
  auto r = launch({"--instance-id", "1", "--json"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  auto answer = json::parse(lines_of(r.err).back());
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["error"],
            "自动准备 Java 30 失败: Download failed: Download failed: HTTP request failed: HTTP "
            "status client error (404 Not Found) for url (" +
                mirror_->url("/temurin/v3/binary/latest/30/ga/linux/x64/jre/hotspot/normal/"
                             "eclipse?project=jdk") +
                ")");
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("[LAUNCH] 未找到兼容 Java，准备下载 Temurin 30 运行时\n"), std::string::npos)
      << r.err;
  for (const auto &entry : fs::recursive_directory_iterator(l_.root() / "empty-appdata"))
    EXPECT_EQ(entry.path().filename().string().find("30"), std::string::npos) << entry.path();
  // No install marker: the metadata fetched beside the Java search may have left its stored copy.
  EXPECT_FALSE(fs::exists(game_dir("Vanilla") / ".launcher-cache" / "1.20.1.install-ok"));
  EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
  EXPECT_TRUE(run_state()["instances"].empty());
}

// The vanilla launch on this machine takes the native archive of its own system: the natives
// folder holds the demo game's JNI library, which the game loads from there and calls; the
// natives-linux JAR is on the class path (LWJGL 3.3 loads from there) and the Windows one nowhere.
TEST_F(LaunchE2E, VanillaLaunchLoadsAndCallsTheNativeLibraryOfThisMachine) {
  auto r = launch({"--instance-id", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const fs::path natives = game_dir("Vanilla") / "natives";
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(natives))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"libcorvane_demo_native.so"});
  auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  const std::string log = read_text(files[0]);
  EXPECT_TRUE(has_line(log, "native: corvane_demo_native 6*7=42")) << log;
  std::string class_path;
  for (const auto &line : lines_of(log))
    if (line.starts_with("java.class.path=")) class_path = line;
  EXPECT_NE(class_path.find("lwjgl-3.3.1-natives-linux.jar"), std::string::npos) << class_path;
  EXPECT_EQ(class_path.find("natives-windows"), std::string::npos) << class_path;
  EXPECT_TRUE(class_path.ends_with("/1.20.1.jar")) << class_path; // the client JAR last
}

// No Java on the search path nor among the system's runtimes: the first launch downloads the
// mirror's Temurin tar.gz (one top folder with bin/java, as Temurin publishes it) and the game runs
// on it; later launches reuse it without asking the service again, through the cache file and,
// without it, through the runtimes folder.
TEST_F(LaunchE2E, FirstLaunchWithoutJavaDownloadsTheRuntimeAndLaterOnesReuseIt) {
  const fs::path requests = l_.root() / "requests.log";
  start(MirrorOptions{.assets = 5, .libraries = 2, .extra_args = {"--request-log", requests}});
  fs::create_directories(l_.root() / "bin-without-java");
  const std::map<std::string, std::string> no_java = {
      {"PATH", (l_.root() / "bin-without-java").string()}, {"CORVANE_JVM_DIRS", ""}};
  options_.env["ProgramFiles"] = std::nullopt;
  options_.env["ProgramFiles(x86)"] = std::nullopt;
  const std::string route = "/temurin/v3/binary/latest/17/ga/linux/x64/jre/hotspot/normal/eclipse";
  auto downloads = [&] {
    std::size_t n = 0;
    for (const auto &line : lines_of(read_text(requests)))
      n += line == "GET " + route + " 200";
    return n;
  };
  auto find_runtime = [&]() -> fs::path {
    for (const auto &e : fs::recursive_directory_iterator(l_.root() / "empty-appdata"))
      if (e.path().filename() == "temurin_17") return e.path();
    return {};
  };

  auto first = launch({"--instance-id", "1"}, no_java);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_TRUE(has_line(first.out, "[LAUNCH] 未找到兼容 Java，准备下载 Temurin 17 运行时")) << first.out;
  EXPECT_EQ(downloads(), 1u);
  const fs::path runtime = find_runtime();
  ASSERT_FALSE(runtime.empty());
  const fs::path java = runtime / "jdk-17.0.12+7-jre/bin/java";
  ASSERT_TRUE(fs::is_regular_file(java));
  EXPECT_NE(fs::status(java).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(testkit_tree_names(runtime), (std::set<std::string>{"jdk-17.0.12+7-jre"}));
  auto cache = l_.root() / "LOCALAPPDATA";
  fs::path cache_file;
  for (const auto &e : fs::recursive_directory_iterator(cache))
    if (e.path().filename() == "java-17.path") cache_file = e.path();
  ASSERT_FALSE(cache_file.empty());
  EXPECT_EQ(read_text(cache_file), java.string()); // the game was started with this java
  auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(read_text(files[0]).ends_with("demo-game: stopped\n")) << read_text(files[0]);

  auto second = launch({"--instance-id", "1"}, no_java);
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_TRUE(has_line(second.out, "[LAUNCH] reuse disk cached Java 17: " + java.string()))
      << second.out;
  EXPECT_EQ(downloads(), 1u);

  fs::remove(cache_file);
  auto third = launch({"--instance-id", "1"}, no_java);
  ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
  EXPECT_TRUE(has_line(third.out, "[LAUNCH] 使用兼容 Java 17: " + java.string())) << third.out;
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
}

struct FaultCase {
  const char *name;
  std::vector<std::string> mirror_faults; // extra mirror options
  std::string instance_id;
  std::string message_start; // the error text, or its start
  bool whole = true;         // the message is the whole error text
};

class LaunchFaults : public LaunchE2E, public ::testing::WithParamInterface<FaultCase> {
protected:
  void SetUp() override {
    MirrorOptions o{.assets = 5, .libraries = 2};
    o.extra_args = GetParam().mirror_faults;
    start(std::move(o));
    // An instance whose document names no main class: no launchable root.
    write_document("Broken", "1.20.1.json", R"({"id":"1.20.1","type":"release"})");
  }
};

TEST_P(LaunchFaults, EndWithTheErrorAndLeaveNothingBehind) {
  const auto &c = GetParam();
  for (bool json_mode : {false, true}) {
    SCOPED_TRACE(json_mode ? "json" : "text");
    std::vector<std::string> args{"--instance-id", c.instance_id};
    if (json_mode) args.push_back("--json");
    auto r = launch(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    std::string error;
    if (json_mode) {
      EXPECT_EQ(r.out, "");
      auto answer = json::parse(lines_of(r.err).back());
      EXPECT_EQ(answer["success"], false);
      error = answer["error"];
    } else {
      auto err = lines_of(r.err);
      ASSERT_FALSE(err.empty());
      ASSERT_TRUE(r.err.find("错误: ") != std::string::npos) << r.err;
      error = r.err.substr(r.err.rfind("错误: ") + std::string("错误: ").size());
      error.pop_back(); // the line end
    }
    if (c.whole)
      EXPECT_EQ(error, c.message_start);
    else
      EXPECT_TRUE(error.starts_with(c.message_start)) << error;
    EXPECT_TRUE(run_state()["instances"].empty());
    // No install marker (a stored copy of the fetched metadata may stand there).
    EXPECT_FALSE(fs::exists(game_dir("Vanilla") / ".launcher-cache" / "1.20.1.install-ok"));
    EXPECT_EQ((r.out + r.err).find("spawn_java_process"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(logs().empty()) << logs().front(); // the reserved log name is given back
    EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    , LaunchFaults,
    ::testing::Values(
        FaultCase{"UnknownInstance", {}, "99", "实例不存在: 99"},
        FaultCase{"NoMainClass",
                  {},
                  "4",
                  "未找到可启动的实例根目录（缺少可识别的 Minecraft/Forge 版本 JSON）"},
        FaultCase{"ManifestMissing",
                  {"--missing", "/meta/mc/game/version_manifest_v2.json"},
                  "1",
                  "获取启动元数据失败: ",
                  false},
        FaultCase{"ManifestGarbage",
                  {"--garbage", "/meta/mc/game/version_manifest_v2.json"},
                  "1",
                  "获取启动元数据失败: ",
                  false},
        FaultCase{"LibraryMissing",
                  {"--missing", "/libraries/com/corvane/mirror/lib1/1.0/lib1-1.0.jar"},
                  "1",
                  "版本库 com/corvane/mirror/lib1/1.0/lib1-1.0.jar: HTTP 下载请求失败，HTTP "
                  "状态码: 404 Not Found",
                  false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
