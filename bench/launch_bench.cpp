// Driver of bench/launch_bench.sh: the launcher against the local mirror (a release of 3,000 assets
// and 60 libraries), timed from the start of `corvane-cli launch` to the demo game's first line.
//   (a) cold, into an empty launcher folder, beside the download engine alone fetching the same
//       files into an empty folder in the same run: once with empty per-user folders too (the
//       user's first launch, which must probe Java), once with the per-user folders of the earlier
//       launches (a new launcher folder of a user whose Java is already known);
//   (b) warm on the install cache marker;
//   (c) warm without the marker (the version document touched).
// For each it prints the median of the runs of the launcher's own time before the game process
// starts (the total of its "spawn_java_process" timing line) and of the whole time.
//
//   launch_bench [runs] [assets] [libraries]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "install/download_engine.h"
#include "util/files.h"

extern char **environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace corvane;

namespace {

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
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  c.out = pipe_fds[0];
  return c;
}

struct LaunchTiming {
  bool ok = false;
  double to_first_line_ms = 0; // from the start of the launcher to the game's first line
  double launcher_ms = 0;      // the launcher's own total at "spawn_java_process"
};

LaunchTiming run_launch(const fs::path &launcher_dir,
                        const std::map<std::string, std::string> &env) {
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
    if (!first && text.find("\ndemo-game: started") != std::string::npos) first = ms_since(start);
  }
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  const std::string marker = " spawn_java_process step=";
  auto at = text.find(marker);
  auto total = at == std::string::npos ? std::string::npos : text.find("total=", at);
  if (!first || total == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "launch failed (exit %d):\n%s\n", WEXITSTATUS(status), text.c_str());
    return t;
  }
  t.ok = true;
  t.to_first_line_ms = *first;
  t.launcher_ms = std::stod(text.substr(total + 6));
  return t;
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

// The download engine alone on the mirror's list of the release's files.
double engine_alone(const fs::path &list, const fs::path &out) {
  std::vector<install::DownloadTask> tasks;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string url, sha1, size, target;
    std::getline(fields, url, '\t');
    std::getline(fields, sha1, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, target, '\t');
    install::DownloadTask t;
    t.url = url;
    t.destination = out / target;
    t.sha1 = sha1;
    t.size = std::stoull(size);
    tasks.push_back(std::move(t));
  }
  auto start = Clock::now();
  auto result = install::download_files_parallel(std::move(tasks));
  double ms = ms_since(start);
  if (!result) std::fprintf(stderr, "the download engine failed\n");
  return ms;
}

} // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string assets = argc > 2 ? argv[2] : "3000";
  const std::string libraries = argc > 3 ? argv[3] : "60";
  const fs::path work = fs::temp_directory_path() / ("launch_bench-" + std::to_string(getpid()));
  fs::create_directories(work);

  MirrorProcess mirror;
  {
    Child c = spawn({CORVANE_MIRROR_PATH, "--dir", (work / "mirror").string(), "--print-env",
                     "--assets", assets, "--libraries", libraries},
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

  std::vector<double> engine, cold_total, cold_launcher, known_total, known_launcher, marker_total,
      marker_launcher, touched_total, touched_launcher;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(work / "engine");
    engine.push_back(engine_alone(work / "mirror/files.tsv", work / "engine"));

    const fs::path root = work / ("run" + std::to_string(run));
    fs::remove_all(root);
    // An empty launcher folder with the instance's version document.
    auto prepare = [&](const fs::path &launcher) {
      fs::create_directories(launcher / ".modpacks/Bench/Vanilla");
      fs::copy_file(CORVANE_CLI_PATH, launcher / "corvane-cli");
      std::ofstream(launcher / "config.json") << config;
      fs::copy_file(document, launcher / ".modpacks/Bench/Vanilla/1.20.1.json");
    };
    const fs::path launcher = root / "launcher";
    const fs::path game = launcher / ".modpacks/Bench/Vanilla";
    prepare(launcher);
    for (const char *d : {"appdata", "localappdata", "home"})
      fs::create_directories(root / d);
    std::map<std::string, std::string> env = {{"APPDATA", (root / "appdata").string()},
                                              {"LOCALAPPDATA", (root / "localappdata").string()},
                                              {"USERPROFILE", (root / "home").string()},
                                              {"LAUNCHER_STREAM_GAME_LOGS", "1"}};

    auto cold = run_launch(launcher, env);
    if (!cold.ok) {
      std::printf("download engine alone: %.0f ms; the launch failed, so there are no launch "
                  "figures\n",
                  engine.back());
      fs::remove_all(work);
      return 1;
    }
    auto marked = run_launch(launcher, env);
    fs::last_write_time(game / "1.20.1.json",
                        fs::last_write_time(game / "1.20.1.json") + std::chrono::seconds(2));
    auto touched = run_launch(launcher, env);
    prepare(root / "second-launcher");
    auto known = run_launch(root / "second-launcher", env);
    if (!marked.ok || !touched.ok || !known.ok) {
      fs::remove_all(work);
      return 1;
    }
    cold_total.push_back(cold.to_first_line_ms);
    cold_launcher.push_back(cold.launcher_ms);
    known_total.push_back(known.to_first_line_ms);
    known_launcher.push_back(known.launcher_ms);
    marker_total.push_back(marked.to_first_line_ms);
    marker_launcher.push_back(marked.launcher_ms);
    touched_total.push_back(touched.to_first_line_ms);
    touched_launcher.push_back(touched.launcher_ms);
    std::printf("run %d: engine %.0f ms; cold %.0f/%.0f ms; cold, Java known %.0f/%.0f ms; marker "
                "%.0f/%.0f ms; touched %.0f/%.0f ms (launcher/first line)\n",
                run + 1, engine.back(), cold.launcher_ms, cold.to_first_line_ms, known.launcher_ms,
                known.to_first_line_ms, marked.launcher_ms, marked.to_first_line_ms,
                touched.launcher_ms, touched.to_first_line_ms);
    std::fflush(stdout);
    fs::remove_all(root);
  }
  fs::remove_all(work / "engine");

  std::printf("\nlaunch_bench: %s assets, %s libraries, median of %d runs\n", assets.c_str(),
              libraries.c_str(), runs);
  std::printf("  reference: download engine alone, same files   %8.0f ms\n", median(engine));
  std::printf(
      "  (a) cold launch        launcher before spawn %8.0f ms   to first game line %8.0f ms"
      "   (%.2fx / %.2fx the engine alone; goal <= 1.15x)\n",
      median(cold_launcher), median(cold_total), median(cold_launcher) / median(engine),
      median(cold_total) / median(engine));
  std::printf(
      "  (a) cold, Java known   launcher before spawn %8.0f ms   to first game line %8.0f ms"
      "   (%.2fx / %.2fx)\n",
      median(known_launcher), median(known_total), median(known_launcher) / median(engine),
      median(known_total) / median(engine));
  std::printf(
      "  (b) warm, marker       launcher before spawn %8.0f ms   to first game line %8.0f ms"
      "   (goal < 30 ms before spawn)\n",
      median(marker_launcher), median(marker_total));
  std::printf(
      "  (c) warm, no marker    launcher before spawn %8.0f ms   to first game line %8.0f ms"
      "   (goal < 150 ms before spawn)\n",
      median(touched_launcher), median(touched_total));
  fs::remove_all(work);
  return 0;
}
