// The download progress line on a terminal: files, bytes, speed and time left, redrawn in place on
// standard error by a thread of its own at most ten times a second, while the download counters
// show a step running; and those counters.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/download_progress.h"

namespace corvane::cli {

struct DownloadProgressSnapshot {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0; // the known sizes, and what files of unknown size have brought
  int active_steps = 0;          // download steps running now
  std::uint64_t round = 0;       // bumped when a step begins while none runs
};

// The counters of the downloads in progress, which the progress line reads on its own timer. The
// download paths only add to relaxed atomics, so counting costs them next to nothing. A round
// starts the counters from zero when a step begins while no other runs.
class DownloadCounters final : public util::DownloadProgressReceiver {
public:
  DownloadProgressSnapshot snapshot() const;
  // The counters as they stood when the last step of `round` ended; nullopt while the round runs
  // or when it ended long ago.
  std::optional<DownloadProgressSnapshot> at_end(std::uint64_t round) const;

  void step_began() override;
  void step_ended() override;
  void planned(std::uint64_t files, std::uint64_t known_bytes) override;
  void received(std::uint64_t bytes, bool sized) override;
  void taken_back(std::uint64_t bytes, bool sized) override;
  void file_done() override;

private:
  std::atomic<std::uint64_t> files_done_{0}, files_total_{0}, bytes_done_{0}, bytes_total_{0};
  std::atomic<int> active_{0};
  std::atomic<std::uint64_t> round_{0};
  mutable std::mutex steps_; // steps begin and end rarely; the counters never wait for it
  // The last rounds' counters at their end, by round number (under `steps_`).
  std::array<DownloadProgressSnapshot, 4> ended_{};
};

// At most this often the line is redrawn.
inline constexpr std::chrono::milliseconds progress_tick{100};

// CORVANE_PROGRESS "0" turns the line off and "1" on; otherwise it is on when standard error is a
// terminal, so logs and captured output never hold it.
bool progress_line_wanted();

// The running line and the closing one. `speed` in bytes per second, nullopt while unknown.
std::string format_progress_line(const DownloadProgressSnapshot &s, std::optional<double> speed);
std::string format_progress_final(const DownloadProgressSnapshot &s,
                                  std::chrono::steady_clock::duration elapsed);

// The text cut to at most `columns` terminal cells (a wide character takes two), at a character
// boundary: a line that never wraps.
std::string fit_to_columns(std::string_view text, unsigned columns);

// While it lives (and the line is wanted) a thread draws the line from `counters`, which must
// outlive it; a line still shown when it goes is ended with its closing line first.
class ProgressLine {
public:
  explicit ProgressLine(const DownloadCounters &counters);
  ~ProgressLine();
  ProgressLine(const ProgressLine &) = delete;
  ProgressLine &operator=(const ProgressLine &) = delete;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace corvane::cli
