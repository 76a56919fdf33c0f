// The POSIX side of processes: posix_spawn with pipes, waitpid, and /proc queries for running
// processes, their start times and their descendants.
#include "platform/process.h"

#include "platform/system_side.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Implements child processes and process queries on Linux's own calls: posix_spawn starts a child,
// waitpid and pidfds follow it, poll moves its output, and /proc answers questions about other
// pids. A child's path runs from find_program through start_process, which wires pipes and hands
// the launcher's ends to a Process, then through pump_output or capture_output, and ends in a wait
// that stores the exit code. The shared state is reaped_: until a wait sets it, the pid still
// belongs to the child and may be signalled, and afterwards it may name a stranger. Ending a tree
// rests on the /proc listing, so it must happen before the child is reaped. Failures come back as
// error codes in the generic category, which callers compare with std::errc values.
extern char **environ;

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called right after the call that failed: another system call or
// library call in between may overwrite the value.
std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error_of(int e) { return {e, std::generic_category()}; }
std::error_code error_of(std::errc e) { return std::make_error_code(e); }

// A pid that names one process: kill() with 0, -1 or a negative value would signal a group.
bool is_single_pid(Pid pid) { return pid >= 1 && pid <= static_cast<Pid>(INT_MAX); }

// stat follows symbolic links, so a link to an executable counts. The regular-file test is needed
// because folders commonly carry the execute bit too and would pass access() alone.
bool is_executable_file(const fs::path &p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string default_path_list() {
  // The first confstr call only asks for the size, which counts the terminating null; the second
  // fills the buffer. The resize then drops that null so that it does not end up inside the last
  // folder's name.
  std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string s(n, '\0');
  ::confstr(_CS_PATH, s.data(), n);
  s.resize(n - 1);
  return s;
}

// Follows the shell's convention: a child that returns 3 gives 3, and one ended by SIGKILL (9)
// gives 128 + 9 = 137. A child that itself exits with 137 therefore cannot be told apart from a
// killed one.
int decode_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

struct Pipe {
  Fd read_end, write_end;
};

// A pipe whose ends stay clear of 0, 1 and 2, so that wiring them onto the child's standard
// streams never collides with one of them.
std::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  // A pipe gets the lowest free numbers, so an end can land on 0 to 2 when the launcher runs with
  // a standard stream closed. F_DUPFD_CLOEXEC copies such an end to the first free number from 3
  // up, and assigning the copy closes the low one.
  for (Fd *end : {&p.read_end, &p.write_end}) {
    if (end->get() > 2) continue;
    int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(last_error());
    *end = Fd(moved);
  }
  return p;
}

// Builds the child's variables as "NAME=value" strings, sorted by name because they pass through a
// map. The launcher's environment goes in first and options.env is laid over it, so an override
// wins and a nullopt removes the name whether or not it was there.
std::vector<std::string> child_environment(const ProcessOptions &options) {
  std::map<std::string, std::string> env;
  for (char **e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    // An entry without '=' is no variable and is left out. Where a name occurs twice, emplace
    // keeps the first one, which is also the one getenv would find.
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  for (const auto &[name, value] : options.env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto &[name, value] : env)
    out.push_back(name + "=" + value);
  return out;
}

// The whole text of a /proc file, which has no size until it is read.
std::expected<std::string, std::error_code> read_proc_file(const std::string &path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(last_error());
  return file.read_to_end();
}

// Reads /proc/<pid>/stat: the state letter and the fields after it, split at spaces. The command
// name in parentheses may hold spaces and parentheses itself, so the split starts after the last
// ')'.
std::expected<std::optional<std::pair<char, std::vector<std::string_view>>>, std::error_code>
read_proc_stat(Pid pid, std::string &storage) {
  // A process can end between being named and being read: open then fails with ENOENT, or the read
  // with ESRCH. Both mean that there is no such process, so they give nullopt instead of an error.
  auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory ||
        text.error() == std::errc::no_such_process)
      return std::nullopt;
    return std::unexpected(text.error());
  }
  // The returned fields are views into the caller's storage, so it must outlive them and must not
  // be reused for another pid while they are still needed.
  storage = std::move(*text);
  auto close = storage.rfind(')');
  if (close == std::string::npos) return std::unexpected(error_of(std::errc::bad_message));
  std::vector<std::string_view> fields;
  std::string_view rest(storage);
  rest.remove_prefix(close + 1);
  // Runs of spaces count as one separator and the closing newline is skipped as well. For "7 (a)
  // b) S 1 7\n" the last ')' is the one after b, and the fields are "S", "1" and "7".
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // Counted from the state letter, index 1 is the parent pid and index 19 the start time, the
  // highest index used by the callers here. Requiring 20 fields lets them index without checks of
  // their own.
  if (fields.size() < 20 || fields[0].size() != 1)
    return std::unexpected(error_of(std::errc::bad_message));
  return std::pair{fields[0][0], std::move(fields)};
}

