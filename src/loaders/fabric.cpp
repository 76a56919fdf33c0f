// Fabric profile fetch, queries and build.
#include "loaders/fabric.h"

#include "loaders/loader_document.h"
#include "loaders/loader_libraries.h"
#include "loaders/loader_profiles_json.h"
#include "loaders/profile_fetch.h"
#include "loaders/request_texts.h"
#include "loaders/vanilla_branch.h"
#include "net/endpoints.h"

namespace corvane::loaders {

// Both versions are turned into URL segments first, and one that is refused returns its error
// before any request is made.
std::expected<FabricMetaData, QueryError> fetch_fabric_metadata(const VersionRequest &request,
                                                                std::stop_token stop) {
  auto game = version_url_segment("game_version", request.game_version);
  if (!game) return std::unexpected(std::move(game.error()));
  auto loader = version_url_segment("loader_version", request.loader_version);
  if (!loader) return std::unexpected(std::move(loader.error()));
  std::string url = net::endpoint_base(net::Endpoint::fabric_meta) + "/v2/versions/loader/" +
                    *game + "/" + *loader + "/profile/json";
  // The storage key is built from the versions as requested, not from their URL segments: game
  // "1.20.1" with loader "0.15.0" gives "1.20.1-0.15.0" in the family "fabric".
  return fetch_stored_profile_document<FabricMetaData>(
      url, request, "fabric", request.game_version + "-" + request.loader_version, stop);
}

// The profile must not be null. Arguments and MainClass are answered from it directly, Libraries
// resolves its entries, and Version leaves the switch for the full build, the one case here that
// can return an error.
std::expected<VersionQueryPart, QueryError>
query_fabric_version(FabricQuery query, const std::shared_ptr<const FabricMetaData> &profile,
                     const VersionRequest &request, std::stop_token stop) {
  switch (query) {
  case FabricQuery::Libraries:
    return VersionQueryPart(resolve_fabric_libraries(profile, stop, !request.prefer_stored));
  case FabricQuery::Arguments:
    return VersionQueryPart(Arguments{profile->arguments.game, profile->arguments.jvm});
  case FabricQuery::MainClass:
    return VersionQueryPart(MainClass{profile->main_class});
  case FabricQuery::Version:
    break;
  }
  auto version = build_fabric_version(request, profile, stop);
  if (!version) return std::unexpected(std::move(version.error()));
  // The first tag builds the value inside the expected, the second selects its Version
  // alternative, so the version is moved straight into place.
  return std::expected<VersionQueryPart, QueryError>(std::in_place, std::in_place_type<Version>,
                                                     std::move(*version));
}

std::expected<Version, QueryError>
build_fabric_version(const VersionRequest &request,
                     const std::shared_ptr<const FabricMetaData> &profile, std::stop_token stop) {
  // The lambda holds request and profile by reference and is valid only while this call runs. It
  // uses the token it is handed rather than the outer one, so that a failed vanilla fetch can stop
  // the library lookups.
  return build_profile_loader_version(
      request, {profile->main_class, profile->arguments.game, profile->arguments.jvm, {}, {}},
      [&](std::stop_token s) {
        return resolve_fabric_libraries(profile, s, !request.prefer_stored);
      },
      stop);
}

} // namespace corvane::loaders
