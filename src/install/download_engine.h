// The download engine: the library's HTTP client and limits, two single-file downloaders with
// retries, and the parallel runner that fetches a version's files, fifty at a time at first and
// more while more at once bring more bytes per second.
//
// A download streams (or writes) into a temporary file beside its destination and takes the
// destination's name only when the status is 2xx and the known size and SHA-1 match; a failed or
// cancelled download leaves nothing behind and never touches an existing destination.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "install/events.h"
#include "install/installer_error.h"
#include "net/http_client.h"

namespace corvane::install {

struct DownloadLimits {
  std::size_t max_concurrent_downloads = 50; // what each parallel step starts with in flight
  std::uint64_t retry_base_delay_ms = 20;    // waits 20 ms, then 40 ms
  std::uint32_t max_retries = 3;             // attempts in all
  // The most a step grows to in flight; no growth when it is not above the start.
  std::size_t max_in_flight = 0;
};

// The process-wide limits: the fixed start, retries and waits, and growth up to the per-host
// request limit (net::host_limits); under a preset whose service limits its clients, that limit
// for both.
DownloadLimits download_limits();

// A parallel step's limit on requests in flight. It starts at the limits' start; each round of
// answers (as many as the limit allowed) that brought more bytes per second than the round
// before, while tasks were waiting for a place, doubles it up to the most. The first round that
// brings no more fixes it: the link, or the server, is full.
class InFlightLimit {
public:
  using Clock = std::chrono::steady_clock;
  InFlightLimit(std::size_t start, std::size_t most, Clock::time_point now = Clock::now());
  std::size_t value() const { return value_; }
  // One request ended with `bytes` of body; `waiting`: tasks were waiting for a place.
  void on_answer(std::uint64_t bytes, bool waiting, Clock::time_point now = Clock::now());

private:
  std::size_t value_;
  std::size_t most_;
  bool settled_;
  Clock::time_point round_start_;
  std::size_t answers_ = 0;
  std::uint64_t bytes_ = 0;
  bool held_back_ = false; // in this round, tasks were waiting for a place
  double last_rate_ = 0;   // bytes per second of the round before
};

// The installation library's one HTTP client (the process-wide client of net).
net::HttpClient &library_http_client();

struct DownloadTask {
  std::string url;
  std::filesystem::path destination; // its parent folders need not exist
  // Checked while the body streams when known; a mismatch is a failed attempt.
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
};

// A counting semaphore that grants permits in request order and can be closed.
class DownloadPermits {
public:
  explicit DownloadPermits(std::size_t permits);
  std::size_t capacity() const { return capacity_; }

  enum class Refusal { closed, stopped };
  // Waits for a permit (first come, first served); the permit returns with release().
  std::expected<void, Refusal> acquire(std::stop_token stop = {});
  void release();
  // Every waiting and later acquire is refused.
  void close();

private:
  struct Waiter {
    bool granted = false;
  };
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::size_t capacity_;
  std::size_t available_;
  bool closed_ = false;
  std::deque<Waiter *> queue_;
};

// What a download runs with. The defaults are the library's client and limits, no events and no
// stop request; tests give their own client (short time limits) and limits.
struct DownloadContext {
  net::HttpClient *client = nullptr;
  std::optional<DownloadLimits> limits;
  const EventSender *events = nullptr;
  std::stop_token stop;
};

using DownloadResult = std::expected<void, InstallerError>;

// Streams the body to disk, up to max_retries attempts. Holds one permit of `permits` (when
// given) across all attempts and waits.
DownloadResult download_file_with_retry(DownloadTask task, DownloadPermits *permits,
                                        const DownloadContext &context = {});

// The same with the whole body read into memory first, then written.
DownloadResult download_bytes_with_retry(DownloadTask task, DownloadPermits *permits,
                                         const DownloadContext &context = {});

enum class DownloadMode {
  streamed,   // as download_file_with_retry
  whole_body, // as download_bytes_with_retry
};

// Downloads every task, starting them in list order, as many at once as the step's
// InFlightLimit allows, each with the retry rule. On the first failure the rest are stopped and the
// earliest failed task in list order is reported. An empty list succeeds without a request.
DownloadResult run_downloads_parallel(std::vector<DownloadTask> tasks, DownloadMode mode,
                                      const DownloadContext &context = {});

// The same over tasks built one at a time as they start, so a list of thousands of files is never
// held as tasks (each with its path value). `known_bytes` is the sum of the sizes that are known.
struct DownloadTaskSource {
  std::size_t count = 0;
  std::uint64_t known_bytes = 0;
  std::function<DownloadTask(std::size_t)> task_at;
};
DownloadResult run_downloads_parallel(const DownloadTaskSource &tasks, DownloadMode mode,
                                      const DownloadContext &context = {});

// run_downloads_parallel with the streamed downloader.
DownloadResult download_files_parallel(std::vector<DownloadTask> tasks,
                                       const DownloadContext &context = {});

} // namespace corvane::install
