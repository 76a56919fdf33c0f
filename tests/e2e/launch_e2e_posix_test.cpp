// The launch tests that need POSIX: signals to the launcher (Ctrl-C, termination, hangup, kill -9),
// a FIFO as the game's log file, the game's command line from /proc, a shell script as java and
// the dynamic loader's trace.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "launch_e2e_fixture.h"
#include "platform/path_text.h"
#include "testkit/nginx_server.h"
#include "testkit/test_ca.h"

using namespace corvane::launch_e2e_test;

namespace {

// Opens a FIFO for reading on another thread and collects what the launcher writes to the "log
// file" until it is closed; `waiting` is set once the game says it waits, and `wait_for` waits
// until the log holds a text.
struct LogPipe {
  explicit LogPipe(fs::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    reader_ = std::async(std::launch::async, [this] {
      int fd = ::open(path_.c_str(), O_RDONLY);
      std::string text;
      char buffer[4096];
      bool told = false;
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        {
          std::lock_guard lock(mutex_);
          so_far_ = text;
        }
        grown_.notify_all();
        if (!told && text.find("demo-game: waiting\n") != std::string::npos) {
          told = true;
          waiting_.set_value();
        }
      }
      ::close(fd);
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
      }
      grown_.notify_all();
      if (!told) waiting_.set_value();
      return text;
    });
  }
  // False when the log closed or a minute passed without it.
  bool wait_for(const std::string &part) {
    std::unique_lock lock(mutex_);
    return grown_.wait_for(lock, std::chrono::seconds(60), [&] {
      return closed_ || so_far_.find(part) != std::string::npos;
    }) && so_far_.find(part) != std::string::npos;
  }
  fs::path path_;
  std::promise<void> waiting_;
  std::future<std::string> reader_;
  std::mutex mutex_;
  std::condition_variable grown_;
  std::string so_far_;
  bool closed_ = false;
};

TEST_F(LaunchE2E, StatusShowsTheRunningGameAndStopEndsItWhileLaunchWaits) {
  LogPipe pipe(l_.root() / "game.log");
  const fs::path saved = l_.root() / "saved-by-stop";
  auto waiting = pipe.waiting_.get_future();
  auto launched = std::async(std::launch::async, [&] {
    return launch({"--instance-id", "1", "--log-file", path_to_utf8(pipe.path_)},
                  {{"DEMO_GAME_WAIT", "file:" + path_to_utf8(l_.root() / "never")},
                   {"DEMO_GAME_ON_TERM", "save:" + path_to_utf8(saved)}});
  });
  waiting.wait();

  RunOptions o = options_;
  auto status = l_.run({"status", "--json"}, o);
  ASSERT_EQ(status.exit_code, 0) << status.err;
  auto answer = json::parse(lines_of(status.out).back());
  ASSERT_EQ(answer["running"].size(), 1u) << status.out;
  const auto &entry = answer["running"][0];
  EXPECT_EQ(entry["instance_id"], 1);
  EXPECT_EQ(entry["instance_name"], "Vanilla");
  EXPECT_EQ(entry["log_file"], path_to_utf8(pipe.path_));
  const int pid = entry["pid"].get<int>();
  // The running game's own command line: the document's logging argument, with the installed
  // file's path, is a JVM option (before the main class), so log4j reads that file.
  std::vector<std::string> command;
  {
    const std::string raw = read_text(fs::path("/proc") / std::to_string(pid) / "cmdline");
    for (std::size_t at = 0; at < raw.size();) {
      auto end = raw.find('\0', at);
      if (end == std::string::npos) end = raw.size();
      command.push_back(raw.substr(at, end - at));
      at = end + 1;
    }
  }
  const fs::path log_config = game_dir("Vanilla") / "assets/log_configs/client-1.12.xml";
  EXPECT_TRUE(fs::is_regular_file(log_config));
  const auto logging_at =
      std::ranges::find(command, "-Dlog4j.configurationFile=" + path_to_utf8(log_config));
  const std::string main_class = json::parse(read_text(release_document()))["mainClass"];
  const auto main_at = std::ranges::find(command, main_class);
  EXPECT_NE(logging_at, command.end()) << ::testing::PrintToString(command);
  EXPECT_NE(main_at, command.end()) << ::testing::PrintToString(command);
  EXPECT_LT(logging_at, main_at) << ::testing::PrintToString(command);
  auto text_status = l_.run({"status"}, o);
  EXPECT_EQ(text_status.out,
            "1\tVanilla\tPID " + std::to_string(pid) + "\t" + path_to_utf8(pipe.path_) + "\n");

  auto stop = l_.run({"stop", "--instance-id", "1"}, o);
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.out, "已停止实例 1\n");

  // The game was asked to end and saved; the waiting launch reports the stop, not a crash.
  auto r = launched.get();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("错误"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Process exited"), std::string::npos) << r.err;
  EXPECT_TRUE(has_line(r.out, "游戏运行结束"));
  EXPECT_TRUE(r.out.ends_with("\n游戏已停止（corvane-cli stop）\n")) << r.out;
  EXPECT_EQ(read_text(saved), "demo-game: saved\n");
  const std::string log = pipe.reader_.get();
  EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
  EXPECT_TRUE(has_line(log, "demo-game: saving")) << log;
  EXPECT_TRUE(run_state()["instances"].empty());
  EXPECT_EQ(l_.run({"status"}, o).out, "没有运行中的实例\n");
}

