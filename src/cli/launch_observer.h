// The command line's observer of a launch: the launch's events as its "[LAUNCH]",
// "[LAUNCH TIMING]" and "[LAUNCH DEBUG]" lines, the download counters its progress line draws,
// and the closing line or the --json answer once the launch has succeeded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/progress_line.h"
#include "launch/road/launch_events.h"
#include "util/download_progress.h"

namespace corvane::cli {

// Who was launched, as the answer names it.
struct LaunchedInstance {
  std::uint32_t id = 0;
  std::string name;
  std::optional<std::filesystem::path> log_file;
};

class CommandLineObserver final : public launch::LaunchObserver {
public:
  // Each line through util::console as it comes, so the --json rule holds (standard output for
  // the answer alone).
  void on_event(const launch::LaunchEvent &event) override;

  const DownloadCounters &downloads() const { return downloads_; }

  // How the game was stopped, when it was stopped on request.
  std::optional<launch::GameStopOutcome> game_stop() const;
  // The answer of a launch that succeeded: the object --json prints.
  nlohmann::json answer(const LaunchedInstance &instance) const;
  // The launch's last lines: the stop's line when the game was stopped, then the answer (--json)
  // or the line that the launch is done.
  void finish(const LaunchedInstance &instance, bool json) const;

  // While it lives, the observer receives the events of this process's launch and the reports of
  // its downloads.
  class Scope {
  public:
    explicit Scope(CommandLineObserver &observer)
        : events_(observer), downloads_(observer.downloads_) {}

  private:
    launch::ObservedLaunch events_;
    util::DownloadProgressRegistration downloads_;
  };

private:
  DownloadCounters downloads_;
  mutable std::mutex mutex_;
  std::optional<launch::GameStopOutcome> stop_; // under mutex_
};

// "[LAUNCH TIMING] {name} {step} step={ms}ms total={ms}ms", and "[LAUNCH TIMING] {name} start".
std::string launch_timing_line(const launch::StepTimed &timed);
std::string launch_timing_start_line(std::string_view instance_name);

} // namespace corvane::cli
