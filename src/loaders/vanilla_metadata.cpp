// The vanilla metadata fetch over the shared HTTP client.
#include "loaders/vanilla_metadata.h"

#include "loaders/document_store.h"
#include "loaders/query_errors.h"
#include "loaders/vanilla_document_json.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/path_text.h"
#include "util/files.h"
#include "util/paths.h"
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

// The game version's own document as an instance installed before the stored copies existed
// keeps it on disk (versions/<v>/<v>.json as the official launcher lays it out, or beside the
// instance): it serves only when it reads whole as that version's vanilla document and the asset
// index it names is on disk with its SHA-1. Nothing checks it against the manifest, so it is
// taken only when the services cannot be reached.
std::optional<VanillaMetaData> instance_vanilla(const VersionRequest &request) {
  if (request.game_dir.empty() || !util::is_safe_path_component(request.game_version))
    return std::nullopt;
  const auto file = platform::path_from_utf8(request.game_version + ".json");
  const std::filesystem::path candidates[] = {
      request.game_dir / "versions" / platform::path_from_utf8(request.game_version) / file,
      request.game_dir / file,
  };
  for (const auto &path : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    auto body = util::read_file(path);
    if (!body) continue;
    auto document = read_vanilla_metadata(*body);
    if (!document || document->id != request.game_version || !document->downloads.client ||
        document->libraries.empty() || !util::is_sha1_hex(document->asset_index.sha1))
      continue;
    // An install left the asset index that document names: without it the instance was never
    // installed, and the launch fails as a cold one does.
    const auto &index = document->asset_index;
    if (!util::is_safe_path_component(index.id)) continue;
    auto index_text = util::map_whole_file(request.game_dir / "assets" / "indexes" /
                                           platform::path_from_utf8(index.id + ".json"));
    if (!index_text || !util::sha1_hex_equal(util::sha1_hex(index_text->bytes()), index.sha1))
      continue;
    return std::move(*document);
  }
  return std::nullopt;
}

// A service that cannot be reached: the stored copy serves, else (when there is none at all)
// the instance's own document, else the network error stands.
std::expected<VanillaMetaData, QueryError> offline_or(const VersionRequest &request,
                                                      const net::HttpError &error) {
  if (is_unreachable(error)) {
    auto body = load_stored_document(request.game_dir, kFamily, request.game_version);
    std::optional<VanillaMetaData> document;
    if (body) {
      if (auto read = read_vanilla_metadata(*body))
        document = std::move(*read);
      else
        report_damaged_document(request.game_dir, kFamily, request.game_version);
    } else if (body.error() == StoredDocumentError::missing) {
      document = instance_vanilla(request);
    }
    if (document) {
      announce_offline_launch();
      return std::move(*document);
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
  // The status is not examined: an error page fails to read as a manifest (and goes to the
  // other source, as a wrong document does).
  std::optional<PistonMetaManifest> read_manifest;
  auto manifest_response = net::get_document(
      client,
      net::endpoint_base(net::Endpoint::version_manifest) + std::string(kVersionManifestPath),
      [&](const net::HttpResponse &response) {
        auto manifest = read_piston_manifest(response.body);
        if (manifest) read_manifest = std::move(*manifest);
        return manifest.has_value();
      },
      stop);
  if (!manifest_response) return offline_or(request, manifest_response.error());
  if (!read_manifest) {
    auto manifest = read_piston_manifest(manifest_response->body);
    if (!manifest) return std::unexpected(body_decoding_error(manifest.error()));
    read_manifest = std::move(*manifest);
  }
  auto &manifest = read_manifest;

  const VersionInfo *entry = nullptr;
  for (const auto &info : manifest->versions) {
    if (info.id == request.game_version) {
      entry = &info;
      break;
    }
  }
  if (!entry) return std::unexpected(QueryError::version_not_found(request.game_version));

  // Every later checksum comes from this document, so it must be the one the manifest names.
  std::optional<VanillaMetaData> read_document;
  auto document_response = net::get_document(
      client, entry->url,
      [&](const net::HttpResponse &response) {
        if (!util::sha1_hex_equal(util::sha1_hex(response.body), entry->sha1)) return false;
        auto document = read_vanilla_metadata(response.body);
        if (document) read_document = std::move(*document);
        return document.has_value();
      },
      stop);
  if (!document_response) return offline_or(request, document_response.error());
  const std::string &body = document_response->body;
  if (!util::sha1_hex_equal(util::sha1_hex(body), entry->sha1)) {
    return std::unexpected(
        QueryError::conversion("Version document of " + entry->id + " failed SHA1 verification"));
  }
  if (!read_document) {
    auto document = read_vanilla_metadata(body);
    if (!document) return std::unexpected(body_decoding_error(document.error()));
    read_document = std::move(*document);
  }
  store_document(request.game_dir, kFamily, entry->id, body, entry->sha1);
  return std::move(*read_document);
}

} // namespace corvane::loaders
