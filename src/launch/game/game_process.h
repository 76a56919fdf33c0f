// The start of the game's Java process: the final argument list, the chosen executable and the
// game folder as working folder, with both output streams piped for the watch.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "install/java_errors.h"
#include "platform/process.h"

namespace corvane::launch {

// A started game: the process with its output pipes, and the handle that sees it end. Releasing
// it waits for the process (the platform owns no orphans); end or stop it first.
struct JavaChild {
  platform::Process process;
  platform::ProcessEvents events;
  std::filesystem::path working_dir = {}; // the game folder it was started in
};

// Starts `runtime.path` with the arguments one by one (no quoting, no splitting) in
// `working_dir`, both output streams piped, standard input and the environment inherited. A
// child that cannot be watched is ended before the error is returned.
std::expected<JavaChild, install::JavaRuntimeError>
execute_java_runtime(const install::JavaRuntime &runtime, const std::vector<std::string> &arguments,
                     const std::filesystem::path &working_dir);

// The same with the launcher's message: "启动 Java 进程失败: {e}".
std::expected<JavaChild, std::string> start_java_process(const std::vector<std::string> &arguments,
                                                         const install::JavaRuntime &runtime,
                                                         const std::filesystem::path &working_dir);

} // namespace corvane::launch
