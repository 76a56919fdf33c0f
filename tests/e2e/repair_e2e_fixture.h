// The fixture of the repair tests (repair_e2e_test.cpp, and the POSIX-only ones in
// repair_e2e_posix_test.cpp): a launcher folder of one vanilla instance and the local mirror.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/zip_reader.h"
#include "platform/path_text.h"
#include "platform/target.h"
#include "testkit/file_facts.h"
#include "testkit/launcher_folder.h"
#include "testkit/mirror.h"
#include "util/paths.h"
#include "util/sha1.h"

namespace corvane::repair_e2e_test {

namespace fs = std::filesystem;
using corvane::testkit::LauncherFolder;
using corvane::testkit::lines_of;
using corvane::testkit::Mirror;
using corvane::testkit::MirrorOptions;
using corvane::testkit::read_text;
using corvane::testkit::RunOptions;
using corvane::testkit::RunResult;
using nlohmann::json;

inline constexpr std::size_t kAssets = 30;
inline const std::string kDone = "实例启动流程已完成: Vanilla";

class RepairE2E : public ::testing::Test {
protected:
  void SetUp() override { start({}); }

  // The mirror with these further options, and a launcher folder of one vanilla instance whose
  // folder holds the release's document, as an earlier install left it.
  void start(std::vector<std::string> mirror_args, std::size_t assets = kAssets) {
    mirror_.reset();
    mirror_.emplace(l_.root() / "mirror",
                    MirrorOptions{.assets = assets, .libraries = 4, .extra_args = mirror_args});
    options_ = RunOptions{};
    options_.env = mirror_->env();
    for (const char *name : {"USERPROFILE", "LOCALAPPDATA"}) {
      fs::create_directories(l_.root() / name);
      options_.env[name] = corvane::platform::path_to_utf8(l_.root() / name);
    }
    for (const char *name :
         {"LAUNCHER_FORCE_INSTALL_CHECK", "LAUNCHER_WRITE_PREVIEW", "LAUNCHER_STREAM_GAME_LOGS",
          "DEMO_GAME_WAIT", "DEMO_GAME_EXIT_CODE", "DEMO_GAME_LAST_LINE",
          "CORVANE_DOWNLOAD_STALL_SECONDS"})
      options_.env[name] = std::nullopt;
    l_.write("launcher/config.json",
             R"({"launcher":{"auto_check_update":true,"show_announcements_on_startup":false,)"
             R"("dark_mode":true,"animations_enabled":true},)"
             R"("java":{"jvm_path":"","max_memory_mb":1024,"java_args":""},)"
             R"("accounts":[{"id":"acc-1","username":"Steve","account_type":"offline",)"
             R"("uuid":"8667ba71-b85a-4004-af54-457a9734eed7","access_token":""}],)"
             R"("instances":[{"id":1,"name":"Demo","version":"1.20.1","game_version":"1.20.1",)"
             R"("instance_name":"Vanilla","modpack_id":"demo"}],)"
             R"("modpacks":[{"id":"demo","name":"Demo","icon":""}],)"
             R"("selected_account":{"id":"acc-1","type":"offline"}})");
    fresh_game_dir();
  }

  fs::path game_dir() const { return l_.dir() / ".modpacks" / "Demo" / "Vanilla"; }
  fs::path marker() const { return game_dir() / ".launcher-cache" / "1.20.1.install-ok"; }

  json release() const {
    for (const auto &entry : fs::directory_iterator(mirror_->www() / "meta/v1/packages")) {
      auto candidate = entry.path() / "1.20.1.json";
      if (fs::is_regular_file(candidate)) return json::parse(read_text(candidate));
    }
    ADD_FAILURE() << "the mirror serves no release document";
    return {};
  }

  // The game folder as before any install: only the version document.
  void fresh_game_dir() {
    std::error_code ec;
    fs::remove_all(game_dir(), ec);
    l_.write("launcher/.modpacks/Demo/Vanilla/1.20.1.json", release().dump());
  }

