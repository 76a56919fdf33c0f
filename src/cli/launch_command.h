// The launch command: the instance, the account and the log file, then the launch job.
#pragma once

#include "cli/answers.h"

namespace corvane::cli {

CommandResult run_launch_command(const Invocation &invocation);

} // namespace corvane::cli
