// SIGINT, SIGTERM and SIGHUP during a launch: a self-pipe, written by the handler, read by a thread
// that cancels the launch in the active-launch slot and stops the game that the launch waits for.
#include "cli/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

#include "config/run_state_commands.h"
#include "launch/active_launch.h"
#include "launch/attached_wait.h"
#include "util/console.h"

namespace corvane::cli {

namespace {

std::atomic<int> signal_pipe_write{-1};

// The byte that stands for `stop`'s tagged request in the pipe (no signal has this number).
constexpr char kStopCommandByte = 127;

extern "C" void on_interrupt(int signal_number, siginfo_t *info, void *) {
  int saved = errno;
  int fd = signal_pipe_write.load();
  if (fd >= 0) {
    char byte = static_cast<char>(signal_number);
    if (signal_number == SIGTERM && info && info->si_code == SI_QUEUE &&
        info->si_value.sival_int == config::stop_command_signal_tag)
      byte = kStopCommandByte;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

launch::GameStopCause cause_of(char byte) {
  switch (byte) {
  case SIGINT:
    return launch::GameStopCause::interrupt;
  case SIGTERM:
    return launch::GameStopCause::termination;
  case SIGHUP:
    return launch::GameStopCause::hangup;
  case kStopCommandByte:
    return launch::GameStopCause::stop_command;
  }
  return launch::GameStopCause::request;
}

// A second request while no game is being stopped ends the launcher as it would have without
// the guard.
[[noreturn]] void end_as_without_guard(char byte) {
  int signal_number = byte == kStopCommandByte ? SIGTERM : byte;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  ::kill(::getpid(), signal_number);
  // The signal's default action ends the process; should it not, end the same way.
  ::_exit(128 + signal_number);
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
  int pipe_fds[2] = {-1, -1};
  struct sigaction previous_int {
  }, previous_term{}, previous_hup{};
  bool hangup_taken = false;
  std::thread reader;
};

LaunchInterruptGuard::LaunchInterruptGuard() : state_(std::make_unique<State>()) {
  if (::pipe2(state_->pipe_fds, O_CLOEXEC) != 0) return;
  signal_pipe_write = state_->pipe_fds[1];
  state_->reader = std::thread([fd = state_->pipe_fds[0]] {
    char byte;
    bool first = true;
    while (true) {
      auto n = ::read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return; // the guard's own end mark
      if (!std::exchange(first, false)) {
        // A second request: a game being stopped is ended at once; else (the launch still in
        // preparation) the launcher ends the usual way.
        if (!launch::force_attached_games()) end_as_without_guard(byte);
        continue;
      }
      // The launch in preparation is cancelled; once its game runs (the slot is empty by then)
      // the game is asked to end, and a launch whose cancel came too late has its game stopped
      // too.
      cancel_active_launch();
      if (launch::stop_attached_games(cause_of(byte)))
        util::print_out(launch::game_stopping_line(config::stop_grace_period()));
    }
  });
  struct sigaction action {};
  action.sa_sigaction = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  ::sigaction(SIGINT, &action, &state_->previous_int);
  ::sigaction(SIGTERM, &action, &state_->previous_term);
  // A hangup (the terminal closed) asks the same, unless the launcher was started to ignore it
  // (nohup).
  ::sigaction(SIGHUP, nullptr, &state_->previous_hup);
  if (state_->previous_hup.sa_handler != SIG_IGN) {
    ::sigaction(SIGHUP, &action, nullptr);
    state_->hangup_taken = true;
  }
}

LaunchInterruptGuard::~LaunchInterruptGuard() {
  if (state_->pipe_fds[1] < 0) return;
  ::sigaction(SIGINT, &state_->previous_int, nullptr);
  ::sigaction(SIGTERM, &state_->previous_term, nullptr);
  if (state_->hangup_taken) ::sigaction(SIGHUP, &state_->previous_hup, nullptr);
  signal_pipe_write = -1;
  char end = 0;
  (void)!::write(state_->pipe_fds[1], &end, 1);
  state_->reader.join();
  ::close(state_->pipe_fds[0]);
  ::close(state_->pipe_fds[1]);
  launch::reset_attached_game_stop();
}

} // namespace corvane::cli
