// A `sleep` child with a `sleep` grandchild, the smallest process tree that shows whether a tree
// kill reaches the descendants. Header-only: testkit itself does not link the platform layer.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/process.h"

namespace corvane::testkit {

// Returns the child and the grandchild's pid.
inline std::pair<platform::Process, platform::Pid> start_child_with_grandchild() {
  platform::ProcessOptions o;
  o.stdout_mode = platform::Stdio::pipe;
  auto child = platform::start_process({"sh", "-c", "sleep 300 & echo $!; exec sleep 300"}, o);
  if (!child) throw std::runtime_error("cannot start sh");
  std::string line;
  char c;
  while (child->stdout_pipe().read_some({&c, 1}).value_or(0) == 1 && c != '\n')
    line += c;
  child->stdout_pipe().close();
  return {std::move(*child), static_cast<platform::Pid>(std::stoul(line))};
}

} // namespace corvane::testkit
