// The vanilla metadata fetch: the version manifest, then the version document it names.
#pragma once

#include <expected>
#include <stop_token>

#include "loaders/vanilla_document.h"
#include "loaders/version.h"

namespace corvane::loaders {

// "/mc/game/version_manifest_v2.json" below the version manifest service.
inline constexpr std::string_view kVersionManifestPath = "/mc/game/version_manifest_v2.json";

// Fetches the manifest, takes the first entry whose id is `request.game_version` (exactly), and
// fetches and reads the version document it names. The document's SHA-1 must match the entry's.
std::expected<VanillaMetaData, QueryError> fetch_vanilla_metadata(const VersionRequest &request,
                                                                  std::stop_token stop = {});

} // namespace corvane::loaders