// The terminal cells that a progress frame takes (a CJK character takes two).
std::size_t cells(const std::string &text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    n += length == 3 ? 2 : 1; // the line's wide characters are all three bytes long
    i += length;
  }
  return n;
}

// A cold launch of thousands of assets, some of which the mirror holds back, so that the install
// stays in its downloads: on a terminal standard error shows the progress line, redrawn in place,
// cut to the terminal's width, at most ten times a second, and ended before the error text of the
// Ctrl-C that cancels the launch. Not a terminal (or CORVANE_PROGRESS=0): none of it.
TEST_F(LaunchE2E, ProgressLineOnATerminalOnlyAndEndedBeforeTheError) {
  const std::string frame_start = "\r\x1b[K";
  struct Case {
    bool terminal;
    std::optional<std::string> setting;
    bool shown;
  } cases[] = {{true, std::nullopt, true},
               {false, std::nullopt, false},
               {true, "0", false},
               {false, "1", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.terminal) + " " + c.setting.value_or("-"));
    // Each case cold, with a mirror of its own (the held answers of a case hold its threads).
    fs::remove_all(game_dir("Vanilla"));
    start(MirrorOptions{.assets = 3000, .libraries = 4, .extra_args = {"--stall", "/assets/0"}});
    RunOptions o = options_;
    if (c.terminal) o.stderr_terminal_columns = 40;
    o.env["CORVANE_PROGRESS"] = c.setting;
    std::mutex mutex;
    std::condition_variable installing;
    int launcher_pid = 0;
    bool in_install = false;
    o.on_output = [&](int pid, const RunResult &so_far) {
      std::lock_guard lock(mutex);
      launcher_pid = pid;
      if (so_far.out.find("[LAUNCH TIMING] Vanilla build_launch_arguments") != std::string::npos)
        in_install = true;
      installing.notify_all();
    };
    const auto begun = std::chrono::steady_clock::now();
    auto launched = std::async(std::launch::async,
                               [&] { return l_.run({"launch", "--instance-id", "1"}, o); });
    {
      // The install's downloads run, then hold: a second and a half of them, then Ctrl-C.
      std::unique_lock lock(mutex);
      bool reached = installing.wait_for(lock, std::chrono::seconds(90), [&] { return in_install; });
      EXPECT_TRUE(reached) << "the install did not begin";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
      std::lock_guard lock(mutex);
      ASSERT_NE(launcher_pid, 0);
      ::kill(launcher_pid, SIGINT);
    }
    auto r = launched.get();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(r.err.ends_with("错误: 启动已取消\n")) << r.err;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "standard output holds no progress";
    if (!c.shown) {
      EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("下载中"), std::string::npos) << r.err;
      continue;
    }
    // The frames: each drawn over the one before, none wider than the terminal less one cell
    // (a file has 80 columns), the file count growing.
    std::vector<std::string> frames;
    for (auto at = r.err.find(frame_start); at != std::string::npos;
         at = r.err.find(frame_start, at + 1)) {
      const auto text_start = at + frame_start.size();
      const auto end = r.err.find_first_of("\r\n", text_start);
      frames.push_back(r.err.substr(text_start, end - text_start));
    }
    const std::size_t width = c.terminal ? 39 : 79;
    std::set<std::string> counts;
    std::size_t running = 0;
    for (const auto &f : frames) {
      EXPECT_LE(cells(f), width) << f;
      if (!f.starts_with("下载中: 文件 ")) continue;
      ++running;
      counts.insert(f.substr(0, f.find(' ', std::string("下载中: 文件 ").size())));
    }
    EXPECT_GE(counts.size(), 2u) << r.err;
    EXPECT_LE(static_cast<double>(running), 10 * seconds + 2) << "more than ten a second";
    // The line was ended (its closing line and a line end) before the error text.
    const auto error_at = r.err.rfind("错误: 启动已取消");
    const auto closing_at = r.err.rfind(frame_start + "下载未完成: 文件 ");
    ASSERT_NE(closing_at, std::string::npos) << r.err;
    EXPECT_LT(closing_at, error_at);
    EXPECT_EQ(r.err.find('\r', closing_at + 1), std::string::npos) << r.err;
    EXPECT_EQ(r.err[error_at - 1], '\n');
  }
}

