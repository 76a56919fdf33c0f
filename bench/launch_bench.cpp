// Driver of bench/launch_bench.sh: the launcher against the local mirror (a release of N assets
// and 60 libraries, for each N of a list), timed from the start of `corvane-cli launch` to the
// demo game's first line, in interleaved rounds of:
//   the download engine alone fetching the same files into an empty folder (reference), twice:
//       in this process, where the network library is loaded and set up once for every round,
//       and as a program of its own (this one, "engine-alone"), which pays its start and that
//       set-up each time as the launcher does;
//   (a) cold, into an empty launcher folder: once with empty per-user folders too (the user's
//       first launch, which must find Java), once with the per-user folders of the earlier
//       launches (a new launcher folder of a user whose Java is already known), and once with
//       no Java on the machine, so that the launch installs the mirror's Temurin runtime (an
//       archive of 48 MiB that does not compress);
//   (b) warm on the install cache marker;
//   (c) warm without the marker (the version document touched);
//   the bare JVM start: the game started by hand with the command line the launcher gave it
//       (reference);
//   the asset objects' existence and size checks alone, on eight threads (reference): what the
//       marker road must do before the spawn, at this machine's cost of a file look-up.
// For each it prints the medians of the launcher's own time before the game process starts (the
// total of its "spawn_java_process" timing line), of the time to the first line and of the
// launcher process's own peak RSS (read while the game waits, so the game's is not counted); for
// the marker road also when the launcher's own clock starts (its start-up, which the first line
// includes and "before spawn" does not) and when its spawn line arrives.
//
//   launch_bench [runs] [asset counts, comma-separated] [libraries] [warm]
//   launch_bench engine-alone <list> <folder>   (the reference program: exit 0 when all came)
// With "warm", one cold launch installs and each round runs only (b), (c) and the bare JVM.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "install/download_engine.h"
#include "util/files.h"

extern char **environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace corvane;

