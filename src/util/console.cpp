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
std::atomic<bool> answer_only{false};

// Whether the status line stands on standard error now. Guarded by console_mutex.
bool status_shown = false;

// Back to the start of the status line and clear it to the line's end.
constexpr std::string_view kClearLine = "\r\x1b[K";

bool write_raw(std::FILE *stream, std::string_view bytes) {
  bool whole = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  whole = std::fflush(stream) == 0 && whole;
  // A failed stream keeps failing; forget the error so that later writes are tried afresh.
  if (!whole) std::clearerr(stream);
  return whole;
}

// The status line gives way to a line; its own timer draws it again under that line, so it is
// never drawn more often than it is updated. Called under the lock.
void hide_status() {
  if (status_shown) write_raw(stderr, kClearLine);
  status_shown = false;
}

// False when the text did not get out whole.
bool write_locked(std::FILE *stream, std::string_view text) {
  std::lock_guard lock(console_mutex());
  hide_status();
  return write_raw(stream, text);
}

std::FILE *stream_for_out() { return answer_only ? stderr : stdout; }

// A whole line. A NUL byte (a name or path from outside data can hold one) is shown as "\0": the
// raw byte would reach the terminal or cut a reader's line short.
std::string line_of(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  for (char c : line) {
    if (c == '\0')
      buffer.append("\\0");
    else
      buffer.push_back(c);
  }
  buffer.push_back('\n');
  return buffer;
}

} // namespace

void print_out(std::string_view line) {
  std::string buffer = line_of(line);
  std::FILE *stream = stream_for_out();
  if (!write_locked(stream, buffer) && stream == stdout) out_failed = true;
}

void write_out(std::string_view text) {
  std::FILE *stream = stream_for_out();
  if (!write_locked(stream, text) && stream == stdout) out_failed = true;
}

void print_err(std::string_view line) {
  std::string buffer = line_of(line);
  write_locked(stderr, buffer);
}

void set_stdout_for_answer_only(bool on) { answer_only = on; }

void print_answer(std::string_view line) {
  std::string buffer = line_of(line);
  if (!write_locked(stdout, buffer)) out_failed = true;
}

void show_status_line(std::string_view text) {
  std::lock_guard lock(console_mutex());
  std::string draw(kClearLine);
  draw.append(text);
  status_shown = true;
  write_raw(stderr, draw);
}

void end_status_line(std::string_view final_text) {
  std::lock_guard lock(console_mutex());
  std::string draw(status_shown ? kClearLine : std::string_view());
  draw.append(final_text);
  draw.push_back('\n');
  status_shown = false;
  write_raw(stderr, draw);
}

bool standard_output_failed() { return out_failed; }

} // namespace corvane::util
