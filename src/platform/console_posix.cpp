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
#include <utility>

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

// The byte that stands for `stop`'s tagged request in the pipe (no signal has this number).
constexpr char kStopCommandByte = 127;

extern "C" void on_stop_signal(int signal_number, siginfo_t *info, void *) {
  int saved = errno;
  int fd = signal_pipe_write.load();
  if (fd >= 0) {
    char byte = static_cast<char>(signal_number);
    if (signal_number == SIGTERM && info && info->si_code == SI_QUEUE &&
        info->si_value.sival_int == kStopCommandSignalTag)
      byte = kStopCommandByte;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

StopRequest request_of(char byte) {
  switch (byte) {
  case SIGINT:
    return StopRequest::interrupt;
  case SIGHUP:
    return StopRequest::hangup;
  case kStopCommandByte:
    return StopRequest::stop_command;
  }
  return StopRequest::termination;
}

// A later request that the launcher does not take ends it as it would have without the handler.
[[noreturn]] void end_as_without_handler(char byte) {
  int signal_number = byte == kStopCommandByte ? SIGTERM : byte;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  ::kill(::getpid(), signal_number);
  // The signal's default action ends the process; should it not, end the same way.
  ::_exit(128 + signal_number);
}

} // namespace

std::vector<std::string> program_arguments(int argc, char **argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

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

StopRequestHandler::StopRequestHandler(std::function<bool(StopRequest, bool first)> on_request)
    : state_(std::make_unique<State>()) {
  if (::pipe2(state_->pipe_fds, O_CLOEXEC) != 0) return;
  signal_pipe_write = state_->pipe_fds[1];
  state_->reader = std::thread([fd = state_->pipe_fds[0], on_request = std::move(on_request)] {
    char byte;
    bool first = true;
    while (true) {
      auto n = ::read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return; // the handler's own end mark
      const bool is_first = std::exchange(first, false);
      if (!on_request(request_of(byte), is_first) && !is_first) end_as_without_handler(byte);
    }
  });
  struct sigaction action {};
  action.sa_sigaction = on_stop_signal;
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
