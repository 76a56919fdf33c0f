// The fake Java here: a shell script.
#include "platform/path_text.h"
#include "testkit/fake_java.h"

#include <sys/stat.h>

#include "util/paths.h"

namespace corvane::testkit {

namespace {

// Single-quoted for sh.
std::string sh_quote(const std::string &s) {
  // A quote cannot be escaped inside single quotes, so each one closes the text, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

} // namespace

void make_program(const std::filesystem::path &path) { ::chmod(path.c_str(), 0755); }

std::map<std::string, std::string> fake_java_files(const std::string &name,
                                                   const std::filesystem::path &log,
                                                   const FakeJavaAnswer &answer) {
  std::string script = "#!/bin/sh\n";
  if (!log.empty()) script += "echo \"$0\" >> " + sh_quote(platform::path_to_utf8(log)) + "\n";
  // The text is an argument of printf, not its format, so percent signs and backslashes print as
  // they are and no newline is added.
  script += "printf '%s' " + sh_quote(answer.stderr_text) + " >&2\n";
  if (!answer.pid_file.empty())
    script += "echo $$ > " + sh_quote(platform::path_to_utf8(answer.pid_file)) + "\n";
  // exec keeps the process id, so the id written above is that of the sleep, and the exit line is
  // not reached.
  if (answer.hang) script += "exec sleep 3600\n";
  script += "exit " + std::to_string(answer.exit_code) + "\n";
  return {{name, script}};
}

} // namespace corvane::testkit
