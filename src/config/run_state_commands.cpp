// `status` and `stop` over run-state.json and the platform's process queries.
#include "config/run_state_commands.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "config/run_state.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "util/files.h"
#include "util/time.h"
#include "json/value_text.h"

namespace corvane::config {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoRunningInstances = "没有运行中的实例";
constexpr std::string_view kQueryFailed = "执行 tasklist 失败: ";
constexpr std::string_view kKillFailed = "执行 taskkill 失败: ";

// The process's start time and our record of it come from two clocks read at slightly different
// moments (and the kernel's boot time has a resolution of one second).
constexpr auto kStartSlack = 5s;
// The entry is made right after the game's process starts; a process that started well before
// its entry is another one that has the pid (a forged or stale entry, a clock stepped back).
constexpr auto kRecordLag = 30s;
// How long a killed process may take to be gone.
constexpr auto kEndWait = 5s;
constexpr auto kDefaultStopGrace = 10s;
constexpr std::chrono::milliseconds kMaxStopGrace{600000};

std::string no_record_error(std::uint32_t id) {
  return "实例 " + std::to_string(id) + " 没有运行中的 CLI 启动记录";
}

std::string stop_failed_error(std::uint32_t id, std::string_view cause) {
  return "停止实例 " + std::to_string(id) + " 失败: " + std::string(cause);
}

std::string still_running_cause(std::uint32_t pid) {
  return "进程 " + std::to_string(pid) + " 仍在运行";
}

// What a record's pid stands for now.
enum class Recorded {
  running, // the recorded game: its pid, start time and command line are the record's
  ended,   // no process has the pid, or another process has it now
  unknown, // the pid runs, but whether it is the game cannot be told: it is neither signalled
           // nor forgotten
};

struct RecordedGame {
  Recorded state = Recorded::ended;
  platform::ProcessInfo process;
  std::string doubt; // why it is unknown
};

// Whether the command line is that of a game started in `game_dir`: the launcher always gives the
// game "--gameDir" with that folder or one inside it.
bool started_in(const std::vector<std::string> &arguments, std::string_view game_dir) {
  while (!game_dir.empty() && (game_dir.back() == '/' || game_dir.back() == '\\'))
    game_dir.remove_suffix(1);
  if (game_dir.empty()) return false;
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != "--gameDir") continue;
    std::string_view value = arguments[i + 1];
    if (value.starts_with(game_dir) &&
        (value.size() == game_dir.size() || value[game_dir.size()] == '/' ||
         value[game_dir.size()] == '\\'))
      return true;
  }
  return false;
}

std::string unknown_start_cause(const CliRunStateEntry &entry) {
  return "启动时间 " + json::debug_quoted(entry.started_at) + " 无法识别，不能确认进程 " +
         std::to_string(entry.pid) + " 属于该实例";
}

std::string no_game_dir_cause(const CliRunStateEntry &entry) {
  return "记录中没有游戏目录，不能确认进程 " + std::to_string(entry.pid) + " 属于该实例";
}

std::string unreadable_command_line_cause(const CliRunStateEntry &entry,
                                          const std::error_code &ec) {
  return "无法读取进程 " + std::to_string(entry.pid) + " 的命令行 (" + util::io_error_text(ec) +
         ")，不能确认它属于该实例";
}

// The pid alone proves nothing: it may have been taken over by another program since (a reused
// pid, a launcher killed before it could forget its game, a forged entry). The process must have
// started when the entry was made, and must have the game's command line.
// Fails only when the system cannot be asked.
std::expected<RecordedGame, std::error_code> classify_recorded_game(const CliRunStateEntry &entry) {
  auto found = platform::find_running_process(entry.pid);
  if (!found) return std::unexpected(found.error());
  if (!*found) return RecordedGame{};
  auto recorded = util::parse_rfc3339(entry.started_at);
  if (!recorded) return RecordedGame{Recorded::unknown, **found, unknown_start_cause(entry)};
  const auto started = (*found)->start_time;
  if (started > *recorded + kStartSlack || started < *recorded - kRecordLag - kStartSlack)
    return RecordedGame{};
  // An entry of an older launcher names no folder: its game cannot be told from another program.
  if (entry.game_dir.empty())
    return RecordedGame{Recorded::unknown, **found, no_game_dir_cause(entry)};
  auto arguments = platform::process_command_line(entry.pid);
  if (!arguments)
    return RecordedGame{Recorded::unknown, **found,
                        unreadable_command_line_cause(entry, arguments.error())};
  if (!*arguments || !started_in(**arguments, entry.game_dir)) return RecordedGame{};
  return RecordedGame{Recorded::running, **found, {}};
}

