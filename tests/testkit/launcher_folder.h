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

// Every file below `dir` with its bytes, and every folder (with an empty text), by relative path.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path &dir);

} // namespace corvane::testkit
