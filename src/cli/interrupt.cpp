// SIGINT, SIGTERM and SIGHUP during a launch: a self-pipe, written by the handler, read by a thread
// that cancels the launch in the active-launch slot and stops the game that the launch waits for.
#include "cli/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "launch/active_launch.h"
#include "launch/attached_wait.h"

namespace corvane::cli {

namespace {

std::atomic<int> signal_pipe_write{-1};

extern "C" void on_interrupt(int signal_number) {
  int saved = errno;
  int fd = signal_pipe_write.load();
  if (fd >= 0) {
    char byte = static_cast<char>(signal_number);
    (void)!::write(fd, &byte, 1);
  }
  // A second request ends the launcher as it would have without this guard.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  errno = saved;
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
    while (true) {
      auto n = ::read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return; // the guard's own end mark
      // The launch in preparation is cancelled; once its game runs (the slot is empty by then)
      // the game is stopped, and a launch whose cancel came too late has its game stopped too.
      cancel_active_launch();
      launch::stop_attached_games();
    }
  });
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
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
