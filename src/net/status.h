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

} // namespace corvane::net
