// Whole lines under one lock, so lines of several threads never interleave.
#include "util/console.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace corvane::util {

namespace {

std::mutex &console_mutex() {
  static std::mutex m;
  return m;
}

std::atomic<bool> out_failed{false};

// False when the line did not get out whole. A NUL byte (a name or path from outside data can
// hold one) is shown as "\0": the raw byte would reach the terminal or cut a reader's line short.
bool write_line(std::FILE *stream, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  for (char c : line) {
    if (c == '\0')
      buffer.append("\\0");
    else
      buffer.push_back(c);
  }
  buffer.push_back('\n');
  std::lock_guard lock(console_mutex());
  bool whole = std::fwrite(buffer.data(), 1, buffer.size(), stream) == buffer.size();
  whole = std::fflush(stream) == 0 && whole;
  // A failed stream keeps failing; forget the error so that later lines are tried afresh.
  if (!whole) std::clearerr(stream);
  return whole;
}

} // namespace

void print_out(std::string_view line) {
  if (!write_line(stdout, line)) out_failed = true;
}
void write_out(std::string_view text) {
  std::lock_guard lock(console_mutex());
  bool whole = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  whole = std::fflush(stdout) == 0 && whole;
  if (!whole) {
    std::clearerr(stdout);
    out_failed = true;
  }
}
void print_err(std::string_view line) { write_line(stderr, line); }

bool standard_output_failed() { return out_failed; }

} // namespace corvane::util
