// Where the download paths report their progress: one receiver that a display registers while
// it wants the figures (the command line's launch observer, for its progress line). Without one,
// a report costs one pointer load; the receiver's own counting must be as cheap (relaxed atomics).
#pragma once

#include <atomic>
#include <cstdint>

namespace corvane::util {

// Called from any download thread at once; must never block.
class DownloadProgressReceiver {
public:
  virtual ~DownloadProgressReceiver() = default;
  // One download step (the install's downloads, the library pre-download, the Java runtime)
  // begins or ends; steps may overlap.
  virtual void step_began() = 0;
  virtual void step_ended() = 0;
  // Files to fetch and the bytes of those whose size is known.
  virtual void planned(std::uint64_t files, std::uint64_t known_bytes) = 0;
  // Bytes received; `sized` false for a file of unknown size, whose bytes also grow the total.
  virtual void received(std::uint64_t bytes, bool sized) = 0;
  // Bytes of a failed attempt that a retry fetches again.
  virtual void taken_back(std::uint64_t bytes, bool sized) = 0;
  virtual void file_done() = 0;
};

// `receiver` gets the reports while this lives (the one it replaced comes back after). Register
// it before the downloads begin and let it go after they have ended: a report under way is not
// waited for.
class DownloadProgressRegistration {
public:
  explicit DownloadProgressRegistration(DownloadProgressReceiver &receiver);
  ~DownloadProgressRegistration();
  DownloadProgressRegistration(const DownloadProgressRegistration &) = delete;
  DownloadProgressRegistration &operator=(const DownloadProgressRegistration &) = delete;

private:
  DownloadProgressReceiver *previous_;
};

namespace detail {
extern std::atomic<DownloadProgressReceiver *> download_progress_receiver;
inline DownloadProgressReceiver *download_receiver() {
  return download_progress_receiver.load(std::memory_order_acquire);
}
} // namespace detail

// One download step while it lives, told to the receiver in place when it began.
class DownloadProgressStep {
public:
  DownloadProgressStep() : receiver_(detail::download_receiver()) {
    if (receiver_) receiver_->step_began();
  }
  ~DownloadProgressStep() {
    if (receiver_) receiver_->step_ended();
  }
  DownloadProgressStep(const DownloadProgressStep &) = delete;
  DownloadProgressStep &operator=(const DownloadProgressStep &) = delete;

private:
  DownloadProgressReceiver *receiver_;
};

inline void progress_add_planned(std::uint64_t files, std::uint64_t known_bytes) {
  if (auto *r = detail::download_receiver()) r->planned(files, known_bytes);
}
inline void progress_add_bytes(std::uint64_t bytes, bool sized) {
  if (auto *r = detail::download_receiver()) r->received(bytes, sized);
}
inline void progress_remove_bytes(std::uint64_t bytes, bool sized) {
  if (auto *r = detail::download_receiver()) r->taken_back(bytes, sized);
}
inline void progress_file_done() {
  if (auto *r = detail::download_receiver()) r->file_done();
}

} // namespace corvane::util