// With --json every command's standard output is the one answer line, which parses; a failed
// command's is empty and its JSON error is the last line of standard error.
TEST_F(LaunchE2E, EveryCommandsJsonOutputIsTheOneAnswerLine) {
  RunOptions o = options_;
  auto check_success = [](const RunResult &r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n"));
    EXPECT_TRUE(json::accept(r.out)) << r.out;
  };
  auto check_failure = [](const RunResult &r, const std::string &error) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(lines_of(r.err).empty());
    EXPECT_EQ(json::parse(lines_of(r.err).back()), json({{"error", error}, {"success", false}}));
  };
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"--json", "--help"},
                                             {"list-instances", "--json"},
                                             {"list-accounts", "--json"},
                                             {"status", "--json"},
                                             {"launch", "--instance-id", "1", "--json"}}) {
    SCOPED_TRACE(args.front());
    auto r = l_.run(args, o);
    check_success(r);
  }
  check_failure(l_.run({"launch", "--instance-id", "99", "--json"}, o), "实例不存在: 99");
  check_failure(l_.run({"launch", "--json"}, o), "缺少 --instance-id 参数");
  check_failure(l_.run({"stop", "--instance-id", "1", "--json"}, o),
                "实例 1 没有运行中的 CLI 启动记录");
  check_failure(l_.run({"nope", "--json"}, o), "未知命令: nope。使用 --help 查看用法");
  check_failure(l_.run({"--json"}, o), "缺少命令。使用 --help 查看用法");
  check_failure(l_.run({"launch", "--instance-id", "abc", "--json"}, o), "实例 ID 无效: abc");
  check_failure(l_.run({"stop", "--instance-id", "99", "--json"}, o),
                "实例 99 没有运行中的 CLI 启动记录");
  check_failure(l_.run({"list-instances", "--json", "caf\xC3"}, o),
                "参数不是有效的 UTF-8 文本: caf\uFFFD");

  // `status` and `stop` of a running game, and the launch that it stopped.
  LogPipe pipe(l_.root() / "json-game.log");
  auto waiting = pipe.waiting_.get_future();
  auto launched = std::async(std::launch::async, [&] {
    return launch({"--instance-id", "1", "--log-file", path_to_utf8(pipe.path_), "--json"},
                  {{"DEMO_GAME_WAIT", "file:" + path_to_utf8(l_.root() / "never")}});
  });
  waiting.wait();
  auto status = l_.run({"status", "--json"}, o);
  check_success(status);
  EXPECT_EQ(json::parse(status.out)["running"].size(), 1u);
  auto stop = l_.run({"stop", "--instance-id", "1", "--json"}, o);
  check_success(stop);
  EXPECT_EQ(stop.out, "{\"instance_id\":1,\"stopped\":true,\"success\":true}\n");
  auto r = launched.get();
  check_success(r);
  auto answer = json::parse(r.out);
  EXPECT_EQ(answer["stopped"], true);
  EXPECT_EQ(answer["stopped_by"], "stop_command");
  EXPECT_EQ(answer["forced"], false);
  EXPECT_TRUE(has_line(r.err, "游戏已停止（corvane-cli stop）")) << r.err;
  pipe.reader_.wait();
}

