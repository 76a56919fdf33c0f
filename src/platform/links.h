// Directory links (junctions on Windows, symbolic links here): made by the system call, tested
// without following them, and removed as links, so nothing behind a link is ever touched.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace corvane::platform {

// Makes `link` a link to the folder `target` (a relative target taken from the working folder,
// as a junction takes it). Fails when something is at `link` already.
std::expected<void, std::error_code> create_directory_link(const std::filesystem::path &link,
                                                           const std::filesystem::path &target);

// True when `path` itself is a link (whatever it points at, or when it dangles).
bool is_link(const std::filesystem::path &path);

// Removes the link at `path`, never its target. Fails when `path` is not a link.
std::expected<void, std::error_code> remove_link(const std::filesystem::path &path);

// Removes what is at `path`: a link or a file as itself, a folder with its content, where every
// entry is looked at without following it and no link is ever descended through. Nothing there
// is success.
std::expected<void, std::error_code> remove_tree_no_follow(const std::filesystem::path &path);

} // namespace corvane::platform
