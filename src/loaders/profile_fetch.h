// Fetching a loader profile document: any answer's body is read as the profile.
#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "loaders/document_store.h"
#include "loaders/query_errors.h"
#include "loaders/version.h"
#include "net/http_client.h"
#include "json/json.h"

namespace corvane::loaders {

// An answer whose body reads as T: any other goes to the address's other source, when it has one.
template <class T> bool reads_as(const net::HttpResponse &response) {
  return json::from_json<T>(response.body).has_value();
}

// GET `url` and read the whole body as T, whatever the status; a body that does not read as T is
// the HTTP client's body-decoding error, never a JSON error of the query.
template <class T>
std::expected<T, QueryError> fetch_profile_document(const std::string &url, std::stop_token stop) {
  auto response = net::get_document(net::get_library_http_client(), url, reads_as<T>, stop);
  if (!response) return std::unexpected(network_error(response.error()));
  auto profile = json::from_json<T>(response->body);
  if (!profile) return std::unexpected(body_decoding_error(profile.error()));
  return std::move(*profile);
}

// The same for the profile of `request`, with its copy kept under `family`/`key`: the stored copy
// serves first when the request prefers it, and in place of a service that cannot be reached.
template <class T>
std::expected<T, QueryError>
fetch_stored_profile_document(const std::string &url, const VersionRequest &request,
                              std::string_view family, std::string_view key, std::stop_token stop) {
  auto stored = [&]() -> std::optional<T> {
    auto body = load_stored_document(request.game_dir, family, key);
    if (!body) return std::nullopt;
    auto profile = json::from_json<T>(*body);
    if (!profile) {
      report_damaged_document(request.game_dir, family, key);
      return std::nullopt;
    }
    return std::move(*profile);
  };
  if (request.prefer_stored)
    if (auto profile = stored()) return std::move(*profile);
  auto response = net::get_document(net::get_library_http_client(), url, reads_as<T>, stop);
  if (!response) {
    if (is_unreachable(response.error())) {
      if (auto profile = stored()) {
        announce_offline_launch();
        return std::move(*profile);
      }
    }
    return std::unexpected(network_error(response.error()));
  }
  auto profile = json::from_json<T>(response->body);
  if (!profile) return std::unexpected(body_decoding_error(profile.error()));
  // Only a successful answer is a profile worth keeping: an error page that happens to read as
  // one is not.
  if (response->is_success()) store_document(request.game_dir, family, key, response->body);
  return std::move(*profile);
}

} // namespace corvane::loaders
