// Copies of the fetched metadata documents (version documents and loader profiles), kept below
// the game folder so that an installed instance launches from them when the metadata services
// cannot be reached, and so that a launch that trusts its install marker asks nothing of them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_error.h"

namespace corvane::loaders {

// "<game_dir>/.launcher-cache/documents/<family>/<key>.json"; its SHA-1 sits beside it in
// "<key>.json.sha1". Nothing when `key` is not one plain file name.
std::optional<std::filesystem::path> stored_document_path(const std::filesystem::path &game_dir,
                                                          std::string_view family,
                                                          std::string_view key);

// Keeps `body` whole (a temporary file renamed into place) with the SHA-1 it must have: `sha1`
// where the service names one, else the body's own. A copy that cannot be written is only a
// lost convenience: the launch goes on.
void store_document(const std::filesystem::path &game_dir, std::string_view family,
                    std::string_view key, std::string_view body,
                    std::optional<std::string> sha1 = std::nullopt);

enum class StoredDocumentError { missing, damaged };

// The stored copy when it is there and its SHA-1 matches. A damaged copy is reported on the
// console as not used.
std::expected<std::string, StoredDocumentError>
load_stored_document(const std::filesystem::path &game_dir, std::string_view family,
                     std::string_view key);

// Says on the console that a stored copy could not be read as its document and is not used.
void report_damaged_document(const std::filesystem::path &game_dir, std::string_view family,
                             std::string_view key);

// The metadata service could not be reached at all (refused, no such host, time limit): the
// cases where a stored copy stands in for the answer.
bool is_unreachable(const net::HttpError &error);

// The one line saying that this launch runs from stored documents; once per process.
void announce_offline_launch();

} // namespace corvane::loaders
