// Child processes for end-to-end tests on Windows: the launcher's own process layer, with standard
// input from NUL and both outputs piped.
#include "testkit/run.h"

#include <stdexcept>

#include "platform/process.h"

namespace corvane::testkit {

namespace {

std::string utf8_of(const std::filesystem::path &p) {
  auto u8 = p.u8string();
  return std::string(reinterpret_cast<const char *>(u8.data()), u8.size());
}

} // namespace

RunResult run_program(const std::filesystem::path &program, const std::vector<std::string> &args,
                      const RunOptions &options) {
  std::vector<std::string> argv{utf8_of(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions o;
  o.stdin_mode = platform::Stdio::null;
  o.stdout_mode = platform::Stdio::pipe;
  o.stderr_mode = platform::Stdio::pipe;
  o.working_dir = options.cwd;
  o.env = options.env;
  auto child = platform::start_process(argv, o);
  if (!child) throw std::runtime_error("cannot start " + argv[0] + ": " + child.error().message());
  // A reader that has gone: the pipe's only reading end is closed before the program writes.
  if (options.stdout_reader_gone) child->stdout_pipe().close();
  RunResult result;
  const int pid = static_cast<int>(child->pid());
  auto pumped = child->pump_output([&](platform::OutputStream s, std::string_view bytes) {
    (s == platform::OutputStream::out ? result.out : result.err).append(bytes);
    if (options.on_output) options.on_output(pid, result);
  });
  if (!pumped) throw std::runtime_error("reading the output failed: " + pumped.error().message());
  auto code = child->wait();
  if (!code) throw std::runtime_error("waiting failed: " + code.error().message());
  result.exit_code = *code;
  return result;
}

} // namespace corvane::testkit
