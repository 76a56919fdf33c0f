// What the end-to-end tests share about the programs they run; run_posix.cpp and run_win32.cpp
// start them.
#include "testkit/run.h"

#include <stdexcept>

namespace corvane::testkit {

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool has_line(const std::string &text, const std::string &line) {
  for (const auto &l : lines_of(text))
    if (l == line) return true;
  return false;
}

std::filesystem::path cli_binary() {
#ifdef CORVANE_CLI_PATH
  return CORVANE_CLI_PATH;
#else
  throw std::runtime_error("corvane-cli is not part of this build");
#endif
}

} // namespace corvane::testkit
