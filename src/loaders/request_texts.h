// Version texts of a request: how they go into remote addresses and file names.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "loaders/version.h"

namespace corvane::loaders {

// For a version text that becomes part of a file or folder name: it must be made of ASCII
// letters, digits, ".", "-", "_" and "+", and be more than dots. `field` names it in the error;
// an empty text has its own.
std::expected<void, QueryError> check_version_text(std::string_view field, std::string_view value);

// For a version text that becomes one segment of a URL path: the text percent-encoded, so that
// ids such as "1.14 Pre-Release 5" reach the service as they are. Refused: an empty text, and "."
// or "..", which would address another resource.
std::expected<std::string, QueryError> version_url_segment(std::string_view field,
                                                           std::string_view value);

} // namespace corvane::loaders
