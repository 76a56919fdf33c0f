// The process-wide download counters.
#include "util/download_progress.h"

#include <array>
#include <atomic>
#include <mutex>

namespace corvane::util {

namespace {

struct Counters {
  std::atomic<std::uint64_t> files_done{0}, files_total{0}, bytes_done{0}, bytes_total{0};
  std::atomic<int> active{0};
  std::atomic<std::uint64_t> round{0};
  std::mutex steps; // steps begin and end rarely; the counters never wait for it
  // The last rounds' counters at their end, by round number (under `steps`).
  std::array<DownloadProgressSnapshot, 4> ended{};
};

Counters &counters() {
  static Counters c;
  return c;
}

constexpr auto relaxed = std::memory_order_relaxed;

} // namespace

DownloadProgressSnapshot download_progress_snapshot() {
  auto &c = counters();
  DownloadProgressSnapshot s;
  s.files_done = c.files_done.load(relaxed);
  s.files_total = c.files_total.load(relaxed);
  s.bytes_done = c.bytes_done.load(relaxed);
  s.bytes_total = c.bytes_total.load(relaxed);
  s.active_steps = c.active.load(relaxed);
  s.round = c.round.load(relaxed);
  return s;
}

std::optional<DownloadProgressSnapshot> download_progress_at_end(std::uint64_t round) {
  auto &c = counters();
  std::lock_guard lock(c.steps);
  const auto &at_end = c.ended[round % c.ended.size()];
  if (round == 0 || at_end.round != round) return std::nullopt;
  return at_end;
}

DownloadProgressStep::DownloadProgressStep() {
  auto &c = counters();
  std::lock_guard lock(c.steps);
  if (c.active.load(relaxed) == 0) {
    for (auto *n : {&c.files_done, &c.files_total, &c.bytes_done, &c.bytes_total})
      n->store(0, relaxed);
    c.round.fetch_add(1, relaxed);
  }
  c.active.fetch_add(1, relaxed);
}

DownloadProgressStep::~DownloadProgressStep() {
  auto &c = counters();
  std::lock_guard lock(c.steps);
  if (c.active.fetch_sub(1, relaxed) == 1) {
    auto &at_end = c.ended[c.round.load(relaxed) % c.ended.size()];
    at_end = download_progress_snapshot();
    at_end.active_steps = 0;
  }
}

void progress_add_planned(std::uint64_t files, std::uint64_t known_bytes) {
  auto &c = counters();
  c.files_total.fetch_add(files, relaxed);
  c.bytes_total.fetch_add(known_bytes, relaxed);
}

void progress_add_bytes(std::uint64_t bytes, bool sized) {
  auto &c = counters();
  c.bytes_done.fetch_add(bytes, relaxed);
  if (!sized) c.bytes_total.fetch_add(bytes, relaxed);
}

void progress_remove_bytes(std::uint64_t bytes, bool sized) {
  auto &c = counters();
  c.bytes_done.fetch_sub(bytes, relaxed);
  if (!sized) c.bytes_total.fetch_sub(bytes, relaxed);
}

void progress_file_done() { counters().files_done.fetch_add(1, relaxed); }

} // namespace corvane::util
