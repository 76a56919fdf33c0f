// How the launch finds a library's file from its relative path: the game folder's "libraries" or
// a shared library root. A function object, so each user takes the launcher's rule or a test's.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace corvane::launch {

using LibraryFileResolver = std::function<std::filesystem::path(
    const std::filesystem::path &game_dir, std::string_view relative_path)>;

} // namespace corvane::launch
