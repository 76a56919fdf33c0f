// Safe path components and confined path joins.
#include "util/paths.h"
#include "platform/path_text.h"

namespace corvane::util {

bool is_safe_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return false;
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return false;
    default:
      break;
    }
  }
  return name.back() != '.' && name.back() != ' ';
}

std::expected<std::filesystem::path, std::string> confined_join(const std::filesystem::path &base,
                                                                std::string_view relative) {
  auto reject = [&] { return std::unexpected("unsafe path `" + std::string(relative) + "`"); };
  if (relative.empty()) return reject();
  // Checked piece by piece, then joined once: appending each piece would parse the whole path
  // again every time, and the pieces are UTF-8 text, not the system's narrow encoding.
  std::string pieces;
  pieces.reserve(relative.size());
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    auto part = relative.substr(start, end - start);
    if (!is_safe_path_component(part)) return reject();
    if (!pieces.empty()) pieces += '/';
    pieces += part;
    start = end + 1;
  }
  auto joined = platform::path_from_utf8(pieces);
  joined.make_preferred();
  return base / joined;
}

} // namespace corvane::util
