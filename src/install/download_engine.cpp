// The download engine. Bodies are written and hashed as they arrive (on the HTTP client's
// thread) into a temporary file that is renamed into place once everything checks out. A step
// needs no threads of its own: the calling thread starts requests and settles their files.
#include "install/download_engine.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>

#include "net/endpoints.h"
#include "net/status.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "util/download_progress.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"

namespace corvane::install {

namespace fs = std::filesystem;

DownloadLimits download_limits() {
  DownloadLimits limits{};
  limits.max_concurrent_downloads = net::download_concurrency(limits.max_concurrent_downloads);
  limits.max_in_flight = net::download_concurrency(net::host_limits().requests);
  return limits;
}

// ---------------------------------------------------------------------------------------------

InFlightLimit::InFlightLimit(std::size_t start, std::size_t most, Clock::time_point now)
    : value_(std::max<std::size_t>(start, 1)), most_(std::max(most, value_)),
      settled_(most_ == value_), round_start_(now) {}

void InFlightLimit::on_answer(std::uint64_t bytes, bool waiting, Clock::time_point now) {
  if (settled_) return;
  ++answers_;
  bytes_ += bytes;
  held_back_ = held_back_ || waiting;
  if (answers_ < value_) return;
  const double seconds = std::chrono::duration<double>(now - round_start_).count();
  const double rate = seconds > 0 ? static_cast<double>(bytes_) / seconds : 0;
  // A quarter more at least: a round's rate varies a little on its own.
  if (held_back_ && rate > last_rate_ * 1.25) {
    value_ = std::min(value_ * 2, most_);
    settled_ = value_ == most_;
  } else if (held_back_) {
    settled_ = true;
  }
  last_rate_ = rate;
  round_start_ = now;
  answers_ = 0;
  bytes_ = 0;
  held_back_ = false;
}

net::HttpClient &library_http_client() { return net::get_library_http_client(); }

// ---------------------------------------------------------------------------------------------

DownloadPermits::DownloadPermits(std::size_t permits) : capacity_(permits), available_(permits) {}

std::expected<void, DownloadPermits::Refusal> DownloadPermits::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (closed_) return std::unexpected(Refusal::closed);
  if (available_ > 0 && queue_.empty()) {
    --available_;
    return {};
  }
  Waiter self;
  queue_.push_back(&self);
  cv_.wait(lock, stop, [&] { return self.granted || closed_; });
  if (self.granted) {
    if (!closed_ && !stop.stop_requested()) return {};
    // Granted at the last moment but no longer wanted: pass the permit on.
    lock.unlock();
    release();
    return std::unexpected(closed_ ? Refusal::closed : Refusal::stopped);
  }
  queue_.erase(std::find(queue_.begin(), queue_.end(), &self));
  return std::unexpected(closed_ ? Refusal::closed : Refusal::stopped);
}

void DownloadPermits::release() {
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      ++available_;
      return;
    }
    queue_.front()->granted = true;
    queue_.pop_front();
  }
  cv_.notify_all();
}

void DownloadPermits::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::size_t write_buffer_size = 262144;
constexpr std::size_t direct_write_size = 16384;

// A file beside the destination, unique in the process and across processes.
fs::path temporary_path_for(const fs::path &destination) {
  static std::atomic<unsigned long> counter{0};
  auto name = util::temporary_name_base(destination) + ".part-" +
              std::to_string(platform::current_pid()) + "-" + std::to_string(counter++);
  return destination.parent_path() / platform::path_from_utf8(name);
}

// The folder's own failure, not the "No such file or directory" of the file created in it.
std::error_code create_parent_folders(const fs::path &destination) {
  std::error_code ec;
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
  return ec;
}

std::string status_failure_text(int status, const std::string &url) {
  return "HTTP " + net::status_text(status) + " for " + url;
}

std::string size_failure_text(const std::string &url, std::uint64_t expected, std::uint64_t got) {
  return "size mismatch for " + url + ": expected " + std::to_string(expected) + " bytes, got " +
         std::to_string(got);
}

void send_progress(const DownloadContext &context, std::uint64_t bytes) {
  if (context.events && *context.events)
    (*context.events)(PellixEvent{InstallEvent{InstallProgress{bytes}}});
}

