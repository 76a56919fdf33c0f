// Text and paths, and confined joins: paths built from outside data (documents, archives, profiles)
// stay inside a base.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::util {

// The path that UTF-8 text names. A POSIX path is the bytes as they are; a Windows path is the text
// read as UTF-8 (an ill-formed sequence as U+FFFD), which path(std::string) there does not do.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of a path: a POSIX path's bytes as they are, a Windows path's UTF-16 with U+FFFD
// for a lone surrogate (where .string() there would throw or use the code page).
std::string path_to_utf8(const std::filesystem::path &path);

// UTF-8 to UTF-16, an ill-formed sequence read as U+FFFD, and back, a lone surrogate as U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// True when `name` is one safe path component: not empty, not "." or "..", no separator, no
// character that Windows forbids in names (<>:"/\|?* and controls), no trailing dot or space.
bool is_safe_path_component(std::string_view name);

// True when the path holds a NUL byte: the system would read it cut short at the NUL, as another
// path (a folder name "a\0b" below M names M/a), so such a path is never handed to it.
bool holds_nul(const std::filesystem::path &path);

// Joins a relative path of '/'- or '\'-separated components below `base`. Every component must be
// safe; an absolute path, a drive or ".." is rejected with a message naming `relative`.
std::expected<std::filesystem::path, std::string> confined_join(const std::filesystem::path &base,
                                                                std::string_view relative);

} // namespace corvane::util
