// The argument rules: the command word, option values and the instance id of "--instance-id".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cli {

// True when some argument equals `flag` exactly.
bool has_flag(const std::vector<std::string> &args, std::string_view flag);

// The first argument that does not begin with "-" (an empty argument counts), if any.
std::optional<std::string> command_word(const std::vector<std::string> &args);

// The argument after the first occurrence of `option` that has one, whatever it is.
std::optional<std::string> flag_value(const std::vector<std::string> &args,
                                      std::string_view option);

// The value of "--instance-id": decimal digits with an optional single "+", at most 4294967295.
std::expected<std::uint32_t, std::string>
parse_instance_id_flag(const std::vector<std::string> &args);

} // namespace corvane::cli
