// The vanilla branch of the Fabric, Quilt and NeoForge builds, and the profile loaders' build.
#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <vector>

#include "loaders/loader_document.h"
#include "loaders/version.h"

namespace corvane::loaders {

// The vanilla branch of a loader build: the game's version document fetched afresh (no cache)
// and built into its Version.
std::expected<Version, QueryError> fetch_and_build_vanilla_version(const VersionRequest &request,
                                                                   std::stop_token stop);

// A profile loader's build (Fabric, Quilt): the vanilla branch and the profile's libraries
// (`libraries`) at once, then the game's version with `profile` (its libraries left empty) joined
// to it. A version cut short by a stop is the stop's error, never a version with fields missing.
std::expected<Version, QueryError>
build_profile_loader_version(const VersionRequest &request, LoaderDocument profile,
                             const std::function<std::vector<Library>(std::stop_token)> &libraries,
                             std::stop_token stop);

} // namespace corvane::loaders
