// The commands that list the catalogue: list-instances and list-accounts.
#pragma once

#include "cli/answers.h"

namespace corvane::cli {

CommandResult run_list_instances(const Invocation &invocation);
CommandResult run_list_accounts(const Invocation &invocation);

} // namespace corvane::cli