// The temporary file of one attempt: removed unless it was committed.
class PartFile {
public:
  explicit PartFile(const fs::path &destination)
      : destination_(destination), path_(temporary_path_for(destination)) {}
  ~PartFile() { discard(); }
  PartFile(const PartFile &) = delete;
  PartFile &operator=(const PartFile &) = delete;

  std::expected<void, std::error_code> open() {
    if (auto made = create_parent_folders(destination_)) return std::unexpected(made);
    auto file = platform::open_file(path_, {.access = platform::OpenAccess::write,
                                            .creation = platform::OpenCreation::create_new});
    if (!file) return std::unexpected(file.error());
    file_ = std::move(*file);
    created_ = true;
    return {};
  }
  bool is_open() const { return file_.is_open(); }

  // Chunks of 16 KiB and more go straight to the file; smaller ones are gathered (up to 256 KiB)
  // so that a body arriving in small pieces still costs few system calls. The buffer grows only
  // as far as it is used: a fixed one per file would cost a fresh allocation for every download.
  std::expected<void, std::error_code> write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > write_buffer_size || bytes.size() >= direct_write_size) {
      if (auto r = flush(); !r) return r;
      if (bytes.size() >= direct_write_size) return file_.write_all(bytes);
    }
    buffer_.append(bytes);
    return {};
  }

  std::expected<void, std::error_code> flush() {
    auto r = file_.write_all(buffer_);
    buffer_.clear();
    return r;
  }

  // Flushes, closes and renames over the destination (an existing file is replaced whole).
  std::expected<void, std::error_code> commit() {
    auto r = flush();
    if (auto closed = file_.close(); !closed && r) r = std::unexpected(closed.error());
    if (r) r = platform::replace_file(path_, destination_);
    if (r) created_ = false;
    return r;
  }

  void discard() {
    (void)file_.close();
    if (created_) (void)platform::remove_file(path_);
    created_ = false;
  }

private:
  fs::path destination_;
  fs::path path_;
  platform::File file_;
  bool created_ = false;
  std::string buffer_;
};

std::optional<InstallerError> check_digest(const DownloadTask &task, std::string actual) {
  if (!task.sha1) return std::nullopt;
  if (util::sha1_hex_equal(actual, *task.sha1)) return std::nullopt;
  return InstallerError::sha1_verification(HashError::mismatch(*task.sha1, std::move(actual)));
}

InstallerError from_http(const net::HttpError &e) {
  if (e.kind == net::HttpErrorKind::cancelled) return InstallerError::cancelled();
  return InstallerError::http(e);
}

// One attempt at one task. The request runs on the client's thread (which, when streaming, also
// writes and hashes the body); finish() settles the file on the caller's side once it is done.
class Attempt {
public:
  // Without `exact_url` the task's address goes through the mapping (and its second source);
  // with it, the request goes to that address only.
  Attempt(const DownloadTask &task, DownloadMode mode, const DownloadContext &context,
          std::optional<std::string> exact_url = std::nullopt)
      : task_(task), mode_(mode), context_(context), part_(task.destination),
        exact_(exact_url.has_value()),
        url_(exact_url ? std::move(*exact_url) : net::map_url(task.url)) {}
  Attempt(const Attempt &) = delete;
  Attempt &operator=(const Attempt &) = delete;

  void start(net::HttpClient &client, std::function<void()> on_done) {
    net::HttpRequest request{net::Method::get, exact_ ? url_ : task_.url, {}};
    request.map_address = !exact_;
    if (mode_ == DownloadMode::whole_body) {
      pending_ = client.start(std::move(request), std::nullopt, std::move(on_done));
      return;
    }
    net::BodySink sink;
    sink.on_head = [this](const net::ResponseHead &head) { return on_head(head); };
    sink.on_data = [this](std::string_view chunk) { return on_data(chunk); };
    pending_ = client.start(std::move(request), std::move(sink), std::move(on_done));
  }

  void cancel() { pending_.cancel(); }

