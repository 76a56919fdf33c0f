// Runs a real program (usually the built corvane-cli) and captures what it printed.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testkit {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::optional<std::filesystem::path> cwd = {};
  // Set (or, with nullopt, removed) on top of the test's own environment.
  std::map<std::string, std::optional<std::string>> env = {};
  // Called after each read with the program's pid and what it printed so far, so a test can act
  // (send a signal) at a given point of its output.
  std::function<void(int pid, const RunResult &so_far)> on_output = {};
  // The program's standard output is a pipe whose reader has already gone (`program | head -1`
  // after head ended): every write to it fails. `out` stays empty.
  bool stdout_reader_gone = false;
  // The program's standard error is a pseudo-terminal of this many columns (output written as it
  // stands, no line-end conversion); `err` holds what reached it. Standard output stays a pipe.
  std::optional<unsigned> stderr_terminal_columns = std::nullopt;
};

RunResult run_program(const std::filesystem::path &program, const std::vector<std::string> &args,
                      const RunOptions &options = {});

// The lines of a program's output, without their line ends (a last line without one counts).
std::vector<std::string> lines_of(const std::string &text);
// Whether one of the lines of `text` is exactly `line`.
bool has_line(const std::string &text, const std::string &line);

// Path of the built corvane-cli.
std::filesystem::path cli_binary();

} // namespace corvane::testkit
