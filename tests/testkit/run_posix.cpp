// Child processes for end-to-end tests on POSIX: fork, exec, read both pipes until they close.
#include "testkit/run.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Runs a program to its end and returns its output and exit code. The environment and argument
// arrays are built before the fork, so the child only rearranges descriptors, sets its signal and
// folder, and execs. The parent then polls both outputs together, so a child that fills one pipe
// is not stuck while the other is being read, and collects the exit status after both have closed.
extern char **environ;

namespace corvane::testkit {

RunResult run_program(const std::filesystem::path &program, const std::vector<std::string> &args,
                      const RunOptions &options) {
  // Going through a map lets an override replace the inherited value instead of adding a second
  // entry of the same name.
  std::map<std::string, std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto &[k, v] : options.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> env_strings;
  for (const auto &[k, v] : env)
    env_strings.push_back(k + "=" + v);
  // The pointers lead into env_strings, which must stay unchanged until execve.
  std::vector<char *> envp;
  for (auto &s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &s : argv_strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.stderr_terminal_columns) {
    // The terminal's side stands where the pipe's reading end would, the program's side as its
    // writing end.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error("no pseudo-terminal");
    int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    termios mode{};
    tcgetattr(slave, &mode);
    mode.c_oflag &= ~OPOST;
    tcsetattr(slave, TCSANOW, &mode);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(*options.stderr_terminal_columns);
    ioctl(slave, TIOCSWINSZ, &size);
    err_pipe[0] = master;
    err_pipe[1] = slave;
  } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.stdout_reader_gone) {
    // Closed before the fork, so the child holds no copy of the reading end either and its first
    // write already fails.
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    int devnull = ::open("/dev/null", 0);
    if (devnull >= 0) dup2(devnull, 0);
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    // As from a terminal: a runner started under nohup would pass its ignored hangup on.
    signal(SIGHUP, SIG_DFL);
    // The child reports its own failures as exit codes: 126 for a folder it cannot enter, 127 for
    // a program that cannot be executed.
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent has to drop its copies of the writing ends, or the loop below would never see
  // either output end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // poll skips an entry whose descriptor is negative, which covers a missing standard output as
  // well as streams closed during the loop.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_count = out_pipe[0] >= 0 ? 2 : 1;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hangup can be reported without POLLIN, so it must lead to a read as well; that read
      // returns what is left or shows the end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        if (options.on_output) options.on_output(pid, result);
      } else {
        // A failed read counts as the end too: on Linux a pseudo-terminal's master gives EIO, not
        // 0, once the program's side is closed.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal follows the shell's convention: SIGTERM, number 15, gives 143.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

} // namespace corvane::testkit
