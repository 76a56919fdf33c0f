// The Fabric loader: its profile from the Fabric metadata service, the Fabric queries, and the
// merge of a loader profile into the vanilla version (shared with Quilt).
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

// The loader's main class (the vanilla one when empty), arguments appended to the vanilla ones,
// libraries merged by group and artifact; no mods; the rest as vanilla has it.
Version merge_loader_version(const Version &vanilla, const std::string &main_class,
                             const std::vector<std::string> &game,
                             const std::optional<std::vector<std::string>> &jvm,
                             const std::vector<Library> &libraries);

} // namespace corvane::loaders
