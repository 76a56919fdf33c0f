// Quilt profile fetch, queries and build.
#include "loaders/quilt.h"

#include "loaders/loader_document.h"
#include "loaders/loader_libraries.h"
#include "loaders/loader_profiles_json.h"
#include "loaders/profile_fetch.h"
#include "loaders/request_texts.h"
#include "loaders/vanilla_branch.h"
#include "net/endpoints.h"

namespace corvane::loaders {

// Turns the Quilt metadata service's profile into query answers or a whole Version. The fetch
// encodes both version texts before any address is built, and the profile it returns comes back
// from the caller as a shared pointer for the query and the build. Main class and arguments are
// copied straight from that profile, libraries need a lookup, and a full version is joined to the
// vanilla one by build_profile_loader_version.
std::expected<QuiltMetaData, QueryError> fetch_quilt_metadata(const VersionRequest &request,
                                                              std::stop_token stop) {
  auto game = version_url_segment("game_version", request.game_version);
  if (!game) return std::unexpected(std::move(game.error()));
  auto loader = version_url_segment("loader_version", request.loader_version);
  if (!loader) return std::unexpected(std::move(loader.error()));
  // Both segments are already percent-encoded here: "1.14 Pre-Release 5" goes in as
  // "1.14%20Pre-Release%205".
  std::string url = net::endpoint_base(net::Endpoint::quilt_meta) + "/v3/versions/loader/" + *game +
                    "/" + *loader + "/profile/json";
  // The store key joins the raw texts, not the encoded ones: "1.20.1" and "0.21.0" give
  // "1.20.1-0.21.0".
  return fetch_stored_profile_document<QuiltMetaData>(
      url, request, "quilt", request.game_version + "-" + request.loader_version, stop);
}

std::expected<VersionQueryPart, QueryError>
query_quilt_version(QuiltQuery query, const std::shared_ptr<const QuiltMetaData> &profile,
                    const VersionRequest &request, std::stop_token stop) {
  switch (query) {
  case QuiltQuery::MainClass:
    return VersionQueryPart(MainClass{profile->main_class});
  case QuiltQuery::Libraries:
    return VersionQueryPart(resolve_quilt_libraries(profile, stop, !request.prefer_stored));
  case QuiltQuery::Arguments:
    return VersionQueryPart(Arguments{profile->arguments.game, profile->arguments.jvm});
  // Leaves the switch for the full build below, which can fail, unlike the cases above.
  case QuiltQuery::Version:
    break;
  }
  auto version = build_quilt_version(request, profile, stop);
  if (!version) return std::unexpected(std::move(version.error()));
  // Builds the Version alternative in place from the moved result.
  return std::expected<VersionQueryPart, QueryError>(std::in_place, std::in_place_type<Version>,
                                                     std::move(*version));
}

std::expected<Version, QueryError>
build_quilt_version(const VersionRequest &request,
                    const std::shared_ptr<const QuiltMetaData> &profile, std::stop_token stop) {
  // Libraries stay empty here because build_profile_loader_version overwrites them with the list
  // the callback resolves.
  return build_profile_loader_version(
      request, {profile->main_class, profile->arguments.game, profile->arguments.jvm, {}, {}},
      [&](std::stop_token s) {
        // Takes the token handed to this branch, not the outer `stop`.
        return resolve_quilt_libraries(profile, s, !request.prefer_stored);
      },
      stop);
}

} // namespace corvane::loaders
