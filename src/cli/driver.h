// The command-line driver: argument rules, the help, the commands and their answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane::cli {

// Runs one command from the process arguments; returns the exit code, 0 or 1.
int run_cli(int argc, char **argv);
int run_cli(const std::vector<std::string> &args);

} // namespace corvane::cli
