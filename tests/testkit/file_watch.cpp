// inotify for tests.
#include "testkit/file_watch.h"

#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

namespace corvane::testkit {

FileWatch::FileWatch(const std::filesystem::path &dir, std::uint32_t mask) {
  // Reads must not block, since drain reads until the queue is empty and does its waiting in poll.
  fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), mask) < 0)
    throw std::runtime_error("cannot watch " + dir.string());
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int FileWatch::drain(const std::string &name, std::uint32_t mask, std::chrono::milliseconds limit,
                     bool stop_at_first) {
  int matches = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The kernel writes whole inotify_event records here, which are read in place and so need their
  // alignment.
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      for (char *p = buffer; p < buffer + n;) {
        auto *event = reinterpret_cast<inotify_event *>(p);
        // len counts the null padding after the name, so the comparison stops at the first null
        // instead; len is 0 for events on the folder itself.
        if ((event->mask & mask) && event->len > 0 && name == event->name) ++matches;
        p += sizeof(inotify_event) + event->len;
      }
      // The whole buffer has been taken by now, so later matches in the same read are not seen by
      // a following call.
      if (stop_at_first && matches > 0) return matches;
      continue;
    }
    // Nothing queued: done when only counting, else wait for more until the deadline.
    if (!stop_at_first) return matches;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return matches;
    // The result of poll is not needed: the loop reads again and then checks the deadline itself.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

// Events that were queued before the call count as well. The mask can only pick from the events
// the constructor asked for.
bool FileWatch::wait_for(const std::string &name, std::uint32_t mask,
                         std::chrono::milliseconds limit) {
  return drain(name, mask, limit, true) > 0;
}

int FileWatch::take_count(const std::string &name, std::uint32_t mask) {
  return drain(name, mask, std::chrono::milliseconds(0), false);
}

} // namespace corvane::testkit
