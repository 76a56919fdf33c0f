// Display text of the core download error.
#include "net/download_error.h"

#include "util/files.h"

namespace corvane::net {

// Builds the text from whichever alternative the variant holds; HTTP causes go through
// http_failure_text, so they share its prefix with callers that pass their own text.
std::string DownloadError::message() const {
  if (const auto *http = std::get_if<HttpError>(&cause))
    return http_failure_text(http->message());
  return "IO error: " + util::io_error_text(std::get<std::error_code>(cause));
}

std::string DownloadError::http_failure_text(std::string_view client_text) {
  return "HTTP request failed: " + std::string(client_text);
}

} // namespace corvane::net
