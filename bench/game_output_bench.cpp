// The game watch reading a loud game into the log file and the tail, beside `cat` copying the same
// streams of the same game to files, in the same run; then the watch's CPU while a game is silent.
// The demo game writes 200 MiB to stdout and 20 MiB to stderr as fast as it can.
//
//   game_output_bench [runs]      (default 5; prints medians)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "launch/game/game_output.h"
#include "launch/game/game_process.h"
#include "launch/game/game_watch.h"
#include "platform/process.h"

// Handed to posix_spawn, so the game started for `cat` sees the DEMO_GAME_ variables that main
// sets.
extern char **environ;

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

// 200 << 20 is 209,715,200 bytes. Both constants are passed to the game as its output sizes and
// also give the least size accepted for the log, so the two uses cannot drift apart.
constexpr long long kOutBytes = 200LL << 20;
constexpr long long kErrBytes = 20LL << 20;

// User plus system time in milliseconds. For example, 1 s 200,000 us of user and 300,000 us of
// system time give 1,000 + 500 = 1,500 ms.
double cpu_ms(const rusage &u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Covers the calling thread alone. It has to be read on the thread that runs the watch, before and
// after, and the difference is that thread's share.
double thread_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return cpu_ms(u);
}

// Sorts its own copy, so the caller's order is kept. With an even count it takes the upper of the
// two middle values. The input must not be empty; main ensures this by doing at least one run.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The full command line, program first, as spawn needs it. The watch side takes java separately
// and drops that first element.
std::vector<std::string> game_argv(const fs::path &java) {
  return {java.string(), "-cp", CORVANE_DEMO_GAME_JAR, "corvane.demo.DemoGame"};
}

// The CPU figure is that of the reader of the output (the watching thread, or the two `cat`
// processes), never the game's own.
struct Figures {
  double cpu_ms = 0, wall_ms = 0;
};

// The launcher's side: start the game and watch it into a log file and the tail.
Figures watch_run(const fs::path &java, const fs::path &log_path) {
  auto argv = game_argv(java);
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  auto child = launch::start_java_process(args, {java}, fs::temp_directory_path());
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    std::exit(1);
  }
  launch::GameOutputContext ctx;
  ctx.log = *launch::GameLogWriter::create(log_path);
  // The clocks are read after the child is started and the log is open, so the figures cover the
  // watch call and not the preparation.
  const auto t0 = Clock::now();
  const double c0 = thread_cpu_ms();
  // Both streams share one context and so end up in one log file; that is why the size check below
  // expects the sum of the two.
  auto r = launch::watch_java_process(
      *child, [&](std::string_view c) { launch::on_game_stdout_line(ctx, c); },
      [&](std::string_view c) { launch::on_game_stderr_line(ctx, c); }, {},
      launch::default_drain_limit, [&] { launch::flush_game_output(ctx); });
  const double c1 = thread_cpu_ms();
  const auto t1 = Clock::now();
  if (!r) std::fprintf(stderr, "watch: %s\n", r.error().message().c_str());
  // A watch that lost output would look fast, so a short log ends the benchmark instead of giving
  // a figure. A longer one is accepted, as the game may print more than the requested bytes.
  if (fs::file_size(log_path) < static_cast<std::uintmax_t>(kOutBytes + kErrBytes)) {
    std::fprintf(stderr, "log too short: %ju\n",
                 static_cast<std::uintmax_t>(fs::file_size(log_path)));
    std::exit(1);
  }
  return {c1 - c0, std::chrono::duration<double, std::milli>(t1 - t0).count()};
}

