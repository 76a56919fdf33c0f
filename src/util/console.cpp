// Whole lines under one lock, so lines of several threads never interleave.
#include "util/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace corvane::util {

namespace {

std::mutex &console_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::FILE *stream, std::string_view line) {
  std::string buffer(line);
  buffer.push_back('\n');
  std::lock_guard lock(console_mutex());
  std::fwrite(buffer.data(), 1, buffer.size(), stream);
  std::fflush(stream);
}

} // namespace

void print_out(std::string_view line) { write_line(stdout, line); }
void write_out(std::string_view text) {
  std::lock_guard lock(console_mutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
void print_err(std::string_view line) { write_line(stderr, line); }

} // namespace corvane::util
