// `status` and `stop` over run-state.json and the platform's process queries.
#include "config/run_state_commands.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "config/run_state.h"
#include "platform/process.h"
#include "util/files.h"
#include "util/time.h"

namespace corvane::config {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoRunningInstances = "没有运行中的实例";
constexpr std::string_view kQueryFailed = "执行 tasklist 失败: ";
constexpr std::string_view kKillFailed = "执行 taskkill 失败: ";

// The process's start time and our record of it come from two clocks read at slightly different
// moments (and the kernel's boot time has a resolution of one second).
constexpr auto kStartSlack = 5s;
// How long a killed process may take to be gone.
constexpr auto kEndWait = 5s;

std::string no_record_error(std::uint32_t id) {
  return "实例 " + std::to_string(id) + " 没有运行中的 CLI 启动记录";
}

std::string stop_failed_error(std::uint32_t id, std::string_view cause) {
  return "停止实例 " + std::to_string(id) + " 失败: " + std::string(cause);
}

std::string still_running_cause(std::uint32_t pid) {
  return "进程 " + std::to_string(pid) + " 仍在运行";
}

json::Value entry_json(const CliRunStateEntry &e) {
  return json::Value{{"instance_id", e.instance_id},
                     {"instance_name", e.instance_name},
                     {"log_file", e.log_file},
                     {"pid", e.pid},
                     {"started_at", e.started_at}};
}

// Whether the same process (pid and start time) is still running, waiting up to `limit` for it to
// go. A query that fails counts as still running: we cannot tell that it ended.
bool still_runs(const platform::ProcessInfo &game, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto now = platform::find_running_process(game.pid);
    bool runs = !now || (*now && (*now)->start_time == game.start_time);
    if (!runs || std::chrono::steady_clock::now() >= deadline) return runs;
    std::this_thread::sleep_for(20ms);
  }
}

} // namespace

std::expected<std::optional<platform::ProcessInfo>, std::error_code>
find_recorded_game(const CliRunStateEntry &entry) {
  auto found = platform::find_running_process(entry.pid);
  if (!found || !*found) return found;
  auto recorded = util::parse_rfc3339(entry.started_at);
  if (!recorded || (*found)->start_time > *recorded + kStartSlack) return std::nullopt;
  return found;
}

std::expected<CommandAnswer, std::string> run_status_command() {
  auto state = read_run_state();
  if (!state) return std::unexpected(state.error());

  // Ask about every entry before forgetting any, so that a failed query leaves the file as it was.
  std::vector<const CliRunStateEntry *> running, ended;
  for (const auto &entry : state->instances) {
    auto game = find_recorded_game(entry);
    if (!game)
      return std::unexpected(std::string(kQueryFailed) + util::io_error_text(game.error()));
    (*game ? running : ended).push_back(&entry);
  }
  // By pid: a running game of the same instance keeps its entry.
  if (!ended.empty()) {
    (void)remove_run_state_entries_where([&](const CliRunStateEntry &e) {
      return std::any_of(ended.begin(), ended.end(), [&](const CliRunStateEntry *d) {
        return d->instance_id == e.instance_id && d->pid == e.pid;
      });
    });
  }

  CommandAnswer answer;
  answer.json = json::Value{{"running", json::Value::array()}, {"success", true}};
  for (const auto *e : running) {
    answer.text_lines.push_back(std::to_string(e->instance_id) + "\t" + e->instance_name +
                                "\tPID " + std::to_string(e->pid) + "\t" + e->log_file);
    answer.json["running"].push_back(entry_json(*e));
  }
  if (running.empty()) answer.text_lines.emplace_back(kNoRunningInstances);
  return answer;
}

std::expected<CommandAnswer, std::string> run_stop_command(std::uint32_t instance_id) {
  auto state = read_run_state();
  if (!state) return std::unexpected(state.error());
  auto &entries = state->instances;
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const CliRunStateEntry &e) { return e.instance_id == instance_id; });
  if (it == entries.end()) return std::unexpected(no_record_error(instance_id));

  // The first of the instance's games that still runs, else the first entry (only forgotten).
  auto game = find_recorded_game(*it);
  if (!game) return std::unexpected(std::string(kKillFailed) + util::io_error_text(game.error()));
  for (auto next = it + 1; !*game && next != entries.end(); ++next) {
    if (next->instance_id != instance_id) continue;
    auto found = find_recorded_game(*next);
    if (!found)
      return std::unexpected(std::string(kKillFailed) + util::io_error_text(found.error()));
    if (*found) {
      it = next;
      game = std::move(found);
    }
  }
  // A game that has ended (or whose pid now belongs to another process) is only forgotten.
  if (*game) {
    auto killed = platform::kill_process_tree(it->pid);
    // The entry stays while the game runs on, so that a later stop can try again.
    if (!killed && killed.error() != std::errc::no_such_process && still_runs(**game, 0ms))
      return std::unexpected(stop_failed_error(instance_id, util::io_error_text(killed.error())));
    if (still_runs(**game, kEndWait))
      return std::unexpected(stop_failed_error(instance_id, still_running_cause(it->pid)));
  }

  // This game's entry and the instance's entries whose game has ended; another running game of
  // the instance keeps its entry.
  const std::uint32_t stopped = it->pid;
  auto removed = remove_run_state_entries_where([&](const CliRunStateEntry &e) {
    if (e.instance_id != instance_id) return false;
    if (e.pid == stopped) return true;
    auto game = find_recorded_game(e);
    return game && !*game;
  });
  if (!removed) return std::unexpected(removed.error());
  CommandAnswer answer;
  answer.text_lines.push_back("已停止实例 " + std::to_string(instance_id));
  answer.json = json::Value{{"instance_id", instance_id}, {"stopped", true}, {"success", true}};
  return answer;
}

} // namespace corvane::config
