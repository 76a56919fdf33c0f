// The vanilla loader: the launch-ready Version from a version document, the narrower vanilla
// queries, the client entry, and the asset index kept in the game folder.
#pragma once

#include <expected>
#include <stop_token>
#include <string_view>

#include "loaders/metadata_cache.h"
#include "loaders/vanilla_document.h"
#include "loaders/version.h"

namespace corvane::loaders {

// Builds the whole Version; fails only through the Java version or the asset index.
std::expected<Version, QueryError> build_vanilla_version(const VersionRequest &request,
                                                         const VanillaMetaData &document,
                                                         std::stop_token stop = {});

// The part of the version that `selector` names, computed afresh from the document.
std::expected<VersionQueryPart, QueryError> query_vanilla_version(VanillaQuery selector,
                                                                  const VanillaMetaData &document,
                                                                  const VersionRequest &request,
                                                                  std::stop_token stop = {});

// The client JAR: "<version_name>.jar" with the document's client download; MissingField
// "client" when the document has none.
std::expected<Client, QueryError> vanilla_client_entry(std::string_view version_name,
                                                       const VanillaMetaData &document);

// The Java major version (8 when the document names none); Conversion above 255.
std::expected<JavaVersion, QueryError> vanilla_java_version(const VanillaMetaData &document);

// The asset index at <game_dir>/assets/indexes/<id>.json: reused while its SHA-1 matches, else
// downloaded, checked in memory and written whole; every object gets its store address.
std::expected<AssetsFile, QueryError> load_vanilla_assets(const VersionRequest &request,
                                                          const VanillaMetaData &document,
                                                          std::stop_token stop = {});

// The objects of an asset index text, read by the strict reader and checked as the launch reads
// them (every hash 40 hexadecimal digits), each with its store address.
std::expected<AssetsFile, QueryError> read_asset_index(std::string_view text);

// The address of an asset object in the store: <base>/<first two of hash>/<hash>.
std::string asset_object_url(std::string_view hash);

// A new pair of vanilla caches (the query cache first), and the process-wide pair, made once.
MetadataCachePair<VanillaMetaData> init_vanilla_metadata_caches();
const MetadataCachePair<VanillaMetaData> &vanilla_metadata_caches();

} // namespace corvane::loaders
