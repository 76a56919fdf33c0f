// Version texts of a request that go into remote addresses and file names.
#pragma once

#include <expected>
#include <string_view>

#include "loaders/version.h"

namespace corvane::loaders {

// A version text may steer neither an address nor a path: it must be made of ASCII letters,
// digits, ".", "-", "_" and "+", and be more than dots. `field` names it in the error.
std::expected<void, QueryError> check_version_text(std::string_view field, std::string_view value);

// Both game_version and loader_version of the request.
std::expected<void, QueryError> check_request_version_texts(const VersionRequest &request);

} // namespace corvane::loaders
