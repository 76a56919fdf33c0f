// The download error of the installation library's core part (the Java runtime download, the
// NeoForge installer fetch): an HTTP failure or an I/O failure with its cause. It sits here, below
// both the metadata loaders and the installer, so that both can report it.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "net/http_error.h"

namespace corvane::net {

struct DownloadError {
  std::variant<HttpError, std::error_code> cause;

  // "HTTP request failed: {}" or "IO error: {}".
  std::string message() const;
  // "HTTP request failed: " and `client_text`: also for an answer the caller refuses (a 4xx or
  // 5xx status, a body over its limit).
  static std::string http_failure_text(std::string_view client_text);
};

} // namespace corvane::net
