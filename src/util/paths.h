// Text and paths, and confined joins: paths built from outside data (documents, archives, profiles)
// stay inside a base.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/path_text.h"

namespace corvane::util {

// True when `name` is one safe path component: not empty, not "." or "..", no separator, no
// character that Windows forbids in names (<>:"/\|?* and controls), no trailing dot or space.
bool is_safe_path_component(std::string_view name);

// Joins a relative path of '/'- or '\'-separated components below `base`. Every component must be
// safe; an absolute path, a drive or ".." is rejected with a message naming `relative`.
std::expected<std::filesystem::path, std::string> confined_join(const std::filesystem::path &base,
                                                                std::string_view relative);

} // namespace corvane::util