namespace {

// The bytes that do not compress in each of the mirror's Java runtime archives, as in a real one.
constexpr std::size_t kRuntimeSize = std::size_t{48} << 20;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string read_all(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Child {
  pid_t pid = -1;
  int out = -1;
};

// Starts a program with the given environment additions and its standard output on a pipe.
Child spawn(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
            const fs::path &cwd) {
  std::map<std::string, std::string> all;
  for (char **e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto &[k, v] : env)
    all[k] = v;
  for (const char *name : {"LAUNCHER_FORCE_INSTALL_CHECK", "LAUNCHER_WRITE_PREVIEW"})
    all.erase(name);
  std::vector<std::string> env_strings;
  for (const auto &[k, v] : all)
    env_strings.push_back(k + "=" + v);
  std::vector<char *> envp, argv;
  for (auto &s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_copy = args;
  for (auto &s : args_copy)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  // posix_spawn, as the launcher starts its game: a fork of this process would copy its page
  // tables first, which on some virtual machines costs more than the launcher's own start-up.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  Child c;
  int e = posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(e));
    std::exit(2);
  }
  close(pipe_fds[1]);
  c.out = pipe_fds[0];
  return c;
}

struct LaunchTiming {
  bool ok = false;
  double to_first_line_ms = 0;           // from the start of the launcher to the game's first line
  double launcher_ms = 0;                // the launcher's own total at "spawn_java_process"
  double to_clock_ms = 0;      // from the start of the launcher to its "[LAUNCH TIMING] … start"
  double to_spawn_line_ms = 0; // from the start of the launcher to its "spawn_java_process" line
  double peak_rss_mib = 0;               // the launcher process's own peak (VmHWM), not the game's
  std::vector<std::string> game_command; // the game's command line, read while it waits
  fs::path game_cwd;
};

// A line of /proc/<pid>/status in kB, as MiB.
double status_mib(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
  return 0;
}

// The first process whose parent is `parent` (the launcher has one child: the game).
std::optional<pid_t> child_of(pid_t parent) {
  for (const auto &e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_all(e.path() / "stat");
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

std::vector<std::string> command_line_of(pid_t pid) {
  std::string raw = read_all("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  for (std::size_t at = 0; at < raw.size();) {
    auto end = raw.find('\0', at);
    if (end == std::string::npos) end = raw.size();
    out.push_back(raw.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Runs one launch. The game waits for `release` to exist after its first line, so that the
// launcher's peak memory and the game's command line can be read while both still run.
LaunchTiming run_launch(const fs::path &launcher_dir, std::map<std::string, std::string> env,
                        const fs::path &release) {
  fs::remove(release);
  env["DEMO_GAME_WAIT"] = "file:" + release.string();
  auto start = Clock::now();
  Child c = spawn({(launcher_dir / "corvane-cli").string(), "launch", "--instance-id", "1"}, env,
                  launcher_dir);
  LaunchTiming t;
  std::string text;
  std::optional<double> first;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(c.out, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (!t.to_clock_ms && text.find(" start\n") != std::string::npos) t.to_clock_ms = ms_since(start);
    if (!t.to_spawn_line_ms && text.find(" spawn_java_process step=") != std::string::npos)
      t.to_spawn_line_ms = ms_since(start);
    if (!first && text.find("\ndemo-game: started") != std::string::npos) first = ms_since(start);
    if (first && !fs::exists(release) && text.find("demo-game: waiting") != std::string::npos) {
      t.peak_rss_mib = status_mib(c.pid, "VmHWM:");
      if (auto game = child_of(c.pid)) {
        t.game_command = command_line_of(*game);
        std::error_code ec;
        t.game_cwd = fs::read_symlink("/proc/" + std::to_string(*game) + "/cwd", ec);
      }
      std::ofstream{release};
    }
  }
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  const std::string marker = " spawn_java_process step=";
  auto at = text.find(marker);
  auto total = at == std::string::npos ? std::string::npos : text.find("total=", at);
  if (!first || total == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      t.game_command.empty()) {
    std::fprintf(stderr, "launch failed (exit %d):\n%s\n", WEXITSTATUS(status), text.c_str());
    return t;
  }
  t.ok = true;
  t.to_first_line_ms = *first;
  t.launcher_ms = std::stod(text.substr(total + 6));
  return t;
}

// The same game started by hand with the launcher's own command line: the JVM's start alone.
double bare_jvm_start(const LaunchTiming &from, const fs::path &release) {
  std::ofstream{release};
  std::map<std::string, std::string> env = {{"DEMO_GAME_WAIT", "file:" + release.string()}};
  auto start = Clock::now();
  Child c = spawn(from.game_command, env, from.game_cwd);
  std::string text;
  std::optional<double> first;
  char buffer[65536];
  ssize_t n;
  while ((n = read(c.out, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    if (!first && text.find("demo-game: started") != std::string::npos) first = ms_since(start);
  }
  close(c.out);
  waitpid(c.pid, nullptr, 0);
  return first.value_or(0);
}

struct MirrorProcess {
  pid_t pid = -1;
  std::string base;
  std::map<std::string, std::string> env;
  ~MirrorProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// One line of the mirror's list of the release's files: address, SHA-1, size, path below the
// game folder, separated by tabs.
struct ListedFile {
  std::string url, sha1, target;
  std::uint64_t size = 0;
};

std::vector<ListedFile> read_file_list(const fs::path &list) {
  std::vector<ListedFile> files;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ListedFile f;
    std::string size;
    std::getline(fields, f.url, '\t');
    std::getline(fields, f.sha1, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, f.target, '\t');
    f.size = std::stoull(size);
    files.push_back(std::move(f));
  }
  return files;
}

// The download engine alone on the mirror's list; false when it failed.
bool engine_download(const fs::path &list, const fs::path &out) {
  std::vector<install::DownloadTask> tasks;
  for (auto &f : read_file_list(list)) {
    install::DownloadTask t;
    t.url = std::move(f.url);
    t.destination = out / f.target;
    t.sha1 = std::move(f.sha1);
    t.size = f.size;
    tasks.push_back(std::move(t));
  }
  auto result = install::download_files_parallel(std::move(tasks));
  if (!result) std::fprintf(stderr, "the download engine failed\n");
  return result.has_value();
}

// The same in this process, timed.
double engine_alone(const fs::path &list, const fs::path &out) {
  auto start = Clock::now();
  engine_download(list, out);
  return ms_since(start);
}

// The same as a program of its own, timed from its start to its end; negative when it failed.
double engine_program(const fs::path &list, const fs::path &out) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto start = Clock::now();
  Child c =
      spawn({self.string(), "engine-alone", list.string(), out.string()}, {}, out.parent_path());
  char buffer[4096];
  while (read(c.out, buffer, sizeof buffer) > 0) {
  }
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  double ms = ms_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The asset objects of the mirror's list ("assets/objects/<xx>/<hash>"), each looked up below
// `game`'s objects folder for its size on eight threads, as the marker road's check does; the
// time from starting the threads to the end of the last, or negative when one is missing.
double object_checks_alone(const fs::path &list, const fs::path &game) {
  constexpr std::string_view kPrefix = "assets/objects/";
  std::vector<std::pair<std::string, std::uint64_t>> objects;
  for (const auto &f : read_file_list(list))
    if (f.target.starts_with(kPrefix))
      objects.emplace_back(f.target.substr(kPrefix.size()), f.size);
  const int folder = open((game / "assets/objects").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> missing{false};
  auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        struct stat st;
        for (std::size_t i = next++; i < objects.size(); i = next++)
          if (fstatat(folder, objects[i].first.c_str(), &st, 0) != 0 ||
              static_cast<std::uint64_t>(st.st_size) != objects[i].second)
            missing = true;
      });
  }
  double ms = ms_since(start);
  close(folder);
  return missing ? -1 : ms;
}

struct Figures {
  std::vector<double> launcher, total, rss, clock, spawn_line;
  void add(const LaunchTiming &t) {
    launcher.push_back(t.launcher_ms);
    clock.push_back(t.to_clock_ms);
    spawn_line.push_back(t.to_spawn_line_ms);
    total.push_back(t.to_first_line_ms);
    rss.push_back(t.peak_rss_mib);
  }
};

// When the launcher's own clock starts on the marker road, and when its spawn line comes.
void print_marker_start(const Figures &marker, const std::vector<double> &checks) {
  std::printf("  (b) on the marker, the launcher's own clock starts %.1f ms after its start and "
              "its spawn line is read at %.1f ms\n",
              median(marker.clock), median(marker.spawn_line));
  if (std::ranges::any_of(checks, [](double ms) { return ms < 0; }))
    std::printf("  reference: the asset objects' checks alone found an object missing\n");
  else
    std::printf("  reference: the asset objects' existence and size checks alone, 8 threads "
                "%8.1f ms\n",
                median(checks));
}

// One world size: the mirror, then `runs` interleaved rounds of every case and both references.
// `warm_only`: one cold launch installs, then each round is the two warm cases and the bare JVM.
int bench_scale(int runs, const std::string &assets, const std::string &libraries, bool warm_only) {
  const fs::path work =
      fs::temp_directory_path() / ("launch_bench-" + std::to_string(getpid()) + "-" + assets);
  fs::create_directories(work);
  const fs::path release = work / "release";

  MirrorProcess mirror;
  {
    Child c =
        spawn({CORVANE_MIRROR_PATH, "--dir", (work / "mirror").string(), "--print-env", "--assets",
               assets, "--libraries", libraries, "--runtime-size", std::to_string(kRuntimeSize)},
              {}, work);
    mirror.pid = c.pid;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(c.out, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    close(c.out);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, mirror.base);
    while (std::getline(lines, line)) {
      if (!line.starts_with("export ")) continue;
      auto eq = line.find('=');
      mirror.env[line.substr(7, eq - 7)] = line.substr(eq + 1);
    }
    if (!mirror.base.starts_with("http://")) {
      std::fprintf(stderr, "the mirror did not start\n");
      fs::remove_all(work);
      return 1;
    }
  }
  for (const auto &[k, v] : mirror.env)
    ::setenv(k.c_str(), v.c_str(), 1);

  // The release document, as an installed instance holds it.
  std::string manifest = read_all(work / "mirror/www/meta/mc/game/version_manifest_v2.json");
  auto url_at = manifest.find("\"url\": \"") + 8;
  std::string document_url = manifest.substr(url_at, manifest.find('"', url_at) - url_at);
  const fs::path document = work / "mirror/www" / document_url.substr(mirror.base.size() + 1);

  const std::string config =
      R"({"launcher":{"auto_check_update":true,"show_announcements_on_startup":false,)"
      R"("dark_mode":true,"animations_enabled":true},)"
      R"("java":{"jvm_path":"","max_memory_mb":1024,"java_args":""},)"
      R"("accounts":[{"id":"a","username":"Bench","account_type":"offline"}],)"
      R"("instances":[{"id":1,"name":"Bench","version":"1.20.1","game_version":"1.20.1",)"
      R"("instance_name":"Vanilla","modpack_id":"bench"}],)"
      R"("modpacks":[{"id":"bench","name":"Bench","icon":""}],"selected_account":{"id":"a","type":"offline"}})";

  std::vector<double> engine, program, jvm, checks;
  Figures cold, known, installing, marker, touched;
  // An empty launcher folder with the instance's version document.
  auto prepare = [&](const fs::path &launcher) {
    fs::create_directories(launcher / ".modpacks/Bench/Vanilla");
    fs::copy_file(CORVANE_CLI_PATH, launcher / "corvane-cli");
    std::ofstream(launcher / "config.json") << config;
    fs::copy_file(document, launcher / ".modpacks/Bench/Vanilla/1.20.1.json");
  };
  auto environment = [](const fs::path &root) {
    for (const char *d : {"appdata", "localappdata", "home"})
      fs::create_directories(root / d);
    return std::map<std::string, std::string>{{"APPDATA", (root / "appdata").string()},
                                              {"LOCALAPPDATA", (root / "localappdata").string()},
                                              {"USERPROFILE", (root / "home").string()},
                                              {"LAUNCHER_STREAM_GAME_LOGS", "1"}};
  };
  if (warm_only) {
    const fs::path root = work / "warm";
    const fs::path launcher = root / "launcher";
    const fs::path game = launcher / ".modpacks/Bench/Vanilla";
    prepare(launcher);
    auto env = environment(root);
    if (!run_launch(launcher, env, release).ok) {
      fs::remove_all(work);
      return 1;
    }
    for (int run = 0; run < runs; ++run) {
      auto m = run_launch(launcher, env, release);
      fs::last_write_time(game / "1.20.1.json",
                          fs::last_write_time(game / "1.20.1.json") + std::chrono::seconds(2));
      auto t = run_launch(launcher, env, release);
      if (!m.ok || !t.ok) {
        fs::remove_all(work);
        return 1;
      }
      jvm.push_back(bare_jvm_start(m, release));
      checks.push_back(object_checks_alone(work / "mirror/files.tsv", game));
      marker.add(m);
      touched.add(t);
      std::printf("  %s assets, run %d: bare JVM %.0f ms; marker %.1f/%.0f ms; touched %.1f/%.0f "
                  "ms (launcher before spawn/first line); marker's clock started at %.1f ms, "
                  "its spawn line read at %.1f ms\n",
                  assets.c_str(), run + 1, jvm.back(), m.launcher_ms, m.to_first_line_ms,
                  t.launcher_ms, t.to_first_line_ms, m.to_clock_ms, m.to_spawn_line_ms);
      std::fflush(stdout);
    }
    fs::remove_all(work);
    const double j = median(jvm);
    std::printf("\nlaunch_bench (warm roads): %s assets, %s libraries, median of %d interleaved "
                "rounds\n",
                assets.c_str(), libraries.c_str(), runs);
    std::printf("  reference: bare JVM start, same game and args %8.1f ms\n", j);
    std::printf("  %-24s before spawn %8.1f ms  first line %8.1f ms  peak RSS %5.1f MiB  (first "
                "line %+.1f ms over the bare JVM)\n",
                "(b) warm, marker", median(marker.launcher), median(marker.total),
                median(marker.rss), median(marker.total) - j);
    std::printf("  %-24s before spawn %8.1f ms  first line %8.1f ms  peak RSS %5.1f MiB\n",
                "(c) warm, after a touch", median(touched.launcher), median(touched.total),
                median(touched.rss));
    print_marker_start(marker, checks);
    std::fflush(stdout);
    return 0;
  }
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(work / "engine");
    engine.push_back(engine_alone(work / "mirror/files.tsv", work / "engine"));
    fs::remove_all(work / "engine");
    program.push_back(engine_program(work / "mirror/files.tsv", work / "engine"));
    if (program.back() < 0) {
      std::printf("the download engine as its own program failed\n");
      fs::remove_all(work);
      return 1;
    }

    const fs::path root = work / ("run" + std::to_string(run));
    fs::remove_all(root);
    const fs::path launcher = root / "launcher";
    const fs::path game = launcher / ".modpacks/Bench/Vanilla";
    prepare(launcher);
    auto env = environment(root);

    auto c = run_launch(launcher, env, release);
    if (!c.ok) {
      std::printf("download engine alone: %.0f ms; the launch failed, so there are no launch "
                  "figures\n",
                  engine.back());
      fs::remove_all(work);
      return 1;
    }
    auto m = run_launch(launcher, env, release);
    fs::last_write_time(game / "1.20.1.json",
                        fs::last_write_time(game / "1.20.1.json") + std::chrono::seconds(2));
    auto t = run_launch(launcher, env, release);
    prepare(root / "second-launcher");
    auto k = run_launch(root / "second-launcher", env, release);
    prepare(root / "launcher-without-java");
    auto without_java = environment(root / "user-without-java");
    fs::create_directories(root / "bin-without-java");
    without_java["PATH"] = (root / "bin-without-java").string();
    without_java["CORVANE_JVM_DIRS"] = "";
    auto d = run_launch(root / "launcher-without-java", without_java, release);
    if (!m.ok || !t.ok || !k.ok || !d.ok) {
      fs::remove_all(work);
      return 1;
    }
    jvm.push_back(bare_jvm_start(m, release));
    checks.push_back(object_checks_alone(work / "mirror/files.tsv", game));
    cold.add(c);
    known.add(k);
    installing.add(d);
    marker.add(m);
    touched.add(t);
    std::printf("  %s assets, run %d: engine %.0f ms (as a program %.0f ms), bare JVM %.0f ms; "
                "cold %.0f/%.0f ms; cold, Java known %.0f/%.0f ms; cold, Java installed %.0f/%.0f "
                "ms, %.1f MiB; marker %.1f/%.0f ms; touched %.1f/%.0f ms (launcher before "
                "spawn/first line)\n",
                assets.c_str(), run + 1, engine.back(), program.back(), jvm.back(), c.launcher_ms,
                c.to_first_line_ms, k.launcher_ms, k.to_first_line_ms, d.launcher_ms,
                d.to_first_line_ms, d.peak_rss_mib, m.launcher_ms, m.to_first_line_ms,
                t.launcher_ms, t.to_first_line_ms);
    std::fflush(stdout);
    fs::remove_all(root);
  }
  fs::remove_all(work);

  const double e = median(engine), p = median(program), j = median(jvm);
  std::printf("\nlaunch_bench: %s assets, %s libraries, median of %d interleaved rounds\n",
              assets.c_str(), libraries.c_str(), runs);
  std::printf("  reference: download engine alone, same files %8.1f ms (in this process)\n", e);
  std::printf("  reference: download engine alone, same files %8.1f ms (as its own program)\n", p);
  std::printf("  reference: bare JVM start, same game and args %8.1f ms\n", j);
  auto row = [&](const char *name, const Figures &f, const char *goal) {
    std::printf("  %-24s before spawn %8.1f ms  first line %8.1f ms  peak RSS %5.1f MiB  %s\n",
                name, median(f.launcher), median(f.total), median(f.rss), goal);
  };
  char goal[160];
  std::snprintf(goal, sizeof goal, "(%.2fx engine+JVM, %.2fx program+JVM; goal <= 1.05x)",
                median(cold.total) / (e + j), median(cold.total) / (p + j));
  row("(a) cold, first launch", cold, goal);
  std::snprintf(goal, sizeof goal, "(%.2fx engine+JVM, %.2fx program+JVM; goal <= 1.05x)",
                median(known.total) / (e + j), median(known.total) / (p + j));
  row("(a) cold, Java known", known, goal);
  std::snprintf(goal, sizeof goal,
                "(installs a %.0f MiB runtime; peak RSS %+.1f MiB over the first "
                "launch)",
                kRuntimeSize / 1048576.0, median(installing.rss) - median(cold.rss));
  row("(a) cold, Java installed", installing, goal);
  std::snprintf(goal, sizeof goal,
                "(first line %+.1f ms over the bare JVM; goal <= 25 ms, "
                "before spawn <= 5 ms at 3,000 and <= 10 ms at 30,000 assets)",
                median(marker.total) - j);
  row("(b) warm, marker", marker, goal);
  row("(c) warm, after a touch", touched, "(goal <= 40 ms before spawn at 3,000 assets)");
  print_marker_start(marker, checks);
  std::printf("  peak RSS of the launcher, any case: %.1f MiB (goal <= 40 MiB at 30,000 assets)\n",
              std::max({median(cold.rss), median(known.rss), median(installing.rss),
                        median(marker.rss), median(touched.rss)}));
  std::fflush(stdout);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::string_view(argv[1]) == "engine-alone")
    return engine_download(argv[2], argv[3]) ? 0 : 1;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string scales = argc > 2 ? argv[2] : "1000,3000,10000,30000";
  const std::string libraries = argc > 3 ? argv[3] : "60";
  const bool warm_only = argc > 4 && std::string_view(argv[4]) == "warm";
  std::istringstream list(scales);
  std::string assets;
  int failed = 0;
  while (std::getline(list, assets, ','))
    failed |= bench_scale(runs, assets, libraries, warm_only);
  return failed;
}
