// The cached version queries: the complete Version of a request per loader family, answered from
// the family's query cache, else built from its raw cache, else fetched; successes are kept for
// an hour, failures never.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <utility>

#include "loaders/loader_profiles.h"
#include "loaders/metadata_cache.h"
#include "loaders/neoforge_installer.h"
#include "loaders/vanilla_document.h"
#include "loaders/version.h"

namespace corvane::loaders {

inline constexpr CacheDuration kVersionCacheLifetime = std::chrono::seconds(3600);

using CachedVersionAnswer = std::expected<std::shared_ptr<const VersionQueryPart>, QueryError>;

// The entry points; each answers the Version alternative or the error of its fetch or query.
// A stop request abandons the work in flight (nothing is kept for it).
CachedVersionAnswer get_vanilla_version_cached(const VersionRequest &request,
                                               std::stop_token stop = {});
CachedVersionAnswer get_fabric_version_cached(const VersionRequest &request,
                                              std::stop_token stop = {});
CachedVersionAnswer get_quilt_version_cached(const VersionRequest &request,
                                             std::stop_token stop = {});
CachedVersionAnswer get_neoforge_version_cached(const VersionRequest &request,
                                                std::stop_token stop = {});

// The families' process-wide caches, made on first use (the vanilla pair is made beside the
// vanilla build).
const MetadataCachePair<FabricMetaData> &fabric_metadata_caches();
const MetadataCachePair<QuiltMetaData> &quilt_metadata_caches();
const MetadataCachePair<NeoForgeMetaData> &neoforge_metadata_caches();

// The one procedure behind the entry points, for any pair. Both levels are keyed by the request's
// name alone (the query level with the selector and the arguments-only choice too). `fetch(request,
// stop)` gives the raw record or an error; `query(raw, request, stop)` gives the answer or an
// error.
template <class Raw, class Fetch, class Query>
CachedVersionAnswer cached_version_query(const MetadataCachePair<Raw> &pair, std::uint8_t selector,
                                         const VersionRequest &request, std::stop_token stop,
                                         Fetch &&fetch, Query &&query) {
  using Answer = std::shared_ptr<const VersionQueryPart>;
  using RawValue = std::shared_ptr<const Raw>;
  // An answer without the asset objects is kept apart from the complete one.
  QueryCacheKey key{request.name,
                    static_cast<std::uint8_t>(selector | (request.arguments_only ? 0x80 : 0))};
  return pair.query_cache.get_or_fetch(
      key, kVersionCacheLifetime, [&]() -> std::expected<Answer, QueryError> {
        const VersionRequest copy = request;
        auto raw = pair.raw_cache.get_or_fetch(
            copy.name, kVersionCacheLifetime, [&]() -> std::expected<RawValue, QueryError> {
              auto fetched = fetch(copy, stop);
              if (!fetched) return std::unexpected(std::move(fetched.error()));
              return std::make_shared<const Raw>(std::move(*fetched));
            });
        if (!raw) return std::unexpected(std::move(raw.error()));
        auto answer = query(*raw, copy, stop);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return std::make_shared<const VersionQueryPart>(std::move(*answer));
      });
}

} // namespace corvane::loaders
