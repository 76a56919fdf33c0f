// The metadata cache: expiry, replacement, get_or_fetch, the sweep schedule and its end.
#include "loaders/metadata_cache.h"

#include <expected>

#include <gtest/gtest.h>

#include "manual_clock.h"

namespace corvane::loaders {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using Cache = MetadataCache<std::string, std::string>;

std::shared_ptr<const std::string> text(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

TEST(MetadataCacheTest, EntryIsExpiredFromItsExpiryInstantOn) {
  auto clock = std::make_shared<ManualClock>();
  Cache cache(clock);
  cache.insert("1.20.1", text("doc"), 30s);
  clock->advance(30s - 1ns);
  ASSERT_NE(cache.get("1.20.1"), nullptr);
  EXPECT_EQ(*cache.get("1.20.1"), "doc");
  clock->advance(1ns);
  EXPECT_EQ(cache.get("1.20.1"), nullptr);
  EXPECT_EQ(cache.entry_count(), 0u); // the expired entry was removed by the lookup
  EXPECT_EQ(cache.get("other"), nullptr);
}

TEST(MetadataCacheTest, InsertReplacesValueAndExpiryOfLiveAndExpiredEntries) {
  auto clock = std::make_shared<ManualClock>();
  Cache cache(clock);
  cache.insert("a", text("old"), 10s);
  cache.insert("a", text("new"), 20s); // live entry replaced
  EXPECT_EQ(cache.entry_count(), 1u);
  clock->advance(15s);
  ASSERT_NE(cache.get("a"), nullptr);
  EXPECT_EQ(*cache.get("a"), "new");

  clock->advance(10s); // now expired, still stored
  cache.insert("a", text("newer"), 5s);
  EXPECT_EQ(cache.entry_count(), 1u);
  clock->advance(5s - 1ns);
  EXPECT_EQ(*cache.get("a"), "newer");
  clock->advance(1ns);
  EXPECT_EQ(cache.get("a"), nullptr);
}

TEST(MetadataCacheTest, GetOrFetchSharesTheStoredValueAndNeverStoresFailures) {
  auto clock = std::make_shared<ManualClock>();
  Cache cache(clock);
  using Result = std::expected<std::shared_ptr<const std::string>, std::string>;
  int runs = 0;
  auto ok = [&]() -> Result {
    ++runs;
    return text("made " + std::to_string(runs));
  };
  auto fail = [&]() -> Result {
    ++runs;
    return std::unexpected("offline");
  };

  auto first = cache.get_or_fetch("v", 20s, fail);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "offline");
  EXPECT_EQ(cache.entry_count(), 0u);

  auto second = cache.get_or_fetch("v", 20s, ok);
  auto third = cache.get_or_fetch("v", 20s, ok);
  ASSERT_TRUE(second && third);
  EXPECT_EQ(runs, 2); // the failure, then one successful fetch; the third call was a hit
  EXPECT_EQ(second->get(), third->get()); // the very same object, not a copy
  EXPECT_EQ(**third, "made 2");

  // Expired, and the new fetch fails: the lookup has removed the old entry and nothing replaces it.
  clock->advance(20s);
  auto fourth = cache.get_or_fetch("v", 20s, fail);
  EXPECT_FALSE(fourth.has_value());
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(MetadataCacheTest, QueryKeysDifferByNameAndSelector) {
  auto clock = std::make_shared<ManualClock>();
  QueryCache cache(clock);
  auto answer = [](std::uint8_t major) {
    return std::make_shared<const VersionQueryPart>(JavaVersion{major});
  };
  cache.insert({"pack", 8}, answer(17), 10s);
  cache.insert({"pack", 3}, answer(21), 10s);
  cache.insert({"Pack", 8}, answer(8), 10s);
  EXPECT_EQ(cache.entry_count(), 3u);
  EXPECT_EQ(std::get<JavaVersion>(*cache.get(make_query_cache_key({"pack", 8}))).major_version, 17);
  EXPECT_EQ(std::get<JavaVersion>(*cache.get({"pack", 3})).major_version, 21);
  EXPECT_EQ(cache.get({"pack ", 8}), nullptr);
}

TEST(MetadataCacheTest, SweepWaitIsClampedToOneToThreeHundredSeconds) {
  CacheInstant now = ManualClock::start;
  EXPECT_EQ(sweep_wait(std::nullopt, now), 300s);
  EXPECT_EQ(sweep_wait(now + 1000s, now), 300s);
  EXPECT_EQ(sweep_wait(now + 280s, now), 280s);
  EXPECT_EQ(sweep_wait(now + 500ms, now), 1s);
  EXPECT_EQ(sweep_wait(now, now), 1s);
  EXPECT_EQ(sweep_wait(now - 5s, now), 1s);
}

// Runs the sweep thread of `clock`'s cache from sleep to sleep; gives each sleep's deadline.
struct SweepDriver {
  std::shared_ptr<ManualClock> clock;
  std::size_t next = 0;
  CacheInstant wake() {
    auto deadline = clock->wait_for_sleep(next++);
    EXPECT_TRUE(deadline.has_value()) << "the sweep thread did not sleep again";
    clock->advance_to(deadline.value_or(clock->now()));
    return clock->now();
  }
  // The deadline of the sleep the thread has begun now (its work before it is done).
  CacheInstant pending() {
    auto deadline = clock->wait_for_sleep(next);
    EXPECT_TRUE(deadline.has_value());
    return deadline.value_or(CacheInstant{});
  }
};

TEST(MetadataCacheTest, EmptyCacheScansEverySixtyThenSleepsThreeHundred) {
  auto clock = std::make_shared<ManualClock>();
  Cache cache(clock);
  SweepDriver sweep{clock};
  const auto t0 = ManualClock::start;
  EXPECT_EQ(sweep.wake(), t0 + 60s);  // first scan
  EXPECT_EQ(sweep.wake(), t0 + 360s); // 300 s for an empty cache
  EXPECT_EQ(sweep.wake(), t0 + 420s); // second scan
  EXPECT_EQ(sweep.pending(), t0 + 720s);
}

TEST(MetadataCacheTest, EntryFarAheadIsRemovedAtTheFirstScanAfterItExpires) {
  auto clock = std::make_shared<ManualClock>();
  Cache cache(clock);
  SweepDriver sweep{clock};
  const auto t0 = ManualClock::start;
  auto value = text("index");
  std::weak_ptr<const std::string> watch = value;
  cache.insert("x", std::move(value), 1060s); // expires 1,000 s after the first scan
  const CacheInstant scan1 = sweep.wake();
  ASSERT_EQ(scan1, t0 + 60s);

  std::vector<CacheInstant> scans;
  for (int i = 0; i < 3; ++i) {
    sweep.wake();                  // the clamped wait ends
    scans.push_back(sweep.wake()); // the next scan runs after 60 s
    if (i < 2) {
      EXPECT_EQ(cache.entry_count(), 1u);
    }
  }
  EXPECT_EQ(scans, (std::vector<CacheInstant>{scan1 + 360s, scan1 + 720s, scan1 + 1060s}));
  sweep.pending(); // the third scan has finished
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_TRUE(watch.expired()); // the sweep released the value
  EXPECT_EQ(sweep.pending(), scan1 + 1060s + 300s);
}

TEST(MetadataCacheTest, EntryExpiringJustAfterAScanIsSweptOneSecondAndAMinuteLater) {
  auto clock = std::make_shared<ManualClock>();
  Cache cache(clock);
  SweepDriver sweep{clock};
  const auto t0 = ManualClock::start;
  cache.insert("exact", text("a"), 60s);        // expires at the first scan's instant
  cache.insert("soon", text("b"), 60s + 400ms); // expires 0.4 s after it
  EXPECT_EQ(sweep.wake(), t0 + 60s);
  EXPECT_EQ(sweep.pending(), t0 + 61s); // wait clamped up to 1 s
  EXPECT_EQ(cache.entry_count(), 1u);   // "exact" is gone, "soon" stays this cycle
  EXPECT_EQ(cache.get("exact"), nullptr);
  sweep.wake();
  EXPECT_EQ(sweep.wake(), t0 + 121s);
  sweep.pending();
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(MetadataCacheTest, ReleasingTheCacheEndsItsSweepAndReleasesTheEntries) {
  std::weak_ptr<const std::string> watch;
  {
    Cache cache; // the real clock: its sweep sleeps 60 s unless stopped
    auto value = text("kept");
    watch = value;
    cache.insert("k", std::move(value), std::chrono::hours(1));
    Cache copy = cache; // a copied handle shares the entries
    EXPECT_EQ(copy.get("k").get(), cache.get("k").get());
  }
  EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace corvane::loaders
