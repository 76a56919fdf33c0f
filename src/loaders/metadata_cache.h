// The in-memory, time-limited metadata cache: shared read-only values with an expiry instant,
// behind a read-write lock, cleaned by a sweep thread of its own that ends with the cache.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loaders/version.h"

namespace corvane::loaders {

using CacheInstant = std::chrono::steady_clock::time_point;
using CacheDuration = std::chrono::steady_clock::duration;

// The monotonic clock of a cache and the sweep's way of sleeping on it; tests put in their own.
class CacheClock {
public:
  virtual ~CacheClock() = default;
  virtual CacheInstant now() const = 0;
  // Sleeps until `deadline` on this clock; false when `stop` was requested (early or not).
  virtual bool sleep_until(CacheInstant deadline, std::stop_token stop) const = 0;
};

// The operating system's monotonic clock; sleeps on a condition variable woken by the stop.
std::shared_ptr<const CacheClock> steady_cache_clock();

inline constexpr CacheDuration kSweepInterval = std::chrono::seconds(60);
inline constexpr CacheDuration kSweepMinWait = std::chrono::seconds(1);
inline constexpr CacheDuration kSweepMaxWait = std::chrono::seconds(300);

// The wait after a scan before the next cycle's 60 seconds: until the earliest remaining expiry,
// but 1 to 300 seconds; 300 seconds when nothing is left.
CacheDuration sweep_wait(std::optional<CacheInstant> earliest_expiry, CacheInstant now);

template <class K, class V, class Hash = std::hash<K>> class MetadataCache {
public:
  using Value = std::shared_ptr<const V>;

  explicit MetadataCache(std::shared_ptr<const CacheClock> clock = steady_cache_clock())
      : record_(std::make_shared<Record>(std::move(clock))) {}

  // The value of the live entry for `key`, or null. An expired entry is never returned.
  Value get(const K &key) const {
    auto &shared = *record_->entries;
    {
      std::shared_lock lock(shared.mutex);
      auto it = shared.map.find(key);
      if (it == shared.map.end()) return nullptr;
      if (shared.clock->now() < it->second.expires_at) return it->second.value;
    }
    // Expired: look again under the write lock, another caller may have replaced it meanwhile.
    Value released;
    std::unique_lock lock(shared.mutex);
    auto it = shared.map.find(key);
    if (it == shared.map.end()) return nullptr;
    if (shared.clock->now() < it->second.expires_at) return it->second.value;
    released = std::move(it->second.value);
    shared.map.erase(it);
    lock.unlock(); // the value is released outside the lock
    return nullptr;
  }

  // Stores `value` for `key`, expiring `lifetime` after the write lock was granted.
  void insert(K key, Value value, CacheDuration lifetime) const {
    auto &shared = *record_->entries;
    Value released;
    std::unique_lock lock(shared.mutex);
    CacheInstant expires_at = shared.clock->now() + lifetime;
    auto it = shared.map.find(key);
    if (it != shared.map.end()) {
      released = std::exchange(it->second.value, std::move(value));
      it->second.expires_at = expires_at;
    } else {
      shared.map.emplace(std::move(key), Entry{std::move(value), expires_at});
    }
  }

  // The live value for `key`, else the producer's value (stored for `lifetime`), else the
  // producer's error, which is never stored. The producer runs without any lock held; it returns
  // std::expected<std::shared_ptr<const V>, E>.
  template <class Producer>
  std::invoke_result_t<Producer &> get_or_fetch(const K &key, CacheDuration lifetime,
                                                Producer &&producer) const {
    if (Value found = get(key)) return found;
    auto made = producer();
    if (made) insert(K(key), *made, lifetime);
    return made;
  }

  std::size_t entry_count() const {
    std::shared_lock lock(record_->entries->mutex);
    return record_->entries->map.size();
  }

private:
  struct Entry {
    Value value;
    CacheInstant expires_at;
  };
  struct Entries {
    explicit Entries(std::shared_ptr<const CacheClock> c) : clock(std::move(c)) {}
    std::shared_ptr<const CacheClock> clock;
    mutable std::shared_mutex mutex;
    std::unordered_map<K, Entry, Hash> map;
  };
  // The record holds one share of the entries and the sweep thread the other; releasing the
  // record stops and joins the thread.
  struct Record {
    explicit Record(std::shared_ptr<const CacheClock> clock)
        : entries(std::make_shared<Entries>(std::move(clock))),
          sweep([shared = entries](std::stop_token stop) {
            sweep_expired_cache_entries(shared, stop);
          }) {}
    std::shared_ptr<Entries> entries;
    std::jthread sweep;
  };

  static std::optional<CacheInstant> earliest_expiry(const Entries &shared) {
    std::optional<CacheInstant> earliest;
    for (const auto &[key, entry] : shared.map) {
      if (!earliest || entry.expires_at < *earliest) earliest = entry.expires_at;
    }
    return earliest;
  }

  // One scan: removes what expired and gives the earliest expiry of what is left.
  static std::optional<CacheInstant> sweep_pass(Entries &shared) {
    std::vector<K> expired;
    {
      std::shared_lock lock(shared.mutex);
      CacheInstant t1 = shared.clock->now();
      for (const auto &[key, entry] : shared.map) {
        if (entry.expires_at <= t1) expired.push_back(key);
      }
      if (expired.empty()) return earliest_expiry(shared);
    }
    std::vector<Value> released;
    std::unique_lock lock(shared.mutex);
    CacheInstant t2 = shared.clock->now();
    for (const auto &key : expired) {
      auto it = shared.map.find(key);
      // An entry replaced by a live one since the scan stays.
      if (it != shared.map.end() && it->second.expires_at <= t2) {
        released.push_back(std::move(it->second.value));
        shared.map.erase(it);
      }
    }
    auto earliest = earliest_expiry(shared);
    lock.unlock();
    return earliest;
  }

  static void sweep_expired_cache_entries(std::shared_ptr<Entries> shared, std::stop_token stop) {
    const CacheClock &clock = *shared->clock;
    while (true) {
      if (!clock.sleep_until(clock.now() + kSweepInterval, stop)) return;
      auto earliest = sweep_pass(*shared);
      CacheInstant now = clock.now();
      if (!clock.sleep_until(now + sweep_wait(earliest, now), stop)) return;
    }
  }

  std::shared_ptr<Record> record_;
};

// Key of the query caches: the request's name and the loader's query selector.
struct QueryCacheKey {
  std::string name;
  std::uint8_t query = 0;
  bool operator==(const QueryCacheKey &) const = default;
};

struct QueryCacheKeyHash {
  std::size_t operator()(const QueryCacheKey &key) const {
    std::size_t h = std::hash<std::string>{}(key.name);
    return h ^ (std::hash<std::uint8_t>{}(key.query) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

inline QueryCacheKey make_query_cache_key(const QueryCacheKey &key) { return key; }

using QueryCache = MetadataCache<QueryCacheKey, VersionQueryPart, QueryCacheKeyHash>;

// One loader family's caches: finished answers, and the raw metadata fetched for a version name.
template <class Raw> struct MetadataCachePair {
  QueryCache query_cache;
  MetadataCache<std::string, Raw> raw_cache;
};

// The query cache is made first, then the raw cache.
template <class Raw>
MetadataCachePair<Raw>
make_metadata_cache_pair(std::shared_ptr<const CacheClock> clock = steady_cache_clock()) {
  return MetadataCachePair<Raw>{QueryCache(clock), MetadataCache<std::string, Raw>(clock)};
}

} // namespace corvane::loaders
