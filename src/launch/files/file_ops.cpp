// Whole copies and unchanged-file guards on top of the atomic writes of util/files.
#include "launch/files/file_ops.h"

#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::launch {

namespace fs = std::filesystem;

std::expected<void, std::error_code> copy_file_whole(const fs::path &from, const fs::path &to) {
  // The temporary file is made the way every whole write makes it: exclusively, never through a
  // planted link, and with a name that fits beside a target of the longest name.
  auto temporary = util::create_temporary_file(to);
  if (!temporary) return std::unexpected(temporary.error());
  (void)temporary->file.close();
  std::error_code ec;
  if (auto copied = platform::copy_file_over(from, temporary->path); !copied) ec = copied.error();
  if (!ec)
    if (auto replaced = platform::replace_file(temporary->path, to); !replaced)
      ec = replaced.error();
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary->path, ignored);
    return std::unexpected(ec);
  }
  return {};
}

std::expected<void, std::error_code> size_guarded_copy(const fs::path &from, const fs::path &to) {
  std::error_code a, b;
  auto from_size = fs::file_size(from, a);
  auto to_size = fs::file_size(to, b);
  if (!a && !b && from_size == to_size) return {};
  return copy_file_whole(from, to);
}

std::expected<bool, std::error_code> write_if_changed(const fs::path &path,
                                                      std::string_view bytes) {
  if (auto old = util::read_file(path); old && *old == bytes) return false;
  auto written = util::write_file_atomic(path, bytes);
  if (!written) return std::unexpected(written.error());
  return true;
}

bool entry_exists(const fs::path &path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string path_text(const fs::path &path) {
  return platform::decode_utf8_lossy(platform::path_to_utf8(path));
}

} // namespace corvane::launch
