// The reader's message texts, kept in one place.
#pragma once

#include <string>
#include <string_view>

namespace corvane::json::messages {

inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_double_quote = "expected `\"`";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit_exceeded = "recursion limit exceeded";

// "missing field `key`"
std::string missing_field(std::string_view key);
// "duplicate field `key`"
std::string duplicate_field(std::string_view key);
// "invalid length n, expected struct Name with N elements" ("element" when N is 1)
std::string invalid_length(std::size_t n, std::string_view record_name, std::size_t field_count);
// "invalid type: found, expected expected"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: found, expected expected"
std::string invalid_value(std::string_view found, std::string_view expected);
// "unknown variant `name`, expected one of `a`, `b`" (or "expected `a`" for one name)
std::string unknown_variant(std::string_view name, const std::string_view *names,
                            std::size_t count);
// "data did not match any variant of untagged enum Name"
std::string untagged_mismatch(std::string_view enum_name);

} // namespace corvane::json::messages
