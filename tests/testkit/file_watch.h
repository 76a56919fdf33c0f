// Kernel notifications of what happens to the files of one folder (inotify), so that a test can
// act at the exact moment another process opens, reads or replaces a file, without sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::testkit {

class FileWatch {
public:
  // Watches `dir` for the inotify events in `mask` (IN_CLOSE_NOWRITE, IN_MOVED_TO, ...).
  FileWatch(const std::filesystem::path &dir, std::uint32_t mask);
  ~FileWatch();
  FileWatch(const FileWatch &) = delete;
  FileWatch &operator=(const FileWatch &) = delete;

  // Waits until an event of `mask` on the entry `name` arrives; false when none came within
  // `limit` (a bound for a failing test, not a pace).
  bool wait_for(const std::string &name, std::uint32_t mask, std::chrono::milliseconds limit);
  // The events of `mask` on `name` that have arrived so far and were not yet taken.
  int take_count(const std::string &name, std::uint32_t mask);

private:
  // Reads what is queued, waiting up to `limit` for the first event; counts matches.
  int drain(const std::string &name, std::uint32_t mask, std::chrono::milliseconds limit,
            bool stop_at_first);
  int fd_ = -1;
};

} // namespace corvane::testkit
