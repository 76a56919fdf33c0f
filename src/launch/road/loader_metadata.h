// The launch pipeline's metadata step: the complete Version of the instance's loader, from the
// cached version queries.
#pragma once

#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include "loaders/version.h"

namespace corvane::launch {

// Picks the cached query by the request's loader kind (Fabric, NeoForge and Quilt their own,
// every other kind the vanilla one) and gives its shared answer; an error becomes
// "获取启动元数据失败: " and the query error's text. A stop request abandons the query.
std::expected<std::shared_ptr<const loaders::VersionQueryPart>, std::string>
get_complete_metadata(const loaders::VersionRequest &request, std::stop_token stop = {});

} // namespace corvane::launch
