// The progress line's text and its drawing thread.
#include "cli/progress_line.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "util/console.h"
#include "util/text.h"

namespace corvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The speed is taken over the last few seconds, so that it follows a changing link.
constexpr auto kSpeedWindow = std::chrono::seconds(3);
// Used when terminal_width gives no width for standard error, as can matter when CORVANE_PROGRESS
// is "1" and the output is captured.
constexpr unsigned kDefaultColumns = 80;

// Divides by 1024 until the value is below 1024 or the unit is TB, where it stops so that the
// index stays inside `units`. 1536 gives "1.5 KB". Rounding comes after the unit is chosen, so
// 1048575 gives "1024.0 KB", not "1.0 MB".
std::string size_text(std::uint64_t bytes) {
  static constexpr const char *units[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
  return buffer;
}

// Two units at most: 125 gives "2分5秒", and 3725 gives "1小时2分" with its last 5 seconds dropped.
std::string duration_text(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "秒";
  if (seconds < 3600)
    return std::to_string(seconds / 60) + "分" + std::to_string(seconds % 60) + "秒";
  return std::to_string(seconds / 3600) + "小时" + std::to_string(seconds / 60 % 60) + "分";
}

std::string files_text(const DownloadProgressSnapshot &s) {
  return "文件 " + std::to_string(s.files_done) + "/" + std::to_string(s.files_total);
}

std::string bytes_text(const DownloadProgressSnapshot &s) {
  // Without a usable total only the received bytes are shown. Done can exceed the total for a
  // moment, because the counters are updated and read one by one.
  if (s.bytes_total == 0 || s.bytes_done > s.bytes_total) return size_text(s.bytes_done);
  return size_text(s.bytes_done) + "/" + size_text(s.bytes_total);
}

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// One cell short of the terminal's width: a line that fills the last column wraps on some
// terminals.
unsigned line_columns() {
  const unsigned columns =
      platform::terminal_width(platform::StdStream::error).value_or(kDefaultColumns);
  // A reported width of 0 or 1 still yields one column; subtracting from an unsigned 0 would give
  // a huge width.
  return columns > 1 ? columns - 1 : 1;
}

} // namespace

bool progress_line_wanted() {
  auto setting = platform::env_var("CORVANE_PROGRESS");
  if (setting && *setting == "0") return false;
  if (setting && *setting == "1") return true;
  return platform::is_terminal(platform::StdStream::error);
}

std::string format_progress_line(const DownloadProgressSnapshot &s, std::optional<double> speed) {
  std::string line = "下载中: " + files_text(s) + " | " + bytes_text(s) + " | ";
  line += speed ? size_text(static_cast<std::uint64_t>(*speed)) + "/s" : std::string("-- /s");
  line += " | 剩余 ";
  // The comparison also protects the unsigned subtraction below, and a speed of 0 must not become
  // the divisor. Adding 0.5 rounds to the nearest second: 10 MB left at 4 MB/s is 2.5 s, shown as
  // "3秒".
  if (speed && *speed > 0 && s.bytes_total > s.bytes_done)
    line += duration_text(static_cast<std::uint64_t>(
        static_cast<double>(s.bytes_total - s.bytes_done) / *speed + 0.5));
  else
    line += "--";
  return line;
}

std::string format_progress_final(const DownloadProgressSnapshot &s, Clock::duration elapsed) {
  // Judged by files alone, not by bytes; a round that planned no files counts as complete.
  const bool complete = s.files_done >= s.files_total;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::string took;
  if (seconds < 60) {
    // A short download still shows that it took time.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f秒", seconds);
    took = buffer;
  } else {
    took = duration_text(static_cast<std::uint64_t>(seconds));
  }
  return std::string(complete ? "下载完成: " : "下载未完成: ") + files_text(s) + " | " +
         bytes_text(s) + " | 用时 " + took;
}