// Accepts plain decimal digits and nothing else: no sign, space or empty text. The limit of 19
// digits rules out overflow, since 9999999999999999999 still fits in 64 bits while some 20-digit
// numbers do not.
std::optional<std::uint64_t> to_u64(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Finds the "btime" line of /proc/stat, the boot time in seconds since the Unix epoch. Process
// start times are counted from boot, so find_running_process adds them to this value.
std::expected<std::uint64_t, std::error_code> boot_time_seconds() {
  auto text = read_proc_file("/proc/stat");
  if (!text) return std::unexpected(text.error());
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    auto line = rest.substr(0, eol);
    if (line.starts_with("btime ")) {
      if (auto v = to_u64(line.substr(6))) return *v;
      break;
    }
    if (eol == std::string_view::npos) break;
    rest.remove_prefix(eol + 1);
  }
  return std::unexpected(error_of(std::errc::bad_message));
}

// Parent pid of every process, read from /proc; processes that end during the scan are skipped.
std::expected<std::vector<std::pair<Pid, Pid>>, std::error_code> process_parents() {
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return std::unexpected(ec);
  std::vector<std::pair<Pid, Pid>> out;
  std::string storage;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    // /proc also holds entries such as "meminfo" and "self"; to_u64 refuses them, which leaves the
    // numeric names that stand for processes.
    auto pid = to_u64(it->path().filename().native());
    if (!pid || *pid > INT_MAX) continue;
    auto stat = read_proc_stat(static_cast<Pid>(*pid), storage);
    // One unreadable entry, or one whose process has just gone, must not spoil the whole listing.
    // The parent is copied out as a number before the next round overwrites storage.
    if (!stat || !*stat) continue;
    auto ppid = to_u64((*stat)->second[1]);
    if (ppid) out.emplace_back(static_cast<Pid>(*pid), static_cast<Pid>(*ppid));
  }
  // When increment fails it turns the iterator into the end iterator, so the loop stops without
  // reaching its own check. Without this second look a cut-off listing would pass for a complete
  // one.
  if (ec) return std::unexpected(ec);
  return out;
}

} // namespace

Pid current_pid() { return static_cast<Pid>(::getpid()); }

// ---- Fd ----

void Fd::close() {
  // Setting fd_ to -1 makes a second close do nothing, which matters because the number may have
  // been given to another file by then. An interrupted close is not repeated for the same reason:
  // Linux has already freed the number.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::error_code> Fd::set_nonblocking() const {
  // The present flags are read first and written back with O_NONBLOCK added, since F_SETFL
  // replaces the whole set. The flag belongs to the open file, so duplicates of this descriptor
  // become nonblocking too.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> Fd::grow_pipe_buffer(std::size_t bytes) const {
  // fcntl takes the size as an int; a larger request is cut to INT_MAX so that the cast cannot
  // turn it negative.
  if (bytes > static_cast<std::size_t>(INT_MAX)) bytes = INT_MAX;
  if (::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(bytes)) < 0) return std::unexpected(last_error());
  return {};
}

