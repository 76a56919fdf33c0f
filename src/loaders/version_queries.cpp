// The four cached entry points and their process-wide caches.
#include "loaders/version_queries.h"

#include "loaders/fabric.h"
#include "loaders/neoforge.h"
#include "loaders/quilt.h"
#include "loaders/vanilla_metadata.h"
#include "loaders/vanilla_version.h"

namespace corvane::loaders {

// Connects each loader family's fetch and query functions to that family's own pair of caches. An
// entry point hands the pair, its Version selector and two callbacks to cached_version_query,
// which runs them only as far as the caches lack an answer. The pairs are function-local statics,
// so concurrent first calls still create each one once, and all callers share it. Separate pairs
// are needed because the keys don't contain the loader: requests with the same name from two
// families would otherwise meet.
const MetadataCachePair<FabricMetaData> &fabric_metadata_caches() {
  static const auto pair = make_metadata_cache_pair<FabricMetaData>();
  return pair;
}
const MetadataCachePair<QuiltMetaData> &quilt_metadata_caches() {
  static const auto pair = make_metadata_cache_pair<QuiltMetaData>();
  return pair;
}
const MetadataCachePair<NeoForgeMetaData> &neoforge_metadata_caches() {
  static const auto pair = make_metadata_cache_pair<NeoForgeMetaData>();
  return pair;
}

// Doesn't look at request.loader; the caller chooses the entry point. The selector is 8, so the
// query key holds 8, or 0x88 for an arguments-only request.
CachedVersionAnswer get_vanilla_version_cached(const VersionRequest &request,
                                               std::stop_token stop) {
  return cached_version_query(
      vanilla_metadata_caches(), static_cast<std::uint8_t>(VanillaQuery::Version), request, stop,
      [](const VersionRequest &r, std::stop_token s) { return fetch_vanilla_metadata(r, s); },
      [](const std::shared_ptr<const VanillaMetaData> &raw, const VersionRequest &r,
         std::stop_token s) { return query_vanilla_version(VanillaQuery::Version, *raw, r, s); });
}

// The selector 3 means Version only within this pair; in VanillaQuery the same number is Natives.
// The raw record goes on as a shared pointer, where the vanilla query takes a reference.
CachedVersionAnswer get_fabric_version_cached(const VersionRequest &request, std::stop_token stop) {
  return cached_version_query(
      fabric_metadata_caches(), static_cast<std::uint8_t>(FabricQuery::Version), request, stop,
      [](const VersionRequest &r, std::stop_token s) { return fetch_fabric_metadata(r, s); },
      [](const std::shared_ptr<const FabricMetaData> &raw, const VersionRequest &r,
         std::stop_token s) { return query_fabric_version(FabricQuery::Version, raw, r, s); });
}

CachedVersionAnswer get_quilt_version_cached(const VersionRequest &request, std::stop_token stop) {
  return cached_version_query(
      quilt_metadata_caches(), static_cast<std::uint8_t>(QuiltQuery::Version), request, stop,
      [](const VersionRequest &r, std::stop_token s) { return fetch_quilt_metadata(r, s); },
      [](const std::shared_ptr<const QuiltMetaData> &raw, const VersionRequest &r,
         std::stop_token s) { return query_quilt_version(QuiltQuery::Version, raw, r, s); });
}

// cached_version_query calls back with the record first, but query_neoforge_version wants the
// request first, so the lambda swaps them.
CachedVersionAnswer get_neoforge_version_cached(const VersionRequest &request,
                                                std::stop_token stop) {
  return cached_version_query(
      neoforge_metadata_caches(), static_cast<std::uint8_t>(NeoForgeQuery::Version), request, stop,
      [](const VersionRequest &r, std::stop_token s) { return fetch_neoforge_metadata(r, s); },
      [](const std::shared_ptr<const NeoForgeMetaData> &raw, const VersionRequest &r,
         std::stop_token s) { return query_neoforge_version(NeoForgeQuery::Version, r, raw, s); });
}

} // namespace corvane::loaders
