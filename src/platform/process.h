// Child processes started from an argument vector (never through a shell), their pipes and exit
// codes, and queries and forced ends of other processes by pid.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane::platform {

using Pid = std::uint32_t;

// The launcher's own process id.
Pid current_pid();

// An owned file descriptor, closed when it goes out of scope. On Windows it holds a kernel handle
// (a pipe end, an event, a process), which the system keeps within 32 bits.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept;
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void close();

  // Reads what is there (at most `buffer.size()` bytes); 0 at the end of the stream.
  std::expected<std::size_t, std::error_code> read_some(std::span<char> buffer) const;
  std::expected<std::string, std::error_code> read_to_end() const;
  std::expected<void, std::error_code> write_all(std::string_view bytes) const;
  // Reads then fail with resource_unavailable_try_again instead of waiting (for an end that only
  // this process holds, such as the read end of a child's pipe).
  std::expected<void, std::error_code> set_nonblocking() const;
  // Asks for a pipe buffer of at least `bytes`, so that a fast writer blocks less often; the
  // system may refuse (its per-user limit), which callers may ignore.
  std::expected<void, std::error_code> grow_pipe_buffer(std::size_t bytes) const;

private:
  int fd_ = -1;
};

enum class Stdio {
  inherit, // the launcher's own stream
  pipe,    // a pipe whose other end the Process holds
  null,    // /dev/null
  // The launcher's own standard error, for a child's output that is no part of the answer on
  // the launcher's standard output
  launcher_stderr,
};

struct ProcessOptions {
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
  // The child's working folder; the launcher's own when unset.
  std::optional<std::filesystem::path> working_dir;
  // Set (a value) or removed (nullopt) on top of the launcher's own environment.
  std::map<std::string, std::optional<std::string>> env;
  // The child leads a process group of its own: a terminal's Ctrl-C reaches the launcher alone,
  // which then decides how the child ends, and the child's tree can be asked to end as one.
  bool own_process_group = false;
};

// The program file that `name` stands for: an absolute path is taken as it is; a bare name is
// searched in the folders of `path_list` (a PATH value, split at path_list_separator), skipping
// empty, "." and other relative entries so that the current folder is never searched. On Windows
// a bare name without an extension is also tried with the executable ones, as `where` does. A
// relative path with a separator is refused. Errors: no_such_file_or_directory, invalid_argument.
std::expected<std::filesystem::path, std::error_code> find_program(const std::string &name,
                                                                   std::string_view path_list);
// Same, with the launcher's PATH (the system default when PATH is unset).
std::expected<std::filesystem::path, std::error_code> find_program(const std::string &name);

// Every program file named `name` in the absolute folders of `path_list`, in PATH order (the
// same skipping rules as find_program). `name` must be a bare name.
std::vector<std::filesystem::path> find_programs(const std::string &name,
                                                 std::string_view path_list);
// The launcher's PATH, or the system default when PATH is unset.
std::string program_search_path();

enum class OutputStream { out, err };

// A started child. Exactly one Process owns it; destroying a Process closes its pipes and waits
// for the child to end (so none is left a zombie): wait or kill it first when that matters.
class Process {
public:
  Process(Process &&other) noexcept;
  Process &operator=(Process &&other) noexcept;
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;
  ~Process();

  Pid pid() const { return pid_; }

  // The launcher's ends of the piped streams (invalid unless that stream is Stdio::pipe).
  Fd &stdin_pipe() { return stdin_; }
  Fd &stdout_pipe() { return stdout_; }
  Fd &stderr_pipe() { return stderr_; }

  // Reads the piped output streams until both end, handing each chunk to `sink` as it arrives.
  // Returns operation_canceled when `stop` is requested first (the child keeps running).
  std::expected<void, std::error_code>
  pump_output(const std::function<void(OutputStream, std::string_view)> &sink,
              std::stop_token stop = {});

  // Waits for the child to end: its exit code, or 128 + the signal that ended it.
  std::expected<int, std::error_code> wait();
  // The exit code when the child has ended, nullopt while it runs.
  std::expected<std::optional<int>, std::error_code> try_wait();
  // Waits at most `timeout` for the child to end: its exit code, or nullopt while it still runs.
  std::expected<std::optional<int>, std::error_code> wait_for(std::chrono::milliseconds timeout);

