// The attached wait of the command line.
#include "launch/game/attached_wait.h"

#include <list>
#include <mutex>

#include "config/run_state.h"
#include "config/run_state_commands.h"
#include "launch/road/launch_events.h"
#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// Waits for a started game on behalf of the command line, logging its output and keeping a
// run-state entry for it meanwhile. wait_attached_game picks the log path, records the game and
// runs the watch with a stop token and a force token. Both tokens come from an entry in a
// process-wide list, through which stop_attached_games and force_attached_games reach the waits in
// progress. A stop is also remembered there, so a wait that begins later is stopped too until
// reset_attached_game_stop is called. How the watch ended becomes a cause and two flags, which the
// text functions turn into lines for the user.
std::optional<fs::path> choose_log_path(const AttachedGameInputs &in) {
  if (in.log_file) return in.log_file;
  if (!in.instance_id) return std::nullopt;
  auto path = in.config_dir
                  ? game_log_file_path_in(*in.config_dir, *in.instance_id, in.instance_name,
                                          std::chrono::system_clock::now())
                  : game_log_file_path(*in.instance_id, in.instance_name);
  if (!path) return std::nullopt; // the game runs without a log
  return *path;
}

// Replaces the instance's ended games by this one; a game of the instance that still runs keeps
// its entry. Every failure only loses the entry.
void record_game(const AttachedGameInputs &in, std::uint32_t pid,
                 const std::optional<fs::path> &log, const fs::path &game_dir) {
  // Dereferences the instance id, so the caller must have checked that it is set.
  auto change = [&](std::vector<config::CliRunStateEntry> &entries) {
    std::erase_if(entries, [&](const config::CliRunStateEntry &e) {
      if (e.instance_id != *in.instance_id) return false;
      auto game = config::find_recorded_game(e);
      // An entry goes only when the lookup gave an answer and that answer holds no game; without
      // an answer the entry stays.
      return game && !*game;
    });
    config::push_run_state_entry(
        entries, {*in.instance_id, in.instance_name, pid, util::now_rfc3339_local(),
                  log ? platform::decode_utf8_lossy(platform::path_to_utf8(*log)) : std::string(),
                  platform::decode_utf8_lossy(platform::path_to_utf8(game_dir))});
    return true;
  };
  // Read, change and write under the file's lock: a game started by another launcher at the same
  // moment keeps its entry.
  if (in.run_state_file)
    (void)config::update_run_state_file(*in.run_state_file, change);
  else
    (void)config::update_run_state(change);
}

// Matches both id and pid, so another running game of the same instance keeps its entry. Needs the
// instance id to be set.
void forget_game(const AttachedGameInputs &in, std::uint32_t pid) {
  auto this_game = [&](const config::CliRunStateEntry &e) {
    return e.instance_id == *in.instance_id && e.pid == pid;
  };
  if (in.run_state_file)
    (void)config::remove_run_state_entries_where_file(*in.run_state_file, this_game);
  else
    (void)config::remove_run_state_entries_where(this_game);
}

// The stops of the waits in progress, for stop_attached_games and force_attached_games.
struct WaitStops {
  std::stop_source stop, force;
};

struct AttachedStops {
  std::mutex mutex;
  // A list, because each wait keeps an iterator to its node, which must stay valid while other
  // waits come and go.
  std::list<WaitStops> waits;
  // The first cause asked for; later stops do not replace it before a reset.
  std::optional<GameStopCause> stop_all;
  bool force_all = false;
};

AttachedStops &attached_stops() {
  static AttachedStops stops;
  return stops;
}

// One wait's entry in AttachedStops while it lives.
class AttachedStopEntry {
public:
  AttachedStopEntry() {
    auto &stops = attached_stops();
    std::lock_guard lock(stops.mutex);
    // Joining the list and reading the remembered stop happen under one lock, so a concurrent stop
    // either finds this entry in the list or is seen here.
    entry_ = stops.waits.emplace(stops.waits.end());
    if (stops.stop_all) entry_->stop.request_stop();
    if (stops.force_all) entry_->force.request_stop();
  }
  ~AttachedStopEntry() {
    auto &stops = attached_stops();
    std::lock_guard lock(stops.mutex);
    stops.waits.erase(entry_);
  }
  // A copy would erase the same list node twice.
  AttachedStopEntry(const AttachedStopEntry &) = delete;
  AttachedStopEntry &operator=(const AttachedStopEntry &) = delete;
  // The returned source shares its state with the entry, so a request through either reaches the
  // same tokens.
  std::stop_source stop() const { return entry_->stop; }
  std::stop_source force() const { return entry_->force; }

  // How a watch that a stop ended came out: what asked for it (the process-wide stop, else the
  // stop cell).
  GameStopOutcome outcome_of(const WatchEnd &end) {
    auto &stops = attached_stops();
    std::lock_guard lock(stops.mutex);
    // `stop_all` is empty when only the stop cell ended the wait, which gives `request`.
    return GameStopOutcome{stops.stop_all.value_or(GameStopCause::request), end.forced,
                           end.timed_out};
  }

private:
  std::list<WaitStops>::iterator entry_;
};

} // namespace