// Repeats a read that a signal interrupted, so callers do not see EINTR. The buffer must not be
// empty, because the resulting 0 would look like the end of the stream.
std::expected<std::size_t, std::error_code> Fd::read_some(std::span<char> buffer) const {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<void, std::error_code> Fd::write_all(std::string_view bytes) const {
  // A reader that has gone must give EPIPE here, not a SIGPIPE that ends the whole launcher:
  // block the signal on this thread and take back the one the failed write raised.
  sigset_t pipe_signal, old_mask, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  // A SIGPIPE that was pending before this call belongs to someone else. It is noted here so that
  // the cleanup below removes just the one raised by our own write.
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  std::error_code ec;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    // A pipe may take fewer bytes than offered, so the rest is offered again. After an error, the
    // earlier part may already have reached the reader, and the caller is not told how much.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (ec == std::errc::broken_pipe && !already_pending) {
    // The zero timeout makes this a fetch without waiting. It has to come before the old mask is
    // restored: unblocking a SIGPIPE that is still pending would deliver it and, by default, end
    // the launcher.
    timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (ec) return std::unexpected(ec);
  return {};
}

// ---- program lookup ----

std::expected<fs::path, std::error_code> find_program(const std::string &name,
                                                      std::string_view path_list) {
  if (name.empty() || name.find('\0') != std::string::npos)
    return std::unexpected(error_of(std::errc::invalid_argument));
  if (name.find('/') != std::string::npos) {
    fs::path p(name);
    // An absolute path is returned without looking whether the file exists; for a child, that
    // shows up when posix_spawn fails. Whichever way a program is found here, the result is
    // absolute, so start_process can change the child's folder without changing which file is run.
    if (!p.is_absolute()) return std::unexpected(error_of(std::errc::invalid_argument));
    return p;
  }
  auto found = find_programs(name, path_list);
  if (!found.empty()) return std::move(found.front());
  return std::unexpected(error_of(std::errc::no_such_file_or_directory));
}

std::vector<fs::path> find_programs(const std::string &name, std::string_view path_list) {
  std::vector<fs::path> found;
  if (name.empty() || name.find('\0') != std::string::npos || name.find('/') != std::string::npos)
    return found;
  // Goes through the list in order and keeps all matches, duplicates included. With
  // "/usr/bin::bin:/opt/x" the empty entry and "bin" are skipped, and /usr/bin and /opt/x are
  // searched. The last entry has no colon, so substr takes the rest and the loop ends after it.
  while (true) {
    auto colon = path_list.find(':');
    auto dir = path_list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / name;
      if (is_executable_file(candidate)) found.push_back(std::move(candidate));
    }
    if (colon == std::string_view::npos) break;
    path_list.remove_prefix(colon + 1);
  }
  return found;
}

std::string program_search_path() {
  // A PATH that is set but empty is kept as it is, and a bare name is then found nowhere; the
  // system default replaces only an unset one.
  const char *path = std::getenv("PATH");
  return path ? std::string(path) : default_path_list();
}

// ---- Process ----

std::expected<int, std::error_code> Process::wait() {
  // waitpid gives a child's status once, and the pid may be reused afterwards. Later calls are
  // therefore answered from the stored code without asking the system again.
  if (reaped_) return exit_code_;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (r >= 0) break;
    if (errno != EINTR) return std::unexpected(last_error());
  }
  reaped_ = true;
  exit_code_ = decode_wait_status(status);
  return exit_code_;
}

std::expected<std::optional<int>, std::error_code> Process::try_wait() {
  if (reaped_) return exit_code_;
  int status = 0;
  pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (r < 0) return std::unexpected(last_error());
  // With WNOHANG a result of 0 means that the child exists and has not ended. Here reaped_ stays
  // false, so a later wait still collects it.
  if (r == 0) return std::nullopt;
  reaped_ = true;
  exit_code_ = decode_wait_status(status);
  return exit_code_;
}

