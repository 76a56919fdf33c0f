// The vanilla branch of a loader build, and the profile loaders' build on it.
#include "loaders/vanilla_branch.h"

#include "loaders/branches.h"
#include "loaders/vanilla_metadata.h"
#include "loaders/vanilla_version.h"

namespace corvane::loaders {

std::expected<Version, QueryError> fetch_and_build_vanilla_version(const VersionRequest &request,
                                                                   std::stop_token stop) {
  auto document = fetch_vanilla_metadata(request, stop);
  if (!document) return std::unexpected(std::move(document.error()));
  return build_vanilla_version(request, *document, stop);
}

std::expected<Version, QueryError>
build_profile_loader_version(const VersionRequest &request, LoaderDocument profile,
                             const std::function<std::vector<Library>(std::stop_token)> &libraries,
                             std::stop_token stop) {
  auto both = run_both(
      stop, [&](std::stop_token s) { return fetch_and_build_vanilla_version(request, s); },
      [&](std::stop_token s) -> std::expected<std::vector<Library>, QueryError> {
        return libraries(s);
      });
  if (!both) return std::unexpected(std::move(both.error()));
  // Lookups cut short by a stop leave fields absent: such a version must never be kept.
  if (stop.stop_requested()) return std::unexpected(cancelled_query_error());
  auto &[vanilla, resolved] = *both;
  profile.libraries = std::move(resolved);
  return merge_loader_document(vanilla, profile);
}

} // namespace corvane::loaders
