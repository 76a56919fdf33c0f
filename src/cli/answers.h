// How commands answer: the invocation they run in, compact JSON lines and the error answer.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::cli {

// What a command sees of its command line.
struct Invocation {
  const std::vector<std::string> &args;
  bool json = false;
};

// A command prints its own success answer; an error text becomes the driver's error answer.
using CommandResult = std::expected<void, std::string>;
using Command = CommandResult (*)(const Invocation &);

// One compact JSON line, object keys in ascending byte order, UTF-8 unescaped. Text that is not
// valid UTF-8 is written with U+FFFD instead of failing.
std::string compact_json(const nlohmann::json &value);

// A JSON answer on standard output (the only line there in JSON mode).
void print_json_answer(const nlohmann::json &value);

// The error answer on standard error: "错误: " and the message, or the JSON error object.
void print_error_answer(bool json, std::string_view message);

} // namespace corvane::cli
