// Ctrl-C, termination requests and hangups during a launch: the platform's stop-request handler
// cancels the launch in the active-launch slot and stops the game that the launch waits for.
#include "cli/interrupt.h"

#include "launch/active_launch.h"
#include "launch/attached_wait.h"
#include "platform/console.h"

namespace corvane::cli {

namespace {

void cancel_active_launch() {
  auto guard = launch::lock_active_launch_state();
  if (guard.poisoned() || !guard.entry()) return;
  auto &entry = *guard.entry();
  if (entry.cancel_requested) entry.cancel_requested->store(true);
  entry.cancel_sender.send(true);
}

} // namespace

struct LaunchInterruptGuard::State {
  platform::StopRequestHandler handler{[] {
    // The launch in preparation is cancelled; once its game runs (the slot is empty by then)
    // the game is stopped, and a launch whose cancel came too late has its game stopped too.
    cancel_active_launch();
    launch::stop_attached_games();
  }};
};

LaunchInterruptGuard::LaunchInterruptGuard() : state_(std::make_unique<State>()) {}

LaunchInterruptGuard::~LaunchInterruptGuard() {
  state_.reset(); // the previous handling back, and no request still being handled
  launch::reset_attached_game_stop();
}

} // namespace corvane::cli