// Stops before the first character that would pass the limit: "下载中" in 5 columns gives "下载", 4
// cells, since the third character would need 6. Bytes that yield no code point count as one cell
// and are copied as they are. The loop relies on next_code_point moving `pos` forward.
std::string fit_to_columns(std::string_view text, unsigned columns) {
  std::string out;
  unsigned used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    auto cp = platform::next_code_point(text, pos);
    unsigned width = cp && is_wide(*cp) ? 2 : 1;
    if (used + width > columns) break;
    used += width;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

// Each counter is loaded by itself, so values from different moments can mix while downloads run.
// Readers must therefore compare before they subtract. It takes no lock, which lets step_ended
// call it while holding `steps_`.
DownloadProgressSnapshot DownloadCounters::snapshot() const {
  DownloadProgressSnapshot s;
  s.files_done = files_done_.load(relaxed);
  s.files_total = files_total_.load(relaxed);
  s.bytes_done = bytes_done_.load(relaxed);
  s.bytes_total = bytes_total_.load(relaxed);
  s.active_steps = active_.load(relaxed);
  s.round = round_.load(relaxed);
  return s;
}

std::optional<DownloadProgressSnapshot> DownloadCounters::at_end(std::uint64_t round) const {
  std::lock_guard lock(steps_);
  // Four slots are reused by round number: round 5 overwrites round 1 in slot 1, and the stored
  // number tells them apart. Round 0 is refused because an untouched slot also carries 0.
  const auto &ended = ended_[round % ended_.size()];
  if (round == 0 || ended.round != round) return std::nullopt;
  return ended;
}

void DownloadCounters::step_began() {
  std::lock_guard lock(steps_);
  // The lock makes the test and the reset one step, so two steps beginning together share one
  // round. A step must begin before its files are planned or its bytes counted, or this reset
  // would wipe them.
  if (active_.load(relaxed) == 0) {
    for (auto *n : {&files_done_, &files_total_, &bytes_done_, &bytes_total_})
      n->store(0, relaxed);
    round_.fetch_add(1, relaxed);
  }
  active_.fetch_add(1, relaxed);
}

void DownloadCounters::step_ended() {
  std::lock_guard lock(steps_);
  // fetch_sub returns the earlier value, so 1 means the last step has just ended. The snapshot is
  // kept under the same lock, before another step can zero the counters.
  if (active_.fetch_sub(1, relaxed) == 1) {
    auto &ended = ended_[round_.load(relaxed) % ended_.size()];
    ended = snapshot();
    ended.active_steps = 0;
  }
}

void DownloadCounters::planned(std::uint64_t files, std::uint64_t known_bytes) {
  files_total_.fetch_add(files, relaxed);
  bytes_total_.fetch_add(known_bytes, relaxed);
}

void DownloadCounters::received(std::uint64_t bytes, bool sized) {
  bytes_done_.fetch_add(bytes, relaxed);
  // A file of unknown size raises the total as it arrives: with 100 bytes planned, 30 unsized
  // bytes make the total 130.
  if (!sized) bytes_total_.fetch_add(bytes, relaxed);
}

// Undoes received, so it needs the same `sized` value and no more bytes than were counted; the
// unsigned counters would wrap below zero.
void DownloadCounters::taken_back(std::uint64_t bytes, bool sized) {
  bytes_done_.fetch_sub(bytes, relaxed);
  if (!sized) bytes_total_.fetch_sub(bytes, relaxed);
}

void DownloadCounters::file_done() { files_done_.fetch_add(1, relaxed); }

// The mutex guards no data and exists for the timed wait, whose stop_token form needs
// condition_variable_any. `thread` stays last, so that it is destroyed, and joined, before the
// members it waits on.
struct ProgressLine::State {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread thread;
};

ProgressLine::ProgressLine(const DownloadCounters &counters) {
  if (!progress_line_wanted()) return;
  state_ = std::make_unique<State>();
  state_->thread = std::jthread([state = state_.get(), &counters](std::stop_token stop) {
    bool shown = false;
    std::uint64_t round = 0;
    Clock::time_point began{};
    DownloadProgressSnapshot last;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
    auto finish = [&] {
      if (!shown) return;
      // The counters as the round's last step left them, even when the next round has begun
      // since the last sample; a round still running closes as it stands now.
      if (auto at_end = counters.at_end(round))
        last = *at_end;
      else if (auto now = counters.snapshot(); now.round == round)
        last = now;
      util::end_status_line(
          fit_to_columns(format_progress_final(last, Clock::now() - began), line_columns()));
      shown = false;
    };
    for (;;) {
      {
        std::unique_lock lock(state->mutex);
        // The predicate is always false, so the wait ends only when the tick has passed or a stop
        // is requested, which wakes it at once.
        state->wake.wait_for(lock, stop, progress_tick, [] { return false; });
      }
      if (stop.stop_requested()) break;
      auto s = counters.snapshot();
      // The old round is closed before `round` and `began` change, since finish reads both. A
      // round that begins and ends between two ticks is never drawn.
      if (s.active_steps == 0 || s.round != round) {
        finish(); // the round that was shown has ended
        if (s.active_steps == 0) continue;
      }
      const auto now = Clock::now();
      if (s.round != round) {
        round = s.round;
        began = now;
        samples.clear();
      }
      last = s;
      samples.emplace_back(now, s.bytes_done);
      // Two samples are kept even when older than the window, so a late wake-up still has a span
      // to measure.
      while (samples.size() > 2 && now - samples.front().first > kSpeedWindow)
        samples.pop_front();
      std::optional<double> speed;
      const auto span = std::chrono::duration<double>(now - samples.front().first).count();
      // Under half a second the speed stays unknown. It is also unknown when taken_back or a reset
      // has left fewer bytes than the oldest sample, where the subtraction would wrap.
      if (span >= 0.5 && s.bytes_done >= samples.front().second)
        speed = static_cast<double>(s.bytes_done - samples.front().second) / span;
      util::show_status_line(fit_to_columns(format_progress_line(s, speed), line_columns()));
      shown = true;
    }
    // A stop leaves the loop without closing the line, so a line still shown is closed here.
    finish();
  });
}

ProgressLine::~ProgressLine() {
  if (!state_) return;
  state_->thread.request_stop();
  state_->thread.join();
}

} // namespace corvane::cli
