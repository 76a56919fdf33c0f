// HTTP status codes as users see them: "404 Not Found", or "<unknown status code>" for a number
// without a registered reason phrase.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::net {

// The registered reason phrase of `code`, if it has one.
std::optional<std::string_view> reason_phrase(int code);

// The number, a space and the reason phrase ("<unknown status code>" when there is none).
std::string status_text(int code);

// "HTTP status client error (404 Not Found) for url (...)", "HTTP status server error (...)":
// how a 4xx or 5xx answer is reported as a failed request.
std::string status_error_text(int code, std::string_view url);

} // namespace corvane::net
