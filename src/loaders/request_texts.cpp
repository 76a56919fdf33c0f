// Checks and encoding of the version texts that loaders put into addresses and file names.
#include "loaders/request_texts.h"

#include "net/url.h"
#include "json/value_text.h"

namespace corvane::loaders {

namespace {

// Guards the version texts of a request with two rules of different strictness. File and folder
// names pass only with a fixed ASCII set, while URL segments take nearly any text and rely on
// encoding. Both refuse an empty text first, with the same error.
bool is_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '+';
}

QueryError empty_text(std::string_view field) {
  return QueryError::conversion("Empty " + std::string(field) + ": a version is required");
}

} // namespace

std::expected<void, QueryError> check_version_text(std::string_view field, std::string_view value) {
  if (value.empty()) return std::unexpected(empty_text(field));
  bool only_dots = true;
  bool safe = true;
  for (char c : value) {
    safe = safe && is_safe(c);
    only_dots = only_dots && c == '.';
  }
  // "1.20.1" passes; "1/2" fails on the slash; ".." has only allowed characters but is refused for
  // being nothing but dots.
  if (safe && !only_dots) return {};
  return std::unexpected(
      QueryError::conversion("Invalid " + std::string(field) + " " + json::debug_quoted(value) +
                             ": only letters, digits, '.', '-', '_' and '+' are allowed"));
}

std::expected<std::string, QueryError> version_url_segment(std::string_view field,
                                                           std::string_view value) {
  if (value.empty()) return std::unexpected(empty_text(field));
  // Encoding cannot help here: dots are unreserved in URLs, so these two would stay path steps.
  if (value == "." || value == "..")
    return std::unexpected(QueryError::conversion("Invalid " + std::string(field) + " " +
                                                  json::debug_quoted(value) + ": not a version"));
  return net::percent_encode_path_segment(value);
}

} // namespace corvane::loaders
