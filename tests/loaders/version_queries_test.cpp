// The cached query procedure on caches with a clock the test moves: an hour's lifetime, the raw
// level that outlives a failed query, and failures that are never kept.
#include <gtest/gtest.h>

#include "loaders/version_queries.h"
#include "manual_clock.h"

using namespace corvane::loaders;
using namespace std::chrono_literals;

namespace {

struct Counting {
  int fetches = 0;
  int queries = 0;
  bool fail_fetch = false;
  bool fail_query = false;

  CachedVersionAnswer ask(const MetadataCachePair<std::string> &pair, const VersionRequest &request,
                          std::uint8_t selector = 3) {
    return cached_version_query(
        pair, selector, request, {},
        [&](const VersionRequest &r, std::stop_token) -> std::expected<std::string, QueryError> {
          ++fetches;
          if (fail_fetch) return std::unexpected(QueryError::version_not_found(r.game_version));
          return "raw of " + r.game_version;
        },
        [&](const std::shared_ptr<const std::string> &raw, const VersionRequest &,
            std::stop_token) -> std::expected<VersionQueryPart, QueryError> {
          ++queries;
          if (fail_query)
            return std::unexpected(QueryError::assets_fetch("https://a.test/index.json"));
          return VersionQueryPart(MainClass{*raw});
        });
  }
};

VersionRequest named(std::string name, std::string game_version = "1.21.1") {
  VersionRequest r;
  r.name = std::move(name);
  r.game_version = std::move(game_version);
  return r;
}

} // namespace

TEST(CachedVersionQuery, AnswersLiveForExactlyAnHour) {
  auto clock = std::make_shared<corvane::loaders::testing::ManualClock>();
  auto pair = make_metadata_cache_pair<std::string>(clock);
  Counting counting;
  auto first = counting.ask(pair, named("a"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<MainClass>(**first).main_class, "raw of 1.21.1");

  clock->advance(3599s);
  auto hit = counting.ask(pair, named("a", "1.20.1")); // keyed by the name alone
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->get(), first->get());
  EXPECT_EQ(counting.fetches, 1);
  EXPECT_EQ(counting.queries, 1);

  clock->advance(1s); // inserted exactly 3600 seconds ago: expired, at both levels
  auto renewed = counting.ask(pair, named("a", "1.20.1"));
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(renewed->get(), first->get());
  EXPECT_EQ(std::get<MainClass>(**renewed).main_class, "raw of 1.20.1");
  EXPECT_EQ(counting.fetches, 2);
  EXPECT_EQ(counting.queries, 2);

  // The selector is part of the query key, not of the raw key.
  auto other_selector = counting.ask(pair, named("a"), 8);
  ASSERT_TRUE(other_selector.has_value());
  EXPECT_EQ(counting.fetches, 2);
  EXPECT_EQ(counting.queries, 3);
}

TEST(CachedVersionQuery, FailuresAreNeverKept) {
  auto clock = std::make_shared<corvane::loaders::testing::ManualClock>();
  auto pair = make_metadata_cache_pair<std::string>(clock);
  Counting counting;
  counting.fail_fetch = true;
  auto failed = counting.ask(pair, named("b", "9.9"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Version '9.9' not found in manifest");
  EXPECT_EQ(pair.raw_cache.entry_count(), 0u);
  EXPECT_EQ(pair.query_cache.entry_count(), 0u);
  EXPECT_EQ(counting.queries, 0);

  // The fetch works, the query fails: the raw record stays, so the retry only queries again.
  counting.fail_fetch = false;
  counting.fail_query = true;
  EXPECT_FALSE(counting.ask(pair, named("b")).has_value());
  EXPECT_FALSE(counting.ask(pair, named("b")).has_value());
  EXPECT_EQ(counting.fetches, 2);
  EXPECT_EQ(counting.queries, 2);
  EXPECT_EQ(pair.raw_cache.entry_count(), 1u);
  EXPECT_EQ(pair.query_cache.entry_count(), 0u);

  counting.fail_query = false;
  EXPECT_TRUE(counting.ask(pair, named("b")).has_value());
  EXPECT_EQ(counting.fetches, 2);
  EXPECT_EQ(pair.query_cache.entry_count(), 1u);
}
