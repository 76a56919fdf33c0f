// The mirror fixture: fork and exec the program, read its start lines to their end.
#include "testkit/mirror.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testkit {

// Starts the mirror as a child process and learns its address and endpoint variables from the text
// it prints. The constructor builds the arguments, forks, reads the child's output to its end and
// parses it into the base address and the variable map. The pid it stores is what the destructor
// later signals and reaps.
std::filesystem::path mirror_binary() {
#ifdef CORVANE_MIRROR_PATH
  return CORVANE_MIRROR_PATH;
#else
  throw std::runtime_error("the mirror program is not built");
#endif
}

Mirror::Mirror(const std::filesystem::path &dir, MirrorOptions options) : www_(dir / "www") {
  std::vector<std::string> args{mirror_binary().string(),
                                "--dir",
                                dir.string(),
                                "--print-env",
                                "--assets",
                                std::to_string(options.assets),
                                "--libraries",
                                std::to_string(options.libraries)};
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  int log_fd = -1;
  if (options.request_log) {
    args.push_back("--log");
    log_fd = ::open(options.request_log->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) throw std::runtime_error("cannot open the request log");
  }
  // These pointers lead into the strings of args, so args must not change from here until execv;
  // the null entry ends the list.
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The copy that dup2 makes lacks close-on-exec, so descriptor 1 survives execv while the
    // pipe's own descriptors do not.
    dup2(out[1], 1);
    if (log_fd >= 0) dup2(log_fd, 2);
    close(out[0]);
    close(out[1]);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execv(argv[0], argv.data());
    // When execv fails the child prints nothing, so the parent finds an empty base address and
    // throws.
    _exit(127);
  }
  // While the parent kept this writing end open, read would never report the end of the pipe.
  close(out[1]);
  if (log_fd >= 0) close(log_fd);
  // The mirror closes its standard output once it serves; the end of the pipe is the signal.
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // The first line is the address. Later, "export A_URL=x" has its '=' at 12, so substr(7, 5)
    // gives the name A_URL and the rest is its value.
    if (base_.empty()) {
      base_ = line;
    } else if (line.starts_with("export ")) {
      auto eq = line.find('=');
      env_[line.substr(7, eq - 7)] = line.substr(eq + 1);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!base_.starts_with("http://127.0.0.1:")) {
    // The destructor does not run when a constructor throws, so the child is stopped and reaped
    // here.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    throw std::runtime_error("the mirror did not start (see its messages above)");
  }
}

Mirror::~Mirror() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void Mirror::export_env() const {
  for (const auto &[name, value] : env_)
    ::setenv(name.c_str(), value->c_str(), 1);
}

} // namespace corvane::testkit
