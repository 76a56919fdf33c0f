// Temporary launcher folders with the real binary in them.
#include "testkit/launcher_folder.h"

namespace corvane::testkit {

namespace fs = std::filesystem;

LauncherFolder::LauncherFolder() : dir_(temp_.path() / "launcher"), exe_(dir_ / "corvane-cli") {
  fs::create_directories(dir_);
  fs::copy_file(cli_binary(), exe_);
  fs::create_directories(temp_.path() / "empty-appdata");
}

RunResult LauncherFolder::run(const std::vector<std::string> &args, RunOptions options) const {
  if (!options.cwd) options.cwd = dir_;
  if (!options.env.contains("APPDATA"))
    options.env["APPDATA"] = (temp_.path() / "empty-appdata").string();
  return run_program(exe_, args, options);
}

std::map<std::string, std::string> snapshot_tree(const fs::path &dir) {
  std::map<std::string, std::string> out;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    auto relative = fs::relative(entry.path(), dir).string();
    out[relative] = entry.is_regular_file() ? read_text(entry.path()) : std::string("<dir>");
  }
  return out;
}

} // namespace corvane::testkit
