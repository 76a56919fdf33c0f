// Shared by the bench drivers: a child process timed with wait4 (wall, CPU, peak RSS), the median
// of several runs, random file bodies, and a free port on 127.0.0.1 for the server.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace corvane::bench {

struct Measure {
  double wall_ms = 0, cpu_ms = 0, rss_mib = 0;
  bool ok = true;
  // Two steps run one after the other: times add, the peak is the larger.
  Measure &operator+=(const Measure &m) {
    wall_ms += m.wall_ms;
    cpu_ms += m.cpu_ms;
    rss_mib = std::max(rss_mib, m.rss_mib);
    ok = ok && m.ok;
    return *this;
  }
};

struct RunOptions {
  std::filesystem::path cwd; // empty: this process's
  bool discard_stdout = false;
};

// Runs a program (found on PATH) and measures it with wait4's resource usage.
inline Measure run_measured(const std::vector<std::string> &args, const RunOptions &options = {}) {
  std::vector<char *> argv;
  for (const auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  if (options.discard_stdout)
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Measure m;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    m.ok = false;
    return m;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  m.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  m.rss_mib = usage.ru_maxrss / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// Each figure's median on its own; ok only when every run was.
inline Measure median(const std::vector<Measure> &runs) {
  auto pick = [&](auto field) {
    std::vector<double> v;
    for (const auto &r : runs)
      v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  Measure m{pick(&Measure::wall_ms), pick(&Measure::cpu_ms), pick(&Measure::rss_mib), true};
  for (const auto &r : runs)
    m.ok = m.ok && r.ok;
  return m;
}

// `size` bytes of the generator's output, 8 at a time.
inline std::string random_bytes(std::mt19937_64 &rng, std::uint64_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// Prints a port on 127.0.0.1 that nothing listens on right now.
// One line of a generated world's list: "<relative path> <sha1> <size>".
struct Entry {
  std::string path; // '/'-separated, relative to the list's root
  std::string sha1;
  std::uint64_t size = 0;
};

inline std::vector<Entry> read_list(const std::filesystem::path &list) {
  std::vector<Entry> out;
  std::ifstream in(list);
  Entry e;
  while (in >> e.path >> e.sha1 >> e.size)
    out.push_back(e);
  return out;
}

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return 1;
  std::printf("%d\n", ntohs(addr.sin_port));
  ::close(fd);
  return 0;
}

} // namespace corvane::bench
