// The commands status and stop, answered in the driver's conventions.
#pragma once

#include "cli/answers.h"

namespace corvane::cli {

CommandResult run_status(const Invocation &invocation);
CommandResult run_stop(const Invocation &invocation);

} // namespace corvane::cli
