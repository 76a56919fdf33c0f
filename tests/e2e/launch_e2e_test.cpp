// `launch` end to end: the real binary in a temporary launcher folder, the local mirror on
// 127.0.0.1 as every remote service, and the machine's java running the demo game. Covers the
// cold, marker and warm roads, the loaders, the answers, status and stop while a game runs, and
// the faults that must end a launch with an error and nothing left behind.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "launch_e2e_fixture.h"
#include "platform/path_text.h"
#include "util/sha256.h"

using namespace corvane::launch_e2e_test;

namespace {

TEST_F(LaunchE2E, VanillaColdThenOnTheMarkerThenWarmAfterATouch) {
  const fs::path g = game_dir("Vanilla");
  const std::string dir = path_to_utf8(g);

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
  EXPECT_TRUE(has_line(cold.out, "[LAUNCH] final dirs: --gameDir=" + dir +
                                     " --assetsDir=" + path_to_utf8(g / "assets") +
                                     " natives=" + path_to_utf8(g / "natives")));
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
  EXPECT_TRUE(path_to_utf8(files[0].filename()).starts_with("instance-1-Vanilla-"));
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
  EXPECT_EQ(timing_steps(marked.out, "Vanilla"),
            warm_steps(timing_step::skip_full_install_fast_cache));
  EXPECT_TRUE(has_line(marked.out, "[LAUNCH] fast install cache ready: " + path_to_utf8(marker)));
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
  EXPECT_EQ(timing_steps(touched.out, "Vanilla"),
            warm_steps(timing_step::skip_full_install_warm_files));
  EXPECT_FALSE(touched.out.find("[LAUNCH] fast install cache ready") != std::string::npos);
  EXPECT_TRUE(has_line(touched.out, "[LAUNCH] launch outputs ready without cache marker: " + dir));
  EXPECT_TRUE(
      has_line(touched.out, "[LAUNCH] skip full install check with warm launch files: " + dir));
  EXPECT_EQ(read_text(marker), marker_text("Vanilla", "1.20.1", "Vanilla", ""));
  EXPECT_EQ(logs().size(), 3u);
}

// A launch writes the configuration's repairs beside its own work. An instance that only the
// repairs add (a game folder found in the modpack's folder) launches all the same, and the command
// ends after the write: the loader's lines in their order before the answer, and the file left
// holding the repaired text, which the next command finds as it would write it.
TEST_F(LaunchE2E, TheRepairedConfigurationIsWrittenBesideTheLaunchAndBeforeItsAnswer) {
  write_document("Imported", "1.20.1.json", read_text(release_document()));
  fs::create_directories(game_dir("Imported") / "mods");
  const fs::path config = l_.dir() / "config.json";
  const std::string written_by_hand = read_text(config);
  struct Case {
    std::string instance_id, answer;
    int exit_code;
  };
  for (const Case &c : {Case{"5", "实例启动流程已完成: Imported", 0},
                        Case{"99", "错误: 实例不存在: 99", 1}}) {
    l_.write("launcher/config.json", written_by_hand);
    auto run = launch({"--instance-id", c.instance_id});
    ASSERT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    const auto &answer = c.exit_code == 0 ? run.out : run.err;
    ASSERT_FALSE(lines_of(answer).empty()) << run.err;
    EXPECT_EQ(lines_of(answer).back(), c.answer) << run.out << run.err;
    const auto at = [&](std::string_view line) { return run.err.find(line); };
    EXPECT_LT(at("尝试保存配置文件"), at("配置文件保存成功")) << run.err;
    EXPECT_LT(at("配置文件保存成功"), at("加载配置成功")) << run.err;
    if (c.exit_code != 0) EXPECT_LT(at("加载配置成功"), at(c.answer)) << run.err;
    const std::string repaired = read_text(config);
    EXPECT_NE(repaired.find(R"("instance_name": "Imported")"), std::string::npos) << repaired;
    const auto stamp = fs::last_write_time(config);
    auto listed = l_.run({"list-accounts"}, options_);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(read_text(config), repaired);
    EXPECT_EQ(fs::last_write_time(config), stamp) << c.instance_id;
  }
}

TEST_F(LaunchE2E, FabricColdWithJsonAnswerAndOwnLogFile) {
  const fs::path g = game_dir("Fabric");
  const auto &host = corvane::platform::host_target();
  const std::string log_file = path_to_utf8(l_.root() / "fabric.log");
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
  // The start line and the diagnostic lines went to standard error, after the configuration's
  // (whose last two lines come when its repairs are written, which the launch does not wait for).
  auto err = lines_of(r.err);
  std::erase_if(err, [](const std::string &line) {
    return line == "配置文件保存成功" || line.starts_with("加载配置成功");
  });
  auto saving = std::find(err.begin(), err.end(),
                          "尝试保存配置文件: " + json(path_to_utf8(l_.dir() / "config.json")).dump());
  ASSERT_NE(saving, err.end()) << r.err;
  auto start = std::find(saving, err.end(), "正在启动实例 Fabric (2)...");
  ASSERT_NE(start, err.end()) << r.err;
  ASSERT_GE(err.end() - start, 3);
  EXPECT_EQ(start[2],
            "[LAUNCH] instance=Fabric loader=Fabric loader_version=0.16.5 mc=1.20.1 game_dir=" +
                path_to_utf8(g));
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
      for (const auto &entry : corvane::util::split(entries, class_path_separator()))
        class_path.push_back(
            path_to_utf8(corvane::platform::path_from_utf8(std::string(entry)).filename()));
    }
  for (const std::string &jar : std::vector<std::string>{"lwjgl-3.3.1.jar", "lwjgl-3.3.1-natives-" + std::string(host.os_name) + ".jar",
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
    EXPECT_EQ(timing_steps(marked.out, c.name),
              warm_steps(timing_step::skip_full_install_fast_cache));
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{}) << marked.out;
    EXPECT_EQ(lines_of(marked.out).back(), "实例启动流程已完成: " + c.name);

    fs::last_write_time(g / (c.version + ".json"),
                        fs::last_write_time(g / (c.version + ".json")) + std::chrono::seconds(5));
    auto touched = launch({"--instance-id", c.id});
    ASSERT_EQ(touched.exit_code, 0) << touched.out << touched.err;
    EXPECT_EQ(timing_steps(touched.out, c.name),
              warm_steps(timing_step::skip_full_install_warm_files));
    auto lines = lines_of(touched.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), offline_line), 1) << touched.out;
    EXPECT_EQ(lines.back(), "实例启动流程已完成: " + c.name);
  }

  // A damaged copy is not used, and the launch says so and fails with the network error.
  const fs::path stored =
      game_dir("Vanilla") / ".launcher-cache" / "documents" / "vanilla" / "1.20.1.json";
  std::string text = read_text(stored);
  text.back() = text.back() == ' ' ? '\n' : ' ';
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << text;
  fs::last_write_time(game_dir("Vanilla") / "1.20.1.json",
                      fs::last_write_time(game_dir("Vanilla") / "1.20.1.json") +
                          std::chrono::seconds(10));
  auto damaged = launch({"--instance-id", "1"});
  EXPECT_NE(damaged.exit_code, 0) << damaged.out;
  EXPECT_TRUE(has_line(damaged.out, "[LAUNCH] 本地保存的文档已损坏，未使用: " + path_to_utf8(stored)))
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
  const std::string dir = path_to_utf8(g);
  write_document("NeoForge", "neoforge-47.1.106.json", kNeoForgeDocument);
  auto r = launch({"--instance-id", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto out = lines_of(r.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[2], "[LAUNCH] instance=NeoForge loader=NeoForge loader_version=47.1.106 "
                    "mc=1.20.1 game_dir=" +
                        dir);
  EXPECT_EQ(timing_steps(r.out, "NeoForge"), kColdSteps);
  const fs::path installer = g / ".neoforge" / "neoforge-47.1.106-installer.jar";
  EXPECT_TRUE(has_line(r.out, "[LAUNCH] 执行 NeoForge installer --install-client: " +
                                  path_to_utf8(installer) + " -> " + dir));
  EXPECT_EQ(read_text(g / "launcher_profiles.json"),
            R"({"profiles":{},"settings":{},"version":3})");
  // What the installer made is recorded; the instance's JAR is the game's own client JAR.
  EXPECT_TRUE(read_text(g / ".launcher-cache" / "neoforge-47.1.106.installer-outputs")
                  .starts_with("schema=1\nloader=NeoForge\nloader_version=47.1.106\nmc=1.20.1\n"
                               "state=complete\nfile="));
  const auto release = json::parse(read_text(release_document()));
  EXPECT_EQ(fs::file_size(g / "neoforge-47.1.106.jar"), release["downloads"]["client"]["size"]);
  EXPECT_EQ(read_text(g / ".launcher-cache" / "neoforge-47.1.106.install-ok"),
            marker_text("NeoForge", "neoforge-47.1.106", "NeoForge", "47.1.106"));
  auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  const std::string log = read_text(files[0]);
  EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
  EXPECT_NE(log.find("]=--fml.neoForgeVersion\n"), std::string::npos) << log;
  EXPECT_TRUE(has_line(log, "player=Steve"));
}

// What the installer prints is no part of the answer: it goes to standard error, in both modes,
// and with --json standard output holds the answer line alone.
TEST_F(LaunchE2E, TheInstallersOwnOutputGoesToStandardError) {
  const fs::path g = game_dir("NeoForge");
  write_document("NeoForge", "neoforge-47.1.106.json", kNeoForgeDocument);
  auto r = launch({"--json", "--instance-id", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Its line ends as the installer ends it ("\r\n" on Windows).
  const std::string installed = "fake installer: installed into " + path_to_utf8(g);
  EXPECT_EQ(count_of(r.err, installed), 1u) << r.err;
  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(json::parse(out[0])["success"], true);

  // Once more in text mode, installing afresh.
  fs::remove_all(g / "versions");
  fs::remove_all(g / ".launcher-cache");
  fs::remove(g / "neoforge-47.1.106.jar");
  write_document("NeoForge", "neoforge-47.1.106.json", kNeoForgeDocument);
  auto text = launch({"--instance-id", "3"});
  ASSERT_EQ(text.exit_code, 0) << text.out << text.err;
  EXPECT_TRUE(
      has_line(text.out, "[LAUNCH] 执行 NeoForge installer --install-client: " +
                             path_to_utf8(g / ".neoforge" / "neoforge-47.1.106-installer.jar") +
                             " -> " + path_to_utf8(g)));
  EXPECT_EQ(count_of(text.out, installed), 0u) << text.out;
  EXPECT_EQ(count_of(text.err, installed), 1u) << text.err;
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
    std::vector<std::string> args{"launch", "--instance-id", "1", "--log-file", path_to_utf8(log_file)};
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
      {path_to_utf8(l_.root() / "no-such-folder" / "game.log"), "nope", "Alex"},
      {path_to_utf8(l_.root()), std::nullopt, "Steve"}, // a folder
      {path_to_utf8(l_.root() / "own.log"), "acc-0", "Alex"},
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
  auto r = launch({"--instance-id", "1", "--account-id", "acc-9", "--log-file", path_to_utf8(log_file),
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
            "自动准备 Java 30 失败: Download failed: Failed to get download URL: No packages found "
            "for Temurin");
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("[LAUNCH] 未找到兼容 Java，准备下载 Temurin 30 运行时\n"), std::string::npos)
      << r.err;
  for (const auto &entry : fs::recursive_directory_iterator(l_.root() / "empty-appdata"))
    EXPECT_EQ(path_to_utf8(entry.path().filename()).find("30"), std::string::npos) << entry.path();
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
    names.insert(path_to_utf8(e.path().filename()));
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
  start(MirrorOptions{.assets = 5, .libraries = 2, .extra_args = {"--request-log", path_to_utf8(requests)}});
  fs::create_directories(l_.root() / "bin-without-java");
  const std::map<std::string, std::string> no_java = {
      {"PATH", path_to_utf8(l_.root() / "bin-without-java")}, {"CORVANE_JVM_DIRS", ""}};
  options_.env["ProgramFiles"] = std::nullopt;
  options_.env["ProgramFiles(x86)"] = std::nullopt;
  const std::string route = java_archive_route(17);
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
  const fs::path java = runtime / "jdk-17.0.12+7-jre" / "bin" /
                        std::string(corvane::platform::host_target().java_name);
  ASSERT_TRUE(fs::is_regular_file(java));
  EXPECT_NE(fs::status(java).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(testkit_tree_names(runtime), (std::set<std::string>{"jdk-17.0.12+7-jre"}));
  auto cache = l_.root() / "LOCALAPPDATA";
  fs::path cache_file;
  for (const auto &e : fs::recursive_directory_iterator(cache))
    if (e.path().filename() == "java-17.path") cache_file = e.path();
  ASSERT_FALSE(cache_file.empty());
  EXPECT_EQ(read_text(cache_file), path_to_utf8(java)); // the game was started with this java
  auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(read_text(files[0]).ends_with("demo-game: stopped\n")) << read_text(files[0]);

  auto second = launch({"--instance-id", "1"}, no_java);
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_TRUE(has_line(second.out, "[LAUNCH] reuse disk cached Java 17: " + path_to_utf8(java)))
      << second.out;
  EXPECT_EQ(downloads(), 1u);

  fs::remove(cache_file);
  auto third = launch({"--instance-id", "1"}, no_java);
  ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
  EXPECT_TRUE(has_line(third.out, "[LAUNCH] 使用兼容 Java 17: " + path_to_utf8(java))) << third.out;
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
}

// A runtime of a real runtime's size (48 MiB that do not compress) whose published checksum or
// size is wrong, or is not published, is refused and leaves nothing behind; the right one is
// installed and the game starts on it. The runtime's java is never asked for its version: its
// release file says it (the mirror's java logs each of its calls).
TEST_F(LaunchE2E, FirstLaunchInstallsOnlyARuntimeThatMatchesWhatIsPublished) {
  const fs::path requests = l_.root() / "requests.log";
  const fs::path fault = l_.root() / "runtime-fault.txt";
  const fs::path java_calls = l_.root() / "java-calls.log";
  start(MirrorOptions{.assets = 5,
                      .libraries = 2,
                      .extra_args = {"--request-log", path_to_utf8(requests), "--runtime-size",
                                     std::to_string(48 << 20), "--runtime-fault-file",
                                     path_to_utf8(fault)}});
  fs::create_directories(l_.root() / "bin-without-java");
  const std::map<std::string, std::string> no_java = {
      {"PATH", path_to_utf8(l_.root() / "bin-without-java")},
      {"CORVANE_JVM_DIRS", ""},
      {"CORVANE_MIRROR_JAVA_LOG", path_to_utf8(java_calls)}};
  options_.env["ProgramFiles"] = std::nullopt;
  options_.env["ProgramFiles(x86)"] = std::nullopt;
  const std::string route = java_archive_route(17);
  const std::string url = mirror_->url(route);
  const std::string archive = read_text(mirror_->www() / route.substr(1));
  ASSERT_GT(archive.size(), std::size_t{48} << 20);
  auto fetches = [&] {
    std::size_t n = 0;
    for (const auto &line : lines_of(read_text(requests)))
      n += line.starts_with("GET " + route + " ");
    return n;
  };
  auto runtime_entries = [&] {
    std::vector<fs::path> found;
    for (const auto &e : fs::recursive_directory_iterator(l_.root() / "empty-appdata"))
      if (path_to_utf8(e.path().filename()).find("temurin") != std::string::npos)
        found.push_back(e.path());
    return found;
  };

  struct Refusal {
    const char *fault;
    std::string error;
    std::size_t fetches; // archive requests so far
  };
  const std::string prefix = "自动准备 Java 17 失败: Verification failed: ";
  const Refusal refusals[] = {{"sha256",
                               prefix + "SHA-256 mismatch for " + url + ": expected " +
                                   corvane::util::sha256_hex("not the archive") + ", got " +
                                   corvane::util::sha256_hex(archive),
                               1},
                              {"size",
                               prefix + "size mismatch for " + url + ": the answer states " +
                                   std::to_string(archive.size()) + " bytes, " +
                                   std::to_string(archive.size() + 1) + " are published",
                               2},
                              {"no-checksum",
                               prefix + "no SHA-256 checksum is published for " + url +
                                   ", and an unverified runtime is not installed",
                               2}};
  for (const auto &refusal : refusals) {
    SCOPED_TRACE(refusal.fault);
    l_.write("runtime-fault.txt", refusal.fault);
    auto r = launch({"--instance-id", "1", "--json"}, no_java);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    ASSERT_FALSE(lines_of(r.err).empty());
    auto answer = json::parse(lines_of(r.err).back());
    EXPECT_EQ(answer["error"], refusal.error);
    EXPECT_EQ(fetches(), refusal.fetches);
    EXPECT_EQ(runtime_entries(), std::vector<fs::path>{});
    EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
    EXPECT_TRUE(logs().empty());
  }
  EXPECT_FALSE(fs::exists(java_calls)); // no java was started

  l_.write("runtime-fault.txt", "none");
  auto r = launch({"--instance-id", "1"}, no_java);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(fetches(), 3u);
  const auto installed = runtime_entries();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(path_to_utf8(installed[0].filename()), "temurin_17");
  EXPECT_EQ(fs::file_size(installed[0] / "jdk-17.0.12+7-jre" / "lib" / "modules"),
            std::uintmax_t{48} << 20);
  EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
  auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(read_text(files[0]).ends_with("demo-game: stopped\n")) << read_text(files[0]);
  // Its one call is the game's.
  const auto calls = lines_of(read_text(java_calls));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ((" " + calls[0] + " ").find(" -version "), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("corvane.demo"), std::string::npos) << calls[0];
}

// A runtime known by its release file is not started before the game: when its java then
// cannot start, the launch fails at the game's start with the start error, and the runtime and
// the cached path stay as they are.
TEST_F(LaunchE2E, ARuntimeKnownByItsReleaseFileThatCannotStartFailsAtTheGamesStart) {
  start(MirrorOptions{.assets = 5, .libraries = 2});
  fs::create_directories(l_.root() / "bin-without-java");
  const std::map<std::string, std::string> no_java = {
      {"PATH", path_to_utf8(l_.root() / "bin-without-java")}, {"CORVANE_JVM_DIRS", ""}};
  options_.env["ProgramFiles"] = std::nullopt;
  options_.env["ProgramFiles(x86)"] = std::nullopt;
  auto first = launch({"--instance-id", "1"}, no_java);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  // Bytes that no system runs in the programs' places (java, and javaw where there is one),
  // their permissions kept.
  const auto &target = corvane::platform::host_target();
  std::vector<fs::path> programs;
  for (const auto &e : fs::recursive_directory_iterator(l_.root() / "empty-appdata"))
    if (e.path().parent_path().filename() == "bin" &&
        (e.path().filename() == target.java_name || e.path().filename() == target.javaw_name))
      programs.push_back(e.path());
  ASSERT_FALSE(programs.empty());
  for (const auto &program : programs) {
    std::ofstream out(program, std::ios::binary | std::ios::trunc);
    out << "no program\n";
  }
  for (auto with_cache : {true, false}) {
    SCOPED_TRACE(with_cache ? "cached path" : "found in the runtimes folder");
    if (!with_cache)
      for (const auto &e : fs::recursive_directory_iterator(l_.root() / "LOCALAPPDATA"))
        if (e.path().filename() == "java-17.path") fs::remove(e.path());
    auto r = launch({"--instance-id", "1", "--json"}, no_java);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    ASSERT_FALSE(lines_of(r.err).empty()) << r.out;
    EXPECT_EQ(json::parse(lines_of(r.err).back())["error"],
              "启动 Java 进程失败: Process spawn error: Exec format error (os error 8)")
        << r.out << r.err;
  }
}

// A runtime archive whose answer stops half way fails the launch once the stall limit has
// passed, with one cause named once, and leaves nothing behind.
TEST_F(LaunchE2E, AStalledRuntimeArchiveEndsTheLaunchWithItsCause) {
  start(
      MirrorOptions{.assets = 5, .libraries = 2, .extra_args = {"--stall", "/temurin/binaries/"}});
  fs::create_directories(l_.root() / "bin-without-java");
  options_.env["ProgramFiles"] = std::nullopt;
  options_.env["ProgramFiles(x86)"] = std::nullopt;
  auto r = launch({"--instance-id", "1", "--json"},
                  {{"PATH", path_to_utf8(l_.root() / "bin-without-java")},
                   {"CORVANE_JVM_DIRS", ""},
                   {"CORVANE_DOWNLOAD_STALL_SECONDS", "1"}});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  ASSERT_FALSE(lines_of(r.err).empty());
  const std::string error = json::parse(lines_of(r.err).back())["error"];
  EXPECT_EQ(error, "自动准备 Java 17 失败: Download failed: HTTP request failed: operation timed "
                   "out for url (" +
                       mirror_->url(java_archive_route(17)) + "): no data received for 1 s");
  for (const auto &e : fs::recursive_directory_iterator(l_.root() / "empty-appdata"))
    EXPECT_EQ(path_to_utf8(e.path().filename()).find("temurin"), std::string::npos) << e.path();
  EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
}

struct FaultCase {
  const char *name;
  std::vector<std::string> mirror_faults; // extra mirror options
  std::string instance_id;
  std::string message_start; // the error text, or its start
  bool whole = true;         // the message is the whole error text
  std::string message_end = {}; // what a message that is not whole ends with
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
      EXPECT_TRUE(error.starts_with(c.message_start) && error.ends_with(c.message_end)) << error;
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
        // An endless body ends at its limit as an error, not in an abort out of memory.
        FaultCase{"ManifestWithoutEnd",
                  {"--endless", "/meta/mc/game/version_manifest_v2.json"},
                  "1",
                  "获取启动元数据失败: Network error: error reading response body for url (",
                  false,
                  "/mc/game/version_manifest_v2.json): response body over 64 MiB, refused"},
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

