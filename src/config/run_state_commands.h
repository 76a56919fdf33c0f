// The commands `status` and `stop`: the games that this front end started, checked against the
// processes that really run.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/json.h"

namespace corvane::config {

// A command's answer in both forms; the driver prints the one its mode asks for.
struct CommandAnswer {
  std::vector<std::string> text_lines;
  json::Value json;
};

// Lists the recorded games that still run and forgets the others.
std::expected<CommandAnswer, std::string> run_status_command();

// Ends the process tree of the instance's recorded game and forgets it.
std::expected<CommandAnswer, std::string> run_stop_command(std::uint32_t instance_id);

} // namespace corvane::config
