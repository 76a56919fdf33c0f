// The attached wait of the command line.
#include "launch/attached_wait.h"

#include <list>
#include <mutex>

#include "config/run_state.h"
#include "config/run_state_commands.h"
#include "util/console.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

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
                 const std::optional<fs::path> &log) {
  auto change = [&](std::vector<config::CliRunStateEntry> &entries) {
    std::erase_if(entries, [&](const config::CliRunStateEntry &e) {
      if (e.instance_id != *in.instance_id) return false;
      auto game = config::find_recorded_game(e);
      return game && !*game;
    });
    config::push_run_state_entry(
        entries, {*in.instance_id, in.instance_name, pid, util::now_rfc3339_local(),
                  log ? util::decode_utf8_lossy(util::path_to_utf8(*log)) : std::string()});
    return true;
  };
  // Read, change and write under the file's lock: a game started by another launcher at the same
  // moment keeps its entry.
  if (in.run_state_file)
    (void)config::update_run_state_file(*in.run_state_file, change);
  else
    (void)config::update_run_state(change);
}

void forget_game(const AttachedGameInputs &in, std::uint32_t pid) {
  auto this_game = [&](const config::CliRunStateEntry &e) {
    return e.instance_id == *in.instance_id && e.pid == pid;
  };
  if (in.run_state_file)
    (void)config::remove_run_state_entries_where_file(*in.run_state_file, this_game);
  else
    (void)config::remove_run_state_entries_where(this_game);
}

// The stops of the waits in progress, for stop_attached_games.
struct AttachedStops {
  std::mutex mutex;
  std::list<std::stop_source> waits;
  bool stop_all = false;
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
    entry_ = stops.waits.emplace(stops.waits.end());
    if (stops.stop_all) entry_->request_stop();
  }
  ~AttachedStopEntry() {
    auto &stops = attached_stops();
    std::lock_guard lock(stops.mutex);
    stops.waits.erase(entry_);
  }
  AttachedStopEntry(const AttachedStopEntry &) = delete;
  AttachedStopEntry &operator=(const AttachedStopEntry &) = delete;
  std::stop_source source() const { return *entry_; }

private:
  std::list<std::stop_source>::iterator entry_;
};

} // namespace

void stop_attached_games() {
  auto &stops = attached_stops();
  std::lock_guard lock(stops.mutex);
  stops.stop_all = true;
  for (auto &source : stops.waits)
    source.request_stop();
}

void reset_attached_game_stop() {
  auto &stops = attached_stops();
  std::lock_guard lock(stops.mutex);
  stops.stop_all = false;
}

std::expected<void, std::string> wait_attached_game(JavaChild child, AttachedGameInputs in) {
  const std::optional<fs::path> log_path = choose_log_path(in);
  const std::uint32_t pid = child.process.pid();
  if (pid != 0 && in.instance_id) record_game(in, pid, log_path);

  // The watch stops on the stop cell's receiver or on stop_attached_games.
  AttachedStopEntry stop_entry;
  std::stop_source stop = stop_entry.source();
  std::stop_callback from_cell(in.stop, [stop]() mutable { stop.request_stop(); });

  GameOutputContext context;
  context.secret = in.secret;
  if (log_path) {
    if (auto writer = GameLogWriter::create(*log_path)) context.log = std::move(*writer);
  }
  auto watched = watch_java_process(
      child, [&](std::string_view c) { on_game_stdout_line(context, c); },
      [&](std::string_view c) { on_game_stderr_line(context, c); }, stop.get_token(),
      in.drain_limit, [&] { flush_game_output(context); });
  finish_game_output(context);

  std::expected<void, std::string> result;
  if (!watched)
    result = std::unexpected(take_recent_game_log(watched.error().message(), *context.tail));
  if (in.instance_id) forget_game(in, pid);
  util::print_out(game_ended_line);
  return result;
  // The log closes and the stop cell share goes with `context` and `in`; `child` was reaped by
  // the watch (or is waited for here after a failed watch).
}

} // namespace corvane::launch
