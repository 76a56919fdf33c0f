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

#include "launch/active_launch.h"
#include "launch/game_process.h"
#include "launch/game_watch.h"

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
  // The access token in the game's arguments, kept out of the log and the error text.
  std::string secret = {};
};

// Records the game in run-state.json (pruning only ended games of the instance), copies its output
// into the log and the tail until it ends, removes this game's entry (by its pid) and prints
// "游戏运行结束". Success for a normal end or a stop; else the error text with the recent output.
std::expected<void, std::string> wait_attached_game(JavaChild child, AttachedGameInputs inputs);

// Stops the games that attached waits of this process are waiting for, as their stop cells would,
// and every game whose wait begins later, until reset (an interrupt that comes between the game's
// start and its wait still reaches it).
void stop_attached_games();
void reset_attached_game_stop();

} // namespace corvane::launch
