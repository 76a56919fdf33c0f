// Driver of bench/predownload_bench.sh: generates 300 libraries of 5-500 KiB and a version
// document naming them, then times, as child processes in the same run, the cold preflight into an
// empty game folder (the launcher's pre-download, SHA-1 checked), curl --parallel --parallel-max 8
// followed by sha1sum -c on the same list, and the warm preflight with every library in a shared
// root (no request). Prints the median of the runs.
//
//   predownload_bench generate <world-dir> <list-file>
//   predownload_bench preflight <list-file> <base-url> <game-dir> [<shared-root>]
//   predownload_bench compare <list-file> <base-url> <work-dir> <world-dir> <runs>
//   predownload_bench free-port
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

#include "launch/cold_preflight.h"
#include "platform/platform.h"
#include "util/files.h"
#include "util/sha1.h"

extern char **environ;

namespace fs = std::filesystem;
using namespace corvane;

namespace {

struct Entry {
  std::string path; // below "libraries", '/'-separated
  std::string sha1;
  std::uint64_t size = 0;
};

std::vector<Entry> read_list(const fs::path &list) {
  std::vector<Entry> out;
  std::ifstream in(list);
  Entry e;
  while (in >> e.path >> e.sha1 >> e.size)
    out.push_back(e);
  return out;
}

int generate(const fs::path &world, const fs::path &list_file) {
  std::mt19937_64 rng(20261216);
  std::ofstream list(list_file);
  std::uniform_int_distribution<std::uint64_t> sizes(5 * 1024, 500 * 1024);
  for (int i = 0; i < 300; ++i) {
    std::uint64_t size = sizes(rng);
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; k += 8) {
      std::uint64_t v = rng();
      std::memcpy(bytes.data() + k, &v, std::min<std::size_t>(8, size - k));
    }
    std::string n = std::to_string(i);
    std::string path = "org/example/lib" + n + "/1.0/lib" + n + "-1.0.jar";
    fs::create_directories((world / "libraries" / path).parent_path());
    std::ofstream file(world / "libraries" / path, std::ios::binary);
    if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return 1;
    list << path << ' ' << util::sha1_hex(bytes) << ' ' << size << '\n';
  }
  return 0;
}

int preflight(const fs::path &list, const std::string &base, const fs::path &game,
              const std::optional<fs::path> &shared) {
  json::Value libraries = json::Value::array();
  for (const auto &e : read_list(list))
    libraries.push_back({{"name", "org.example:" + e.path},
                         {"downloads",
                          {{"artifact",
                            {{"path", e.path},
                             {"url", base + "/libraries/" + e.path},
                             {"sha1", e.sha1},
                             {"size", e.size}}}}}});
  fs::create_directories(game);
  json::Value document = {{"id", "bench"}, {"libraries", libraries}};
  if (!util::write_file_atomic(game / "bench.json", document.dump())) return 1;
  launch::SharedLibraryRoots roots;
  if (shared) roots.push_back(*shared);
  std::FILE *quiet = std::freopen("/dev/null", "w", stdout); // the per-library lines
  (void)quiet;
  auto java = launch::cold_preflight_parallel_downloads(
      17, {game / "bench.json", game}, roots,
      [](std::uint8_t, const config::LauncherDirs &, std::stop_token)
          -> std::expected<fs::path, std::string> { return fs::path("/usr/bin/java"); });
  if (!java) {
    std::fprintf(stderr, "preflight: %s\n", java.error().c_str());
    return 1;
  }
  return 0;
}

struct Measure {
  double wall_ms = 0, cpu_ms = 0, rss_mib = 0;
  bool ok = true;
  Measure &operator+=(const Measure &m) {
    wall_ms += m.wall_ms;
    cpu_ms += m.cpu_ms;
    rss_mib = std::max(rss_mib, m.rss_mib);
    ok = ok && m.ok;
    return *this;
  }
};

