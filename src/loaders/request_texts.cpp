// Checks of the version texts that loaders put into addresses and file names.
#include "loaders/request_texts.h"

#include <cstdio>
#include <string>

namespace corvane::loaders {

namespace {

bool is_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '+';
}

// The text as shown in a message: control and non-ASCII bytes escaped, so nothing it holds can
// disturb the console.
std::string shown(std::string_view value) {
  std::string out;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
      out += buffer;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

} // namespace

std::expected<void, QueryError> check_version_text(std::string_view field, std::string_view value) {
  bool only_dots = true;
  bool safe = true;
  for (char c : value) {
    safe = safe && is_safe(c);
    only_dots = only_dots && c == '.';
  }
  if (safe && !only_dots) return {};
  return std::unexpected(
      QueryError::conversion("Invalid " + std::string(field) + " '" + shown(value) +
                             "': only letters, digits, '.', '-', '_' and '+' are allowed"));
}

std::expected<void, QueryError> check_request_version_texts(const VersionRequest &request) {
  if (auto r = check_version_text("game_version", request.game_version); !r) return r;
  return check_version_text("loader_version", request.loader_version);
}

} // namespace corvane::loaders
