// The metadata step of the launch pipeline.
#include "launch/road/loader_metadata.h"

#include "loaders/version_queries.h"

namespace corvane::launch {

namespace {

// Gets the instance's complete version by handing the request and the stop token to one cached
// query, chosen by loader kind, and turns a query's error into prefixed text.
constexpr std::string_view kMetadataFailed = "获取启动元数据失败: ";

} // namespace

std::expected<std::shared_ptr<const loaders::VersionQueryPart>, std::string>
get_complete_metadata(const loaders::VersionRequest &request, std::stop_token stop) {
  using loaders::LoaderKind;
  const LoaderKind kind = request.loader; // read once, when the step starts
  loaders::CachedVersionAnswer answer;
  switch (kind) {
  case LoaderKind::Fabric:
    answer = loaders::get_fabric_version_cached(request, stop);
    break;
  case LoaderKind::NeoForge:
    answer = loaders::get_neoforge_version_cached(request, stop);
    break;
  case LoaderKind::Quilt:
    answer = loaders::get_quilt_version_cached(request, stop);
    break;
  // Forge has no case of its own, so its request goes to the vanilla query too.
  default:
    answer = loaders::get_vanilla_version_cached(request, stop);
    break;
  }
  if (!answer) return std::unexpected(std::string(kMetadataFailed) + answer.error().message());
  // Moves out the answer's handle; the version data behind it stays shared.
  return std::move(*answer);
}

} // namespace corvane::launch