// The network library is loaded by the first request alone: the cold launch loads it, the launch
// on the marker and the commands that make no request start without it (the dynamic loader's
// own trace of each process, one file per process, is the witness).
TEST_F(LaunchE2E, OnlyALaunchThatMakesRequestsLoadsTheNetworkLibrary) {
  const fs::path traces = l_.root() / "loader-traces";
  fs::create_directories(traces);
  auto traced = [&](const std::string &name) {
    RunOptions o = options_;
    o.env["LD_DEBUG"] = "libs";
    o.env["LD_DEBUG_OUTPUT"] = path_to_utf8(traces / name);
    return o;
  };
  // All the trace files of one run: the launcher's, and those of the processes it started.
  auto trace_of = [&](const std::string &name) -> std::optional<std::string> {
    std::optional<std::string> text;
    for (const auto &e : fs::directory_iterator(traces))
      if (path_to_utf8(e.path().filename()).starts_with(name + "."))
        text = text.value_or("") + read_text(e.path());
    return text;
  };

  auto cold = l_.run({"launch", "--instance-id", "1"}, traced("cold"));
  ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
  auto cold_trace = trace_of("cold");
  if (!cold_trace) GTEST_SKIP() << "the dynamic loader keeps no trace on this system";
  EXPECT_NE(cold_trace->find("libcurl.so"), std::string::npos) << *cold_trace;

  auto marked = l_.run({"launch", "--instance-id", "1"}, traced("marker"));
  ASSERT_EQ(marked.exit_code, 0) << marked.out << marked.err;
  EXPECT_EQ(timing_steps(marked.out, "Vanilla"),
            warm_steps(timing_step::skip_full_install_fast_cache));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
  };
  for (const auto &c : std::vector<Case>{
           {"list-instances", {"list-instances", "--json"}, 0},
           {"list-accounts", {"list-accounts", "--json"}, 0},
           {"status", {"status", "--json"}, 0},
           {"stop", {"stop", "--instance-id", "1", "--json"}, 1},
       }) {
    SCOPED_TRACE(c.name);
    auto r = l_.run(c.args, traced(c.name));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  }
  for (const std::string name : {"marker", "list-instances", "list-accounts", "status", "stop"}) {
    SCOPED_TRACE(name);
    auto trace = trace_of(name);
    ASSERT_TRUE(trace);
    EXPECT_NE(trace->find("corvane-cli"), std::string::npos) << *trace;
    EXPECT_EQ(trace->find("libcurl"), std::string::npos) << *trace;
  }

#ifdef CORVANE_CURL_SONAME
  // A libcurl that cannot load: the commands that need none still answer; the first launch that
  // makes a request fails with the loader's own reason.
  const fs::path broken = l_.root() / "broken-libs";
  l_.write("broken-libs/" CORVANE_CURL_SONAME, "not a library");
  RunOptions without = options_;
  without.env["LD_LIBRARY_PATH"] = path_to_utf8(broken);
  auto listed = l_.run({"list-instances", "--json"}, without);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  auto failed = l_.run({"launch", "--instance-id", "2"}, without);
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_NE(failed.err.find("cannot load " CORVANE_CURL_SONAME ": " + path_to_utf8(broken / CORVANE_CURL_SONAME) + ": "),
            std::string::npos)
      << failed.err;
#endif
}

