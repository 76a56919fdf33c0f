// The commands `status` and `stop`: the games that this front end started, checked against the
// processes that really run.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/run_state.h"
#include "platform/console.h"
#include "platform/process.h"
#include "json/json.h"

namespace corvane::config {

// A command's answer in both forms; the driver prints the one its mode asks for.
struct CommandAnswer {
  std::vector<std::string> text_lines;
  json::Value json;
};

// The recorded game, when its pid still names a running process that started when the entry was
// made and whose command line is the game's in the entry's game folder: a pid that another
// process has now is not ours, whatever the entry says. Fails only when the system cannot be
// asked.
std::expected<std::optional<platform::ProcessInfo>, std::error_code>
find_recorded_game(const CliRunStateEntry &entry);

// How long a game that is asked to stop may take to save and end before it is ended by force:
// 10 s, or CORVANE_STOP_GRACE_MS (whole milliseconds, at most 600000) when that is set.
std::chrono::milliseconds stop_grace_period();

// The tag of the termination request that `stop` sends to the launch that waits for the game, so
// that the launch tells it from any other SIGTERM and reports the stop as the command's.
inline constexpr int stop_command_signal_tag = platform::kStopCommandSignalTag;

// Lists the recorded games that still run and forgets the others.
std::expected<CommandAnswer, std::string> run_status_command();

// Ends the instance's recorded game and forgets it. The game is asked to end first: through the
// launch that waits for it when that still runs, else by a termination request to its process
// group; only a game that has not ended within the grace period is ended by force with its tree.
std::expected<CommandAnswer, std::string> run_stop_command(std::uint32_t instance_id);

} // namespace corvane::config
