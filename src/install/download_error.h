// The download error of the library's core part (the Java runtime download, the installer JAR
// fetch): an HTTP failure or an I/O failure with its cause.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "net/http_error.h"

namespace corvane::install {

struct DownloadError {
  std::variant<net::HttpError, std::error_code> cause;

  // "HTTP request failed: {}" or "IO error: {}".
  std::string message() const;
  // "HTTP request failed: " and `client_text`: also for an answer the caller refuses (a 4xx or
  // 5xx status, a body over its limit).
  static std::string http_failure_text(std::string_view client_text);
};

} // namespace corvane::install