// Ctrl-C (or a termination request, or a hangup) while the game runs, the launch prepared: the
// first one asks the game to end, which saves and ends; the launch ends with the stop's line and
// exit 0: the entry removed, no error.
TEST_F(LaunchE2E, InterruptWhileTheGameRunsLetsItSaveAndTheLaunchEndsWithTheStopLine) {
  const std::pair<int, std::string> cases[] = {
      {SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "终端已关闭"}};
  for (const auto &[signal_number, cause] : cases) {
    SCOPED_TRACE(signal_number);
    const fs::path release = l_.root() / ("never-" + std::to_string(signal_number));
    const fs::path saved = l_.root() / ("saved-" + std::to_string(signal_number));
    LogPipe pipe(l_.root() / ("game-" + std::to_string(signal_number) + ".log"));
    auto waiting = pipe.waiting_.get_future();
    std::promise<int> started;
    auto launcher = started.get_future();
    RunOptions o = options_;
    o.env["DEMO_GAME_WAIT"] = "file:" + path_to_utf8(release);
    o.env["DEMO_GAME_ON_TERM"] = "save:" + path_to_utf8(saved);
    bool told = false;
    o.on_output = [&](int pid, const RunResult &) {
      if (!std::exchange(told, true)) started.set_value(pid);
    };
    auto launched = std::async(std::launch::async, [&] {
      return l_.run({"launch", "--instance-id", "1", "--log-file", path_to_utf8(pipe.path_)}, o);
    });
    const int launcher_pid = launcher.get();
    waiting.wait();
    auto entries = run_state()["instances"];
    ASSERT_EQ(entries.size(), 1u);
    const int game_pid = entries[0]["pid"].get<int>();

    ASSERT_EQ(::kill(launcher_pid, signal_number), 0);
    if (launched.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // The request was ignored: end the launcher and release its game before failing.
      ::kill(launcher_pid, SIGKILL);
      l_.write(path_to_utf8(release.filename()), "");
      launched.wait();
      pipe.reader_.wait();
      FAIL() << "the launch did not end on the first request";
    }
    auto r = launched.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "正在请求游戏退出，最多等待 10 秒；再按一次 Ctrl-C 立即强制停止"))
        << r.out;
    EXPECT_TRUE(has_line(r.out, "游戏运行结束")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n游戏已停止（" + cause + "）\n")) << r.out;
    EXPECT_EQ(r.err.find("错误"), std::string::npos) << r.err;
    EXPECT_TRUE(run_state()["instances"].empty());
    if (::kill(game_pid, 0) == 0) {
      l_.write(path_to_utf8(release.filename()), ""); // it must not outlive the test
      ADD_FAILURE() << "the game still runs";
    }
    EXPECT_EQ(read_text(saved), "demo-game: saved\n");
    const std::string log = pipe.reader_.get();
    EXPECT_TRUE(log.starts_with("demo-game: started\n")) << log;
    EXPECT_NE(log.find("demo-game: waiting\n"), std::string::npos) << log;
    EXPECT_NE(log.find("demo-game: saving\n"), std::string::npos) << log;
  }
}

