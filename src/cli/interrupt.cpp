// Ctrl-C, termination requests and hangups during a launch: the platform's stop-request handler
// cancels the launch in the active-launch slot and stops the game that the launch waits for.
#include "cli/interrupt.h"

#include "config/run_state_commands.h"
#include "launch/game/active_launch.h"
#include "launch/game/attached_wait.h"
#include "platform/console.h"
#include "util/console.h"

namespace corvane::cli {

namespace {

launch::GameStopCause cause_of(platform::StopRequest request) {
  switch (request) {
  case platform::StopRequest::interrupt:
    return launch::GameStopCause::interrupt;
  case platform::StopRequest::termination:
    return launch::GameStopCause::termination;
  case platform::StopRequest::hangup:
    return launch::GameStopCause::hangup;
  case platform::StopRequest::stop_command:
    return launch::GameStopCause::stop_command;
  }
  return launch::GameStopCause::request;
}

void cancel_active_launch() {
  auto guard = launch::lock_active_launch_state();
  if (guard.poisoned() || !guard.entry()) return;
  auto &entry = *guard.entry();
  if (entry.cancel_requested) entry.cancel_requested->store(true);
  entry.cancel_sender.send(true);
}

} // namespace

struct LaunchInterruptGuard::State {
  platform::StopRequestHandler handler{[](platform::StopRequest request, bool first) {
    // A later request: only a further Ctrl-C forces a game being stopped at once (or, with the
    // launch still in preparation, ends the launcher the usual way). Any other is absorbed: a
    // closing terminal sends its hangup twice, and `stop` from another shell asks what the first
    // request asked already; the game goes on saving until the grace period ends.
    if (!first)
      return request != platform::StopRequest::interrupt || launch::force_attached_games();
    // The launch in preparation is cancelled; once its game runs (the slot is empty by then)
    // the game is asked to end, and a launch whose cancel came too late has its game stopped too.
    cancel_active_launch();
    if (launch::stop_attached_games(cause_of(request)))
      util::print_out(launch::game_stopping_line(config::stop_grace_period()));
    return true;
  }};
};

LaunchInterruptGuard::LaunchInterruptGuard() : state_(std::make_unique<State>()) {}

LaunchInterruptGuard::~LaunchInterruptGuard() {
  state_.reset(); // the previous handling back, and no request still being handled
  launch::reset_attached_game_stop();
}

} // namespace corvane::cli
