// The vanilla branch of a loader build.
#include "loaders/vanilla_branch.h"

#include "loaders/vanilla_metadata.h"
#include "loaders/vanilla_version.h"

namespace corvane::loaders {

std::expected<Version, QueryError> fetch_and_build_vanilla_version(const VersionRequest &request,
                                                                   std::stop_token stop) {
  auto document = fetch_vanilla_metadata(request, stop);
  if (!document) return std::unexpected(std::move(document.error()));
  return build_vanilla_version(request, *document, stop);
}

} // namespace corvane::loaders
