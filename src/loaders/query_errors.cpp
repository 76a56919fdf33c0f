// Conversions of foreign errors into QueryError.
#include "loaders/query_errors.h"

namespace corvane::loaders {

QueryError network_error(const net::HttpError &error) {
  return QueryError::network(error.message(), error.detail);
}

QueryError body_decoding_error(const json::Error &error) {
  return network_error(net::HttpError::decoding(error.to_string()));
}

} // namespace corvane::loaders
