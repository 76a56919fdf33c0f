// The error of an abandoned metadata operation.
#include "loaders/branches.h"

namespace corvane::loaders {

QueryError cancelled_query_error() { return QueryError::network("request cancelled"); }

} // namespace corvane::loaders
