// The steady clock of the metadata caches and the sweep's wait rule.
#include "loaders/metadata_cache.h"

#include <algorithm>

namespace corvane::loaders {
namespace {

// Gives the caches one shared monotonic clock with a sleep that a stop can end, and works out how
// long the sweep waits after a scan.
class SteadyCacheClock final : public CacheClock {
public:
  CacheInstant now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_until(CacheInstant deadline, std::stop_token stop) const override {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wakeup does not end the sleep; only the
    // deadline or a stop does.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

} // namespace

std::shared_ptr<const CacheClock> steady_cache_clock() {
  static const auto clock = std::make_shared<const SteadyCacheClock>();
  return clock;
}

CacheDuration sweep_wait(std::optional<CacheInstant> earliest_expiry, CacheInstant now) {
  if (!earliest_expiry) return kSweepMaxWait;
  // An expiry already past gives zero, which the clamp raises to 1 second.
  CacheDuration until = *earliest_expiry > now ? *earliest_expiry - now : CacheDuration::zero();
  return std::clamp(until, kSweepMinWait, kSweepMaxWait);
}

} // namespace corvane::loaders