// Starts argv[0] by its path, without a PATH search. A negative descriptor leaves that standard
// stream as inherited.
pid_t spawn(const std::vector<std::string> &argv, int in, int out, int err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
  // File actions run in the order they were added, so the dup2 calls come first. Closing the rest
  // matters: a `cat` that kept the write end of its own pipe would never see end of file.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The reference: the same game, each stream piped straight into a `cat` that writes a file.
Figures cat_run(const fs::path &java, const fs::path &cat, const fs::path &dir) {
  int po[2], pe[2];
  if (pipe(po) != 0 || pipe(pe) != 0) std::exit(1);
  // Truncated on opening, so each run starts from empty files.
  const int fo = ::open((dir / "cat.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int fe = ::open((dir / "cat.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto t0 = Clock::now();
  pid_t game = spawn(game_argv(java), -1, po[1], pe[1]);
  pid_t cat_out = spawn({cat.string()}, po[0], fo, -1);
  pid_t cat_err = spawn({cat.string()}, pe[0], fe, -1);
  // The children hold their own copies by now. If this process kept the write ends open, neither
  // `cat` would reach end of file and the waits below would hang.
  for (int fd : {po[0], po[1], pe[0], pe[1], fo, fe})
    ::close(fd);
  int status = 0;
  rusage u{};
  double cpu = 0;
  // The game is reaped without its usage, which keeps its CPU time out of the figure. The two
  // `cat` processes drain the pipes meanwhile, so the game cannot block for good on a full one.
  waitpid(game, &status, 0);
  wait4(cat_out, &status, 0, &u);
  cpu += cpu_ms(u);
  wait4(cat_err, &status, 0, &u);
  cpu += cpu_ms(u);
  const auto t1 = Clock::now();
  return {cpu, std::chrono::duration<double, std::milli>(t1 - t0).count()};
}

// The watch's CPU while the game prints its start lines and then stays silent for `quiet`.
double silent_run(const fs::path &java, const fs::path &dir, std::chrono::seconds quiet) {
  // DEMO_GAME_WAIT names this file to the game. It must not exist yet, or there would be nothing
  // to wait for and no silent interval.
  const fs::path go = dir / "go";
  fs::remove(go);
  ::setenv("DEMO_GAME_WAIT", ("file:" + go.string()).c_str(), 1);
  auto argv = game_argv(java);
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  auto child = launch::start_java_process(args, {java}, dir);
  ::unsetenv("DEMO_GAME_WAIT");
  if (!child) std::exit(1);
  double cpu = 0;
  // A thread of its own lets this one sleep and then create the file, while the CPU clock sees
  // only the watch. `cpu` is written there and read only after join, so it needs no lock.
  std::thread watcher([&] {
    launch::GameOutputContext ctx;
    const double c0 = thread_cpu_ms();
    (void)launch::watch_java_process(
        *child, [&](std::string_view c) { launch::on_game_stdout_line(ctx, c); },
        [&](std::string_view c) { launch::on_game_stderr_line(ctx, c); }, {});
    cpu = thread_cpu_ms() - c0;
  });
  std::this_thread::sleep_for(quiet); // the benchmark's measured interval, not a synchronisation
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the join waits for the watch to end.
  std::ofstream(go) << "go";
  watcher.join();
  return cpu;
}

} // namespace

int main(int argc, char **argv) {
  // atoi gives 0 for text that is no number, so "abc" and "-3" both mean one run; no argument
  // means 5.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto java = platform::find_program("java");
  auto cat = platform::find_program("cat");
  if (!java || !cat) {
    std::fprintf(stderr, "needs java and cat on PATH\n");
    return 1;
  }
  // The process id in the name keeps benchmarks running at the same time out of each other's
  // files.
  const fs::path dir =
      fs::temp_directory_path() / ("game_output_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  ::setenv("DEMO_GAME_STDOUT_BYTES", std::to_string(kOutBytes).c_str(), 1);
  ::setenv("DEMO_GAME_STDERR_BYTES", std::to_string(kErrBytes).c_str(), 1);
  std::vector<double> watch_cpu, watch_wall, cat_cpu, cat_wall;
  // Watch and `cat` alternate, so a change in the machine's load during the benchmark touches both
  // sides.
  for (int i = 0; i < runs; ++i) {
    auto w = watch_run(*java, dir / "game.log");
    auto c = cat_run(*java, *cat, dir);
    watch_cpu.push_back(w.cpu_ms);
    watch_wall.push_back(w.wall_ms);
    cat_cpu.push_back(c.cpu_ms);
    cat_wall.push_back(c.wall_ms);
  }
  ::unsetenv("DEMO_GAME_STDOUT_BYTES");
  ::unsetenv("DEMO_GAME_STDERR_BYTES");
  // Comes after the byte counts are unset, so this game is not asked for the large output.
  const double silent = silent_run(*java, dir, std::chrono::seconds(5));
  rusage self{};
  // This process only, without its children, and the peak over all runs so far. On Linux ru_maxrss
  // is in KiB, hence the division by 1024 below.
  getrusage(RUSAGE_SELF, &self);
  fs::remove_all(dir);

  std::printf("game output: 200 MiB stdout + 20 MiB stderr from the demo game, %d runs, medians\n",
              runs);
  std::printf("  launcher watch (log + tail): CPU %8.1f ms   wall %8.1f ms\n", median(watch_cpu),
              median(watch_wall));
  std::printf("  reference cat > file (x2):   CPU %8.1f ms   wall %8.1f ms\n", median(cat_cpu),
              median(cat_wall));
  // The lower bound avoids a division by zero. 300 ms against 200 ms prints 1.50. The goals are
  // only printed; missing one does not change the exit code.
  std::printf("  CPU ratio watch / cat: %.2f (goal <= 1.5)\n",
              median(watch_cpu) / std::max(0.001, median(cat_cpu)));
  std::printf("  watch CPU while the game is silent for 5 s: %.1f ms (goal < 20)\n", silent);
  std::printf("  peak RSS of the launcher side: %.1f MiB (goal < 32)\n", self.ru_maxrss / 1024.0);
  return 0;
}