  RunResult launch(RunOptions o) {
    for (const auto &[k, v] : options_.env)
      o.env.try_emplace(k, v);
    return l_.run({"launch", "--instance-id", "1"}, o);
  }
  RunResult launch() { return launch(RunOptions{}); }

  // A launch that started the game, and every file of the release in the game folder, each
  // checked against its SHA-1: the client, the libraries, the native libraries the archive
  // unpacks and every asset object of the index; then the marker.
  void expect_started_and_whole(const RunResult &r) {
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_FALSE(lines_of(r.out).empty());
    EXPECT_EQ(lines_of(r.out).back(), kDone);
    const fs::path g = game_dir();
    const json doc = release();
    EXPECT_EQ(corvane::util::sha1_file_hex(g / "1.20.1.jar").value_or("missing"),
              doc["downloads"]["client"]["sha1"]);
    std::size_t native_files = 0;
    for (const auto &library : doc["libraries"]) {
      const auto &artifact = library["downloads"]["artifact"];
      const fs::path file =
          g / "libraries" / corvane::platform::path_from_utf8(artifact["path"].get<std::string>());
      const std::string name = library["name"];
      if (library.contains("rules") && !fs::exists(file)) continue; // not for this system
      EXPECT_EQ(corvane::util::sha1_file_hex(file).value_or("missing"), artifact["sha1"]) << name;
      if (name.find(":natives-") == std::string::npos) continue;
      auto zip = corvane::archive::ZipReader::open(file);
      ASSERT_TRUE(zip) << name;
      for (const auto &entry : zip->entries()) {
        if (!entry.name.ends_with(".dll") && !entry.name.ends_with(".so")) continue;
        const fs::path unpacked =
            g / "natives" / corvane::platform::path_from_utf8(entry.name).filename();
        EXPECT_TRUE(fs::is_regular_file(unpacked)) << unpacked;
        EXPECT_EQ(fs::file_size(unpacked), entry.size) << unpacked;
        ++native_files;
      }
    }
    EXPECT_EQ(native_files > 0, !fs::is_empty(g / "natives"));
    const std::string index_id = doc["assetIndex"]["id"];
    const json index = json::parse(read_text(g / "assets" / "indexes" / (index_id + ".json")));
    ASSERT_EQ(index["objects"].size(), kAssets);
    for (const auto &[name, object] : index["objects"].items()) {
      const std::string hash = object["hash"];
      EXPECT_EQ(
          corvane::util::sha1_file_hex(g / "assets/objects" / hash.substr(0, 2) / hash).value_or(""),
          hash)
          << name;
    }
    EXPECT_TRUE(fs::is_regular_file(marker()));
  }

  // The marker's text for the document now in the game folder.
  std::string expected_marker_text() const {
    const fs::path doc = game_dir() / "1.20.1.json";
    const auto modified = corvane::testkit::modified_time(doc);
    EXPECT_TRUE(modified) << doc;
    const long long ms = modified ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                        modified->time_since_epoch())
                                        .count()
                                  : -1;
    return "schema=2\nversion=1.20.1\nmetadata_len=" + std::to_string(fs::file_size(doc)) +
           "\nmetadata_modified_ms=" + std::to_string(ms) + "\nloader=Vanilla\nloader_version=\nmc=1.20.1\n";
  }

  // A failed launch: exit 1, an error line, no game, and no marker that could be trusted.
  void expect_failed_without_marker(const RunResult &r) {
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("错误: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("spawn_java_process"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(marker()));
  }

  LauncherFolder l_;
  std::optional<Mirror> mirror_;
  RunOptions options_;
};

// The last error line of a failed launch.
inline std::string error_line(const RunResult &r) {
  const auto at = r.err.rfind("错误: ");
  return at == std::string::npos ? r.err : r.err.substr(at);
}

} // namespace corvane::repair_e2e_test
