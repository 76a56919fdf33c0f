// The vanilla metadata fetch over the shared HTTP client.
#include "loaders/vanilla_metadata.h"

#include "loaders/document_store.h"
#include "loaders/query_errors.h"
#include "loaders/vanilla_document_json.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "util/sha1.h"
#include "util/text.h"

namespace corvane::loaders {

namespace {

constexpr std::string_view kFamily = "vanilla";

// The stored copy of the version document, read; nothing when there is none or it is damaged
// (which is then reported).
std::optional<VanillaMetaData> stored_vanilla(const VersionRequest &request) {
  auto body = load_stored_document(request.game_dir, kFamily, request.game_version);
  if (!body) return std::nullopt;
  auto document = read_vanilla_metadata(*body);
  if (!document) {
    report_damaged_document(request.game_dir, kFamily, request.game_version);
    return std::nullopt;
  }
  return std::move(*document);
}

// A service that cannot be reached: the stored copy serves, else the network error stands.
std::expected<VanillaMetaData, QueryError> offline_or(const VersionRequest &request,
                                                      const net::HttpError &error) {
  if (is_unreachable(error)) {
    if (auto stored = stored_vanilla(request)) {
      announce_offline_launch();
      return std::move(*stored);
    }
  }
  return std::unexpected(network_error(error));
}

} // namespace

std::expected<VanillaMetaData, QueryError> fetch_vanilla_metadata(const VersionRequest &request,
                                                                  std::stop_token stop) {
  if (request.prefer_stored)
    if (auto stored = stored_vanilla(request)) return std::move(*stored);
  auto &client = net::get_library_http_client();
  // The status is not examined: an error page fails to read as a manifest.
  auto manifest_response = client.get(net::endpoint_base(net::Endpoint::version_manifest) +
                                          std::string(kVersionManifestPath),
                                      stop);
  if (!manifest_response) return offline_or(request, manifest_response.error());
  auto manifest = read_piston_manifest(manifest_response->body);
  if (!manifest) return std::unexpected(body_decoding_error(manifest.error()));

  const VersionInfo *entry = nullptr;
  for (const auto &info : manifest->versions) {
    if (info.id == request.game_version) {
      entry = &info;
      break;
    }
  }
  if (!entry) return std::unexpected(QueryError::version_not_found(request.game_version));

  auto document_response = client.get(entry->url, stop);
  if (!document_response) return offline_or(request, document_response.error());
  // Every later checksum comes from this document, so it must be the one the manifest names.
  const std::string &body = document_response->body;
  if (!util::sha1_hex_equal(util::sha1_hex(body), entry->sha1)) {
    return std::unexpected(
        QueryError::conversion("Version document of " + entry->id + " failed SHA1 verification"));
  }
  auto document = read_vanilla_metadata(body);
  if (!document) return std::unexpected(body_decoding_error(document.error()));
  store_document(request.game_dir, kFamily, entry->id, body, entry->sha1);
  return std::move(*document);
}

} // namespace corvane::loaders
