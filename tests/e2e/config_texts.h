// Configuration texts for the load_config end-to-end tests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvane::config_test {

// A complete configuration with `members` put in place of the defaults'.
inline std::string config_with(const nlohmann::json &members) {
  using nlohmann::json;
  // There is no "paths" member here on purpose of the tests: finding one in the file after a run
  // shows that the launcher completed and saved it.
  json config = {
      {"launcher",
       {{"auto_check_update", true},
        {"show_announcements_on_startup", false},
        {"dark_mode", true},
        {"animations_enabled", true}}},
      {"java", {{"jvm_path", "java"}, {"max_memory_mb", 2048}, {"java_args", ""}}},
      {"accounts", json::array()},
      {"instances", json::array()},
      {"modpacks", json::array()},
      {"selected_account", {{"id", nullptr}, {"type", "offline"}}},
  };
  // Replaces whole top-level values without merging, so a caller that passes "launcher" must
  // repeat the settings it wants to keep.
  for (const auto &[key, value] : members.items())
    config[key] = value;
  return config.dump(2);
}

// The same count gives the same text, which callers compare with the saved file; a count of 2
// yields ids a0 and a1.
inline std::string config_with_accounts(int count) {
  using nlohmann::json;
  json accounts = json::array();
  for (int i = 0; i < count; ++i)
    accounts.push_back({{"id", "a" + std::to_string(i)},
                        {"username", "Player" + std::to_string(i)},
                        {"account_type", "offline"},
                        {"access_token", "secret-token-" + std::to_string(i)}});
  return config_with({{"accounts", accounts}});
}

inline std::size_t accounts_in_answer(const std::string &out) {
  // Exceptions are off, so output that is not JSON counts as 0 accounts and fails the caller's
  // comparison instead of throwing.
  auto answer = nlohmann::json::parse(out, nullptr, false);
  if (answer.is_discarded() || !answer.contains("accounts")) return 0;
  return answer["accounts"].size();
}

} // namespace corvane::config_test
