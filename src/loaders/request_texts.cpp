// Checks of the version texts that loaders put into addresses and file names.
#include "loaders/request_texts.h"

#include <string>

#include "json/value_text.h"

namespace corvane::loaders {

namespace {

bool is_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '+';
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
      QueryError::conversion("Invalid " + std::string(field) + " " + json::debug_quoted(value) +
                             ": only letters, digits, '.', '-', '_' and '+' are allowed"));
}

std::expected<void, QueryError> check_request_version_texts(const VersionRequest &request) {
  if (auto r = check_version_text("game_version", request.game_version); !r) return r;
  return check_version_text("loader_version", request.loader_version);
}

} // namespace corvane::loaders
