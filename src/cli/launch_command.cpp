// launch: picks the instance, the account and the log file, runs the launch job on the worker
// threads while the main thread waits, and answers.
#include "cli/launch_command.h"

#include <future>

#include "cli/arguments.h"
#include "cli/interrupt.h"
#include "cli/launch_observer.h"
#include "cli/progress_line.h"
#include "cli/task_runtime.h"
#include "config/config_loader.h"
#include "config/run_state_commands.h"
#include "launch/game/attached_wait.h"
#include "launch/game/game_output.h"
#include "launch/game/instance_lock.h"
#include "launch/road/launch_entry.h"
#include "net/endpoints.h"
#include "platform/path_text.h"
#include "util/console.h"
#include "util/paths.h"

namespace corvane::cli {

CommandResult run_launch_command(const Invocation &invocation) {
  auto id = parse_instance_id_flag(invocation.args);
  if (!id) return std::unexpected(id.error());
  // Wrong mirror settings would refuse every request half way through a launch: say so first.
  if (auto mirror = net::mirror_settings(); !mirror) return std::unexpected(mirror.error());
  // A repaired configuration is written beside the launch, which needs only its copy in memory;
  // the command ends after the write.
  struct SaveWait {
    ~SaveWait() { config::finish_config_save(); }
  } save_wait;
  auto config = config::load_config(config::ConfigSave::alongside);
  if (!config) return std::unexpected(config.error());
  config::keep_loaded_config(*config);

  const config::Instance *instance = nullptr;
  for (const auto &i : config->instances)
    if (i.id == *id) {
      instance = &i;
      break;
    }
  if (!instance) return std::unexpected("实例不存在: " + std::to_string(*id));
  // Held until this command ends, after the game: a second launch of the same instance from
  // another process is refused, whether this one prepares or waits for its game.
  auto instance_lock = launch::lock_instance_launch(instance->id, instance->instance_name);
  if (!instance_lock) return std::unexpected(instance_lock.error());

  // An account id that names nothing is no error: the first account plays.
  auto account_id = flag_value(invocation.args, "--account-id");
  if (!account_id) account_id = config->selected_account.id;
  const config::Account *account = nullptr;
  if (account_id)
    for (const auto &a : config->accounts)
      if (a.id == *account_id) {
        account = &a;
        break;
      }
  if (!account && !config->accounts.empty()) account = &config->accounts.front();

  launch::LaunchRequest request;
  request.instance_id = instance->id;
  request.instance_name = instance->instance_name;
  if (account) {
    request.username = account->username;
    request.account_type = account->account_type;
    request.uuid = account->uuid;
    request.access_token = account->access_token;
  } else {
    request.username = "Player";
    request.account_type = "offline";
  }
  // The default log's name is reserved by creating it empty: a launch that fails before its game
  // writes anything does not leave that empty file behind.
  std::optional<std::filesystem::path> reserved_log;
  if (auto log_file = flag_value(invocation.args, "--log-file")) {
    request.log_file = platform::path_from_utf8(*log_file);
  } else if (auto path = launch::game_log_file_path(instance->id, instance->instance_name)) {
    request.log_file = std::move(*path);
    reserved_log = request.log_file;
  }
  const auto log_file = request.log_file;
  auto release_reserved_log = [&reserved_log] {
    std::error_code ec;
    if (reserved_log && std::filesystem::is_regular_file(*reserved_log, ec) &&
        std::filesystem::file_size(*reserved_log, ec) == 0 && !ec)
      std::filesystem::remove(*reserved_log, ec);
  };

  util::print_out("正在启动实例 " + instance->instance_name + " (" + std::to_string(*id) + ")...");

  auto runtime = TaskRuntime::create(worker_thread_count());
  if (!runtime) {
    release_reserved_log();
    return std::unexpected(runtime.error());
  }
  // Ctrl-C cancels the launch in preparation or stops its game, so no half-written file or stale
  // entry stays.
  LaunchInterruptGuard interrupts;
  CommandLineObserver observer;
  std::expected<void, std::string> launched;
  {
    CommandLineObserver::Scope observed(observer);
    // Ended (its last line written) before any answer or error text.
    ProgressLine progress(observer.downloads());
    std::promise<std::expected<void, std::string>> done;
    auto result = done.get_future();
    (*runtime)->submit([&done, request = std::move(request)]() mutable {
      done.set_value(launch::run_launch(std::move(request)));
    });
    launched = result.get();
    runtime->reset();
  }
  if (!launched) {
    release_reserved_log();
    return std::unexpected(launched.error());
  }
  observer.finish({instance->id, instance->instance_name, log_file}, invocation.json);
  return {};
}

} // namespace corvane::cli