std::expected<std::optional<int>, std::error_code>
Process::wait_for(std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  // The deadline is fixed on the steady clock once, so interrupted or early wakeups do not stretch
  // the total wait and a change of the system time has no effect on it.
  const auto deadline = clock::now() + timeout;
  auto ended = try_wait();
  if (!ended || *ended) return ended;
  // A pidfd becomes readable when the child ends, so the wait needs no polling; kernels without
  // it get short naps instead.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0)));
  auto nap = std::chrono::milliseconds(1);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    // The difference is cut to whole milliseconds, so less than one left counts as run out. The
    // closing try_wait still catches a child that ended during the last sleep; a zero or negative
    // timeout comes down to a plain look.
    if (left.count() <= 0) return try_wait();
    if (pidfd.valid()) {
      pollfd p{pidfd.get(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
      if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    } else {
      auto step = std::min(nap, left);
      timespec ts{static_cast<time_t>(step.count() / 1000),
                  static_cast<long>(step.count() % 1000) * 1000000L};
      ::nanosleep(&ts, nullptr);
      // The naps grow as 1, 2, 4, 8, 16, 32 and then 50 ms: a short-lived child is noticed quickly
      // and a long-lived one costs little. Each nap is also cut to the time left.
      nap = std::min(nap * 2, std::chrono::milliseconds(50));
    }
    ended = try_wait();
    if (!ended || *ended) return ended;
  }
}

std::expected<int, std::error_code>
Process::wait_or_kill_tree(std::stop_token stop, std::optional<std::chrono::milliseconds> limit) {
  if (reaped_) return exit_code_;
  // A pidfd becomes readable when the child ends, an eventfd when the stop is requested: one poll
  // waits for either without a polling interval.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0)));
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.valid()) return std::unexpected(last_error());
  // Constructed after wake and therefore destroyed before it, so the callback cannot write to a
  // descriptor that is already closed. If the stop was requested earlier, the callback runs right
  // here and the first poll returns at once.
  std::stop_callback on_stop(stop, [&wake] {
    std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  });
  const auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit)
                              : std::optional<std::chrono::steady_clock::time_point>();
  std::error_code reason;
  for (;;) {
    // The child is looked at before the limit, so one that ended just as the time ran out still
    // gives its exit code and not timed_out.
    auto ended = try_wait();
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return **ended;
    int timeout = -1;
    if (deadline) {
      // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and the loop
      // would spin until the deadline had really passed.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        reason = error_of(std::errc::timed_out);
        break;
      }
      timeout = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    // Without a pidfd (an old kernel) the child is looked at every 50 ms.
    if (!pidfd.valid()) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
    pollfd fds[2] = {{wake.get(), POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    int r = ::poll(fds, pidfd.valid() ? 2 : 1, timeout);
    if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    // The stop is tested before the next try_wait, so when the child ends and the stop arrives in
    // the same poll, the result is operation_canceled and the exit code is dropped.
    if (r > 0 && (fds[0].revents & POLLIN)) {
      reason = error_of(std::errc::operation_canceled);
      break;
    }
  }
  // The tree is ended before the wait, because reaping frees the pid and the descendants could no
  // longer be found through it. If the tree cannot be ended as a whole, at least the child itself
  // is killed, so that the wait that follows does not block on a running child.
  if (!kill_process_tree(pid_)) (void)kill();
  (void)wait();
  return std::unexpected(reason);
}

std::expected<void, std::error_code> Process::kill() {
  // Until it is reaped the pid is still ours (at worst a zombie), so it cannot hit another process.
  if (reaped_) return {};
  // This sends the signal but does not collect the child: it stays a zombie until one of the waits
  // reaps it.
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code>
Process::pump_output(const std::function<void(OutputStream, std::string_view)> &sink,
                     std::stop_token stop) {
  struct Source {
    Fd *fd;
    OutputStream stream;
  };
  // The entries point at the Process's own descriptors, so a stream that reaches its end is closed
  // in the Process as well and its accessor then gives an invalid Fd. Both streams are polled
  // together, since a child blocked on one full pipe would not go on to close the other.
  std::vector<Source> open;
  if (stdout_.valid()) open.push_back({&stdout_, OutputStream::out});
  if (stderr_.valid()) open.push_back({&stderr_, OutputStream::err});
  char buffer[65536];
  while (!open.empty()) {
    if (stop.stop_requested()) return std::unexpected(error_of(std::errc::operation_canceled));
    std::vector<pollfd> fds;
    for (const auto &s : open)
      fds.push_back({s.fd->get(), POLLIN, 0});
    // A stop does not wake this poll. With a token that can be stopped, the loop comes round at
    // least every 100 ms to look at it; without one it sleeps until there is output.
    int timeout = stop.stop_possible() ? 100 : -1;
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // Goes backwards because an ended stream is erased from open: that shifts only entries already
    // handled, and fds[i] and open[i] keep naming the same stream. With two streams, erasing index
    // 1 leaves index 0 in place.
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      // A hangup is handled by reading too, since a closed pipe may still hold data. The stream
      // counts as ended when the read gives 0.
      auto n = open[i].fd->read_some(buffer);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) {
        open[i].fd->close();
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        sink(open[i].stream, std::string_view(buffer, *n));
      }
    }
  }
  return {};
}

