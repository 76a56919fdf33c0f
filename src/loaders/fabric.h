// The Fabric loader: its profile from the Fabric metadata service, the Fabric queries, and its
// version (the profile joined to the game's by the inheritsFrom rule).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "loaders/loader_profiles.h"
#include "loaders/version.h"

namespace corvane::loaders {

// GET <fabric meta>/v2/versions/loader/<game_version>/<loader_version>/profile/json. Any answer's
// body is read as the profile; one that is not a profile fails as a body that cannot be decoded.
std::expected<FabricMetaData, QueryError> fetch_fabric_metadata(const VersionRequest &request,
                                                                std::stop_token stop = {});

std::expected<VersionQueryPart, QueryError>
query_fabric_version(FabricQuery query, const std::shared_ptr<const FabricMetaData> &profile,
                     const VersionRequest &request, std::stop_token stop = {});

// The vanilla version of the same game version (fetched afresh) with the profile merged in; the
// library lookups run beside the vanilla fetch, and a failure of the latter stops them.
std::expected<Version, QueryError>
build_fabric_version(const VersionRequest &request,
                     const std::shared_ptr<const FabricMetaData> &profile,
                     std::stop_token stop = {});

} // namespace corvane::loaders
