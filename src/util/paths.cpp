// Confined path joins.
#include "util/paths.h"

namespace corvane::util {

bool holds_nul(const std::filesystem::path &path) {
  return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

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
  std::filesystem::path out = base;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    auto part = relative.substr(start, end - start);
    if (!is_safe_path_component(part)) return reject();
    out /= std::string(part);
    start = end + 1;
  }
  return out;
}

} // namespace corvane::util
