// How values are shown in messages and how doubles are written.
#pragma once

#include <string>
#include <string_view>

#include "json/reader.h"

namespace corvane::json {

// "integer `5`", "integer `-7`", "floating point `1.5`" (shortest digits, as the writer has them).
std::string describe_number(const Number &n, std::string_view text);

// The text in double quotes, as messages show a string value: "\0", "\t", "\r", "\n", "\\" and
// "\"" escaped as such; grapheme extenders and what is not printable (separators but the space,
// controls, format, surrogate, private-use and unassigned code points) as "\u{a0}" (lower-case
// hexadecimal, no leading zeros); the apostrophe and all else as it is. A byte that is not part of
// well-formed UTF-8 shows as "\xFF".
std::string debug_quoted(std::string_view s);

// Shortest digits that read back as `v`: "1.5", "100.0", "1e20", "1.5e-7". `v` must be finite.
std::string format_double(double v);

} // namespace corvane::json