// A later request of another kind during the wait, or a hangup again (a closing terminal sends
// the launcher SIGHUP twice: the shell's and the kernel's), lets the game go on saving: only a
// further Ctrl-C forces it. The launch reports the first request's stop, not forced.
TEST_F(LaunchE2E, LaterRequestsOtherThanCtrlCDuringTheWaitLetTheGameFinishSaving) {
  struct Case {
    int first;
    std::optional<int> then; // a signal, else `corvane-cli stop`
    std::string cause, key;
  };
  const Case cases[] = {{SIGHUP, SIGHUP, "终端已关闭", "hangup"},
                        {SIGTERM, SIGHUP, "SIGTERM", "sigterm"},
                        {SIGINT, std::nullopt, "Ctrl-C", "interrupt"}};
  for (const auto &c : cases) {
    const std::string name = std::to_string(c.first) + "-" + std::to_string(c.then.value_or(0));
    SCOPED_TRACE(name);
    const fs::path release = l_.root() / ("never-" + name);
    const fs::path saved = l_.root() / ("saved-" + name);
    LogPipe pipe(l_.root() / ("game-" + name + ".log"));
    auto waiting = pipe.waiting_.get_future();
    std::promise<int> started;
    auto launcher = started.get_future();
    RunOptions o = options_;
    o.env["DEMO_GAME_WAIT"] = "file:" + path_to_utf8(release);
    o.env["DEMO_GAME_ON_TERM"] = "save:" + path_to_utf8(saved);
    // Long enough that the later request comes while the game saves.
    o.env["DEMO_GAME_SAVE_MS"] = "3000";
    bool told = false;
    o.on_output = [&](int pid, const RunResult &) {
      if (!std::exchange(told, true)) started.set_value(pid);
    };
    auto launched = std::async(std::launch::async, [&] {
      return l_.run({"launch", "--json", "--instance-id", "1", "--log-file", path_to_utf8(pipe.path_)},
                    o);
    });
    const int launcher_pid = launcher.get();
    waiting.wait();
    const int game_pid = run_state()["instances"][0]["pid"].get<int>();

    ASSERT_EQ(::kill(launcher_pid, c.first), 0);
    EXPECT_TRUE(pipe.wait_for("demo-game: saving\n")) << "the game was not asked to end";
    std::optional<RunResult> stop;
    if (c.then)
      EXPECT_EQ(::kill(launcher_pid, *c.then), 0);
    else
      stop = l_.run({"stop", "--instance-id", "1", "--json"}, options_);
    if (launched.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ::kill(launcher_pid, SIGKILL);
      ::kill(game_pid, SIGKILL);
      launched.wait();
      pipe.reader_.wait();
      FAIL() << "the launch did not end";
    }
    auto r = launched.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text(saved), "demo-game: saved\n") << r.err;
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
    auto answer = json::parse(r.out);
    EXPECT_EQ(answer["stopped"], true);
    EXPECT_EQ(answer["stopped_by"], c.key);
    EXPECT_EQ(answer["forced"], false) << r.err;
    EXPECT_TRUE(has_line(r.err, "游戏已停止（" + c.cause + "）")) << r.err;
    EXPECT_EQ(r.err.find("错误"), std::string::npos) << r.err;
    if (stop) {
      EXPECT_EQ(stop->exit_code, 0) << stop->err;
      EXPECT_EQ(stop->out, "{\"instance_id\":1,\"stopped\":true,\"success\":true}\n");
    }
    EXPECT_NE(::kill(game_pid, 0), 0) << "the game still runs";
    EXPECT_TRUE(run_state()["instances"].empty());
    EXPECT_TRUE(has_line(pipe.reader_.get(), "demo-game: saving"));
  }
}

// `stop` of a game whose launch has gone (killed): the game itself is asked to end, saves, and
// its entry is removed.
TEST_F(LaunchE2E, StopOfAGameWhoseLaunchIsGoneLetsItSave) {
  const fs::path release = l_.root() / "never-orphan", saved = l_.root() / "saved-orphan";
  LogPipe pipe(l_.root() / "orphan.log");
  auto waiting = pipe.waiting_.get_future();
  std::promise<int> started;
  auto launcher = started.get_future();
  RunOptions o = options_;
  o.env["DEMO_GAME_WAIT"] = "file:" + path_to_utf8(release);
  o.env["DEMO_GAME_ON_TERM"] = "save:" + path_to_utf8(saved);
  bool told = false;
  o.on_output = [&](int pid, const RunResult &) {
    if (!std::exchange(told, true)) started.set_value(pid);
  };
  auto launched = std::async(std::launch::async, [&] {
    return l_.run({"launch", "--instance-id", "1", "--log-file", path_to_utf8(pipe.path_)}, o);
  });
  const int launcher_pid = launcher.get();
  waiting.wait();
  const int game_pid = run_state()["instances"][0]["pid"].get<int>();
  ASSERT_EQ(::kill(launcher_pid, SIGKILL), 0);
  launched.wait();
  pipe.reader_.wait();
  ASSERT_EQ(::kill(game_pid, 0), 0) << "the game ended with its launch";

  auto stop = l_.run({"stop", "--instance-id", "1", "--json"}, options_);
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.out, "{\"instance_id\":1,\"stopped\":true,\"success\":true}\n");
  EXPECT_EQ(read_text(saved), "demo-game: saved\n");
  if (stop.exit_code != 0) ::kill(game_pid, SIGKILL); // it must not outlive the test
  EXPECT_TRUE(run_state()["instances"].empty());
}

