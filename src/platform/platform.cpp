// What both systems' sides of the platform layer share: folder listings in one order.
#include "platform/platform.h"

#include <algorithm>
#include <string_view>

#include "platform/path_text.h"
#include "platform/system_side.h"

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {

// The order NTFS lists names in: ASCII letters folded to one case, then the bytes themselves.
bool lists_before(std::string_view a, std::string_view b) {
  auto folded_less = [](char x, char y) {
    auto fold = [](char c) {
      return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    return fold(x) < fold(y);
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded_less))
    return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded_less))
    return false;
  return a < b;
}

} // namespace

std::expected<std::vector<DirEntry>, std::error_code> list_directory(const fs::path &dir) {
  if (holds_nul(dir)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec);
  std::vector<DirEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    DirEntry e;
    e.path = it->path();
    e.name = path_to_utf8(e.path.filename());
    e.is_symlink = system_side::is_link_entry(*it);
    std::error_code ignored;
    e.is_dir = it->is_directory(ignored);
    e.is_file = it->is_regular_file(ignored);
    out.push_back(std::move(e));
  }
  if (ec) return std::unexpected(ec);
  std::sort(out.begin(), out.end(),
            [](const DirEntry &a, const DirEntry &b) { return lists_before(a.name, b.name); });
  return out;
}

} // namespace corvane::platform
