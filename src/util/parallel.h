// A parallel loop for the short, many-item passes of a launch (file checks, path building).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::util {

// Calls `f` for each index below `count`, on up to eight threads (this one among them); a thread
// is added for every 16 items, so a short list stays on this thread.
template <class F> void for_each_index(std::size_t count, F f) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++)
      f(i);
  };
  const std::size_t threads = std::clamp<std::size_t>(
      std::min<std::size_t>(count / 16 + 1, std::thread::hardware_concurrency()), 1, 8);
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error &) {
      break; // fewer threads: this one does the rest
    }
  }
  work();
}

// Calls `f` for each part below `parts`, each part on a thread of its own as far as the machine
// has them (this one among them): for a few large pieces of work.
template <class F> void for_each_part(std::size_t parts, F f) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < parts; i = next++)
      f(i);
  };
  const std::size_t threads = std::clamp<std::size_t>(
      std::min<std::size_t>(parts, std::thread::hardware_concurrency()), 1, 8);
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error &) {
      break;
    }
  }
  work();
}

} // namespace corvane::util
