// Answer formats shared by every command.
#include "cli/answers.h"

#include "util/console.h"

namespace corvane::cli {

// Formats what commands answer: compact_json puts a value on one line, with the replace handler so
// that invalid UTF-8 doesn't throw, and both print functions build their JSON through it.
std::string compact_json(const nlohmann::json &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void print_json_answer(const nlohmann::json &value) { util::print_answer(compact_json(value)); }

void print_error_answer(bool json, std::string_view message) {
  if (json) {
    util::print_err(compact_json({{"error", std::string(message)}, {"success", false}}));
  } else {
    util::print_err("错误: " + std::string(message));
  }
}

} // namespace corvane::cli
