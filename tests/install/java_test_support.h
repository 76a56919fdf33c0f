// Helpers of the Java tests: environment variables set for one test, and fake `java` programs
// (shell scripts) that print a version text and log each call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace corvane::testkit {

// Single-quoted for sh.
inline std::string sh_quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Writes an executable script at `path` that appends its own path to `log` on each call, prints
// `stderr_text` to standard error and ends with `exit_code`. `extra` runs before the exit.
inline std::filesystem::path write_fake_java(const std::filesystem::path &path,
                                             const std::filesystem::path &log,
                                             const std::string &stderr_text, int exit_code = 0,
                                             const std::string &extra = "") {
  std::filesystem::create_directories(path.parent_path());
  std::string script = "#!/bin/sh\n";
  script += "echo \"$0\" >> " + sh_quote(log.string()) + "\n";
  script += "printf '%s' " + sh_quote(stderr_text) + " >&2\n";
  if (!extra.empty()) script += extra + "\n";
  script += "exit " + std::to_string(exit_code) + "\n";
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return path;
  std::fwrite(script.data(), 1, script.size(), f);
  std::fclose(f);
  ::chmod(path.c_str(), 0755);
  return path;
}

// The lines of a call log (one per call); empty when the file does not exist.
inline std::vector<std::string> log_lines(const std::filesystem::path &log) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(log)) return lines;
  std::string text = read_text(log);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A Java version text as a real runtime prints it.
inline std::string version_text(const std::string &version) {
  return "openjdk version \"" + version + "\" 2024-01-16\nOpenJDK Runtime Environment\n";
}

} // namespace corvane::testkit