std::expected<Process, std::error_code> start_process(const std::vector<std::string> &argv,
                                                      const ProcessOptions &options) {
  if (argv.empty()) return std::unexpected(error_of(std::errc::invalid_argument));
  // The child receives C strings, which end at the first null byte; an argument holding one would
  // arrive silently shortened, so it is refused.
  for (const auto &a : argv)
    if (a.find('\0') != std::string::npos)
      return std::unexpected(error_of(std::errc::invalid_argument));
  auto program = find_program(argv[0]);
  if (!program) return std::unexpected(program.error());
  if (options.working_dir) {
    // posix_spawn reports a bad working folder with the same codes as a bad program; check it
    // here so that the error names the right thing.
    std::error_code ec;
    if (!fs::is_directory(*options.working_dir, ec))
      return std::unexpected(ec ? ec : error_of(std::errc::not_a_directory));
  }

  Process child;
  // Holds both ends of each pipe until the child has been started. The launcher's ends are then
  // moved out, and the child's ends close here on return; if the launcher kept a write end open,
  // reading the output would never come to an end.
  std::optional<Pipe> pipes[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};

  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions)) return std::unexpected(error_of(e));
  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(error_of(e));
  }
  struct Cleanup {
    posix_spawn_file_actions_t *a;
    posix_spawnattr_t *t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  int e = 0;
  // The child carries out these actions in the order they are added, standard input first and
  // standard error last.
  for (int target = 0; target < 3 && e == 0; ++target) {
    switch (modes[target]) {
    case Stdio::inherit:
      break;
    case Stdio::null:
      e = posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                           target == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case Stdio::launcher_stderr:
      // For standard output, descriptor 2 is still the launcher's at this step, because target 2
      // is rewired later in the loop. So stdout can go to the launcher's stderr while the child's
      // own stderr goes to a pipe.
      if (target != 2) e = posix_spawn_file_actions_adddup2(&actions, 2, target);
      break;
    case Stdio::pipe: {
      auto p = make_pipe();
      if (!p) return std::unexpected(p.error());
      pipes[target] = std::move(*p);
      const Fd &child_end = target == 0 ? pipes[target]->read_end : pipes[target]->write_end;
      // The copy on the standard number stays open through exec, while both original ends are
      // close-on-exec. This has to be added before the closefrom action below, which closes the
      // originals, numbered 3 or higher.
      e = posix_spawn_file_actions_adddup2(&actions, child_end.get(), target);
      break;
    }
    }
  }
  // Nothing but the three standard streams reaches the child, whatever another part of the
  // program (or a library) left open without close-on-exec.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (e == 0 && options.working_dir)
    e = posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  // The child starts with no blocked signals and default dispositions, even for signals that the
  // launcher ignores (an ignored SIGPIPE would otherwise be inherited through exec).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &none);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    // Group 0 stands for the child's own pid, so the child leads a new group with that number,
    // which terminate_process_tree recognises. The attribute counts only together with its flag,
    // like the signal settings above.
    if (e == 0) e = posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (e == 0) e = posix_spawnattr_setflags(&attr, flags);
  if (e != 0) return std::unexpected(error_of(e));

  // posix_spawn wants pointers to writable characters, so the arguments are copied. Both string
  // lists are complete before pointers into them are taken, since a growing vector could move
  // short strings. The child sees argv[0] as the caller wrote it, not the path that was found.
  std::vector<std::string> argv_copy(argv);
  std::vector<char *> args;
  for (auto &a : argv_copy)
    args.push_back(a.data());
  args.push_back(nullptr);
  auto env_strings = child_environment(options);
  std::vector<char *> envp;
  for (auto &s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec as its result, so no child is left behind then.
  e = posix_spawn(&pid, program->c_str(), &actions, &attr, args.data(), envp.data());
  if (e != 0) return std::unexpected(error_of(e));
  child.pid_ = static_cast<Pid>(pid);
  if (pipes[0]) child.stdin_ = std::move(pipes[0]->write_end);
  if (pipes[1]) child.stdout_ = std::move(pipes[1]->read_end);
  if (pipes[2]) child.stderr_ = std::move(pipes[2]->read_end);
  return child;
}

// ---- ProcessEvents ----

std::expected<ProcessEvents, std::error_code> ProcessEvents::open(const Process &child) {
  // A Process that holds no started child has pid 0 and is refused here.
  if (!is_single_pid(child.pid())) return std::unexpected(error_of(std::errc::invalid_argument));
  ProcessEvents events;
  // The pid is still ours (the child is not reaped), so the handle cannot name another process.
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(child.pid()), 0);
  if (fd < 0) return std::unexpected(last_error());
  events.exit_fd_ = Fd(static_cast<int>(fd));
  ::fcntl(events.exit_fd_.get(), F_SETFD, FD_CLOEXEC);
  // Nonblocking, so that emptying the counter in wait cannot hang and a stop callback cannot block
  // on its write.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return std::unexpected(last_error());
  events.wake_fd_ = Fd(wake);
  return events;
}

