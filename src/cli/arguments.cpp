// The argument rules of the driver.
#include "cli/arguments.h"

#include <algorithm>

namespace corvane::cli {

// Reads the argument list with plain scans that stop at the first match; parse_instance_id_flag
// takes its text from flag_value and turns it into a checked 32-bit number.
bool has_flag(const std::vector<std::string> &args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

std::optional<std::string> command_word(const std::vector<std::string> &args) {
  for (const auto &a : args)
    if (!a.starts_with('-')) return a;
  return std::nullopt;
}

std::optional<std::string> flag_value(const std::vector<std::string> &args,
                                      std::string_view option) {
  // Comparing i + 1 keeps args[i + 1] in range and also holds for an empty list, where size() - 1
  // would wrap around.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) return args[i + 1];
  return std::nullopt;
}

std::expected<std::uint32_t, std::string>
parse_instance_id_flag(const std::vector<std::string> &args) {
  auto value = flag_value(args, "--instance-id");
  if (!value) return std::unexpected(std::string("缺少 --instance-id 参数"));
  auto invalid = [&] { return std::unexpected("实例 ID 无效: " + *value); };
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return invalid();
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid();
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n * 10 + 9 can't overflow 64 bits; 4294967296 is refused at its
    // last digit.
    if (n > UINT32_MAX) return invalid();
  }
  return static_cast<std::uint32_t>(n);
}

} // namespace corvane::cli