  // The body arrived but was not the file (its size or SHA-1 differed).
  bool content_mismatch() const { return content_mismatch_; }
  // Body bytes received so far.
  std::uint64_t received() const { return received_; }
  // Where the body came from (after redirects), and whether the client had turned to the
  // address's second source for it.
  const std::string &answered_url() const { return answered_; }
  bool from_second_source() const { return from_second_; }

  // Call once the request has ended. A failed attempt's bytes leave the progress counters: its
  // retry fetches them again.
  DownloadResult finish() {
    auto settled = settle();
    if (!settled && counted_) util::progress_remove_bytes(counted_, task_.size.has_value());
    return settled;
  }

private:
  DownloadResult settle() {
    auto result = pending_.take();
    if (!result) {
      part_.discard();
      if (failure_ && result.error().kind == net::HttpErrorKind::aborted)
        return std::unexpected(std::move(*failure_));
      return std::unexpected(from_http(result.error()));
    }
    if (mode_ == DownloadMode::whole_body) return finish_whole_body(*result);
    if (task_.size && received_ != *task_.size) {
      content_mismatch_ = true;
      return std::unexpected(
          InstallerError::download_failed(size_failure_text(url_, *task_.size, received_)));
    }
    if (auto bad = check_digest(task_, task_.sha1 ? hasher_.hex_digest() : std::string())) {
      content_mismatch_ = true;
      return std::unexpected(std::move(*bad));
    }
    if (auto committed = part_.commit(); !committed)
      return std::unexpected(InstallerError::io_at(task_.destination, committed.error()));
    return {};
  }

  bool on_head(const net::ResponseHead &head) {
    answered_ = head.url;
    from_second_ = head.second_source;
    if (!head.is_success()) {
      failure_ = InstallerError::download_failed(status_failure_text(head.status, url_));
      return false;
    }
    if (auto opened = part_.open(); !opened) {
      failure_ = InstallerError::io_at(task_.destination, opened.error());
      return false;
    }
    return true;
  }

  bool on_data(std::string_view chunk) {
    received_ += chunk.size();
    if (task_.size && received_ > *task_.size) {
      content_mismatch_ = true;
      failure_ = InstallerError::download_failed(size_failure_text(url_, *task_.size, received_));
      return false;
    }
    if (task_.sha1) hasher_.update(chunk);
    if (auto written = part_.write(chunk); !written) {
      failure_ = InstallerError::io_at(task_.destination, written.error());
      return false;
    }
    send_progress(context_, chunk.size());
    util::progress_add_bytes(chunk.size(), task_.size.has_value());
    counted_ += chunk.size();
    return true;
  }

  DownloadResult finish_whole_body(const net::HttpResponse &response) {
    answered_ = response.url;
    from_second_ = response.second_source;
    // An error page is not the file: the status is checked as in the streamed downloader.
    if (!response.is_success())
      return std::unexpected(
          InstallerError::download_failed(status_failure_text(response.status, url_)));
    const std::string &body = response.body;
    received_ = body.size();
    if (task_.size && body.size() != *task_.size) {
      content_mismatch_ = true;
      return std::unexpected(
          InstallerError::download_failed(size_failure_text(url_, *task_.size, body.size())));
    }
    if (auto bad = check_digest(task_, task_.sha1 ? util::sha1_hex(body) : std::string())) {
      content_mismatch_ = true;
      return std::unexpected(std::move(*bad));
    }
    send_progress(context_, body.size());
    if (auto opened = part_.open(); !opened)
      return std::unexpected(InstallerError::io_at(task_.destination, opened.error()));
    if (auto written = part_.write(body); !written)
      return std::unexpected(InstallerError::io_at(task_.destination, written.error()));
    if (auto committed = part_.commit(); !committed)
      return std::unexpected(InstallerError::io_at(task_.destination, committed.error()));
    util::progress_add_bytes(body.size(), task_.size.has_value());
    return {};
  }

  const DownloadTask &task_;
  DownloadMode mode_;
  const DownloadContext &context_;
  PartFile part_;
  util::Sha1 hasher_;
  std::uint64_t received_ = 0;
  std::uint64_t counted_ = 0;             // bytes added to the progress counters
  std::optional<InstallerError> failure_; // why the sink stopped the transfer
  bool exact_;
  std::string url_; // where the request goes
  bool content_mismatch_ = false;
  std::string answered_;
  bool from_second_ = false;
  net::PendingRequest pending_;
};

