// Driver of bench/predownload_bench.sh: generates 300 libraries of 5-500 KiB and a version
// document naming them, then times, as child processes in the same run, the cold preflight into an
// empty game folder (the launcher's pre-download, SHA-1 checked), curl --parallel --parallel-max 8
// followed by sha1sum -c on the same list, and the warm preflight with every library in a shared
// root (no request), as a process and as a call in this one, beside sha1sum -c of that root.
// Prints the median of the runs.
//
//   predownload_bench generate <world-dir> <list-file>
//   predownload_bench preflight <list-file> <base-url> <game-dir> [<shared-root>]
//   predownload_bench compare <list-file> <base-url> <work-dir> <world-dir> <runs>
//   predownload_bench free-port
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "cli/launch_observer.h"
#include "launch/files/cold_preflight.h"
#include "platform/platform.h"
#include "util/files.h"
#include "util/sha1.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Entry;
using bench::free_port;
using bench::Measure;
using bench::median;
using bench::read_list;
using bench::run_measured;

namespace {

int generate(const fs::path &world, const fs::path &list_file) {
  std::mt19937_64 rng(20261216);
  std::ofstream list(list_file);
  std::uniform_int_distribution<std::uint64_t> sizes(5 * 1024, 500 * 1024);
  for (int i = 0; i < 300; ++i) {
    std::uint64_t size = sizes(rng);
    std::string bytes = bench::random_bytes(rng, size);
    std::string n = std::to_string(i);
    std::string path = "org/example/lib" + n + "/1.0/lib" + n + "-1.0.jar";
    fs::create_directories((world / "libraries" / path).parent_path());
    std::ofstream file(world / "libraries" / path, std::ios::binary);
    if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return 1;
    list << path << ' ' << util::sha1_hex(bytes) << ' ' << size << '\n';
  }
  return 0;
}

bool write_document(const fs::path &list, const std::string &base, const fs::path &game) {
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
  util::AtomicWriteOptions options;
  options.sync = false; // the launcher finds its document written; no flush is part of the figure
  return util::write_file_atomic(game / "bench.json", document.dump(), options).has_value();
}

// The preflight of the game folder's document; its wall time in ms, or a negative number when it
// failed.
double run_preflight(const fs::path &game, const std::optional<fs::path> &shared) {
  launch::SharedLibraryRoots roots;
  if (shared) roots.push_back(*shared);
  auto started = std::chrono::steady_clock::now();
  auto java = launch::cold_preflight_parallel_downloads(
      17, {game / "bench.json", game}, roots,
      [](std::uint8_t, const config::LauncherDirs &, std::stop_token)
          -> std::expected<fs::path, std::string> { return fs::path("/usr/bin/java"); });
  auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!java) {
    std::fprintf(stderr, "preflight: %s\n", java.error().c_str());
    return -1;
  }
  return ms;
}

int preflight(const fs::path &list, const std::string &base, const fs::path &game,
              const std::optional<fs::path> &shared) {
  if (!write_document(list, base, game)) return 1;
  std::FILE *quiet = std::freopen("/dev/null", "w", stdout); // the per-library lines
  (void)quiet;
  // Written as the launcher writes them, through the command line's observer.
  corvane::cli::CommandLineObserver observer;
  corvane::cli::CommandLineObserver::Scope observed(observer);
  return run_preflight(game, shared) < 0 ? 1 : 0;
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

  const fs::path shared = world / "libraries";
  const std::vector<std::string> warm_reference = {
      "sh", "-c", "cd \"$0\" && sha1sum --check --quiet \"$1\"", shared.string(),
      (work / "shared.sha1").string()};
  {
    std::ofstream sums(work / "shared.sha1");
    for (const auto &e : entries)
      sums << e.sha1 << "  " << e.path << '\n';
  }

  std::vector<Measure> cold, reference, warm, warm_call, warm_sha1sum;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(game);
    cold.push_back(run_measured({self->string(), "preflight", list.string(), base, game.string()}));
    fs::remove_all(game);
    Measure r = run_measured(curl_args);
    r += run_measured(sha1sum_args);
    reference.push_back(r);
    fs::remove_all(game);
    // The warm runs ask for nothing: the addresses lead nowhere, so a request would fail them.
    warm.push_back(run_measured({self->string(), "preflight", list.string(), base + "/nothing",
                                 game.string(), shared.string()}));
    fs::remove_all(game);
    Measure call;
    call.ok = write_document(list, base + "/nothing", game);
    call.wall_ms = call.ok ? run_preflight(game, shared) : -1;
    call.ok = call.ok && call.wall_ms >= 0;
    warm_call.push_back(call);
    warm_sha1sum.push_back(run_measured(warm_reference));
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
  auto wc = median(warm_call), ws = median(warm_sha1sum);
  std::printf("%-44s %9.1f %9s %9s\n", "warm: the preflight call alone", wc.wall_ms, "", "");
  line("warm: sha1sum -c of the shared root", ws, false);
  std::printf("cold preflight / reference: %.2f   warm preflight call / sha1sum: %.2f\n",
              c.wall_ms / r.wall_ms, wc.wall_ms / ws.wall_ms);
  return c.ok && r.ok && w.ok && wc.ok && ws.ok ? 0 : 1;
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
