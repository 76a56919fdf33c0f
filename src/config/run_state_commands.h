// The commands `status` and `stop`: the games that this front end started, checked against the
// processes that really run.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/run_state.h"
#include "platform/process.h"
#include "json/json.h"

namespace corvane::config {

// A command's answer in both forms; the driver prints the one its mode asks for.
struct CommandAnswer {
  std::vector<std::string> text_lines;
  json::Value json;
};

// The recorded game, when its pid still names a running process that is not younger than the
// record: a pid taken over by a later process is not ours. Fails only when the system cannot be
// asked.
std::expected<std::optional<platform::ProcessInfo>, std::error_code>
find_recorded_game(const CliRunStateEntry &entry);

// Lists the recorded games that still run and forgets the others.
std::expected<CommandAnswer, std::string> run_status_command();

// Ends the process tree of the instance's recorded game and forgets it.
std::expected<CommandAnswer, std::string> run_stop_command(std::uint32_t instance_id);

} // namespace corvane::config
