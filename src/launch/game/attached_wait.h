// The command line's wait for its game: the run-state entry while it runs, the output copied into
// the log file and the tail, and the game's end as the launch's result.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "launch/game/active_launch.h"
#include "launch/game/game_process.h"
#include "launch/game/game_watch.h"

namespace corvane::launch {

struct AttachedGameInputs {
  std::optional<std::uint32_t> instance_id;
  std::string instance_name;
  std::optional<std::filesystem::path> log_file;
  // The pipeline's share of the stop cell, released when the wait ends; `stop` is its receiver.
  std::shared_ptr<GameStopCell> stop_cell;
  std::stop_token stop;
  // run-state.json and the configuration folder (for the default log); the launcher's own when
  // unset.
  std::optional<std::filesystem::path> run_state_file;
  std::optional<std::filesystem::path> config_dir;
  std::chrono::milliseconds drain_limit = default_drain_limit;
  // How long a stopped game may take to save and end before it is ended by force; the
  // launcher's setting when unset.
  std::optional<std::chrono::milliseconds> stop_grace;
  // The access token in the game's arguments, kept out of the log and the error text.
  std::string secret = {};
};

// Records the game in run-state.json (pruning only ended games of the instance), copies its output
// into the log and the tail until it ends, removes this game's entry (by its pid) and prints
// "游戏运行结束". Success for a normal end or a stop (the game asked to end first, forced after
// its grace period); else the error text with the recent output.
std::expected<void, std::string> wait_attached_game(JavaChild child, AttachedGameInputs inputs);

// What asked for a game's stop.
enum class GameStopCause {
  request,      // the launch's own stop cell
  interrupt,    // Ctrl-C
  termination,  // SIGTERM
  hangup,       // the terminal was closed
  stop_command, // `corvane-cli stop` from another shell
};

// How a wait that a stop ended came out.
struct GameStopOutcome {
  GameStopCause cause = GameStopCause::request;
  bool forced = false;    // the game was ended by force
  bool timed_out = false; // ... because it had not ended within the grace period
};

// The stop's cause as the stop line and the JSON answer name it.
std::string_view game_stop_cause_text(GameStopCause cause);
std::string_view game_stop_cause_key(GameStopCause cause);
// "游戏已停止（Ctrl-C）" and its forced forms.
std::string game_stopped_line(const GameStopOutcome &outcome, std::chrono::milliseconds grace);
// "正在请求游戏退出…": printed when a stop begins to wait for the game.
std::string game_stopping_line(std::chrono::milliseconds grace);
// A grace period as the lines show it ("10 秒", "1500 毫秒").
std::string grace_text(std::chrono::milliseconds grace);

// Stops the games that attached waits of this process are waiting for, as their stop cells would,
// and every game whose wait begins later, until reset (an interrupt that comes between the game's
// start and its wait still reaches it). Each game is asked to end and given its grace period.
// True when a wait was in progress.
bool stop_attached_games(GameStopCause cause = GameStopCause::interrupt);
// Ends the games of the stopped waits by force at once, and those of later waits. True when a
// wait was in progress.
bool force_attached_games();
void reset_attached_game_stop();

} // namespace corvane::launch
