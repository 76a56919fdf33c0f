// The console on POSIX: SIGPIPE ignored, terminal queries, and the stop requests (SIGINT,
// SIGTERM, SIGHUP) through a self-pipe, written by the signal handler and read by a thread.
#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace corvane::platform {

namespace {

int fd_of(StdStream stream) {
  switch (stream) {
  case StdStream::input:
    return STDIN_FILENO;
  case StdStream::output:
    return STDOUT_FILENO;
  case StdStream::error:
    return STDERR_FILENO;
  }
  return -1;
}

std::atomic<int> signal_pipe_write{-1};

extern "C" void on_stop_signal(int signal_number) {
  int saved = errno;
  int fd = signal_pipe_write.load();
  if (fd >= 0) {
    char byte = static_cast<char>(signal_number);
    (void)!::write(fd, &byte, 1);
  }
  // A second request ends the launcher as it would have without this handler.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  errno = saved;
}

} // namespace

void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

bool is_terminal(StdStream stream) { return ::isatty(fd_of(stream)) == 1; }

std::optional<unsigned> terminal_width(StdStream stream) {
  struct winsize size {};
  if (::ioctl(fd_of(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

struct StopRequestHandler::State {
  int pipe_fds[2] = {-1, -1};
  struct sigaction previous_int {
  }, previous_term{}, previous_hup{};
  bool hangup_taken = false;
  std::thread reader;
};

StopRequestHandler::StopRequestHandler(std::function<void()> on_request)
    : state_(std::make_unique<State>()) {
  if (::pipe2(state_->pipe_fds, O_CLOEXEC) != 0) return;
  signal_pipe_write = state_->pipe_fds[1];
  state_->reader = std::thread([fd = state_->pipe_fds[0], on_request = std::move(on_request)] {
    char byte;
    while (true) {
      auto n = ::read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return; // the handler's own end mark
      on_request();
    }
  });
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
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

StopRequestHandler::~StopRequestHandler() {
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
}

} // namespace corvane::platform
