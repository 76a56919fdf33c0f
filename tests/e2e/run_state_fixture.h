// The fixtures of the run-state tests (run_state_test.cpp, and the POSIX-only ones in
// run_state_posix_test.cpp): a launcher folder, records, and the game helper's processes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "testkit/game_tree.h"
#include "testkit/process_wait.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"
#include "util/time.h"

namespace corvane::run_state_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Pid;
using platform::Process;
using testkit::RunResult;

// A launcher folder holding a copy of corvane-cli; run with another working folder, so that
// only the executable's folder can lead to run-state.json.
class Launcher {
public:
  Launcher() {
    fs::copy_file(testkit::cli_binary(), exe());
    fs::create_directory(temp_.path() / "elsewhere");
  }
  fs::path dir() const { return temp_.path(); }
  fs::path exe() const { return dir() / testkit::cli_binary().filename(); }
  fs::path state() const { return dir() / "run-state.json"; }
  fs::path temporary() const { return dir() / "run-state.json.tmp"; }
  void write_state(std::string_view text) const { temp_.write("run-state.json", text); }
  std::string state_text() const { return testkit::read_text(state()); }
  // A stop waits at most two seconds for a game it asked to end (the tests' games end at once
  // when asked, or not at all), unless `env` says otherwise.
  RunResult run(const std::vector<std::string> &args,
                std::map<std::string, std::optional<std::string>> env = {}) const {
    env.try_emplace("CORVANE_STOP_GRACE_MS", "2000");
    return testkit::run_program(exe(), args, {.cwd = dir() / "elsewhere", .env = std::move(env)});
  }

private:
  testkit::TempDir temp_;
};

// The game folder of the games here, as an entry records it and as the game's "--gameDir" names
// it: a process whose command line does not name it is not the entry's game.
inline const std::string kGameDir = "/games/my 世界";

// The arguments that make a process of the game helper pass for the game of kGameDir.
inline std::vector<std::string> as_game(std::vector<std::string> actions,
                                        const std::string &game_dir = kGameDir) {
  actions.push_back("--gameDir");
  actions.push_back(game_dir);
  return actions;
}

// A child with a grandchild, both sleeping; the grandchild's pid comes back on the pipe.
struct GameTree {
  Process child;
  Pid grandchild;
};

// The child is the game of kGameDir.
inline GameTree start_game_tree(std::vector<std::string> first = {}) {
  auto [child, grandchild] = testkit::start_child_with_grandchild(as_game(std::move(first)));
  return {std::move(child), grandchild};
}

// A process that sleeps for five minutes: the game of `game_dir` unless told it is another
// program (nullopt).
inline Process start_sleep(std::optional<std::string> game_dir = kGameDir) {
  std::vector<std::string> actions{"sleep:300"};
  if (game_dir) actions = as_game(std::move(actions), *game_dir);
  auto p = platform::start_process(testkit::game_helper_argv(std::move(actions)));
  if (!p) throw std::runtime_error("cannot start the game helper");
  return std::move(*p);
}

// A pid whose process has ended and been reaped.
inline Pid ended_pid() {
  auto p = platform::start_process(testkit::game_helper_argv({"exit:0"}));
  if (!p) throw std::runtime_error("cannot start the game helper");
  p->wait();
  return p->pid();
}

inline bool runs(Pid pid) {
  auto found = platform::find_running_process(pid);
  return found && *found;
}

using testkit::ends_within;

inline std::string now_text() { return util::now_rfc3339_local(); }
inline std::string hour_ago_text() {
  return util::format_rfc3339_local(std::chrono::system_clock::now() - 1h);
}

inline nlohmann::json entry(std::uint32_t id, std::string name, Pid pid, std::string started_at,
                            std::string log_file, std::string game_dir = kGameDir) {
  return {{"instance_id", id},        {"instance_name", name}, {"pid", pid},
          {"started_at", started_at}, {"log_file", log_file},  {"game_dir", game_dir}};
}

inline std::string state_of(const std::vector<nlohmann::json> &entries) {
  return nlohmann::json{{"instances", entries}}.dump();
}

// The file as the launcher writes it.
inline std::string pretty_entry(std::uint32_t id, std::string_view name, Pid pid,
                                std::string_view started_at, std::string_view log_file,
                                std::string_view game_dir = kGameDir) {
  return "    {\n      \"instance_id\": " + std::to_string(id) + ",\n      \"instance_name\": \"" +
         std::string(name) + "\",\n      \"pid\": " + std::to_string(pid) +
         ",\n      \"started_at\": \"" + std::string(started_at) + "\",\n      \"log_file\": \"" +
         std::string(log_file) + "\",\n      \"game_dir\": \"" + std::string(game_dir) +
         "\"\n    }";
}

// A program that waits for a line on its standard input and then runs its own program (the game
// helper's read-line and run: actions, or a shell's); while it waits, the test records its pid. A
// watchdog ends the whole tree when it is not done within a minute (a stop that froze its own
// caller would otherwise hang the test for good).
class WaitingShell {
public:
  WaitingShell(std::vector<std::string> argv, const fs::path &cwd) {
    platform::ProcessOptions o;
    o.working_dir = cwd;
    o.stdin_mode = platform::Stdio::pipe;
    o.stdout_mode = platform::Stdio::pipe;
    o.stderr_mode = platform::Stdio::pipe;
    auto p = platform::start_process(argv, o);
    if (!p) throw std::runtime_error("cannot start the shell");
    process_.emplace(std::move(*p));
  }
  Pid pid() const { return process_->pid(); }

  // Lets the script run; returns its output and exit code.
  RunResult release() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool timed_out = false;
    std::jthread watchdog([&] {
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, 60s, [&] { return done; })) {
        timed_out = true;
        (void)platform::kill_process_tree(pid());
      }
    });
    (void)process_->stdin_pipe().write_all("go\n");
    process_->stdin_pipe().close();
    RunResult r;
    (void)process_->pump_output([&](platform::OutputStream s, std::string_view bytes) {
      (s == platform::OutputStream::out ? r.out : r.err).append(bytes);
    });
    r.exit_code = process_->wait().value_or(-1);
    {
      std::lock_guard lock(m);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
    if (timed_out) r.err += "<killed by the watchdog>";
    return r;
  }

private:
  std::optional<Process> process_;
};

// The exit code of a game that `stop` asked to end and that ended then (SIGTERM on POSIX; a
// Windows console program gets no request, so stop ends it by force after the grace period).
int asked_to_end_exit_code();
// The exit code of a game that was ended by force.
int forced_exit_code();
// Pids of the system's own processes (or that name no single process), never to be ended.
std::vector<Pid> system_pids();

} // namespace corvane::run_state_test
