// Starting the game's Java process.
#include "launch/game/game_process.h"

#include "platform/path_text.h"
#include "util/paths.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStartFailed = "启动 Java 进程失败: ";

} // namespace

std::expected<JavaChild, install::JavaRuntimeError>
execute_java_runtime(const install::JavaRuntime &runtime, const std::vector<std::string> &arguments,
                     const fs::path &working_dir) {
  std::error_code ec;
  if (!fs::exists(runtime.path, ec))
    return std::unexpected(install::JavaRuntimeError::not_found(runtime.path));
  // Absolute, so that a bare name is never looked up on PATH instead of the file we checked.
  fs::path program = fs::absolute(runtime.path, ec);
  if (ec) return std::unexpected(install::JavaRuntimeError::spawn(ec));

  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(platform::path_to_utf8(program));
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::ProcessOptions options;
  options.stdin_mode = platform::Stdio::inherit;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  options.working_dir = working_dir;
  // Its own group: the launcher alone gets a terminal's Ctrl-C and asks the game to save and end.
  options.own_process_group = true;
  auto process = platform::start_process(argv, options);
  if (!process) return std::unexpected(install::JavaRuntimeError::spawn(process.error()));

  auto events = platform::ProcessEvents::open(*process);
  if (!events) {
    // A game nobody watches would run on untracked: end it before reporting the failure.
    (void)process->kill();
    (void)process->wait();
    return std::unexpected(install::JavaRuntimeError::spawn(events.error()));
  }
  return JavaChild{std::move(*process), std::move(*events), working_dir};
}

std::expected<JavaChild, std::string> start_java_process(const std::vector<std::string> &arguments,
                                                         const install::JavaRuntime &runtime,
                                                         const fs::path &working_dir) {
  auto child = execute_java_runtime(runtime, arguments, working_dir);
  if (!child) return std::unexpected(std::string(kStartFailed) + child.error().message());
  return std::move(*child);
}

} // namespace corvane::launch
