// The download progress line on a terminal: files, bytes, speed and time left, redrawn in place on
// standard error by a thread of its own at most ten times a second, while the download counters
// show a step running.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/download_progress.h"

namespace corvane::cli {

// At most this often the line is redrawn.
inline constexpr std::chrono::milliseconds progress_tick{100};

// CORVANE_PROGRESS "0" turns the line off and "1" on; otherwise it is on when standard error is a
// terminal, so logs and captured output never hold it.
bool progress_line_wanted();

// The running line and the closing one. `speed` in bytes per second, nullopt while unknown.
std::string format_progress_line(const util::DownloadProgressSnapshot &s,
                                 std::optional<double> speed);
std::string format_progress_final(const util::DownloadProgressSnapshot &s,
                                  std::chrono::steady_clock::duration elapsed);

// The text cut to at most `columns` terminal cells (a wide character takes two), at a character
// boundary: a line that never wraps.
std::string fit_to_columns(std::string_view text, unsigned columns);

// While it lives (and the line is wanted) a thread draws the line; a line still shown when it
// goes is ended with its closing line first.
class ProgressLine {
public:
  ProgressLine();
  ~ProgressLine();
  ProgressLine(const ProgressLine &) = delete;
  ProgressLine &operator=(const ProgressLine &) = delete;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace corvane::cli
