// Temporary launcher folders with the real binary in them.
#include "testkit/launcher_folder.h"

#include <fstream>

namespace corvane::testkit {

namespace fs = std::filesystem;

// Builds a throw-away tree with a launcher folder and an empty APPDATA folder beside it, runs the
// copied binary there, and provides helpers to fill a launcher tree and compare its state. The
// member initialisers build on each other: dir_ needs temp_, exe_ needs dir_. The folder must
// exist before the binary is copied into it. The free functions share no state with the class and
// work on whatever folder they are given.
LauncherFolder::LauncherFolder() : dir_(temp_.path() / "launcher"), exe_(dir_ / "corvane-cli") {
  fs::create_directories(dir_);
  fs::copy_file(cli_binary(), exe_);
  fs::create_directories(temp_.path() / "empty-appdata");
}

// `options` is taken by value, so the defaults filled in here never reach the caller. An APPDATA
// entry that is present but empty counts as set and is kept.
RunResult LauncherFolder::run(const std::vector<std::string> &args, RunOptions options) const {
  if (!options.cwd) options.cwd = dir_;
  if (!options.env.contains("APPDATA"))
    options.env["APPDATA"] = (temp_.path() / "empty-appdata").string();
  return run_program(exe_, args, options);
}

std::string launcher_config_text(const std::string &launcher_extra, const std::string &instances,
                                 const std::string &modpacks,
                                 const std::string &selected_modpack_id) {
  // The pieces are joined without escaping: `launcher_extra` must be empty or begin with a comma,
  // since it follows a finished member. An empty modpack id gives "", not null.
  return R"({"launcher":{"auto_check_update":true,"show_announcements_on_startup":false,)"
         R"("dark_mode":true,"animations_enabled":true)" +
         launcher_extra + R"(},"java":{"jvm_path":"java","max_memory_mb":2048,"java_args":""},)" +
         R"("accounts":[],"instances":)" + instances + R"(,"modpacks":)" + modpacks +
         R"(,"selected_instance_id":null,"selected_modpack_id":")" + selected_modpack_id +
         R"(","selected_account":{"id":null,"type":"offline"}})";
}

void write_version(const fs::path &dir, std::string_view name, std::string_view document,
                   bool with_jar) {
  fs::create_directories(dir);
  // The suffix is appended, not set as an extension, so "1.20" becomes "1.20.json" and not
  // "1.json". Binary mode keeps the bytes unchanged on Windows.
  std::ofstream(dir / (std::string(name) + ".json"), std::ios::binary)
      .write(document.data(), static_cast<std::streamsize>(document.size()));
  if (with_jar) std::ofstream(dir / (std::string(name) + ".jar"), std::ios::binary);
}

std::map<std::string, std::string> snapshot_tree(const fs::path &dir) {
  std::map<std::string, std::string> out;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    auto relative = fs::relative(entry.path(), dir).string();
    // Whatever is not a regular file is recorded as "<dir>", which tells a folder from an empty
    // file.
    out[relative] = entry.is_regular_file() ? read_text(entry.path()) : std::string("<dir>");
  }
  return out;
}

} // namespace corvane::testkit
