// The Quilt loader: its profile from the Quilt metadata service, the Quilt queries and the build.
#pragma once

#include <expected>
#include <memory>
#include <stop_token>

#include "loaders/loader_profiles.h"
#include "loaders/version.h"

namespace corvane::loaders {

// GET <quilt meta>/v3/versions/loader/<game_version>/<loader_version>/profile/json.
std::expected<QuiltMetaData, QueryError> fetch_quilt_metadata(const VersionRequest &request,
                                                              std::stop_token stop = {});

std::expected<VersionQueryPart, QueryError>
query_quilt_version(QuiltQuery query, const std::shared_ptr<const QuiltMetaData> &profile,
                    const VersionRequest &request, std::stop_token stop = {});

std::expected<Version, QueryError>
build_quilt_version(const VersionRequest &request,
                    const std::shared_ptr<const QuiltMetaData> &profile, std::stop_token stop = {});

} // namespace corvane::loaders
