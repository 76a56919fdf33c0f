// The instance-id rule of "--instance-id": the values it takes and the errors of the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"

// Runs the flag parser over a table of argument lists and checks either the parsed id or the exact
// error text. Each row sets one of the two: a row with an id expects success and its error text is
// ignored, while a row without one expects that error.
TEST(ArgumentRules, InstanceIdValues) {
  using corvane::cli::parse_instance_id_flag;
  struct IdCase {
    std::vector<std::string> args;
    std::optional<std::uint32_t> id;
    std::string error;
  };
  // 4294967295 is the largest 32-bit value, so one more must be refused and not wrap to 0. One
  // leading plus sign and leading zeros are accepted, and the first of two flags wins. Whatever
  // follows the flag is its value, so "--json" is an invalid id and not a missing one. The error
  // repeats the value untrimmed, hence the two spaces for " 1".
  const IdCase cases[] = {
      {{"--instance-id", "7"}, 7, ""},
      {{"--instance-id", "+7"}, 7, ""},
      {{"--instance-id", "007"}, 7, ""},
      {{"--instance-id", "4294967295"}, 4294967295u, ""},
      {{"--instance-id", "5", "--instance-id", "6"}, 5, ""},
      {{"--instance-id"}, std::nullopt, "缺少 --instance-id 参数"},
      {{"launch"}, std::nullopt, "缺少 --instance-id 参数"},
      {{"--instance-id", "4294967296"}, std::nullopt, "实例 ID 无效: 4294967296"},
      {{"--instance-id", "99999999999999999999999"},
       std::nullopt,
       "实例 ID 无效: 99999999999999999999999"},
      {{"--instance-id", "-1"}, std::nullopt, "实例 ID 无效: -1"},
      {{"--instance-id", " 1"}, std::nullopt, "实例 ID 无效:  1"},
      {{"--instance-id", "1a"}, std::nullopt, "实例 ID 无效: 1a"},
      {{"--instance-id", ""}, std::nullopt, "实例 ID 无效: "},
      {{"--instance-id", "+"}, std::nullopt, "实例 ID 无效: +"},
      {{"--instance-id", "++1"}, std::nullopt, "实例 ID 无效: ++1"},
      {{"--instance-id", "--json"}, std::nullopt, "实例 ID 无效: --json"},
  };
  for (const auto &c : cases) {
    auto got = parse_instance_id_flag(c.args);
    // Used just to label failures; the size check covers the rows with a single argument.
    std::string shown = c.args.size() > 1 ? c.args[1] : "(none)";
    if (c.id) {
      ASSERT_TRUE(got.has_value()) << shown;
      EXPECT_EQ(*got, *c.id) << shown;
    } else {
      ASSERT_FALSE(got.has_value()) << shown;
      EXPECT_EQ(got.error(), c.error) << shown;
    }
  }
}
