// Two branches of one operation run at the same time: the first failure stops the other.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "loaders/version.h"

namespace corvane::loaders {

// The error of an operation abandoned on a stop request (the HTTP client's cancelled error).
QueryError cancelled_query_error();

// Runs `first` on the calling thread and `second` on a thread of its own. Each gets a stop token
// that is requested when the other branch fails or when `stop` is requested; both return
// std::expected with the same error type. Gives both values, or the error of the branch that
// failed first (the other one is stopped and waited for; its requests end promptly).
template <class First, class Second>
auto run_both(std::stop_token stop, First &&first, Second &&second) -> std::expected<
    std::pair<typename std::invoke_result_t<First &, std::stop_token>::value_type,
              typename std::invoke_result_t<Second &, std::stop_token>::value_type>,
    typename std::invoke_result_t<First &, std::stop_token>::error_type> {
  using A = std::invoke_result_t<First &, std::stop_token>;
  using B = std::invoke_result_t<Second &, std::stop_token>;
  static_assert(std::is_same_v<typename A::error_type, typename B::error_type>);
  std::stop_source inner;
  std::stop_callback forward(stop, [&] { inner.request_stop(); });
  std::atomic<int> failed_first{0};
  auto fail = [&](int which) {
    int none = 0;
    failed_first.compare_exchange_strong(none, which);
    inner.request_stop();
  };
  std::optional<B> b;
  std::optional<A> a;
  auto run_second = [&] {
    b.emplace(second(inner.get_token()));
    if (!*b) fail(2);
  };
  std::jthread other;
  bool inline_second = false;
  try {
    other = std::jthread(run_second);
  } catch (const std::system_error &) {
    inline_second = true; // no thread to be had: run the branches one after the other
  }
  a.emplace(first(inner.get_token()));
  if (!*a) fail(1);
  if (inline_second && failed_first == 0) run_second();
  if (other.joinable()) other.join();
  if (failed_first == 1) return std::unexpected(std::move(a->error()));
  if (failed_first == 2) return std::unexpected(std::move(b->error()));
  return std::pair{std::move(**a), std::move(**b)};
}

} // namespace corvane::loaders
