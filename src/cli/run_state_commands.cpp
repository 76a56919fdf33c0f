// status and stop: the run-state work lives in config; here only the argument and the answer.
#include "cli/run_state_commands.h"

#include "cli/arguments.h"
#include "config/run_state_commands.h"
#include "util/console.h"

namespace corvane::cli {

namespace {

CommandResult print_answer(const Invocation &invocation,
                           const std::expected<config::CommandAnswer, std::string> &answer) {
  if (!answer) return std::unexpected(answer.error());
  if (invocation.json) {
    print_json_answer(answer->json);
  } else {
    for (const auto &line : answer->text_lines)
      util::print_out(line);
  }
  return {};
}

} // namespace

CommandResult run_status(const Invocation &invocation) {
  return print_answer(invocation, config::run_status_command());
}

CommandResult run_stop(const Invocation &invocation) {
  auto id = parse_instance_id_flag(invocation.args);
  if (!id) return std::unexpected(id.error());
  return print_answer(invocation, config::run_stop_command(*id));
}

} // namespace corvane::cli
