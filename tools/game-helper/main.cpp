// A native stand-in for a game, steered by its arguments, one action each, run in order:
//   out:<hex> / err:<hex>   write these bytes to stdout / stderr in one write
//   out-file:<path>         write that file's bytes to stdout in one write (for more bytes than
//                           a Windows command line holds as hex)
//   burst:<n>:<m>           n pattern bytes to stdout and m to stderr, taking turns in pieces of
//                           1000 bytes (stdout repeats "abcdefghijklmnopqrstuvwxyz0123456789\n",
//                           stderr the same in upper case, both cut at their length)
//   close-out / close-err   close that stream; the process goes on
//   wait:<path>             wait until that path exists
//   grandchild:<path>       fork a child that keeps both streams open until <path> exists
//   grandchild-out:<path>:<hex>  the same, and the child writes these bytes to stdout before it
//                           ends
//   signal:<n>              raise signal n
//   sleep:<s>               sleep s seconds
//   grandchild-sleep:<s>    fork a child that sleeps s seconds, and write its pid and "\n" to
//                           stdout
//   ignore-term             ignore SIGTERM from here on (children forked later too)
//   read-line               read standard input up to a line end (or its end)
//   run:<hex>[:<hex>…]      run that program with those arguments (each hex of its bytes), wait
//                           for it and exit as it did
//   exit:<n>                exit with code n (the default at the end is 0)
//   --gameDir <path>        nothing: the game folder as the launcher names it to a game, so that
//                           the helper's command line is a game's
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include <time.h>
#include <unistd.h>

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::_Exit(70);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

void wait_for(const char *path) {
  struct stat st {};
  const timespec pause{0, 5'000'000};
  while (::stat(path, &st) != 0)
    ::nanosleep(&pause, nullptr);
}

void burst(unsigned long long out, unsigned long long err) {
  const std::string_view periods[2] = {"abcdefghijklmnopqrstuvwxyz0123456789\n",
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n"};
  unsigned long long left[2] = {out, err}, done[2] = {0, 0};
  std::string piece;
  while (left[0] > 0 || left[1] > 0) {
    for (int s = 0; s < 2; ++s) {
      if (left[s] == 0) continue;
      const unsigned long long n = left[s] < 1000 ? left[s] : 1000;
      piece.clear();
      for (unsigned long long i = 0; i < n; ++i)
        piece.push_back(periods[s][(done[s] + i) % periods[s].size()]);
      write_all(s == 0 ? 1 : 2, piece);
      done[s] += n;
      left[s] -= n;
    }
  }
}

void sleep_seconds(long s) {
  timespec left{s, 0};
  while (::nanosleep(&left, &left) != 0) {
  }
}

// Ends as the child did: its code, or 128 + the signal that ended it.
[[noreturn]] void run_and_exit(const std::string &spec) {
  std::vector<std::string> args;
  for (std::size_t at = 0;;) {
    const auto colon = spec.find(':', at);
    args.push_back(from_hex(spec.substr(at, colon - at)));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("out:")) {
      write_all(1, from_hex(a.substr(4)));
    } else if (a.starts_with("out-file:")) {
      std::ifstream in(argv[i] + 9, std::ios::binary);
      if (!in) std::_Exit(71);
      write_all(1, std::string(std::istreambuf_iterator<char>(in), {}));
    } else if (a.starts_with("err:")) {
      write_all(2, from_hex(a.substr(4)));
    } else if (a.starts_with("burst:")) {
      const std::string rest(a.substr(6));
      const auto colon = rest.find(':');
      burst(std::stoull(rest.substr(0, colon)), std::stoull(rest.substr(colon + 1)));
    } else if (a == "close-out") {
      ::close(1);
    } else if (a == "close-err") {
      ::close(2);
    } else if (a.starts_with("wait:")) {
      wait_for(argv[i] + 5);
    } else if (a.starts_with("grandchild:")) {
      if (::fork() == 0) {
        wait_for(argv[i] + 11);
        std::_Exit(0);
      }
    } else if (a.starts_with("grandchild-out:")) {
      const std::string rest(a.substr(15));
      const auto colon = rest.rfind(':');
      if (::fork() == 0) {
        wait_for(rest.substr(0, colon).c_str());
        write_all(1, from_hex(rest.substr(colon + 1)));
        std::_Exit(0);
      }
    } else if (a.starts_with("signal:")) {
      std::signal(std::atoi(argv[i] + 7), SIG_DFL);
      std::raise(std::atoi(argv[i] + 7));
    } else if (a.starts_with("sleep:")) {
      sleep_seconds(std::atol(argv[i] + 6));
    } else if (a.starts_with("grandchild-sleep:")) {
      const pid_t child = ::fork();
      if (child == 0) {
        sleep_seconds(std::atol(argv[i] + 17));
        std::_Exit(0);
      }
      write_all(1, std::to_string(child) + "\n");
    } else if (a == "ignore-term") {
      std::signal(SIGTERM, SIG_IGN);
    } else if (a == "read-line") {
      char c = 0;
      while (::read(0, &c, 1) == 1 && c != '\n') {
      }
    } else if (a.starts_with("run:")) {
      run_and_exit(std::string(a.substr(4)));
    } else if (a.starts_with("exit:")) {
      return std::atoi(argv[i] + 5);
    } else if (a == "--gameDir" && i + 1 < argc) {
      ++i; // the game folder, as the launcher gives it to a game: nothing to do
    } else {
      std::fprintf(stderr, "game-helper: unknown action %s\n", argv[i]);
      return 64;
    }
  }
  return 0;
}
