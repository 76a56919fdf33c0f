// The vanilla Version build, the vanilla queries and the asset index.
#include "loaders/vanilla_version.h"

#include <filesystem>
#include <limits>

#include "loaders/library_rules.h"
#include "loaders/query_errors.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/status.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::loaders {

// The game's asset index document, read straight into the version's objects (their addresses are
// filled in afterwards): thousands of entries are not built twice.
struct VanillaAssetFile {
  std::unordered_map<std::string, Asset> objects;
};

} // namespace corvane::loaders

namespace corvane::json {
template <> struct Record<loaders::Asset> {
  static constexpr std::string_view name = "Asset";
  static auto fields() {
    using T = loaders::Asset;
    return std::make_tuple(required("hash", &T::hash), required("size", &T::size));
  }
};
template <> struct Record<loaders::VanillaAssetFile> {
  static constexpr std::string_view name = "VanillaAssetFile";
  static auto fields() {
    return std::make_tuple(required("objects", &loaders::VanillaAssetFile::objects));
  }
};
} // namespace corvane::json

namespace corvane::loaders {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kDefaultJavaMajor = 8;

QueryError not_utf8_error() {
  return QueryError{QueryError::Kind::Io, "stream did not contain valid UTF-8", {}};
}

// "<base>/<first two hex digits>/<hash>"
std::string asset_object_url(std::string_view base, std::string_view hash) {
  std::string url;
  url.reserve(base.size() + hash.size() + 4);
  url.append(base).append("/").append(hash.substr(0, 2)).append("/").append(hash);
  return url;
}

// Checks the index text and gives its objects with their addresses. Object hashes become paths
// and addresses later, so anything but 40 hexadecimal digits is refused.
std::expected<AssetsFile, QueryError> convert_asset_file(std::string_view text) {
  if (!platform::is_valid_utf8(text)) return std::unexpected(not_utf8_error());
  auto index = json::from_json<VanillaAssetFile>(text);
  if (!index) return std::unexpected(QueryError::json(index.error().to_string()));
  AssetsFile out;
  out.objects = std::move(index->objects);
  // Thousands of entries on every launch: the base is looked up once.
  const std::string base = net::endpoint_base(net::Endpoint::assets);
  for (auto &[name, asset] : out.objects) {
    if (!util::is_sha1_hex(asset.hash)) {
      return std::unexpected(
          QueryError::conversion("Asset `" + name + "` has an invalid hash `" + asset.hash + "`"));
    }
    asset.url = asset_object_url(base, asset.hash);
  }
  return out;
}

} // namespace

std::expected<AssetsFile, QueryError> read_asset_index(std::string_view text) {
  return convert_asset_file(text);
}

std::string asset_object_url(std::string_view hash) {
  return asset_object_url(net::endpoint_base(net::Endpoint::assets), hash);
}

std::expected<JavaVersion, QueryError> vanilla_java_version(const VanillaMetaData &document) {
  if (!document.java_version) return JavaVersion{kDefaultJavaMajor};
  std::uint32_t major = document.java_version->major_version;
  if (major > std::numeric_limits<std::uint8_t>::max()) {
    return std::unexpected(
        QueryError::conversion("Java major version " + std::to_string(major) + " is out of range"));
  }
  return JavaVersion{static_cast<std::uint8_t>(major)};
}

std::expected<Client, QueryError> vanilla_client_entry(std::string_view version_name,
                                                       const VanillaMetaData &document) {
  if (!document.downloads.client) return std::unexpected(QueryError::missing_field("client"));
  const auto &d = *document.downloads.client;
  return Client{"client", d.url, std::string(version_name) + ".jar", d.sha1, d.size};
}

