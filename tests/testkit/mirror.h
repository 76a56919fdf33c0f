// The local mirror program (tools/mirror) as a test fixture: started on a free port of 127.0.0.1
// with its world in a folder of the test, stopped when the fixture goes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testkit {

struct MirrorOptions {
  std::size_t assets = 20;
  std::size_t libraries = 8;
  std::vector<std::string> extra_args = {}; // further options of the program
  // When set, the mirror logs every request ("corvane-mirror: GET <path> <status>") to this file.
  std::optional<std::filesystem::path> request_log = {};
};

class Mirror {
public:
  // Starts the mirror with its world in `dir` and waits until it serves; throws when it cannot.
  explicit Mirror(const std::filesystem::path &dir, MirrorOptions options = {});
  ~Mirror(); // SIGTERM, then waits for the program to end
  Mirror(const Mirror &) = delete;
  Mirror &operator=(const Mirror &) = delete;

  const std::string &base_url() const { return base_; }
  std::string url(std::string_view path) const { return base_ + std::string(path); }
  const std::filesystem::path &www() const { return www_; }
  // The endpoint variables that point the launcher here, in the form RunOptions takes.
  const std::map<std::string, std::optional<std::string>> &env() const { return env_; }
  // Sets them in this process (for tests that call the launcher's code directly).
  void export_env() const;

private:
  int pid_ = -1;
  int bridge_id_ = -1; // on Windows, the test bridge's number for the mirror it runs on Linux
  std::string base_;
  std::filesystem::path www_;
  std::map<std::string, std::optional<std::string>> env_;
};

// Path of the built mirror program.
std::filesystem::path mirror_binary();

} // namespace corvane::testkit
