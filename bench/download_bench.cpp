// Driver of bench/download_bench.sh: generates the world, downloads it with the engine, verifies
// it, and times each of those (and the curl + sha1sum reference) as a child process, so that wall
// time, CPU time and peak RSS are measured the same way for all of them.
//
//   download_bench generate <world-dir> <list-file>
//   download_bench engine <list-file> <base-url> <out-dir>
//   download_bench verify <list-file> <out-dir>
//   download_bench compare <list-file> <base-url> <work-dir> <runs> [<https-base-url> <ca-file>]
//     (with the last two: also the cold download over TLS with HTTP/2, the engine trusting the
//     CA through SSL_CERT_FILE, beside curl --http2 --cacert on the same files)
//   download_bench free-port
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "install/download_engine.h"
#include "install/hash.h"
#include "platform/platform.h"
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

// The world served over TLS with HTTP/2 as well, when the script asks for that case.
struct TlsCase {
  // Joined to a list path with a "/" in between, so it is given without a trailing slash.
  std::string base;
  fs::path ca_file;
};
// Filled by main before it calls compare, which reads it here instead of taking it as a parameter.
// While it is empty, the TLS runs and their output lines are skipped.
std::optional<TlsCase> tls_case;

// Writes 3,041 files of random bytes (3,000 small, 40 medium and one of 25 MiB) and one list line
// for each; returns 1 at the first file that cannot be written. The later modes know the world
// only through that list.
int generate(const fs::path &world, const fs::path &list_file) {
  // A fixed seed, so with the same standard library a repeated run gives the same sizes, bytes and
  // hashes, and timings of separate runs stay comparable.
  std::mt19937_64 rng(20261216);
  std::ofstream list(list_file);
  auto make = [&](const std::string &path_prefix, std::uint64_t size, bool by_hash) {
    std::string bytes = bench::random_bytes(rng, size);
    std::string sha1 = util::sha1_hex(bytes);
    // With by_hash the prefix is only a folder: a file hashing to "3fa9..." lands at
    // assets/objects/3f/3fa9... Otherwise the prefix is already the whole path.
    std::string path = by_hash ? path_prefix + sha1.substr(0, 2) + "/" + sha1 : path_prefix;
    fs::create_directories((world / path).parent_path());
    std::ofstream file(world / path, std::ios::binary);
    if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    // read_list splits on whitespace, so a path written here must not contain a space.
    list << path << ' ' << sha1 << ' ' << size << '\n';
    return true;
  };
  std::uniform_int_distribution<std::uint64_t> small(1024, 64 * 1024);
  std::uniform_int_distribution<std::uint64_t> medium(100 * 1024, 2 * 1024 * 1024);
  for (int i = 0; i < 3000; ++i)
    if (!make("assets/objects/", small(rng), true)) return 1;
  for (int i = 0; i < 40; ++i)
    if (!make("libraries/org/example/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) +
                  "-1.0.jar",
              medium(rng), false))
      return 1;
  if (!make("versions/1.21/1.21.jar", 25 * 1024 * 1024, false)) return 1;
  return 0;
}

// Turns list entries into engine tasks. The path below the base URL is also the path below `out`,
// so the downloaded tree mirrors the served one, and verify and sha1sum can find the files from
// the same list.
std::vector<install::DownloadTask> tasks_of(const std::vector<Entry> &entries,
                                            const std::string &base, const fs::path &out) {
  std::vector<install::DownloadTask> tasks;
  for (const auto &e : entries)
    tasks.push_back({base + "/" + e.path, out / e.path, e.sha1, e.size});
  return tasks;
}

