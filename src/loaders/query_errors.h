// QueryError from the foreign errors it wraps: the HTTP client's, and a body that does not read
// as the expected record (reported as the client's body-decoding error, not as a JSON error).
#pragma once

#include "loaders/version.h"
#include "net/http_error.h"
#include "json/error.h"

namespace corvane::loaders {

QueryError network_error(const net::HttpError &error);

// "Network error: error decoding response body"; the reader's message is kept as the cause only.
QueryError body_decoding_error(const json::Error &error);

} // namespace corvane::loaders