// A game that ignores the request to end: it is ended by force once the grace period has passed
// (the JSON answer says so), and a second Ctrl-C during the wait forces it at once.
TEST_F(LaunchE2E, GameThatIgnoresTheRequestIsForcedAfterTheWaitOrOnASecondInterrupt) {
  struct Case {
    std::string grace_ms;
    bool second_interrupt;
    std::string stop_line;
  };
  const Case cases[] = {{"1000", false, "游戏未在 1 秒内退出，已强制停止（Ctrl-C）"},
                        {"120000", true, "游戏已强制停止（Ctrl-C）"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.grace_ms);
    const fs::path release = l_.root() / ("never-" + c.grace_ms);
    LogPipe pipe(l_.root() / ("deaf-" + c.grace_ms + ".log"));
    auto waiting = pipe.waiting_.get_future();
    std::promise<int> started;
    auto launcher = started.get_future();
    RunOptions o = options_;
    o.env["DEMO_GAME_WAIT"] = "file:" + path_to_utf8(release);
    o.env["DEMO_GAME_ON_TERM"] = "ignore";
    o.env["CORVANE_STOP_GRACE_MS"] = c.grace_ms;
    bool told = false, second_sent = false;
    o.on_output = [&](int pid, const RunResult &so_far) {
      if (!std::exchange(told, true)) started.set_value(pid);
      // The second Ctrl-C once the launcher says that it waits for the game.
      if (c.second_interrupt && !second_sent &&
          so_far.err.find("正在请求游戏退出") != std::string::npos) {
        second_sent = true;
        ::kill(pid, SIGINT);
      }
    };
    auto launched = std::async(std::launch::async, [&] {
      return l_.run({"launch", "--json", "--instance-id", "1", "--log-file", path_to_utf8(pipe.path_)},
                    o);
    });
    const int launcher_pid = launcher.get();
    waiting.wait();
    const int game_pid = run_state()["instances"][0]["pid"].get<int>();

    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(launcher_pid, SIGINT), 0);
    if (launched.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ::kill(launcher_pid, SIGKILL);
      ::kill(game_pid, SIGKILL);
      launched.wait();
      pipe.reader_.wait();
      FAIL() << "the launch did not end";
    }
    const auto took = std::chrono::steady_clock::now() - begun;
    auto r = launched.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (!c.second_interrupt) {
      EXPECT_GE(took, std::chrono::milliseconds(1000));
    }
    EXPECT_EQ(second_sent, c.second_interrupt);
    EXPECT_NE(::kill(game_pid, 0), 0) << "the game still runs";
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
    auto answer = json::parse(r.out);
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["stopped"], true);
    EXPECT_EQ(answer["stopped_by"], "interrupt");
    EXPECT_EQ(answer["forced"], true);
    EXPECT_TRUE(has_line(r.err, c.stop_line)) << r.err;
    EXPECT_EQ(r.err.find("错误"), std::string::npos) << r.err;
    EXPECT_TRUE(run_state()["instances"].empty());
    pipe.reader_.wait();
  }
}

