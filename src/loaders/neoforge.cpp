// NeoForge: installer cache and checksum, installer address, and its version.
#include "loaders/neoforge.h"

#include <system_error>

#include "loaders/branches.h"
#include "loaders/loader_libraries.h"
#include "loaders/request_texts.h"
#include "loaders/vanilla_branch.h"
#include "net/download_error.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/status.h"
#include "net/url.h"
#include "util/console.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"
#include "util/version_text.h"

namespace corvane::loaders {

std::string neoforge_installer_address(std::string_view repository, std::string_view game_version,
                                       std::string_view loader_version) {
  std::string out(repository);
  const std::string game = net::percent_encode_path_segment(game_version);
  const std::string loader = net::percent_encode_path_segment(loader_version);
  auto order = util::compare_version_texts(game_version, "1.20.1");
  if (order && *order <= 0) {
    std::string both = game + "-" + loader;
    out.append("/releases/net/neoforged/forge/").append(both).append("/forge-").append(both);
  } else {
    out.append("/releases/net/neoforged/neoforge/").append(loader).append("/neoforge-");
    out.append(loader);
  }
  out.append("-installer.jar");
  return out;
}

std::filesystem::path neoforge_installer_file(const VersionRequest &request) {
  return request.game_dir / ".neoforge" / ("neoforge-" + request.loader_version + "-installer.jar");
}

namespace {

constexpr std::string_view kFetchSha1Failed = "Failed to fetch SHA1 from Maven";

QueryError download_failed(const std::string &download_error_text) {
  return QueryError::conversion("Failed to download installer: " + download_error_text);
}

// The game version only goes into the address (percent-encoded there); the loader version also
// names the cached installer file.
std::expected<void, QueryError> check_request_texts(const VersionRequest &request) {
  if (auto game = version_url_segment("game_version", request.game_version); !game)
    return std::unexpected(std::move(game.error()));
  return check_version_text("loader_version", request.loader_version);
}

// Downloads the installer and puts it in place only once the repository's checksum has been
// obtained and matches: downloaded code is never kept unchecked, and a failed download never
// replaces the file that was there.
std::expected<void, QueryError> download_installer(const std::string &address,
                                                   const std::filesystem::path &file,
                                                   std::stop_token stop) {
  net::HttpRequest request{net::Method::get, address, {}};
  request.body_limit = net::installer_body_limit;
  auto response = net::get_library_http_client().send(std::move(request), stop);
  if (!response)
    return std::unexpected(download_failed(net::DownloadError{response.error()}.message()));
  if (response->status >= 400)
    return std::unexpected(download_failed(
        net::DownloadError::http_failure_text(net::status_error_text(response->status, address))));
  auto published = lookup_maven_sha1(address, stop);
  const auto note = unchecked_installer_note(file);
  std::error_code ec;
  if (published.state == MavenSha1::State::not_served) {
    // The note goes down before the installer: a run cut short between the two never leaves an
    // unchecked installer that looks checked.
    if (auto noted = util::write_file_atomic(note, address); !noted)
      return std::unexpected(download_failed(net::DownloadError{noted.error()}.message()));
    util::print_out(unchecked_installer_line("NeoForge", address));
  } else if (published.state == MavenSha1::State::unknown) {
    return std::unexpected(QueryError::conversion("Failed to verify downloaded installer: " +
                                                  std::string(kFetchSha1Failed)));
  } else if (!util::sha1_hex_equal(util::sha1_hex(response->body), published.sha1)) {
    return std::unexpected(QueryError::conversion("Downloaded installer has invalid SHA1"));
  }
  if (auto written = util::write_file_atomic(file, response->body); !written)
    return std::unexpected(download_failed(net::DownloadError{written.error()}.message()));
  if (published.state == MavenSha1::State::published) std::filesystem::remove(note, ec);
  return {};
}

} // namespace

namespace {

// What one source answers for a ".sha1" file, asked at exactly that address.
MavenSha1 ask_for_sha1(std::string url, std::stop_token stop) {
  net::HttpRequest request{net::Method::get, std::move(url), {}};
  request.map_address = false;
  auto response = net::get_library_http_client().send(std::move(request), std::move(stop));
  if (!response) return {};
  if (response->status == 404 || response->status == 410) return {MavenSha1::State::not_served, {}};
  if (!response->is_success()) return {};
  auto word = checksum_file_word(response->text());
  if (!word) return {};
  return {MavenSha1::State::published, std::move(*word)};
}

} // namespace

// Under a mirror preset the two sources are asked one by one: a mirror that has no copy of the
// checksum says nothing of whether the repository publishes one, so only the official
// repository's own 404 or 410 counts as "not served", and a source that failed leaves the answer
// unknown.
MavenSha1 lookup_maven_sha1(std::string_view address, std::stop_token stop) {
  const auto mirror = net::mirror_settings();
  if (!mirror) return {}; // while the settings are wrong, nothing is asked
  auto sources = net::url_sources(std::string(address) + ".sha1");
  auto first = ask_for_sha1(std::move(sources.primary), stop);
  if (!sources.fallback || first.state == MavenSha1::State::published) return first;
  if (first.state == MavenSha1::State::not_served && mirror->official_first) return first;
  if (stop.stop_requested()) return {};
  auto second = ask_for_sha1(std::move(*sources.fallback), stop);
  if (second.state == MavenSha1::State::published) return second;
  if (second.state == MavenSha1::State::not_served && !mirror->official_first) return second;
  return {};
}

std::expected<std::string, QueryError> fetch_maven_sha1(std::string_view address,
                                                        std::stop_token stop) {
  auto found = lookup_maven_sha1(address, stop);
  if (found.state != MavenSha1::State::published)
    return std::unexpected(QueryError::conversion(std::string(kFetchSha1Failed)));
  return std::move(found.sha1);
}

std::filesystem::path unchecked_installer_note(const std::filesystem::path &installer) {
  auto note = installer;
  note += ".unchecked";
  return note;
}

std::string unchecked_installer_line(std::string_view loader_name, std::string_view address) {
  return "[LAUNCH] " + std::string(loader_name) +
         " installer 仓库未提供校验值，未经校验使用: " + std::string(address);
}

std::expected<bool, QueryError> verify_against_maven_sha1(std::string_view installer_address,
                                                          const std::filesystem::path &file,
                                                          std::stop_token stop) {
  auto published = fetch_maven_sha1(installer_address, stop);
  if (!published) return std::unexpected(std::move(published.error()));
  auto same = util::file_sha1_matches(file, *published);
  if (!same)
    return std::unexpected(QueryError::conversion("Failed to verify SHA1: IO error: " +
                                                  util::io_error_text(same.error())));
  // Matched now: the installer is no longer one taken unchecked.
  std::error_code ec;
  if (*same) std::filesystem::remove(unchecked_installer_note(file), ec);
  return *same;
}

std::expected<NeoForgeMetaData, QueryError> fetch_neoforge_metadata(const VersionRequest &request,
                                                                    std::stop_token stop) {
  if (auto checked = check_request_texts(request); !checked)
    return std::unexpected(checked.error());
  const std::string address =
      neoforge_installer_address(net::endpoint_base(net::Endpoint::neoforge_maven),
                                 request.game_version, request.loader_version);
  const auto file = neoforge_installer_file(request);
  std::error_code ignored; // a folder that cannot be made shows in the steps that follow
  std::filesystem::create_directories(file.parent_path(), ignored);

  bool usable = false;
  if (request.prefer_stored && std::filesystem::is_regular_file(file, ignored)) {
    // An install its marker vouches for: the installer it was made with serves as it is, and the
    // services are not asked (its checksum is looked up again on a launch that installs).
    usable = true;
  } else if (std::filesystem::exists(file, ignored)) {
    // A checksum that cannot be had does not block a cached installer (offline use).
    auto matches = verify_against_maven_sha1(address, file, stop);
    // A check cut short by a stop proves nothing; its answer would be kept for an hour.
    if (stop.stop_requested()) return std::unexpected(cancelled_query_error());
    usable = !matches || *matches;
  }
  const bool cached = usable;
  if (!usable) {
    if (auto downloaded = download_installer(address, file, stop); !downloaded)
      return std::unexpected(std::move(downloaded.error()));
  }
  auto metadata = read_neoforge_installer_metadata(file);
  if (!metadata && cached) {
    // A cached installer that cannot be read (one taken unchecked may be an error page served
    // as the file) is fetched once more instead of failing every launch from now on.
    if (auto downloaded = download_installer(address, file, stop); !downloaded)
      return std::unexpected(std::move(downloaded.error()));
    metadata = read_neoforge_installer_metadata(file);
  }
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return std::move(metadata->first);
}

std::expected<VersionQueryPart, QueryError>
query_neoforge_version(NeoForgeQuery query, const VersionRequest &request,
                       const std::shared_ptr<const NeoForgeMetaData> &raw, std::stop_token stop) {
  if (query != NeoForgeQuery::Version)
    return std::unexpected(QueryError::unsupported_loader("NeoForge query " +
                                                          std::to_string(static_cast<int>(query))));
  auto version = build_neoforge_version(request, raw, stop);
  if (!version) return std::unexpected(std::move(version.error()));
  return std::expected<VersionQueryPart, QueryError>(std::in_place, std::in_place_type<Version>,
                                                     std::move(*version));
}

std::expected<Version, QueryError>
build_neoforge_version(const VersionRequest &request,
                       const std::shared_ptr<const NeoForgeMetaData> &, std::stop_token stop) {
  if (auto checked = check_request_texts(request); !checked)
    return std::unexpected(checked.error());
  const auto file = neoforge_installer_file(request);
  auto both = run_both(
      stop, [&](std::stop_token s) { return fetch_and_build_vanilla_version(request, s); },
      [&](std::stop_token) -> std::expected<LoaderDocument, QueryError> {
        auto metadata = read_neoforge_installer_metadata(file);
        if (!metadata) return std::unexpected(std::move(metadata.error()));
        return std::move(metadata->second);
      });
  if (!both) return std::unexpected(std::move(both.error()));
  // The profile drives the installer only: its libraries and data are never the game's.
  return merge_loader_document(both->first, both->second);
}

} // namespace corvane::loaders
