// UTF-8 text as the system layer takes it: the well-formedness check, lossy decoding, code points,
// and the UTF-16 form of Windows paths and system calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each maximal ill-formed subsequence with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes one code point at `pos` of valid UTF-8 and advances `pos`; nullopt at an ill-formed byte.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t &pos);

// Appends the UTF-8 form of `cp`.
void append_utf8(std::string &out, char32_t cp);

// UTF-8 to UTF-16, an ill-formed sequence read as U+FFFD, and back, a lone surrogate as U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

} // namespace corvane::platform
