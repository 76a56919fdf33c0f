// Fake Java programs for the Java tests: each appends the path it was started by to a log, prints
// a version text on standard error and ends with a given code, or hangs. Here a shell script; on
// Windows a copy of the fake java.exe (tools/fake-java) with its answer in a file beside it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corvane::testkit {

struct FakeJavaAnswer {
  std::string stderr_text;
  int exit_code = 0;
  // When set, the program writes its process id to this file once it has printed.
  std::filesystem::path pid_file;
  // Then it waits an hour instead of ending.
  bool hang = false;
};

// The files of a fake Java named `name` (the machine's java program name, or javaw's) that logs
// to `log` (nothing when empty): file names (`name` and what lies beside it) and their bytes,
// to be written in one folder or put in an archive.
std::map<std::string, std::string> fake_java_files(const std::string &name,
                                                   const std::filesystem::path &log,
                                                   const FakeJavaAnswer &answer);

// Writes the fake at `path` (and what it needs beside it), making its folder; returns `path`.
std::filesystem::path write_fake_java(const std::filesystem::path &path,
                                      const std::filesystem::path &log,
                                      const FakeJavaAnswer &answer);

// The lines of a call log (one per call); empty when the file does not exist.
std::vector<std::string> log_lines(const std::filesystem::path &log);

} // namespace corvane::testkit
