// Starting the demo game (through the machine's java) and the native game helper for the watch
// tests, and collecting what the watch hands over.
#pragma once

#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "launch/game/game_process.h"
#include "launch/game/game_watch.h"
#include "platform/process.h"
#include "testkit/demo_game.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace corvane::launch::testing {

inline std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline install::JavaRuntime machine_java() {
  auto java = platform::find_program("java");
  return {java ? *java : std::filesystem::path("/usr/bin/java")};
}

// The demo game started as the launcher starts a game: `java -cp <jar> <main class> args...`.
// The environment knobs are set on this process for the child to inherit, then restored.
class DemoGameEnv {
public:
  explicit DemoGameEnv(std::vector<std::pair<std::string, std::string>> vars)
      : vars_(std::move(vars)) {
    for (const auto &[k, v] : vars_)
      testkit::set_env(k, v);
  }
  ~DemoGameEnv() {
    for (const auto &[k, v] : vars_)
      testkit::set_env(k, std::nullopt);
  }

private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

inline std::expected<JavaChild, std::string> start_demo_game(const std::vector<std::string> &args,
                                                             const std::filesystem::path &dir) {
  std::vector<std::string> argv{"-cp", testkit::demo_game_jar().string(),
                                std::string(testkit::demo_game_main_class)};
  argv.insert(argv.end(), args.begin(), args.end());
  return start_java_process(argv, machine_java(), dir);
}

inline std::expected<JavaChild, std::string> start_helper(const std::vector<std::string> &actions,
                                                          const std::filesystem::path &dir) {
  return start_java_process(actions, {testkit::game_helper()}, dir);
}

// Creates the file a waiting game or grandchild looks for.
inline void release(const std::filesystem::path &file) { std::ofstream(file) << "go"; }

// What the watch handed to the callbacks, chunk by chunk; `on_chunk` runs after each.
struct Collected {
  std::mutex mutex;
  std::string out, err;
  std::vector<std::size_t> out_chunks, err_chunks;
  std::function<void(Collected &)> on_chunk;

  GameOutputCallback out_callback() {
    return [this](std::string_view c) { add(out, out_chunks, c); };
  }
  GameOutputCallback err_callback() {
    return [this](std::string_view c) { add(err, err_chunks, c); };
  }

private:
  void add(std::string &to, std::vector<std::size_t> &sizes, std::string_view c) {
    {
      std::lock_guard lock(mutex);
      to.append(c);
      sizes.push_back(c.size());
    }
    if (on_chunk) on_chunk(*this);
  }
};

} // namespace corvane::launch::testing
