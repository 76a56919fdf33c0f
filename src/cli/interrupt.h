// Ctrl-C, termination requests and hangups during a launch: they cancel the launch in preparation
// instead of ending the launcher mid-download, and stop the game once it runs, so nothing
// half-written and no stale run-state entry stays.
#pragma once

#include <memory>

namespace corvane::cli {

// While it lives, the first SIGINT, SIGTERM or SIGHUP (unless the launcher was started to ignore
// hangups) cancels the active launch, or asks its game to end when that runs, forcing it after the
// grace period (the launch then ends as after a stop). A later Ctrl-C forces a game being stopped
// at once; with no game to stop it ends the launcher the usual way. Later requests of the other
// kinds change nothing. `stop`'s tagged SIGTERM counts as a stop by that command. The previous
// handlers come back when it goes.
class LaunchInterruptGuard {
public:
  LaunchInterruptGuard();
  ~LaunchInterruptGuard();
  LaunchInterruptGuard(const LaunchInterruptGuard &) = delete;
  LaunchInterruptGuard &operator=(const LaunchInterruptGuard &) = delete;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace corvane::cli
