// Where text and paths meet: the path that UTF-8 text names and the UTF-8 text of a path (on
// Windows a path is UTF-16, and path(std::string) there does not read UTF-8).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform {

// The path that UTF-8 text names. A POSIX path is the bytes as they are; a Windows path is the text
// read as UTF-8 (an ill-formed sequence as U+FFFD), which path(std::string) there does not do.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of a path: a POSIX path's bytes as they are, a Windows path's UTF-16 with U+FFFD
// for a lone surrogate (where .string() there would throw or use the code page).
std::string path_to_utf8(const std::filesystem::path &path);

// True when the path holds a NUL byte: the system would read it cut short at the NUL, as another
// path (a folder name "a\0b" below M names M/a), so such a path is never handed to it.
bool holds_nul(const std::filesystem::path &path);

} // namespace corvane::platform
