// The demo game built by tools/demo-game: where its JAR is and what its byte patterns hold, so
// tests can compare what it wrote with what they read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::testkit {

inline std::filesystem::path demo_game_jar() { return CORVANE_DEMO_GAME_JAR; }

// The native stand-in of tools/game-helper, steered by its arguments.
inline std::filesystem::path game_helper() { return CORVANE_GAME_HELPER; }

inline constexpr std::string_view demo_game_main_class = "corvane.demo.DemoGame";

// The first `n` bytes that DEMO_GAME_STDOUT_BYTES (or, with `err`, DEMO_GAME_STDERR_BYTES) writes.
inline std::string demo_game_pattern(std::size_t n, bool err = false) {
  const std::string_view period =
      err ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n" : "abcdefghijklmnopqrstuvwxyz0123456789\n";
  std::string bytes;
  bytes.reserve(n);
  while (bytes.size() < n)
    bytes.append(period.substr(0, n - bytes.size()));
  return bytes;
}

} // namespace corvane::testkit
