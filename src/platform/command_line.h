// The arguments another running process was started with, so that a recorded pid can be checked
// against what the launcher started under it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"

namespace corvane::platform {

// The command line of the running process `pid`, split into its arguments (the program first),
// as UTF-8; nullopt when no running process has that pid. A process that has no command line (a
// kernel thread, a process that is ending) gives an empty list. Fails when the system will not
// tell (another user's process, on Windows).
std::expected<std::optional<std::vector<std::string>>, std::error_code>
process_command_line(Pid pid);

} // namespace corvane::platform
