// Driver of bench/install_bench.sh: generates the version's files, installs them with the game
// file installer, downloads the same list with the engine alone, and times each of those (and the
// parallel sha1sum reference) as a child process, so wall time, CPU time and peak RSS are measured
// the same way for all.
//
//   install_bench generate <world-dir> <list-file>
//   install_bench install <list-file> <base-url> <game-dir>
//   install_bench engine <list-file> <base-url> <out-dir>
//   install_bench compare <list-file> <base-url> <work-dir> <runs>
//   install_bench start-scaling <game-dir> <runs>
//   install_bench free-port
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/zip_writer.h"
#include "bench_common.h"
#include "install/game_installer.h"
#include "platform/platform.h"
#include "util/sha1.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::free_port;
using bench::Measure;
using bench::median;
using bench::run_measured;

namespace {

// Names the version in both installation requests and the client jar in installed_path. The two
// have to agree, or the reference would look for a jar the installer did not write.
constexpr const char *kVersion = "1.21";

// One served file: its kind (asset, library, native, client), its path below the game folder
// (for an asset: objects/xx/hash) which is also its served path, its SHA-1 and size.
struct Entry {
  // The kind decides the place in the version description and below the game folder. The list
  // format has this extra column, so bench::read_list cannot read it.
  std::string kind, path, sha1;
  std::uint64_t size = 0;
};

// Reads four whitespace-separated fields per entry and stops at the first one that is incomplete,
// so paths must not contain spaces. A list that cannot be opened gives an empty vector.
std::vector<Entry> read_list(const fs::path &list) {
  std::vector<Entry> out;
  std::ifstream in(list);
  Entry e;
  while (in >> e.kind >> e.path >> e.sha1 >> e.size)
    out.push_back(e);
  return out;
}

// Writes 3,064 files: 3,000 assets, 60 libraries, 3 native archives and the client jar, with a
// list line for each. Returns 1 at the first failure.
int generate(const fs::path &world, const fs::path &list_file) {
  // The fixed seed makes a repeated run produce the same noise and sizes with the same standard
  // library.
  std::mt19937_64 rng(20261216);
  std::ofstream list(list_file);
  auto noise = [&](std::uint64_t size) { return bench::random_bytes(rng, size); };
  auto put = [&](const std::string &kind, std::string path, const std::string &bytes) {
    std::string sha1 = util::sha1_hex(bytes);
    // An asset's name is its hash, known only now, so the path passed in is ignored: "3fa9..."
    // becomes objects/3f/3fa9... The other kinds keep the path they came with.
    if (kind == "asset") path = "objects/" + sha1.substr(0, 2) + "/" + sha1;
    fs::create_directories((world / path).parent_path());
    std::ofstream file(world / path, std::ios::binary);
    if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    // The size is taken from the bytes themselves, since that of a native archive is not known
    // before it is built.
    list << kind << ' ' << path << ' ' << sha1 << ' ' << bytes.size() << '\n';
    return true;
  };
  std::uniform_int_distribution<std::uint64_t> small(1024, 64 * 1024);
  std::uniform_int_distribution<std::uint64_t> medium(100 * 1024, 2 * 1024 * 1024);
  for (int i = 0; i < 3000; ++i)
    if (!put("asset", "", noise(small(rng)))) return 1;
  for (int i = 0; i < 60; ++i) {
    std::string n = std::to_string(i);
    if (!put("library", "org/example/lib" + n + "/1.0/lib" + n + "-1.0.jar", noise(medium(rng))))
      return 1;
  }
  for (int i = 0; i < 3; ++i) {
    // Natives are real zip archives instead of plain noise, each with eight entries of 128 KiB, 1
    // MiB in all, plus a manifest.
    archive::ZipWriter zip;
    for (int j = 0; j < 8; ++j)
      if (!zip.add("windows/x64/native" + std::to_string(i) + "_" + std::to_string(j) + ".dll",
                   noise(128 * 1024)))
        return 1;
    if (!zip.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")) return 1;
    auto bytes = zip.finish();
    if (!bytes || !put("native", "org/lwjgl/natives" + std::to_string(i) + ".jar", *bytes))
      return 1;
  }
  if (!put("client", "client.jar", noise(25 * 1024 * 1024))) return 1;
  return 0;
}

// Where the installer puts each entry below the game folder.
std::string installed_path(const Entry &e) {
  // Must match the installer's own layout. The engine run uses it to build the same tree, and the
  // sha1sum reference to find the installed files: a wrong path there makes sha1sum fail and the
  // row show FAILED.
  if (e.kind == "asset") return "assets/" + e.path;
  if (e.kind == "client") return std::string(kVersion) + ".jar";
  return "libraries/" + e.path;
}

// Body of the timed installer child, for cold and warm runs alike; only the state of the game
// folder differs. It rebuilds the version description from the list, so that work is part of the
// figures.
int run_install(const fs::path &list, const std::string &base, const fs::path &game) {
  loaders::Version version;
  // Both are optional and have to hold a value before the loop adds to them through ->.
  version.natives.emplace();
  version.assets.emplace();
  for (const auto &e : read_list(list)) {
    const std::string url = base + "/" + e.path;
    if (e.kind == "library")
      version.libraries.push_back({e.path, url, e.path, e.sha1, e.size});
    else if (e.kind == "native")
      version.natives->push_back({e.path, url, e.path, e.sha1, e.size});
    else if (e.kind == "client")
      version.client = loaders::Client{"client", url, std::nullopt, e.sha1, e.size};
    else
      version.assets->objects[e.path] = {e.sha1, e.size, url};
  }
  loaders::VersionRequest request;
  request.name = kVersion;
  request.game_dir = game;
  auto result = install::run_game_file_installation(request, version);
  if (!result) {
    std::fprintf(stderr, "install: %s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}

// The same URLs, hashes and sizes go straight to the engine, without the installer around it. The
// gap between this run and the cold install is what the installer adds.
int engine(const fs::path &list, const std::string &base, const fs::path &out) {
  std::vector<install::DownloadTask> tasks;
  for (const auto &e : read_list(list))
    tasks.push_back({base + "/" + e.path, out / installed_path(e), e.sha1, e.size});
  auto result = install::download_files_parallel(std::move(tasks));
  if (!result) {
    std::fprintf(stderr, "engine: %s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}

// Runs the four cases in turn and prints their medians. The exit code is 1 if one of the runs
// failed; the ratios have no influence on it. The folders game and engine-out below `work` are
// deleted.
int compare(const fs::path &list, const std::string &base, const fs::path &work, int runs) {
  auto self = platform::executable_path();
  if (!self) return 1;
  auto entries = read_list(list);
  std::uint64_t total_bytes = 0;
  for (const auto &e : entries)
    total_bytes += e.size;
  // Two separate trees, so the engine run does not find what the installer has just written.
  const fs::path game = work / "game", out = work / "engine-out", files = work / "files.txt";
  {
    // The scope closes the file, and so flushes it, before xargs reads it. xargs splits on blanks
    // and treats quotes specially, so the path of `work` must contain neither.
    std::ofstream f(files);
    for (const auto &e : entries)
      f << (game / installed_path(e)).string() << '\n';
  }
  // hardware_concurrency may return 0 when the number is unknown, which becomes 1; 32 cores become
  // 8.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // With 64 paths per process, 3,064 files take 48 sha1sum processes, at most `threads` of them at
  // once. xargs waits for them, so their CPU time is counted in its usage, while the peak RSS is
  // that of the largest single process.
  const std::vector<std::string> hash_reference = {
      "xargs", "-a", files.string(), "-P", std::to_string(threads), "-n", "64", "sha1sum"};

  bench::RunOptions quiet;
  // sha1sum prints a line per file, which would flood the report. The other runs get the same
  // option so that all are started alike.
  quiet.discard_stdout = true;
  std::vector<Measure> cold, engine_cold, warm, reference_warm;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(game);
    fs::remove_all(out);
    cold.push_back(
        run_measured({self->string(), "install", list.string(), base, game.string()}, quiet));
    engine_cold.push_back(
        run_measured({self->string(), "engine", list.string(), base, out.string()}, quiet));
    // Needs the game folder exactly as the cold install left it, so nothing may remove it between
    // the two. The reference after it hashes the same files.
    warm.push_back(
        run_measured({self->string(), "install", list.string(), base, game.string()}, quiet));
    reference_warm.push_back(run_measured(hash_reference, quiet));
  }
  fs::remove_all(game);
  fs::remove_all(out);

  auto line = [&](const char *name, const Measure &m) {
    std::printf("%-40s %9.1f %9.1f %9.1f%s\n", name, m.wall_ms, m.cpu_ms, m.rss_mib,
                m.ok ? "" : "   FAILED");
  };
  auto c = median(cold), ec = median(engine_cold), w = median(warm), rw = median(reference_warm);
  std::printf("%zu files, %.1f MiB; median of %d runs; %u hashing threads in the reference\n",
              entries.size(), total_bytes / (1024.0 * 1024.0), runs, threads);
  std::printf("%-40s %9s %9s %9s\n", "", "wall ms", "CPU ms", "RSS MiB");
  line("(a) cold: installer", c);
  line("(a) cold: download engine alone", ec);
  line("(b) warm: installer", w);
  line("(b) warm: xargs -P N sha1sum", rw);
  // A cold ratio of 1.10 means the installer took 10% longer than the engine alone; a warm ratio
  // below 1 means it beat the parallel sha1sum.
  std::printf("cold installer / engine: %.2f   warm installer / sha1sum: %.2f\n",
              c.wall_ms / ec.wall_ms, w.wall_ms / rw.wall_ms);
  return c.ok && ec.ok && w.ok && rw.ok ? 0 : 1;
}

// The time from the call to the installation's start event for `n` missing assets: the plan, the
// needs-download tests and the total size. It grows with n, not with n squared. The download phase
// is stopped at the start event, so no request is made.
double start_ms(const fs::path &game, std::size_t n) {
  loaders::Version version;
  version.assets.emplace();
  // Each index gives its own key and hash, so the map really holds n objects and none is merged
  // with another.
  for (std::size_t i = 0; i < n; ++i) {
    std::string hash = util::sha1_hex("asset " + std::to_string(i));
    version.assets->objects["a/" + std::to_string(i)] = {
        hash, 1000 + i, "http://127.0.0.1:9/" + hash.substr(0, 2) + "/" + hash};
  }
  loaders::VersionRequest request;
  request.name = kVersion;
  request.game_dir = game;
  std::stop_source stop;
  std::chrono::steady_clock::time_point started, reached;
  // The sender reacts to the start event alone: it notes the time first and then asks for the
  // stop, so the request is not part of the measured time.
  install::EventSender events = [&](const install::PellixEvent &e) {
    if (auto *i = std::get_if<install::InstallEvent>(&e.value);
        i && std::holds_alternative<install::InstallStarted>(*i)) {
      reached = std::chrono::steady_clock::now();
      stop.request_stop();
    }
  };
  install::DownloadContext context;
  // The context holds only a pointer, so `events` has to live until the installation returns.
  context.events = &events;
  context.stop = stop.get_token();
  // Taken after the n hashes and map entries are built, which keeps the preparation out of the
  // figure.
  started = std::chrono::steady_clock::now();
  (void)install::run_game_file_installation(request, version, context);
  // `reached` is set only by the start event, so the result has a meaning only once that event has
  // arrived.
  return std::chrono::duration<double, std::milli>(reached - started).count();
}

// Prints the median start time for three sizes. It deletes `game` with all its contents at the
// end, so the folder must be a scratch one.
int start_scaling(const fs::path &game, int runs) {
  std::printf("%-40s %9s %12s\n", "missing assets: start of installation", "wall ms", "us / asset");
  // Each size is four times the one before. With linear cost the last column stays about level;
  // with quadratic cost it would grow about fourfold per row.
  for (std::size_t n : {5000u, 20000u, 80000u}) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
      times.push_back(start_ms(game, n));
    std::sort(times.begin(), times.end());
    // The upper middle value for an even count; `runs` must be at least 1.
    double m = times[times.size() / 2];
    // Milliseconds to microseconds per asset: 40 ms for 20,000 assets prints 2.00.
    std::printf("%-40zu %9.1f %12.2f\n", n, m, 1000.0 * m / static_cast<double>(n));
  }
  fs::remove_all(game);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // Without the program name, a[0] is the mode and the sizes below count it. Mode and argument
  // count must both match, otherwise the usage line is printed and the exit code is 2.
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && a[0] == "free-port") return free_port();
  if (a.size() == 3 && a[0] == "generate") return generate(a[1], a[2]);
  if (a.size() == 4 && a[0] == "install") return run_install(a[1], a[2], a[3]);
  if (a.size() == 4 && a[0] == "engine") return engine(a[1], a[2], a[3]);
  if (a.size() == 3 && a[0] == "start-scaling") return start_scaling(a[1], std::stoi(a[2]));
  if (a.size() == 5 && a[0] == "compare") return compare(a[1], a[2], a[3], std::stoi(a[4]));
  std::fprintf(stderr, "usage: see bench/install_bench.sh\n");
  return 2;
}