std::string_view game_stop_cause_text(GameStopCause cause) {
  switch (cause) {
  case GameStopCause::interrupt:
    return "Ctrl-C";
  case GameStopCause::termination:
    return "SIGTERM";
  case GameStopCause::hangup:
    return "终端已关闭";
  case GameStopCause::stop_command:
    return "corvane-cli stop";
  case GameStopCause::request:
    break;
  }
  // Also reached by a value that matches no case.
  return "停止请求";
}

std::string_view game_stop_cause_key(GameStopCause cause) {
  switch (cause) {
  case GameStopCause::interrupt:
    return "interrupt";
  case GameStopCause::termination:
    return "sigterm";
  case GameStopCause::hangup:
    return "hangup";
  case GameStopCause::stop_command:
    return "stop_command";
  case GameStopCause::request:
    break;
  }
  return "request";
}

std::string grace_text(std::chrono::milliseconds grace) {
  // Whole seconds are shown as such: 5000 gives "5 秒", 1500 gives "1500 毫秒".
  if (grace.count() % 1000 == 0) return std::to_string(grace.count() / 1000) + " 秒";
  return std::to_string(grace.count()) + " 毫秒";
}

std::string game_stopped_line(const GameStopOutcome &outcome, std::chrono::milliseconds grace) {
  const std::string cause(game_stop_cause_text(outcome.cause));
  // Tested before `forced`, so the line names the expired grace period even if both flags are set:
  // 5000 ms and an interrupt give "游戏未在 5 秒内退出，已强制停止（Ctrl-C）".
  if (outcome.timed_out) return "游戏未在 " + grace_text(grace) + "内退出，已强制停止（" + cause + "）";
  if (outcome.forced) return "游戏已强制停止（" + cause + "）";
  return "游戏已停止（" + cause + "）";
}

std::string game_stopping_line(std::chrono::milliseconds grace) {
  return "正在请求游戏退出，最多等待 " + grace_text(grace) + "；再按一次 Ctrl-C 立即强制停止";
}

bool stop_attached_games(GameStopCause cause) {
  auto &stops = attached_stops();
  // Held through the loop so that no ending wait erases its node meanwhile. Callbacks on these
  // tokens run inside the loop and must not take this mutex.
  std::lock_guard lock(stops.mutex);
  if (!stops.stop_all) stops.stop_all = cause;
  for (auto &wait : stops.waits)
    wait.stop.request_stop();
  // False means no wait was in progress; the stop is remembered all the same.
  return !stops.waits.empty();
}

bool force_attached_games() {
  auto &stops = attached_stops();
  std::lock_guard lock(stops.mutex);
  // A force that follows a Ctrl-C keeps `interrupt` as the cause; `request` is used only when no
  // stop came before.
  if (!stops.stop_all) stops.stop_all = GameStopCause::request;
  stops.force_all = true;
  for (auto &wait : stops.waits) {
    wait.stop.request_stop();
    wait.force.request_stop();
  }
  return !stops.waits.empty();
}

void reset_attached_game_stop() {
  auto &stops = attached_stops();
  std::lock_guard lock(stops.mutex);
  // Clears only what later waits would inherit; a wait already asked to stop stays stopped.
  stops.stop_all.reset();
  stops.force_all = false;
}

std::expected<void, std::string> wait_attached_game(JavaChild child, AttachedGameInputs in) {
  const std::optional<fs::path> log_path = choose_log_path(in);
  const std::uint32_t pid = child.process.pid();
  if (pid != 0 && in.instance_id) record_game(in, pid, log_path, child.working_dir);
  if (pid != 0) emit_launch_event(GameStarted{pid});

  // The watch stops on the stop cell's receiver or on stop_attached_games.
  AttachedStopEntry stop_entry;
  std::stop_source stop = stop_entry.stop();
  // If the cell was fired before this point, the callback runs right here and the watch starts
  // with its stop already requested.
  std::stop_callback from_cell(in.stop, [stop]() mutable { stop.request_stop(); });
  const GracefulStop graceful{in.stop_grace.value_or(config::stop_grace_period()),
                              stop_entry.force().get_token()};
  WatchEnd end;

  GameOutputContext context;
  context.secret = in.secret;
  if (log_path) {
    // A log that cannot be created leaves `context.log` unset, and the game is still watched.
    if (auto writer = GameLogWriter::create(*log_path)) context.log = std::move(*writer);
  }
  auto watched = watch_java_process(
      child, [&](std::string_view c) { on_game_stdout_line(context, c); },
      [&](std::string_view c) { on_game_stderr_line(context, c); }, stop.get_token(),
      in.drain_limit, [&] { flush_game_output(context); }, graceful, &end);
  finish_game_output(context);
  std::optional<GameStopOutcome> stopped;
  // Stays empty when the game ended by itself or the watch failed, so a stop is reported only when
  // one ended the watch.
  if (watched && end.stopped) stopped = stop_entry.outcome_of(end);

  std::expected<void, std::string> result;
  if (!watched)
    result = std::unexpected(take_recent_game_log(watched.error().message(), *context.tail));
  // Runs after a failed watch as well, so the entry does not outlive the wait.
  if (in.instance_id) forget_game(in, pid);
  emit_launch_event(GameStopped{.failure = std::nullopt, .stop = stopped});
  return result;
  // The log closes and the stop cell share goes with `context` and `in`; `child` was reaped by
  // the watch (or is waited for here after a failed watch).
}

} // namespace corvane::launch
