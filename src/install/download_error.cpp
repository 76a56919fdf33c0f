// Display text of the core download error.
#include "install/download_error.h"

#include "util/files.h"

namespace corvane::install {

std::string DownloadError::message() const {
  if (const auto *http = std::get_if<net::HttpError>(&cause))
    return "HTTP request failed: " + http->message();
  return "IO error: " + util::io_error_text(std::get<std::error_code>(cause));
}

} // namespace corvane::install
