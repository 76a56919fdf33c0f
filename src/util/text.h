// UTF-8 checks and decoding, Unicode white space, and small ASCII helpers used across the launcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.h"

namespace corvane::util {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without leading and trailing Unicode white space. `text` must be valid UTF-8.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Empty after trimming.
bool is_blank(std::string_view text);

std::string to_lower_ascii(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Number of code points of valid UTF-8.
std::size_t code_point_count(std::string_view text);

// The pieces between every `separator`, empty ones included: "a::b" gives "a", "", "b"; an empty
// text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator);

// Splits at every Unicode White_Space character, dropping empty pieces; a byte that is not UTF-8
// is kept as it is rather than lost.
std::vector<std::string> split_white_space(std::string_view text);

} // namespace corvane::util
