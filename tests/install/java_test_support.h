// Helpers of the Java tests: environment variables set for one test, fake `java` programs that
// print a version text and log each call (testkit/fake_java.h), and version texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "testkit/fake_java.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace corvane::testkit {

// A Java version text as a real runtime prints it.
inline std::string version_text(const std::string &version) {
  return "openjdk version \"" + version + "\" 2024-01-16\nOpenJDK Runtime Environment\n";
}

} // namespace corvane::testkit