  // Waits for the child to end like wait(), but ends the child and all its descendants by force
  // when `stop` is requested (operation_canceled) or `limit` runs out first (timed_out); the
  // child is reaped either way.
  std::expected<int, std::error_code>
  wait_or_kill_tree(std::stop_token stop,
                    std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Ends the child itself at once (SIGKILL); nothing once it has been waited for.
  std::expected<void, std::error_code> kill();

private:
  friend std::expected<Process, std::error_code> start_process(const std::vector<std::string> &,
                                                               const ProcessOptions &);
  Process() = default;
  void reap_on_destroy();

#ifdef _WIN32
  struct Handles {
    Fd process; // the process object: waited on, asked for the exit code, ended
    Fd job;     // the job the child and its descendants run in, for ending the tree at once
  };
#else
  struct Handles {}; // the pid is all a POSIX child needs
#endif

  Pid pid_ = 0;
  Handles handles_;
  bool reaped_ = false;
  int exit_code_ = 0;
  Fd stdin_, stdout_, stderr_;
};

// Starts argv[0] (looked up with find_program) with the arguments argv[1...]. Fails with the
// reason when the program cannot be found or executed, or the working folder is unusable.
std::expected<Process, std::error_code> start_process(const std::vector<std::string> &argv,
                                                      const ProcessOptions &options = {});

// Waits on a child's piped output, its end and a stop request together, so a quiet child costs
// no CPU. Open it before the child is waited for; once it has been reaped, ask the Process.
class ProcessEvents {
public:
  static std::expected<ProcessEvents, std::error_code> open(const Process &child);

  struct Ready {
    bool out = false;     // the given stdout stream can be read (data, its end or an error)
    bool err = false;     // the same for stderr
    bool exited = false;  // the child has ended (and is not reaped yet)
    bool stopped = false; // `stop` was requested
  };

  // Blocks until something given is ready, or `timeout` passes (nothing ready then). A null
  // stream is not watched; with `watch_exit` false the child's end does not wake the wait.
  std::expected<Ready, std::error_code>
  wait(const Fd *out, const Fd *err, bool watch_exit, std::stop_token stop,
       std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

private:
  ProcessEvents() = default;
  Fd exit_fd_; // readable once the child has ended
  Fd wake_fd_; // written by a stop request
};

struct CapturedRun {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Runs a program to its end with standard input from /dev/null and both outputs captured.
std::expected<CapturedRun, std::error_code> run_captured(const std::vector<std::string> &argv,
                                                         const ProcessOptions &options = {});

// Same, within a time limit: a child that has not ended (or still holds its output open) when the
// limit runs out is ended with its descendants, and the run fails with timed_out; when `stop` is
// requested first, the same happens at once and the run fails with operation_canceled.
std::expected<CapturedRun, std::error_code> run_captured(const std::vector<std::string> &argv,
                                                         std::chrono::milliseconds time_limit,
                                                         const ProcessOptions &options = {},
                                                         std::stop_token stop = {});

struct ProcessInfo {
  Pid pid = 0;
  Pid parent = 0;
  std::chrono::system_clock::time_point start_time; // to about a second
};

// The running process with this pid, nullopt when there is none (an ended process that is not
// yet reaped counts as none). Fails only when the system cannot be asked.
std::expected<std::optional<ProcessInfo>, std::error_code> find_running_process(Pid pid);

// The program file that the running process `pid` executes (as it was named when started, also
// when it has since been deleted or replaced), nullopt when no running process executes one under
// that pid. Fails when the system will not tell (another user's process, for one).
std::expected<std::optional<std::filesystem::path>, std::error_code> process_executable(Pid pid);

// The pids of every process below `pid` in the process tree (children, their children, ...).
std::expected<std::vector<Pid>, std::error_code> process_descendants(Pid pid);

// Why a process must never be ended by the launcher: the system's first process (or a pid that
// names a group, 0 or above the pid range), the launcher itself, or one of its ancestors (ending
// an ancestor's tree ends the launcher with it).
enum class KillRefusal { system_process, self, ancestor };
// nullopt when the process may be ended. Fails only when the ancestors cannot be listed.
std::expected<std::optional<KillRefusal>, std::error_code> kill_refusal(Pid pid);

// Ends the process and all its descendants by force (SIGKILL). The tree is frozen first, so a
// process that forks meanwhile cannot leave a child behind. Fails when the process itself cannot
// be signalled (no_such_process when it is gone), and with operation_not_permitted, signalling
// nothing, for a process that kill_refusal names.
std::expected<void, std::error_code> kill_process_tree(Pid pid);

// Asks the process and its descendants to end (SIGTERM to its process group when it leads one,
// else to it and each descendant), so that they can save and clean up. The same refusals as
// kill_process_tree; no_such_process when it is gone.
std::expected<void, std::error_code> terminate_process_tree(Pid pid);

// Sends SIGTERM to `pid` with a tag that the receiver can read (sigqueue): a request that a
// launcher can tell apart from any other termination request.
std::expected<void, std::error_code> send_tagged_termination(Pid pid, int tag);

} // namespace corvane::platform
