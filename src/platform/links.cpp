// What both systems' sides of directory links share.
#include "platform/links.h"

#include "platform/system_side.h"

namespace corvane::platform {

namespace fs = std::filesystem;

std::expected<void, std::error_code> create_directory_link(const fs::path &link,
                                                           const fs::path &target) {
  // A junction holds an absolute target; a relative one here would be read from the link's own
  // folder and lead elsewhere.
  std::error_code ec;
  auto absolute = fs::absolute(target, ec);
  if (ec) return std::unexpected(ec);
  return system_side::link_directory(link, absolute);
}

} // namespace corvane::platform