std::chrono::milliseconds retry_delay(const DownloadLimits &limits, std::uint32_t failed_attempt) {
  return std::chrono::milliseconds(limits.retry_base_delay_ms << (failed_attempt - 1));
}

// Runs the tasks with the retry rule, as many at once as `limit` allows, on the calling thread:
// it starts attempts, waits for their ends and for back-off deadlines, and settles files as
// attempts end. Returns the failure of the earliest failed task; stops everything on the first
// failure.
DownloadResult run_jobs(const DownloadTaskSource &tasks, InFlightLimit limit, DownloadMode mode,
                        const DownloadContext &context) {
  const std::size_t task_count = tasks.count;
  if (task_count == 0) return {};
  util::DownloadProgressStep progress_step;
  util::progress_add_planned(task_count, tasks.known_bytes);
  using clock = std::chrono::steady_clock;
  net::HttpClient &client = context.client ? *context.client : library_http_client();
  const DownloadLimits limits = context.limits.value_or(download_limits());

  struct Job {
    std::size_t index = 0;
    DownloadTask task; // built when the job starts, kept across its attempts
    std::uint32_t attempt = 0;
    std::unique_ptr<Attempt> current; // while a request runs
    std::optional<clock::time_point> retry_at;
    // A body that was not the file, from the first of two sources: the other one is asked at
    // once, within the same attempt.
    std::optional<std::string> other_source;
    bool was_second_source = false; // the running request is the second source's
  };
  // Slots, reused, added as the limit grows; a deque, since attempts hold their job's task.
  std::deque<Job> jobs;
  std::vector<std::size_t> free_slots;

  std::mutex mutex;
  std::condition_variable_any cv;
  std::vector<std::size_t> ended; // slots whose request has ended

  // The failure of the earliest failed task in list order.
  std::optional<std::pair<std::size_t, InstallerError>> failure;
  bool stopping = false;
  std::size_t next = 0, running = 0;

  auto launch = [&](std::size_t slot) {
    Job &job = jobs[slot];
    job.was_second_source = job.other_source.has_value();
    if (job.other_source) {
      job.current = std::make_unique<Attempt>(job.task, mode, context,
                                              std::exchange(job.other_source, std::nullopt));
    } else {
      ++job.attempt;
      job.retry_at.reset();
      job.current = std::make_unique<Attempt>(job.task, mode, context);
    }
    job.current->start(client, [&, slot] {
      std::lock_guard lock(mutex);
      ended.push_back(slot);
      cv.notify_all(); // under the lock: the runner cannot return while this runs
    });
  };
  auto release = [&](std::size_t slot) {
    jobs[slot] = Job{};
    free_slots.push_back(slot);
    --running;
  };
  auto stop_all = [&] {
    if (stopping) return;
    stopping = true;
    for (std::size_t slot = 0; slot < jobs.size(); ++slot) {
      if (jobs[slot].current)
        jobs[slot].current->cancel();
      else if (jobs[slot].retry_at)
        release(slot);
    }
  };

  for (;;) {
    if (context.stop.stop_requested()) stop_all();
    while (!stopping && next < task_count && running < limit.value()) {
      if (free_slots.empty()) {
        free_slots.push_back(jobs.size());
        jobs.emplace_back();
      }
      std::size_t slot = free_slots.back();
      free_slots.pop_back();
      jobs[slot].index = next;
      jobs[slot].task = tasks.task_at(next++);
      ++running;
      launch(slot);
    }
    if (running == 0) break;

    std::vector<std::size_t> done;
    {
      std::optional<clock::time_point> deadline;
      for (const auto &job : jobs)
        if (job.retry_at && (!deadline || *job.retry_at < *deadline)) deadline = job.retry_at;
      std::unique_lock lock(mutex);
      auto have_ended = [&] { return !ended.empty(); };
      if (stopping)
        cv.wait(lock, have_ended); // only cancelled requests are left to come back
      else if (deadline)
        cv.wait_until(lock, context.stop, *deadline, have_ended);
      else
        cv.wait(lock, context.stop, have_ended);
      done.swap(ended);
    }
    if (context.stop.stop_requested()) stop_all();

    for (std::size_t slot : done) {
      Job &job = jobs[slot];
      auto result = job.current->finish();
      limit.on_answer(result ? job.current->received() : 0, next < task_count);
      bool mismatch = job.current->content_mismatch();
      bool was_second = job.was_second_source || job.current->from_second_source();
      job.was_second_source = false;
      job.current.reset();
      if (result) {
        util::progress_file_done();
        release(slot);
        continue;
      }
      bool cancelled = result.error().kind == InstallerError::Kind::Cancelled;
      // The client already turned to the second source when the first refused; a body from
      // there that fails too leaves nothing more to try within this attempt.
      if (mismatch && !cancelled && !stopping && !was_second) {
        if (auto second = net::url_sources(job.task.url).fallback) {
          job.other_source = std::move(second);
          launch(slot);
          continue;
        }
      }
      bool last = job.attempt >= limits.max_retries;
      if (!cancelled && !stopping && !last) {
        job.retry_at = clock::now() + retry_delay(limits, job.attempt);
        continue;
      }
      // Only a last attempt's failure is the task's; one that ends after the stop but would
      // have been retried is abandoned like a cancelled one.
      bool failed = !cancelled && last;
      if (failed && (!failure || job.index < failure->first))
        failure.emplace(job.index, std::move(result.error()));
      release(slot);
      if (failed) stop_all();
    }
    auto now = clock::now();
    for (std::size_t slot = 0; slot < jobs.size(); ++slot)
      if (!stopping && jobs[slot].retry_at && *jobs[slot].retry_at <= now) launch(slot);
  }

  if (failure) return std::unexpected(std::move(failure->second));
  if (next < task_count || context.stop.stop_requested())
    return std::unexpected(InstallerError::cancelled());
  return {};
}

