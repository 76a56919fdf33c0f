// The vanilla branch of the Fabric, Quilt and NeoForge builds.
#pragma once

#include <expected>
#include <stop_token>

#include "loaders/version.h"

namespace corvane::loaders {

// The vanilla branch of a loader build: the game's version document fetched afresh (no cache)
// and built into its Version.
std::expected<Version, QueryError> fetch_and_build_vanilla_version(const VersionRequest &request,
                                                                   std::stop_token stop);

} // namespace corvane::loaders