// Body of the child process that compare times as the engine's cold run. Reading the list and
// building the tasks therefore count towards its figures.
int engine(const fs::path &list, const std::string &base, const fs::path &out) {
  auto result = install::download_files_parallel(tasks_of(read_list(list), base, out));
  if (!result) {
    std::fprintf(stderr, "engine: %s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}

// Body of the timed warm run: checks the files a cold run left behind, without fetching. A single
// file that needs downloading makes the exit code 1, which run_measured turns into a failed
// measurement.
int verify(const fs::path &list, const fs::path &out) {
  int bad = 0;
  for (const auto &e : read_list(list))
    bad += install::verify_downloaded_file(out / e.path, e.sha1, e.sha1);
  if (bad) std::fprintf(stderr, "verify: %d files need downloading\n", bad);
  return bad ? 1 : 0;
}

// Times engine and reference in turn and prints medians and ratios. The exit code tells only
// whether the runs succeeded; a poor ratio does not change it. Folder `out` below `work` is
// deleted repeatedly, while the curl and checksum files stay.
int compare(const fs::path &list, const std::string &base, const fs::path &work, int runs) {
  // The engine is measured by starting this same executable in another mode, so its peak RSS
  // belongs to a fresh process and not to this driver.
  auto self = platform::executable_path();
  if (!self) return 1;
  auto entries = read_list(list);
  std::uint64_t total_bytes = 0;
  for (const auto &e : entries)
    total_bytes += e.size;

  fs::path out = work / "out";
  fs::path curl_config = work / "curl.config";
  fs::path checksums = work / "checksums.sha1";
  {
    // The inner scope closes both streams, which flushes them before curl and sha1sum open the
    // files.
    std::ofstream cfg(curl_config), sums(checksums);
    for (const auto &e : entries) {
      cfg << "url = \"" << base << "/" << e.path << "\"\noutput = \"" << (out / e.path).string()
          << "\"\n";
      // Two spaces between hash and name are the line format that sha1sum --check reads.
      sums << e.sha1 << "  " << (out / e.path).string() << '\n';
    }
  }
  // The config path must stay the last argument: the TLS variant below replaces it through back().
  std::vector<std::string> curl_args = {
      "curl",     "--parallel",          "--parallel-max", "50",
      "--silent", "--no-progress-meter", "--fail",         "--create-dirs",
      "--config", curl_config.string()};
  std::vector<std::string> sha1sum_args = {"sha1sum", "--check", "--quiet", checksums.string()};

  std::vector<Measure> engine_cold, reference_cold, engine_warm, reference_warm;
  for (int i = 0; i < runs; ++i) {
    // An empty folder makes the run cold: no file from the previous round is left to be found.
    fs::remove_all(out);
    engine_cold.push_back(
        run_measured({self->string(), "engine", list.string(), base, out.string()}));
    // Both warm runs read the tree the engine has just written, so this order matters: they must
    // come before the next remove_all, and both find files that were recently in use.
    engine_warm.push_back(run_measured({self->string(), "verify", list.string(), out.string()}));
    reference_warm.push_back(run_measured(sha1sum_args));
    fs::remove_all(out);
    Measure r = run_measured(curl_args);
    // The engine checks SHA-1 while curl does not, so the reference is the sum of both steps. With
    // 900 ms for curl and 300 ms for sha1sum it counts as 1,200 ms, and it fails if either step
    // fails.
    r += run_measured(sha1sum_args);
    reference_cold.push_back(r);
  }
  fs::remove_all(out);

  std::vector<Measure> engine_tls, reference_tls;
  if (tls_case) {
    fs::path tls_config = work / "curl-tls.config";
    {
      std::ofstream cfg(tls_config);
      for (const auto &e : entries)
        cfg << "url = \"" << tls_case->base << "/" << e.path << "\"\noutput = \""
            << (out / e.path).string() << "\"\n";
    }
    std::vector<std::string> curl_tls_args = curl_args;
    // Same options and output paths as the plain run; only the config with its URLs differs.
    curl_tls_args.back() = tls_config.string();
    // Inserted right after the program name, so that --config and its value stay together at the
    // end.
    curl_tls_args.insert(curl_tls_args.begin() + 1,
                         {"--http2", "--cacert", tls_case->ca_file.string()});
    for (int i = 0; i < runs; ++i) {
      fs::remove_all(out);
      ::setenv("SSL_CERT_FILE", tls_case->ca_file.c_str(), 1); // the engine's only way to trust it
      // The child gets this process's environment, so the variable has to be set around this call.
      // It is cleared again before curl runs, which is given the CA by option.
      engine_tls.push_back(
          run_measured({self->string(), "engine", list.string(), tls_case->base, out.string()}));
      ::unsetenv("SSL_CERT_FILE");
      fs::remove_all(out);
      Measure r = run_measured(curl_tls_args);
      r += run_measured(sha1sum_args);
      reference_tls.push_back(r);
    }
    fs::remove_all(out);
  }

  // Prints one row. The rates come from the wall time: 3,041 files in 500 ms are 6,082 files/s.
  auto line = [&](const char *name, const Measure &m, bool transfer) {
    std::printf("%-34s %9.1f %9.1f %9.1f", name, m.wall_ms, m.cpu_ms, m.rss_mib);
    if (transfer)
      std::printf(" %9.0f %9.1f", entries.size() / (m.wall_ms / 1000.0),
                  total_bytes / (1024.0 * 1024.0) / (m.wall_ms / 1000.0));
    std::printf("%s\n", m.ok ? "" : "   FAILED");
  };
  auto ec = median(engine_cold), rc = median(reference_cold);
  auto ew = median(engine_warm), rw = median(reference_warm);
  std::printf("%zu files, %.1f MiB; median of %d runs\n", entries.size(),
              total_bytes / (1024.0 * 1024.0), runs);
  std::printf("%-34s %9s %9s %9s %9s %9s\n", "", "wall ms", "CPU ms", "RSS MiB", "files/s",
              "MiB/s");
  line("cold: engine (SHA-1 checked)", ec, true);
  line("cold: curl --parallel + sha1sum -c", rc, true);
  line("warm: engine verification", ew, true);
  line("warm: sha1sum -c", rw, true);
  // Below 1 the engine was faster than its reference: 900 ms against 1,200 ms prints 0.75.
  std::printf("cold engine / reference: %.2f   warm engine / sha1sum: %.2f\n",
              ec.wall_ms / rc.wall_ms, ew.wall_ms / rw.wall_ms);
  bool tls_ok = true;
  if (tls_case) {
    auto et = median(engine_tls), rt = median(reference_tls);
    line("cold, TLS+h2: engine (SHA-1 checked)", et, true);
    line("cold, TLS+h2: curl --http2+sha1sum", rt, true);
    std::printf("cold TLS+h2 engine / reference: %.2f\n", et.wall_ms / rt.wall_ms);
    tls_ok = et.ok && rt.ok;
  }
  return ec.ok && rc.ok && ew.ok && rw.ok && tls_ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  // Drops the program name, so a[0] is the mode and the sizes tested below include it.
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && a[0] == "free-port") return free_port();
  if (a.size() == 3 && a[0] == "generate") return generate(a[1], a[2]);
  if (a.size() == 4 && a[0] == "engine") return engine(a[1], a[2], a[3]);
  if (a.size() == 3 && a[0] == "verify") return verify(a[1], a[2]);
  if ((a.size() == 5 || a.size() == 7) && a[0] == "compare") {
    // Must be set before compare starts, since that is where compare looks for the TLS case.
    if (a.size() == 7) tls_case = TlsCase{a[5], a[6]};
    return compare(a[1], a[2], a[3], std::stoi(a[4]));
  }
  std::fprintf(stderr, "usage: see bench/download_bench.sh\n");
  return 2;
}
