// The fixture of the launch tests over several kinds of instances (launch_instances_e2e_test.cpp,
// and the POSIX-only ones in launch_instances_e2e_posix_test.cpp): a launcher folder with vanilla,
// NeoForge, alias and Prism instances, and the local mirror with a request log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/path_text.h"
#include "testkit/file_facts.h"
#include "testkit/launcher_folder.h"
#include "testkit/mirror.h"
#include "util/paths.h"

namespace corvane::launch_instances_e2e_test {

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

// A path as the launcher prints it.
inline std::string text(const fs::path &path) { return corvane::platform::path_to_utf8(path); }

// Matches only from the start of a line, for lines whose end changes from run to run, such as a
// file path or a time.
inline bool has_line_starting(const std::string &text, const std::string &start) {
  for (const auto &l : lines_of(text))
    if (l.starts_with(start)) return true;
  return false;
}

// The step names in printed order, so a test can compare a launch's whole road with one list. For
// "Old Pack", the line "[LAUNCH TIMING] Old Pack spawn_java_process step=5ms total=90ms" gives
// "spawn_java_process": the name is part of the prefix, so its space does no harm.
inline std::vector<std::string> timing_steps(const std::string &out, const std::string &instance) {
  std::vector<std::string> steps;
  const std::string prefix = "[LAUNCH TIMING] " + instance + " ";
  for (const auto &line : lines_of(out)) {
    // The bare "start" line opens the timing and is no step; other instances' lines fail the
    // prefix.
    if (!line.starts_with(prefix) || line == prefix + "start") continue;
    auto rest = line.substr(prefix.size());
    steps.push_back(rest.substr(0, rest.find(' ')));
  }
  return steps;
}

// Compared as a whole with what timing_steps returns: an added, missing or reordered step fails
// the test.
inline const std::vector<std::string> kWarmOnMarker = {"build_local_launch_config",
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
inline std::map<std::string, std::string> entry_states(const fs::path &dir) {
  // Sorted by path, so two snapshots compare equal whatever order the directory iterator gives.
  std::map<std::string, std::string> out;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    auto state = corvane::testkit::entry_state(entry.path());
    if (!state) continue;
    out[corvane::platform::path_to_utf8(fs::relative(entry.path(), dir))] = *state;
  }
  return out;
}

// SetUp gives each test its own mirror and config.json; the instances' documents are left to the
// test, which writes them before it launches.
class LaunchInstancesE2E : public ::testing::Test {
protected:
  void SetUp() override { start({}); }

  // Replaces the mirror and resets options_ and config.json, but keeps the launcher folder and
  // whatever was installed there. It must not run while a launch is under way.
  void start(std::vector<std::string> mirror_faults) {
    mirror_.reset();
    // The counter goes up first, so the first mirror gets "requests-1.log" and "mirror-1", and a
    // later one never shares a log or folder with it.
    requests_ = l_.root() / ("requests-" + std::to_string(++mirrors_) + ".log");
    mirror_.emplace(l_.root() / ("mirror-" + std::to_string(mirrors_)),
                    MirrorOptions{.assets = 12,
                                  .libraries = 3,
                                  .extra_args = std::move(mirror_faults),
                                  .request_log = requests_});
    options_ = RunOptions{};
    options_.env = mirror_->env();
    // Home folders inside the test's own root: the alias test looks for its launch roots under
    // USERPROFILE here.
    for (const char *name : {"USERPROFILE", "LOCALAPPDATA"}) {
      fs::create_directories(l_.root() / name);
      options_.env[name] = text(l_.root() / name);
    }
    // Entries without a value, which a test overrides for a single run through the env argument of
    // launch().
    for (const char *name :
         {"LAUNCHER_FORCE_INSTALL_CHECK", "LAUNCHER_WRITE_PREVIEW", "LAUNCHER_STREAM_GAME_LOGS",
          "DEMO_GAME_WAIT", "DEMO_GAME_EXIT_CODE", "DEMO_GAME_LAST_LINE"})
      options_.env[name] = std::nullopt;
    write_config();
  }

