// list-instances and list-accounts: load (and repair) the configuration, then print it.
#include "cli/catalogue_commands.h"

#include <optional>
#include <string>

#include "config/config_loader.h"
#include "util/console.h"

namespace corvane::cli {

// Both commands load the configuration, pass a load error back as the command's error, and print
// either one JSON object or one tab-separated line per item. With nothing to list, JSON mode still
// answers success with an empty array, while the text form prints a notice.
CommandResult run_list_instances(const Invocation &invocation) {
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  const auto &instances = config->instances;
  if (invocation.json) {
    auto list = nlohmann::json::array();
    for (const auto &i : instances) {
      list.push_back({{"game_version", i.game_version},
                      {"id", i.id},
                      {"install_state", config::install_state_name(i.install_state)},
                      {"modpack", i.name},
                      {"name", i.instance_name},
                      {"version", i.version}});
    }
    print_json_answer({{"instances", std::move(list)}, {"success", true}});
    return {};
  }
  if (instances.empty()) {
    util::print_out("没有可用实例");
    return {};
  }
  for (const auto &i : instances)
    util::print_out(std::to_string(i.id) + "\t" + i.instance_name + "\t" + i.version + "\t" +
                    i.game_version);
  return {};
}

CommandResult run_list_accounts(const Invocation &invocation) {
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  const auto &accounts = config->accounts;
  // An id that names no account is kept as it is: then no account is marked.
  std::optional<std::string> selected = config->selected_account.id;
  // With accounts a and b, no configured id marks a, the id "b" marks b, and an id "x" marks
  // neither.
  if (!selected && !accounts.empty()) selected = accounts.front().id;
  // `selected` is still empty when no id is configured and there are no accounts, so it is tested
  // before it is dereferenced.
  auto is_selected = [&](const config::Account &a) { return selected && *selected == a.id; };
  if (invocation.json) {
    auto list = nlohmann::json::array();
    for (const auto &a : accounts) {
      // The uuid key is present for every account, as null when the account has none.
      list.push_back({{"account_type", a.account_type},
                      {"id", a.id},
                      {"is_selected", is_selected(a)},
                      {"username", a.username},
                      {"uuid", a.uuid ? nlohmann::json(*a.uuid) : nlohmann::json(nullptr)}});
    }
    print_json_answer({{"accounts", std::move(list)}, {"success", true}});
    return {};
  }
  if (accounts.empty()) {
    util::print_out("没有可用账号");
    return {};
  }
  // No tab stands between the mark and the account type: the third column begins with "*" or a
  // space, so a reader has to strip that one character.
  for (const auto &a : accounts)
    util::print_out(a.id + "\t" + a.username + "\t" + (is_selected(a) ? "*" : " ") +
                    a.account_type);
  return {};
}

} // namespace corvane::cli