// Runs a program (found on PATH) and measures it with wait4's resource usage.
Measure run_measured(const std::vector<std::string> &args, const fs::path &cwd = {}) {
  std::vector<char *> argv;
  for (const auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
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

Measure median(std::vector<Measure> runs) {
  auto pick = [&](auto field) {
    std::vector<double> v;
    for (const auto &r : runs)
      v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Measure m;
  m.wall_ms = pick(&Measure::wall_ms);
  m.cpu_ms = pick(&Measure::cpu_ms);
  m.rss_mib = pick(&Measure::rss_mib);
  for (const auto &r : runs)
    m.ok = m.ok && r.ok;
  return m;
}

int compare(const fs::path &list, const std::string &base, const fs::path &work,
            const fs::path &world, int runs) {
  auto self = platform::executable_path();
  if (!self) return 1;
  auto entries = read_list(list);
  std::uint64_t total_bytes = 0;
  for (const auto &e : entries)
    total_bytes += e.size;

  fs::path game = work / "game";
  fs::path out = game / "libraries";
  fs::path curl_config = work / "curl.config";
  fs::path checksums = work / "checksums.sha1";
  {
    std::ofstream cfg(curl_config), sums(checksums);
    for (const auto &e : entries) {
      cfg << "url = \"" << base << "/libraries/" << e.path << "\"\noutput = \""
          << (out / e.path).string() << "\"\n";
      sums << e.sha1 << "  " << (out / e.path).string() << '\n';
    }
  }
  std::vector<std::string> curl_args = {
      "curl",     "--parallel",          "--parallel-max", "8",
      "--silent", "--no-progress-meter", "--fail",         "--create-dirs",
      "--config", curl_config.string()};
  std::vector<std::string> sha1sum_args = {"sha1sum", "--check", "--quiet", checksums.string()};

  std::vector<Measure> cold, reference, warm;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(game);
    cold.push_back(run_measured({self->string(), "preflight", list.string(), base, game.string()}));
    fs::remove_all(game);
    Measure r = run_measured(curl_args);
    r += run_measured(sha1sum_args);
    reference.push_back(r);
    fs::remove_all(game);
    warm.push_back(run_measured({self->string(), "preflight", list.string(), base + "/nothing",
                                 game.string(), (world / "libraries").string()}));
  }
  fs::remove_all(game);

  auto line = [&](const char *name, const Measure &m, bool transfer) {
    std::printf("%-44s %9.1f %9.1f %9.1f", name, m.wall_ms, m.cpu_ms, m.rss_mib);
    if (transfer)
      std::printf(" %9.0f %9.1f", entries.size() / (m.wall_ms / 1000.0),
                  total_bytes / (1024.0 * 1024.0) / (m.wall_ms / 1000.0));
    std::printf("%s\n", m.ok ? "" : "   FAILED");
  };
  auto c = median(cold), r = median(reference), w = median(warm);
  std::printf("%zu libraries, %.1f MiB; median of %d runs\n", entries.size(),
              total_bytes / (1024.0 * 1024.0), runs);
  std::printf("%-44s %9s %9s %9s %9s %9s\n", "", "wall ms", "CPU ms", "RSS MiB", "files/s",
              "MiB/s");
  line("cold: preflight (8 in flight, SHA-1 checked)", c, true);
  line("cold: curl --parallel-max 8 + sha1sum -c", r, true);
  line("warm: preflight, all in a shared root", w, false);
  std::printf("cold preflight / reference: %.2f\n", c.wall_ms / r.wall_ms);
  return c.ok && r.ok && w.ok ? 0 : 1;
}

// A port on 127.0.0.1 that nothing listens on right now.
int free_port() {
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

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && a[0] == "free-port") return free_port();
  if (a.size() == 3 && a[0] == "generate") return generate(a[1], a[2]);
  if (a.size() == 4 && a[0] == "preflight") return preflight(a[1], a[2], a[3], std::nullopt);
  if (a.size() == 5 && a[0] == "preflight") return preflight(a[1], a[2], a[3], fs::path(a[4]));
  if (a.size() == 6 && a[0] == "compare") return compare(a[1], a[2], a[3], a[4], std::stoi(a[5]));
  std::fprintf(stderr, "usage: see bench/predownload_bench.sh\n");
  return 2;
}