std::string refusal_cause(platform::Pid pid, platform::KillRefusal refusal) {
  std::string process = "进程 " + std::to_string(pid);
  switch (refusal) {
  case platform::KillRefusal::system_process:
    return process + " 是系统进程，不能停止";
  case platform::KillRefusal::self:
    return process + " 是 corvane-cli 自身，不能停止";
  case platform::KillRefusal::ancestor:
    return process + " 是 corvane-cli 的上级进程，停止它会连同 corvane-cli 一起停止";
  }
  return process;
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

// The launch that waits for the game: the game's parent when that runs this very program (a game
// whose launch is gone has another parent by now, and no other program gets our request).
std::optional<platform::Pid> waiting_launch(const platform::ProcessInfo &game) {
  if (game.parent <= 1) return std::nullopt;
  auto own = platform::executable_path();
  auto parent = platform::process_executable(game.parent);
  if (!own || !parent || !*parent || **parent != *own) return std::nullopt;
  auto refusal = platform::kill_refusal(game.parent);
  if (!refusal || *refusal) return std::nullopt;
  return game.parent;
}

// Asks the game to end and waits up to the grace period; false while it still runs then.
bool ask_to_end(const CliRunStateEntry &entry, const platform::ProcessInfo &game) {
  const auto grace = stop_grace_period();
  // The launch asks the game and forces it after the same grace period; ours is the fallback.
  if (auto launch = waiting_launch(game);
      launch && platform::send_tagged_termination(*launch, stop_command_signal_tag))
    return !still_runs(game, grace + kEndWait);
  // A request that cannot be sent (another user's process) is not waited for: the forced end
  // reports why.
  auto asked = platform::terminate_process_tree(entry.pid);
  if (!asked && asked.error() != std::errc::no_such_process) return !still_runs(game, 0ms);
  return !still_runs(game, grace);
}

} // namespace

std::chrono::milliseconds stop_grace_period() {
  auto text = platform::env_var("CORVANE_STOP_GRACE_MS");
  if (!text || text->empty() || text->size() > 9) return kDefaultStopGrace;
  std::int64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return kDefaultStopGrace;
    value = value * 10 + (c - '0');
  }
  return std::min(std::chrono::milliseconds(value), kMaxStopGrace);
}

std::expected<std::optional<platform::ProcessInfo>, std::error_code>
find_recorded_game(const CliRunStateEntry &entry) {
  auto game = classify_recorded_game(entry);
  if (!game) return std::unexpected(game.error());
  if (game->state != Recorded::running) return std::nullopt;
  return game->process;
}

std::expected<CommandAnswer, std::string> run_status_command() {
  auto state = read_run_state();
  if (!state) return std::unexpected(state.error());

  // Ask about every entry before forgetting any, so that a failed query leaves the file as it was.
  // An entry whose start time cannot be read is neither listed nor forgotten while its pid runs.
  std::vector<const CliRunStateEntry *> running, ended;
  for (const auto &entry : state->instances) {
    auto game = classify_recorded_game(entry);
    if (!game)
      return std::unexpected(std::string(kQueryFailed) + util::io_error_text(game.error()));
    if (game->state == Recorded::running) running.push_back(&entry);
    if (game->state == Recorded::ended) ended.push_back(&entry);
  }
  // By pid, in one write: a running game of the same instance keeps its entry.
  if (!ended.empty()) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> gone;
    for (const auto *d : ended)
      gone.emplace(d->instance_id, d->pid);
    (void)remove_run_state_entries_where([&](const CliRunStateEntry &e) {
      return gone.contains({e.instance_id, e.pid});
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

  // The first of the instance's games that still runs; else, when one may run (its start time
  // cannot be read), nothing is done and the entry stays; else all have ended (only forgotten).
  std::optional<RecordedGame> game, unknown;
  for (auto next = it; next != entries.end() && !game; ++next) {
    if (next->instance_id != instance_id) continue;
    auto found = classify_recorded_game(*next);
    if (!found)
      return std::unexpected(std::string(kKillFailed) + util::io_error_text(found.error()));
    if (found->state == Recorded::running) {
      it = next;
      game = *found;
    } else if (found->state == Recorded::unknown && !unknown) {
      unknown = *found;
    }
  }
  if (!game && unknown) return std::unexpected(stop_failed_error(instance_id, unknown->doubt));
  if (game) {
    auto refusal = platform::kill_refusal(it->pid);
    if (!refusal)
      return std::unexpected(std::string(kKillFailed) + util::io_error_text(refusal.error()));
    if (*refusal)
      return std::unexpected(stop_failed_error(instance_id, refusal_cause(it->pid, **refusal)));
    if (!ask_to_end(*it, game->process)) {
      auto killed = platform::kill_process_tree(it->pid);
      // The entry stays while the game runs on, so that a later stop can try again.
      if (!killed && killed.error() != std::errc::no_such_process &&
          still_runs(game->process, 0ms))
        return std::unexpected(
            stop_failed_error(instance_id, util::io_error_text(killed.error())));
      if (still_runs(game->process, kEndWait))
        return std::unexpected(stop_failed_error(instance_id, still_running_cause(it->pid)));
    }
  }

  // This game's entry and the instance's entries whose game has ended; another game of the
  // instance that runs (or may run) keeps its entry.
  const std::optional<std::uint32_t> stopped =
      game ? std::optional<std::uint32_t>(it->pid) : std::nullopt;
  auto removed = remove_run_state_entries_where([&](const CliRunStateEntry &e) {
    if (e.instance_id != instance_id) return false;
    if (stopped && e.pid == *stopped) return true;
    auto other = classify_recorded_game(e);
    return other && other->state == Recorded::ended;
  });
  if (!removed) return std::unexpected(removed.error());
  CommandAnswer answer;
  answer.text_lines.push_back("已停止实例 " + std::to_string(instance_id));
  answer.json = json::Value{{"instance_id", instance_id}, {"stopped", true}, {"success", true}};
  return answer;
}

} // namespace corvane::config
