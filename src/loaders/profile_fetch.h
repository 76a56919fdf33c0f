// Fetching a loader profile document: any answer's body is read as the profile.
#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "loaders/query_errors.h"
#include "loaders/version.h"
#include "net/http_client.h"
#include "json/json.h"

namespace corvane::loaders {

// GET `url` and read the whole body as T, whatever the status; a body that does not read as T is
// the HTTP client's body-decoding error, never a JSON error of the query.
template <class T>
std::expected<T, QueryError> fetch_profile_document(const std::string &url, std::stop_token stop) {
  auto response = net::get_library_http_client().get(url, stop);
  if (!response) return std::unexpected(network_error(response.error()));
  auto profile = json::from_json<T>(response->body);
  if (!profile) return std::unexpected(body_decoding_error(profile.error()));
  return std::move(*profile);
}

} // namespace corvane::loaders
