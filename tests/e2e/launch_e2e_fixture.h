// The fixture of the launch tests (launch_e2e_test.cpp, and the POSIX-only ones in
// launch_e2e_posix_test.cpp): a launcher folder of one modpack of instances and the local mirror.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch/road/timing_steps.h"
#include "loaders/document_readers.h"
#include "platform/path_text.h"
#include "platform/target.h"
#include "testkit/connect_proxy.h"
#include "testkit/file_facts.h"
#include "testkit/http_server.h"
#include "testkit/launcher_folder.h"
#include "testkit/mirror.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"

namespace corvane::launch_e2e_test {

namespace fs = std::filesystem;
using corvane::platform::path_to_utf8;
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
namespace timing_step = corvane::launch::timing_step;

// The class path's separator on this system.
inline char class_path_separator() {
  // Windows paths hold a colon after the drive letter, so a colon cannot part the entries there.
  return corvane::platform::host_target().os_name == "windows" ? ';' : ':';
}

// The mirror's route of its Temurin JRE archive of `major` (8, 17 or 21) for this machine.
inline std::string java_archive_route(int major) {
  const auto &host = corvane::platform::host_target();
  // Java 8 builds have their own version form. For 17 the route starts with OpenJDK17U-jre_ and
  // holds _hotspot_17.0.12_7 before the extension.
  const std::string version = major == 8 ? "8u422b05" : major == 17 ? "17.0.12_7" : "21.0.4_7";
  return "/temurin/binaries/OpenJDK" + std::to_string(major) + "U-jre_" +
         std::string(host.java_arch) + "_" + std::string(host.java_os) + "_hotspot_" + version +
         "." + std::string(host.java_archive);
}

inline constexpr std::size_t kAssets = 25;

// A version document in the form Mojang publishes it: ", " and ": " between items, every
// character outside ASCII escaped.
inline std::string mojang_bytes(const nlohmann::ordered_json &v) {
  // Works by recursion: objects and arrays join the texts of their items, and strings are escaped
  // here by hand. Taking an ordered_json keeps the keys in the order of the document, which a
  // plain json would sort.
  std::string out;
  switch (v.type()) {
  case nlohmann::ordered_json::value_t::object: {
    out += "{";
    bool first = true;
    for (const auto &[key, item] : v.items()) {
      if (!first) out += ", ";
      first = false;
      // The key is wrapped as a JSON string so that it passes through the string case below and
      // gets the same quotes and escapes as a value.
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
    // Numbers, booleans and null hold no text to escape, so the library's own form serves.
    return v.dump();
  }
}

// Every proxy variable libcurl reads, at `proxy`; only the hosts of `direct` are reached without
// it ("" for none).
inline std::map<std::string, std::string> through_proxy(const std::string &proxy,
                                                 const std::string &direct) {
  // HTTP_PROXY is absent because libcurl reads that variable in lower case only.
  return {{"http_proxy", proxy}, {"https_proxy", proxy}, {"HTTPS_PROXY", proxy},
          {"all_proxy", proxy},  {"ALL_PROXY", proxy},   {"no_proxy", direct},
          {"NO_PROXY", direct}};
}

// The step names of the "[LAUNCH TIMING] <instance> <step> step=..ms total=..ms" lines, in order;
// each line must have that exact form.
inline std::vector<std::string> timing_steps(const std::string &out, const std::string &instance) {
  std::vector<std::string> steps;
  const std::string prefix = "[LAUNCH TIMING] " + instance + " ";
  for (const auto &line : lines_of(out)) {
    // The "start" line names no step and carries no times, so it is passed over with the lines of
    // other instances.
    if (!line.starts_with(prefix) || line == prefix + "start") continue;
    auto rest = line.substr(prefix.size());
    auto space = rest.find(' ');
    steps.push_back(rest.substr(0, space));
    auto tail = rest.substr(space + 1);
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value: a malformed
    // line fails the test, yet its step name is still in the result. After "spawn_java_process
    // step=5ms total=40ms" is cut at its first space, the tail "step=5ms total=40ms" passes.
    EXPECT_TRUE(tail.starts_with("step=") && tail.ends_with("ms") &&
                tail.find("ms total=") != std::string::npos)
        << line;
  }
  return steps;
}

// Held as a vector of strings so that it compares directly with what timing_steps returns.
inline const std::vector<std::string> kColdSteps(std::begin(timing_step::cold_road),
                                                 std::end(timing_step::cold_road));

// The steps of a launch whose outputs are already in place, in their order. Only the install step
// differs between such launches, so the caller names it, for example skip_full_install_fast_cache
// for a launch on the marker.
inline std::vector<std::string> warm_steps(std::string_view install_step) {
  return {std::string(timing_step::build_local_launch_config),
          std::string(timing_step::resolve_java_cli_path),
          std::string(timing_step::skip_loader_preflight_warm_outputs),
          std::string(timing_step::authenticate_profile),
          std::string(timing_step::skip_metadata_libraries_warm_outputs),
          std::string(timing_step::get_complete_metadata),
          std::string(timing_step::build_launch_arguments),
          std::string(install_step),
          std::string(timing_step::ensure_natives_ready),
          std::string(timing_step::spawn_java_process)};
}

// What an unfinished write leaves below `root`, outside the mirror's own folder: a download's,
// a copy's or an atomic write's temporary file, an extraction's piece, a Java runtime's staging
// folder.
inline std::vector<fs::path> unfinished_entries(const fs::path &root) {
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto name = path_to_utf8(it->path().filename());
    // Only a "mirror" directly below the root is left out; a deeper folder of that name is still
    // searched. The recursion must be switched off before the loop's increment, which would
    // otherwise enter the folder.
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
inline std::set<std::string> testkit_tree_names(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(folder))
    names.insert(path_to_utf8(e.path().filename()));
  return names;
}

// Whole milliseconds, the fraction cut off, as marker_text writes them. A file without a readable
// time fails the test and counts as 0.
inline std::int64_t modified_ms(const fs::path &file) {
  const auto when = corvane::testkit::modified_time(file);
  EXPECT_TRUE(when) << file;
  if (!when) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(when->time_since_epoch()).count();
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". `part` must not be empty, or
// the search would never move on.
inline std::size_t count_of(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// A launcher folder with one modpack "Demo" of three instances, an offline account, and the mirror.
class LaunchE2E : public ::testing::Test {
protected:
  void SetUp() override { start(MirrorOptions{.assets = kAssets, .libraries = 4}); }

  // May be called again within a test for another mirror. It renews the mirror, the options, the
  // config and the two documents, but leaves other files in place: a test that needs a cold launch
  // must remove the instance's folder itself, before this call writes the document again.
  void start(MirrorOptions options) {
    mirror_.reset();
    mirror_.emplace(l_.root() / "mirror", std::move(options));
    options_ = RunOptions{};
    // The mirror's variables come first, so the entries set below win over them.
    options_.env = mirror_->env();
    for (const char *name : {"USERPROFILE", "LOCALAPPDATA"}) {
      fs::create_directories(l_.root() / name);
      options_.env[name] = corvane::platform::path_to_utf8(l_.root() / name);
    }
    for (const char *name :
         {"LAUNCHER_FORCE_INSTALL_CHECK", "LAUNCHER_WRITE_PREVIEW", "LAUNCHER_STREAM_GAME_LOGS",
          "DEMO_GAME_WAIT", "DEMO_GAME_EXIT_CODE", "DEMO_GAME_LAST_LINE", "DEMO_GAME_ON_TERM",
          "DEMO_GAME_SAVE_MS",
          "CORVANE_STOP_GRACE_MS", "CORVANE_PROGRESS"})
      options_.env[name] = std::nullopt;
    // All four instances get a config entry, but only Vanilla and Fabric get a document here; a
    // test that launches another must write its own.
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
    // Each folder in packages is tried in turn, because the name of the one that holds the
    // document is not known here.
    for (const auto &entry : fs::directory_iterator(mirror_->www() / "meta/v1/packages")) {
      auto candidate = entry.path() / "1.20.1.json";
      if (fs::is_regular_file(candidate)) return candidate;
    }
    ADD_FAILURE() << "the mirror serves no release document";
    return {};
  }

  // `more` are further instances (instance(...) texts), each led by a comma.
  void write_config(const std::string &jvm_path = "", const std::string &more = "") {
    // Both arguments are pasted into the JSON as they are, so a backslash in `jvm_path` must
    // already be doubled. `more` lands after the fourth instance: "," + instance(5, "Extra") adds
    // a fifth.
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
            "," + instance(4, "Broken") + more +
            R"(],"modpacks":[{"id":"demo","name":"Demo","icon":""}],)"
            R"("selected_account":{"id":"acc-1","type":"offline"}})");
  }

  // `game` fills both version fields, and `name` becomes the instance_name, which is also the
  // folder name that game_dir uses.
  static std::string instance(int id, const std::string &name,
                              const std::string &game = "1.20.1") {
    return R"({"id":)" + std::to_string(id) + R"(,"name":"Demo","version":")" + game +
           R"(","game_version":")" + game + R"(","instance_name":")" + name +
           R"(","modpack_id":"demo"})";
  }

  fs::path game_dir(const std::string &name) const {
    return l_.dir() / ".modpacks" / "Demo" / name;
  }

  // `file` is relative to the instance's folder. The path built here and the one in game_dir must
  // name the same folder, so change them together.
  void write_document(const std::string &instance, const std::string &file,
                      const std::string &text) {
    l_.write("launcher/.modpacks/Demo/" + instance + "/" + file, text);
  }

  RunResult launch(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // A copy, so `env` holds for this one run and replaces the fixture's value of the same name.
    RunOptions o = options_;
    for (auto &[k, v] : env)
      o.env[k] = v;
    args.insert(args.begin(), "launch");
    return l_.run(args, o);
  }

  // The expected text of an install marker. Size and time are read from the document on disk at
  // the time of the call, so it must exist already, and a text made before the document is
  // rewritten no longer fits.
  std::string marker_text(const std::string &instance, const std::string &version,
                          const std::string &loader, const std::string &loader_version,
                          const std::string &mc = "1.20.1") const {
    auto doc = game_dir(instance) / (version + ".json");
    return "schema=2\nversion=" + version + "\nmetadata_len=" + std::to_string(fs::file_size(doc)) +
           "\nmetadata_modified_ms=" + std::to_string(modified_ms(doc)) + "\nloader=" + loader +
           "\nloader_version=" + loader_version + "\nmc=" + mc + "\n";
  }

  json run_state() const {
    auto file = l_.dir() / "run-state.json";
    // No file reads as an empty list, so a test can check for no running instance whether or not a
    // launch ever wrote the file.
    if (!fs::exists(file)) return json{{"instances", json::array()}};
    return json::parse(read_text(file));
  }

  std::vector<fs::path> logs() const {
    std::vector<fs::path> out;
    if (fs::exists(l_.dir() / "logs"))
      for (const auto &e : fs::directory_iterator(l_.dir() / "logs"))
        out.push_back(e.path());
    // Directory order is unspecified; sorting makes the result repeatable. With no logs folder the
    // list is empty.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared before the mirror, so destroyed after it: the mirror's files lie below this folder.
  LauncherFolder l_;
  std::optional<Mirror> mirror_;
  // The base environment of each run. Tests that call l_.run directly pass it or change a copy, as
  // launch does.
  RunOptions options_;
};

} // namespace corvane::launch_e2e_test