std::expected<ProcessEvents::Ready, std::error_code>
ProcessEvents::wait(const Fd *out, const Fd *err, bool watch_exit, std::stop_token stop,
                    std::optional<std::chrono::milliseconds> timeout) const {
  Ready ready;
  const int wake = wake_fd_.get();
  // Armed for this wait's stop (at once when it is already requested).
  std::stop_callback on_stop(stop, [wake] {
    std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });
  // At most four entries: the two outputs, the child's end and the wake descriptor, which goes
  // last so that fds[n - 1] finds it whatever else is watched. An index of -1 marks something that
  // is not watched and is later reported as not ready.
  pollfd fds[4];
  nfds_t n = 0;
  int out_at = -1, err_at = -1, exit_at = -1;
  if (out && out->valid()) {
    out_at = static_cast<int>(n);
    fds[n++] = {out->get(), POLLIN, 0};
  }
  if (err && err->valid()) {
    err_at = static_cast<int>(n);
    fds[n++] = {err->get(), POLLIN, 0};
  }
  if (watch_exit) {
    exit_at = static_cast<int>(n);
    fds[n++] = {exit_fd_.get(), POLLIN, 0};
  }
  fds[n++] = {wake, POLLIN, 0};
  const auto deadline =
      timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               std::chrono::steady_clock::now());
      // A deadline already passed becomes 0, so a zero timeout still polls once and reports what
      // is ready. Without a timeout, wait_ms stays -1 and poll waits without limit.
      wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    }
    int r = ::poll(fds, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    break;
  }
  constexpr short kReady = POLLIN | POLLHUP | POLLERR | POLLNVAL;
  if (fds[n - 1].revents & kReady) {
    // Cleared for the next wait; a stop that fires after this read wakes that wait once, which
    // then finds nothing ready.
    std::uint64_t count = 0;
    (void)!::read(wake, &count, sizeof count);
  }
  ready.out = out_at >= 0 && (fds[out_at].revents & kReady);
  ready.err = err_at >= 0 && (fds[err_at].revents & kReady);
  ready.exited = exit_at >= 0 && (fds[exit_at].revents & kReady);
  // Taken from the token and not from the wake descriptor, so a count left over from an earlier
  // wait's stop is not reported as a stop of this one.
  ready.stopped = stop.stop_requested();
  return ready;
}

// Collects both outputs into run until both streams end, and returns an empty error code then.
// Both must be pipes, as run_captured arranges. On a failure the child is neither ended nor reaped
// and run keeps what had arrived; run_captured does the ending.
std::error_code system_side::capture_output(Process &child, CapturedRun &run,
                                            std::chrono::steady_clock::time_point deadline,
                                            std::stop_token stop) {
  // Written by a stop request; polled beside the output.
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.valid()) return last_error();
  std::stop_callback on_stop(stop, [&wake] {
    std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  });
  struct Source {
    Fd *fd;
    std::string *into;
  };
  std::vector<Source> open{{&child.stdout_pipe(), &run.out}, {&child.stderr_pipe(), &run.err}};
  char buffer[65536];
  while (!open.empty()) {
    // Checked before the time limit, so when both have happened the run reports
    // operation_canceled.
    if (stop.stop_requested()) return error_of(std::errc::operation_canceled);
    const long long left = milliseconds_left(deadline);
    if (left == 0) return error_of(std::errc::timed_out);
    std::vector<pollfd> fds;
    for (const auto &s : open)
      fds.push_back({s.fd->get(), POLLIN, 0});
    fds.push_back({wake.get(), POLLIN, 0});
    int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (r < 0) {
      if (errno != EINTR) return last_error();
      continue;
    }
    // Dropping the wake entry also makes fds match open index for index again, which the loop
    // below relies on when it erases ended streams.
    fds.pop_back(); // the stop is seen at the top of the loop
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      auto n = open[i].fd->read_some(buffer);
      if (!n) return n.error();
      if (*n == 0) {
        open[i].fd->close();
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        open[i].into->append(buffer, *n);
      }
    }
  }
  return {};
}