DownloadResult with_retry(DownloadTask &task, DownloadPermits *permits,
                          const DownloadContext &context, DownloadMode mode) {
  if (permits) {
    auto granted = permits->acquire(context.stop);
    if (!granted) {
      if (granted.error() == DownloadPermits::Refusal::stopped)
        return std::unexpected(InstallerError::cancelled());
      return std::unexpected(
          InstallerError::download_failed("Download concurrency semaphore closed"));
    }
  }
  struct Release {
    DownloadPermits *p;
    ~Release() {
      if (p) p->release();
    }
  } release{permits};
  return run_jobs(DownloadTaskSource{1, task.size.value_or(0),
                                     [&task](std::size_t) { return std::move(task); }},
                  InFlightLimit(1, 1), mode, context);
}

} // namespace

DownloadResult download_file_with_retry(DownloadTask task, DownloadPermits *permits,
                                        const DownloadContext &context) {
  return with_retry(task, permits, context, DownloadMode::streamed);
}

DownloadResult download_bytes_with_retry(DownloadTask task, DownloadPermits *permits,
                                         const DownloadContext &context) {
  return with_retry(task, permits, context, DownloadMode::whole_body);
}

DownloadResult run_downloads_parallel(const DownloadTaskSource &tasks, DownloadMode mode,
                                      const DownloadContext &context) {
  const DownloadLimits limits = context.limits.value_or(download_limits());
  return run_jobs(tasks, InFlightLimit(limits.max_concurrent_downloads, limits.max_in_flight), mode,
                  context);
}

DownloadResult run_downloads_parallel(std::vector<DownloadTask> tasks, DownloadMode mode,
                                      const DownloadContext &context) {
  DownloadTaskSource source{tasks.size(), 0,
                            [&tasks](std::size_t i) { return std::move(tasks[i]); }};
  for (const auto &t : tasks)
    source.known_bytes += t.size.value_or(0);
  return run_downloads_parallel(source, mode, context);
}

DownloadResult download_files_parallel(std::vector<DownloadTask> tasks,
                                       const DownloadContext &context) {
  return run_downloads_parallel(std::move(tasks), DownloadMode::streamed, context);
}

} // namespace corvane::install
