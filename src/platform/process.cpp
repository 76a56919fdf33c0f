// What both systems' sides of processes share: owned descriptors' moves and whole reads, the
// program lookup with the launcher's PATH, a child's moves and its end, and runs to the end with
// both outputs captured.
#include "platform/process.h"

#include "platform/system_side.h"

#include <utility>

namespace corvane::platform {

namespace {

// Standard input from /dev/null (or NUL), both outputs to pipes of ours.
ProcessOptions captured(const ProcessOptions &options) {
  ProcessOptions o = options;
  o.stdin_mode = Stdio::null;
  o.stdout_mode = Stdio::pipe;
  o.stderr_mode = Stdio::pipe;
  return o;
}

} // namespace

// ---- Fd ----

Fd &Fd::operator=(Fd &&other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::expected<std::string, std::error_code> Fd::read_to_end() const {
  std::string out;
  char buffer[65536];
  for (;;) {
    auto n = read_some(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

// ---- program lookup ----

std::expected<std::filesystem::path, std::error_code> find_program(const std::string &name) {
  return find_program(name, program_search_path());
}

// ---- Process ----

Process::Process(Process &&other) noexcept
    : pid_(other.pid_), handles_(std::move(other.handles_)),
      reaped_(std::exchange(other.reaped_, true)), exit_code_(other.exit_code_),
      stdin_(std::move(other.stdin_)), stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Process &Process::operator=(Process &&other) noexcept {
  if (this != &other) {
    reap_on_destroy();
    pid_ = other.pid_;
    handles_ = std::move(other.handles_);
    reaped_ = std::exchange(other.reaped_, true);
    exit_code_ = other.exit_code_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Process::~Process() { reap_on_destroy(); }

void Process::reap_on_destroy() {
  // Closing our ends first lets a child blocked on a full pipe (or waiting for input) go on.
  stdin_.close();
  stdout_.close();
  stderr_.close();
  if (!reaped_) (void)wait();
  handles_ = {}; // the system's own handles of the child go last
}

// ---- captured runs ----

std::expected<CapturedRun, std::error_code> run_captured(const std::vector<std::string> &argv,
                                                         const ProcessOptions &options) {
  auto child = start_process(argv, captured(options));
  if (!child) return std::unexpected(child.error());
  CapturedRun run;
  auto pumped = child->pump_output([&](OutputStream s, std::string_view bytes) {
    (s == OutputStream::out ? run.out : run.err).append(bytes);
  });
  if (!pumped) {
    child->stdout_pipe().close();
    child->stderr_pipe().close();
  }
  auto code = child->wait();
  if (!pumped) return std::unexpected(pumped.error());
  if (!code) return std::unexpected(code.error());
  run.exit_code = *code;
  return run;
}

std::expected<CapturedRun, std::error_code> run_captured(const std::vector<std::string> &argv,
                                                         std::chrono::milliseconds time_limit,
                                                         const ProcessOptions &options,
                                                         std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto child = start_process(argv, captured(options));
  if (!child) return std::unexpected(child.error());
  CapturedRun run;
  const std::error_code failure = system_side::capture_output(*child, run, deadline, stop);
  if (!failure) {
    // Its output is closed; the end itself may still take until the limit or the stop.
    auto ended = child->wait_or_kill_tree(
        stop, std::chrono::milliseconds(system_side::milliseconds_left(deadline)));
    if (!ended) return std::unexpected(ended.error()); // ended with its descendants, and reaped
    run.exit_code = *ended;
    return run;
  }
  // Its descendants too: one of them may be what holds the output open.
  if (!kill_process_tree(child->pid())) (void)child->kill();
  child->stdout_pipe().close();
  child->stderr_pipe().close();
  (void)child->wait();
  return std::unexpected(failure);
}

} // namespace corvane::platform
