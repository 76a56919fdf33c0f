// Counters of the downloads in progress, read by a progress display on its own timer. The
// download paths only add to relaxed atomics, so counting costs them next to nothing.
#pragma once

#include <cstdint>
#include <optional>

namespace corvane::util {

struct DownloadProgressSnapshot {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0; // the known sizes, and what files of unknown size have brought
  int active_steps = 0;          // download steps running now
  std::uint64_t round = 0;       // bumped when a step begins while none runs
};

DownloadProgressSnapshot download_progress_snapshot();
// The counters as they stood when the last step of `round` ended (the next round starts them
// from zero); nullopt while the round runs or when it ended long ago.
std::optional<DownloadProgressSnapshot> download_progress_at_end(std::uint64_t round);

// One download step (the install's downloads, the library pre-download, the Java runtime) while
// it lives. The counters start from zero when a step begins while no other runs.
class DownloadProgressStep {
public:
  DownloadProgressStep();
  ~DownloadProgressStep();
  DownloadProgressStep(const DownloadProgressStep &) = delete;
  DownloadProgressStep &operator=(const DownloadProgressStep &) = delete;
};

// Files to fetch and the bytes of those whose size is known.
void progress_add_planned(std::uint64_t files, std::uint64_t known_bytes);
// Bytes received; `sized` false for a file of unknown size, whose bytes also grow the total.
void progress_add_bytes(std::uint64_t bytes, bool sized);
// Bytes of a failed attempt that a retry fetches again.
void progress_remove_bytes(std::uint64_t bytes, bool sized);
void progress_file_done();

} // namespace corvane::util
