// A temporary launcher folder holding a copy of the built corvane-cli, for end-to-end runs.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testkit/run.h"
#include "testkit/temp_dir.h"

namespace corvane::testkit {

class LauncherFolder {
public:
  LauncherFolder();
  // The temporary folder; the launcher folder is its sub-folder "launcher".
  const std::filesystem::path &root() const { return temp_.path(); }
  const std::filesystem::path &dir() const { return dir_; }
  const std::filesystem::path &exe() const { return exe_; }
  // Writes a file below the temporary folder (not the launcher folder), creating its parents.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const {
    return temp_.write(relative, bytes);
  }
  // Runs the copied binary; the working folder is the launcher folder unless options say
  // otherwise, and APPDATA points at an empty folder unless options set it.
  RunResult run(const std::vector<std::string> &args, RunOptions options = {}) const;

private:
  TempDir temp_;
  std::filesystem::path dir_;
  std::filesystem::path exe_;
};

// The config.json of a launcher tree: the given instances and modpacks (JSON arrays), the
// launcher settings' extra members (",\"pcl2_root_dir\":...") and the selected modpack.
std::string launcher_config_text(const std::string &launcher_extra, const std::string &instances,
                                 const std::string &modpacks,
                                 const std::string &selected_modpack_id = "");

// A version the way launchers leave it in `dir`: "<name>.json" holding `document`, and an empty
// "<name>.jar" beside it when `with_jar`.
void write_version(const std::filesystem::path &dir, std::string_view name,
                   std::string_view document, bool with_jar = true);

// Every file below `dir` with its bytes, and every folder (with an empty text), by relative path.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path &dir);

} // namespace corvane::testkit
