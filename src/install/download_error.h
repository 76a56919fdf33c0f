// The download error of the library's core part (the Java runtime download, the installer JAR
// fetch): an HTTP failure or an I/O failure with its cause.
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "net/http_error.h"

namespace corvane::install {

struct DownloadError {
  std::variant<net::HttpError, std::error_code> cause;

  // "HTTP request failed: {}" or "IO error: {}".
  std::string message() const;
};

} // namespace corvane::install