// ---- other processes ----

std::expected<std::optional<ProcessInfo>, std::error_code> find_running_process(Pid pid) {
  if (!is_single_pid(pid)) return std::nullopt;
  std::string storage;
  auto stat = read_proc_stat(pid, storage);
  if (!stat) return std::unexpected(stat.error());
  if (!*stat) return std::nullopt;
  auto &[state, fields] = **stat;
  // 'Z' is a zombie and 'X' or 'x' a dead process: the pid is still listed but no program runs
  // under it.
  if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
  auto ppid = to_u64(fields[1]);
  auto start_ticks = to_u64(fields[19]);
  if (!ppid || !start_ticks) return std::unexpected(error_of(std::errc::bad_message));
  auto boot = boot_time_seconds();
  if (!boot) return std::unexpected(boot.error());
  // Start times count clock ticks since boot. At 100 ticks a second, 250 ticks are 2.5 s, so with
  // a boot time of 1000 the start is at 1002.5 s. The boot time itself is in whole seconds, which
  // limits the precision.
  long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) ticks_per_second = 100;
  ProcessInfo info;
  info.pid = pid;
  info.parent = static_cast<Pid>(*ppid);
  info.start_time = std::chrono::system_clock::time_point(
      std::chrono::seconds(*boot) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(
          static_cast<double>(*start_ticks) / static_cast<double>(ticks_per_second))));
  return info;
}

std::expected<std::optional<fs::path>, std::error_code> process_executable(Pid pid) {
  auto running = find_running_process(pid);
  if (!running) return std::unexpected(running.error());
  if (!*running) return std::nullopt;
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  // No link: the process ended meanwhile, or it is a kernel thread with no program file.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::no_such_process)
    return std::nullopt;
  if (ec) return std::unexpected(ec);
  constexpr std::string_view deleted = " (deleted)";
  // Linux adds this ending to the link's target once the file has been unlinked, so "/opt/a
  // (deleted)" is given back as "/opt/a".
  if (std::string_view(program.native()).ends_with(deleted)) {
    std::string text = program.native();
    text.resize(text.size() - deleted.size());
    program = std::move(text);
  }
  return program;
}