  // Looks into each package folder, since the folder's name is not known here. When none has the
  // document the test is marked failed but goes on, with an empty path.
  fs::path release_document() const {
    for (const auto &entry : fs::directory_iterator(mirror_->www() / "meta/v1/packages")) {
      auto candidate = entry.path() / "1.20.1.json";
      if (fs::is_regular_file(candidate)) return candidate;
    }
    ADD_FAILURE() << "the mirror serves no release document";
    return {};
  }

  fs::path prism_root() const { return l_.root() / "prism"; }

  void write_config() {
    // A Prism instance is named after itself; the others share the name "Demo" and differ by
    // instance_name, which is also their folder in game_dir().
    auto instance = [](int id, const std::string &name, const std::string &modpack) {
      return json{{"id", id},
                  {"name", modpack == "prism" ? name : "Demo"},
                  {"version", "1.20.1"},
                  {"game_version", "1.20.1"},
                  {"instance_name", name},
                  {"modpack_id", modpack}};
    };
    // The ids are what tests pass to --instance-id, and selected_account has to name an entry of
    // accounts.
    json config = {{"launcher",
                    {{"auto_check_update", true},
                     {"show_announcements_on_startup", false},
                     {"dark_mode", true},
                     {"animations_enabled", true},
                     {"prism_root_dir", text(prism_root())}}},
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

  fs::path game_dir(const std::string &name) const {
    return l_.dir() / ".modpacks" / "Demo" / name;
  }

  // The file may include folders, as in "versions/1.20.1/1.20.1.json". The parameter hides the
  // function text() in this body.
  void write_document(const std::string &instance, const std::string &file,
                      const std::string &text) {
    l_.write("launcher/.modpacks/Demo/" + instance + "/" + file, text);
  }

  void write_neoforge_document() {
    write_document("NeoForge", "neoforge-47.1.106.json",
                   R"({"id":"neoforge-47.1.106","inheritsFrom":"1.20.1","type":"release",)"
                   R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
                   R"("arguments":{"game":["--fml.neoForgeVersion","47.1.106","--fml.mcVersion",)"
                   R"("1.20.1"],"jvm":[]},"libraries":[]})");
  }

  // Works on a copy of options_, so a variable given for one launch does not reach the next; the
  // given value wins over the fixture's.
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
    auto all = lines_of(fs::exists(requests_) ? read_text(requests_) : std::string());
    for (std::size_t i = seen_requests_; i < all.size(); ++i) {
      // This cut drops the field before the method and the next one the method: "GET /a.jar 200"
      // becomes "/a.jar 200", then "/a.jar". The status is cut at the last space, so a path with
      // spaces stays whole.
      auto rest = all[i].substr(all[i].find(' ') + 1); // "GET <path> <status>"
      rest = rest.substr(rest.find(' ') + 1);
      paths.push_back(rest.substr(0, rest.rfind(' ')));
    }
    seen_requests_ = all.size();
    return paths;
  }

  // Waits until `file` holds `text`; false after a minute.
  static bool wait_for_text(const fs::path &file, const std::string &text) {
    // 600 rounds of 100 ms. The whole file is read each time, so text written in two pieces is
    // still found.
    for (int i = 0; i < 600; ++i) {
      std::error_code ec;
      if (fs::exists(file, ec) && read_text(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Declared before mirror_ and so destroyed after it: the mirror's folder and log lie under this
  // root.
  LauncherFolder l_;
  std::optional<Mirror> mirror_;
  RunOptions options_;
  fs::path requests_;
  int mirrors_ = 0;
  std::size_t seen_requests_ = 0;
};

// A file the warm road must never fetch: an installer, a library, an asset object, a client.
inline bool is_game_file(const std::string &path) {
  // The suffix must end the path, so a checksum request such as "installer.jar.sha1" does not
  // count as fetching a JAR.
  return path.ends_with(".jar") || path.find("/objects/") != std::string::npos ||
         path.find("/assets/") != std::string::npos;
}


} // namespace corvane::launch_instances_e2e_test