std::expected<AssetsFile, QueryError> load_vanilla_assets(const VersionRequest &request,
                                                          const VanillaMetaData &document,
                                                          std::stop_token stop) {
  const VanillaAssetIndex &index = document.asset_index;
  // The id names a file below the game folder: one plain file name, or nothing is touched.
  if (!util::is_safe_path_component(index.id)) {
    return std::unexpected(
        QueryError::conversion("Asset index id `" + index.id + "` is not a safe file name"));
  }
  const fs::path folder = request.game_dir / "assets" / "indexes";
  std::error_code ec;
  // A folder that cannot be made (a game folder the player may not write) is named at once.
  if (fs::create_directories(folder, ec); ec) return std::unexpected(QueryError::io_at(folder, ec));
  const fs::path file = folder / (index.id + ".json");

  if (fs::exists(file, ec)) {
    // Read once and checked in memory: what is parsed is exactly what was checked.
    {
      // The view goes before the file is removed: Windows keeps a mapped file in place.
      auto text = util::map_whole_file(file);
      if (text && util::sha1_hex_equal(util::sha1_hex(text->bytes()), index.sha1))
        return convert_asset_file(text->bytes());
    }
    fs::remove(file, ec); // stale or unreadable; a failure to remove shows when writing
  }

  // An answer taken on its checksum is the one returned: megabytes are not hashed twice.
  bool checked = false;
  auto response = net::get_document(
      net::get_library_http_client(), index.url,
      [&](const net::HttpResponse &answer) {
        checked = answer.is_success() &&
                  util::sha1_hex_equal(util::sha1_hex(answer.body), index.sha1);
        return checked;
      },
      stop);
  if (!response) return std::unexpected(network_error(response.error()));
  if (!response->is_success()) {
    return std::unexpected(QueryError::conversion("Failed to download asset index: HTTP " +
                                                  net::status_text(response->status)));
  }
  const std::string &body = response->body;
  if (!checked && !util::sha1_hex_equal(util::sha1_hex(body), index.sha1)) {
    return std::unexpected(
        QueryError::conversion("Downloaded asset index failed SHA1 verification"));
  }
  auto assets = convert_asset_file(body);
  if (!assets) return assets;
  // No flush: the copy is checked against the document's SHA-1 whenever it is read, so one lost
  // in a crash is fetched again.
  util::AtomicWriteOptions unflushed;
  unflushed.sync = false;
  if (auto written = util::write_file_atomic(file, body, unflushed); !written) {
    return std::unexpected(QueryError::io_at(file, written.error()));
  }
  return assets;
}

std::expected<Version, QueryError> build_vanilla_version(const VersionRequest &request,
                                                         const VanillaMetaData &document,
                                                         std::stop_token stop) {
  Version v;
  v.main_class = MainClass{document.main_class};
  auto java = vanilla_java_version(document);
  if (!java) return std::unexpected(java.error());
  v.java_version = *java;
  v.arguments = collect_version_arguments(document);
  v.libraries = collect_version_libraries(document.libraries);
  v.natives = collect_target_natives(document.libraries);
  // A document without a client download still builds, without a client.
  if (auto client = vanilla_client_entry(request.name, document)) v.client = std::move(*client);
  v.assets_index = convert_asset_index(document);
  v.logging = collect_logging_config(document);
  if (request.arguments_only) return v;
  auto assets = load_vanilla_assets(request, document, stop);
  if (!assets) return std::unexpected(assets.error());
  v.assets = std::move(*assets);
  return v;
}

std::expected<VersionQueryPart, QueryError> query_vanilla_version(VanillaQuery selector,
                                                                  const VanillaMetaData &document,
                                                                  const VersionRequest &request,
                                                                  std::stop_token stop) {
  auto wrap = [](auto result) -> std::expected<VersionQueryPart, QueryError> {
    if (!result) return std::unexpected(result.error());
    return VersionQueryPart{std::move(*result)};
  };
  switch (selector) {
  case VanillaQuery::JavaVersion:
    return wrap(vanilla_java_version(document));
  case VanillaQuery::MainClass:
    return VersionQueryPart{MainClass{document.main_class}};
  case VanillaQuery::Libraries:
    return VersionQueryPart{collect_version_libraries(document.libraries)};
  case VanillaQuery::Natives:
    return VersionQueryPart{collect_target_natives(document.libraries)};
  case VanillaQuery::AssetsIndex:
    return VersionQueryPart{convert_asset_index(document)};
  case VanillaQuery::Assets:
    return wrap(load_vanilla_assets(request, document, stop));
  case VanillaQuery::Client:
    return wrap(vanilla_client_entry(request.name, document));
  case VanillaQuery::Arguments:
    return VersionQueryPart{collect_version_arguments(document)};
  case VanillaQuery::Version:
    return wrap(build_vanilla_version(request, document, stop));
  }
  return std::unexpected(QueryError::invalid_metadata());
}

MetadataCachePair<VanillaMetaData> init_vanilla_metadata_caches() {
  return make_metadata_cache_pair<VanillaMetaData>();
}

const MetadataCachePair<VanillaMetaData> &vanilla_metadata_caches() {
  static const MetadataCachePair<VanillaMetaData> pair = init_vanilla_metadata_caches();
  return pair;
}

} // namespace corvane::loaders
