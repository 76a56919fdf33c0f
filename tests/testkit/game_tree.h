// A child with a grandchild, both of the game helper, the smallest process tree that shows
// whether a tree kill reaches the descendants. Header-only: testkit itself does not link the
// platform layer.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/path_text.h"
#include "platform/process.h"
#include "testkit/demo_game.h"
#include "util/paths.h"

namespace corvane::testkit {

// The game helper with these actions (tools/game-helper; the fake java.exe on Windows).
inline std::vector<std::string> game_helper_argv(std::vector<std::string> actions) {
  actions.insert(actions.begin(), platform::path_to_utf8(game_helper()));
  return actions;
}

// A tree whose processes sleep for five minutes; `first` are actions the child does before it
// starts the grandchild. Returns the child and the grandchild's pid.
inline std::pair<platform::Process, platform::Pid>
start_child_with_grandchild(std::vector<std::string> first = {}) {
  platform::ProcessOptions o;
  o.stdout_mode = platform::Stdio::pipe;
  first.push_back("grandchild-sleep:300");
  first.push_back("sleep:300");
  auto child = platform::start_process(game_helper_argv(std::move(first)), o);
  if (!child) throw std::runtime_error("cannot start the game helper");
  std::string line;
  char c;
  while (child->stdout_pipe().read_some({&c, 1}).value_or(0) == 1 && c != '\n')
    line += c;
  child->stdout_pipe().close();
  return {std::move(*child), static_cast<platform::Pid>(std::stoul(line))};
}

} // namespace corvane::testkit
