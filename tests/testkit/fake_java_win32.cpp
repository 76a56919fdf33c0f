// The fake Java on Windows: a copy of the fake java.exe, whose answer lies beside it in
// "<name>.answer" (tools/fake-java reads it): the log, the exit code, whether it hangs, the pid
// file, then the text for standard error.
#include "platform/path_text.h"
#include "testkit/fake_java.h"

#include "testkit/temp_dir.h"
#include "util/paths.h"

namespace corvane::testkit {

void make_program(const std::filesystem::path &) {}

std::map<std::string, std::string> fake_java_files(const std::string &name,
                                                   const std::filesystem::path &log,
                                                   const FakeJavaAnswer &answer) {
  std::string text = platform::path_to_utf8(log) + "\n" + std::to_string(answer.exit_code) + "\n" +
                     (answer.hang ? "hang" : "") + "\n" + platform::path_to_utf8(answer.pid_file) +
                     "\n" + answer.stderr_text;
  return {{name, read_text(platform::path_from_utf8(CORVANE_FAKE_JAVA))}, {name + ".answer", text}};
}

} // namespace corvane::testkit