// Ctrl-C while the launch is prepared (here: while the configured Java, which hangs, is probed)
// cancels it at once: "启动已取消", the probe ended, no game, no entry, no marker.
TEST_F(LaunchE2E, InterruptWhileTheLaunchIsPreparedCancelsIt) {
  const fs::path fifo = l_.root() / "probing", pid_file = l_.root() / "probe.pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path java = l_.write("hanging-jdk/bin/java",
                                 "#!/bin/sh\necho $$ > '" + path_to_utf8(pid_file) + "'\necho go > '" +
                                     path_to_utf8(fifo) + "'\nexec sleep 3600\n");
  fs::permissions(java, fs::perms::owner_all);
  write_config(path_to_utf8(java));
  std::promise<int> started;
  auto launcher = started.get_future();
  RunOptions o = options_;
  bool told = false;
  o.on_output = [&](int pid, const RunResult &) {
    if (!std::exchange(told, true)) started.set_value(pid);
  };
  auto launched = std::async(std::launch::async, [&] {
    return l_.run({"launch", "--instance-id", "1", "--json"}, o);
  });
  const int launcher_pid = launcher.get();
  read_text(fifo); // the probe runs
  const int probe = std::stoi(read_text(pid_file));
  ASSERT_EQ(::kill(launcher_pid, SIGINT), 0);
  if (launched.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::kill(launcher_pid, SIGKILL);
    ::kill(probe, SIGKILL);
    launched.wait();
    FAIL() << "the launch did not end on the first request";
  }
  auto r = launched.get();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  auto answer = json::parse(lines_of(r.err).back());
  EXPECT_EQ(answer, json({{"error", "启动已取消"}, {"success", false}}));
  EXPECT_NE(::kill(probe, 0), 0) << "the probe still runs";
  EXPECT_EQ(r.out.find("spawn_java_process"), std::string::npos) << r.out;
  EXPECT_TRUE(run_state()["instances"].empty());
  // No install marker (the metadata fetched meanwhile may have left its stored copy).
  EXPECT_FALSE(fs::exists(game_dir("Vanilla") / ".launcher-cache" / "1.20.1.install-ok"));
  EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
}

// Ctrl-C, a termination request or a hangup (the terminal closed) while the game files download:
// every asset request of the mirror stalls, so the launch is surely inside the install when the
// signal comes. It ends with the cancel text, no marker, no partial file, no log and no run-state
// entry.
TEST_F(LaunchE2E, InterruptDuringTheDownloadCancelsAndLeavesNothingPartial) {
  start(MirrorOptions{.assets = kAssets, .libraries = 4, .extra_args = {"--stall", "/assets/"}});
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    RunOptions o = options_;
    bool sent = false;
    o.on_output = [&](int pid, const RunResult &so_far) {
      if (!sent && so_far.out.find(" build_launch_arguments step=") != std::string::npos) {
        sent = ::kill(pid, signal_number) == 0;
      }
    };
    o.env["LAUNCHER_STREAM_GAME_LOGS"] = std::nullopt;
    auto r = l_.run({"launch", "--instance-id", "1"}, o);
    ASSERT_TRUE(sent) << r.out;
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(r.err.ends_with("错误: 启动已取消\n")) << r.err;
    EXPECT_EQ(r.out.find("spawn_java_process"), std::string::npos) << r.out;
    // No marker (the stored copy of the fetched document may stay: it is whole and checked).
    EXPECT_FALSE(fs::exists(game_dir("Vanilla") / ".launcher-cache" / "1.20.1.install-ok"));
    EXPECT_EQ(unfinished_entries(l_.root()), std::vector<fs::path>{});
    EXPECT_TRUE(logs().empty()) << logs().front();
    EXPECT_TRUE(run_state()["instances"].empty());
  }
}


} // namespace

// The launcher binary carries its own copy of the hashing library while TLS comes from the
// system's libcurl and OpenSSL, opened at run time: the two must stay apart. The documents come
// over TLS from a server whose authority only SSL_CERT_FILE names, and the game starts.
TEST_F(LaunchE2E, DocumentsOverTlsFromAServerTheSystemDoesNotKnow) {
  corvane::testkit::TestCa ca;
  corvane::testkit::NginxServer tls(mirror_->www(), &ca);
  const std::map<std::string, std::string> meta = {{"CORVANE_META_URL", tls.base_url() + "/meta"}};
  auto refused = launch({"--instance-id", "2"}, meta);
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_NE((refused.out + refused.err).find("certificate"), std::string::npos)
      << refused.out << refused.err;

  auto trusted = meta;
  trusted["SSL_CERT_FILE"] = corvane::platform::path_to_utf8(ca.ca_file());
  auto r = launch({"--instance-id", "2"}, trusted);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("游戏运行结束"), std::string::npos) << r.out;
  std::vector<std::string> asked;
  for (const auto &line : tls.stop_and_read_log())
    if (line.status == 200) asked.push_back(line.uri);
  EXPECT_NE(std::find(asked.begin(), asked.end(), "/meta/mc/game/version_manifest_v2.json"),
            asked.end())
      << testing::PrintToString(asked);
}