std::expected<std::vector<Pid>, std::error_code> process_descendants(Pid pid) {
  auto parents = process_parents();
  if (!parents) return std::unexpected(parents.error());
  // Turns the child-to-parent pairs round, so that the children of one pid can be looked up
  // together.
  std::multimap<Pid, Pid> children;
  for (auto [child, parent] : *parents)
    children.emplace(parent, child);
  std::vector<Pid> out;
  // The scan of /proc is no single snapshot, and a pid reused meanwhile could make the parent
  // links form a ring. Each pid is taken once, so the walk ends, and having pid itself in the set
  // from the start keeps it out of the result.
  std::set<Pid> seen{pid};
  std::vector<Pid> todo{pid};
  while (!todo.empty()) {
    Pid p = todo.back();
    todo.pop_back();
    auto [first, last] = children.equal_range(p);
    for (auto it = first; it != last; ++it) {
      if (!seen.insert(it->second).second) continue;
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

std::expected<std::optional<KillRefusal>, std::error_code> kill_refusal(Pid pid) {
  if (!is_single_pid(pid) || pid == 1) return KillRefusal::system_process;
  auto self = static_cast<Pid>(::getpid());
  if (pid == self) return KillRefusal::self;
  // Up the chain of parents; it ends at the first process (or at 0 where the chain leaves the
  // pid namespace).
  Pid current = static_cast<Pid>(::getppid());
  // The chain is read step by step while processes may come and go, so the number of steps is
  // bounded. An ancestor that vanishes on the way ends the walk without a refusal, but an ancestor
  // that cannot be read is an error, since the answer would be a guess.
  for (std::size_t steps = 0; is_single_pid(current) && steps < 65536; ++steps) {
    if (current == pid) return KillRefusal::ancestor;
    if (current == 1) break;
    auto info = find_running_process(current);
    if (!info) return std::unexpected(info.error());
    if (!*info) break;
    current = (*info)->parent;
  }
  return std::nullopt;
}

std::expected<void, std::error_code> kill_process_tree(Pid pid) {
  if (!is_single_pid(pid)) return std::unexpected(error_of(std::errc::invalid_argument));
  // The refusal check comes before the first signal: freezing an ancestor or the launcher itself
  // could leave nobody able to thaw it.
  auto refusal = kill_refusal(pid);
  if (!refusal) return std::unexpected(refusal.error());
  if (*refusal) return std::unexpected(error_of(std::errc::operation_not_permitted));
  const auto self = static_cast<Pid>(::getpid());
  // Freeze the root, then every descendant, until a listing finds no new one; a frozen process
  // cannot fork, so the final kill reaches the whole tree.
  if (::kill(static_cast<pid_t>(pid), SIGSTOP) != 0) return std::unexpected(last_error());
  std::set<Pid> frozen{pid};
  // A process may fork between the listing and its own freeze, and the next listing then shows
  // that child. For example, round one freezes 20, round two finds its new child 21, and round
  // three finds nothing new and stops. The cap keeps a tree that grows without end from holding
  // the launcher here.
  for (int round = 0; round < 100; ++round) {
    auto below = process_descendants(pid);
    if (!below) {
      // Without the listing the tree cannot be ended whole: let it run on rather than end half.
      for (Pid p : frozen)
        ::kill(static_cast<pid_t>(p), SIGCONT);
      return std::unexpected(below.error());
    }
    bool found_new = false;
    for (Pid p : *below) {
      // The set remembers who has been frozen, so each descendant is stopped once and counts as
      // new in one round only.
      if (!is_single_pid(p) || p == self || !frozen.insert(p).second) continue;
      found_new = true;
      ::kill(static_cast<pid_t>(p), SIGSTOP);
    }
    if (!found_new) break;
  }
  std::error_code root_error;
  // SIGKILL also ends stopped processes, so nothing needs to be thawed first. The root's error is
  // kept until the descendants have been killed too, while theirs are ignored, as they may be gone
  // already. A root that is the launcher's own child must still be waited for.
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) root_error = last_error();
  for (Pid p : frozen)
    if (p != pid) ::kill(static_cast<pid_t>(p), SIGKILL);
  if (root_error) return std::unexpected(root_error);
  return {};
}

std::expected<void, std::error_code> terminate_process_tree(Pid pid) {
  if (!is_single_pid(pid)) return std::unexpected(error_of(std::errc::invalid_argument));
  auto refusal = kill_refusal(pid);
  if (!refusal) return std::unexpected(refusal.error());
  if (*refusal) return std::unexpected(error_of(std::errc::operation_not_permitted));
  // A group that the process leads holds its tree (a game started in a group of its own); the
  // launcher is never in it, since the group's leader is no ancestor of ours (refused above).
  if (::getpgid(static_cast<pid_t>(pid)) == static_cast<pid_t>(pid) &&
      ::getpgrp() != static_cast<pid_t>(pid)) {
    // The negative number addresses the whole group with one signal. Descendants that moved to a
    // group of their own are not reached this way.
    if (::kill(-static_cast<pid_t>(pid), SIGTERM) != 0) return std::unexpected(last_error());
    return {};
  }
  // The descendants are listed first: once the root has ended, its children are no longer below it.
  auto below = process_descendants(pid);
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return std::unexpected(last_error());
  const auto self = static_cast<Pid>(::getpid());
  // If the listing failed, the root has still been asked, and that counts as success. Errors from
  // single descendants are ignored as well, since they may end on their own in the meantime.
  if (below)
    for (Pid p : *below)
      if (is_single_pid(p) && p != self) ::kill(static_cast<pid_t>(p), SIGTERM);
  return {};
}

std::expected<void, std::error_code> send_tagged_termination(Pid pid, int tag) {
  if (!is_single_pid(pid) || pid == 1) return std::unexpected(error_of(std::errc::invalid_argument));
  union sigval value {};
  // The receiver finds the tag in the si_value of its siginfo, given a handler installed with
  // SA_SIGINFO or a call such as sigwaitinfo; a plain kill() carries no such value. Unlike the
  // tree functions, this one does not ask kill_refusal and refuses only pid 1 and numbers that
  // name no single process.
  value.sival_int = tag;
  if (::sigqueue(static_cast<pid_t>(pid), SIGTERM, value) != 0)
    return std::unexpected(last_error());
  return {};
}

} // namespace corvane::platform
