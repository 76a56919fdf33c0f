// File work of the launch side that others read: whole copies, size-guarded copies and writes
// that leave an unchanged file (and its modification time) alone.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::launch {

// Copies `from` to a temporary file beside `to` and renames it over `to`, so `to` is never seen
// half written.
std::expected<void, std::error_code> copy_file_whole(const std::filesystem::path &from,
                                                     const std::filesystem::path &to);

// Copies unless both files' sizes can be read and are equal (contents are not compared).
std::expected<void, std::error_code> size_guarded_copy(const std::filesystem::path &from,
                                                       const std::filesystem::path &to);

// Writes `bytes` whole unless the file holds exactly them already; true when it wrote.
std::expected<bool, std::error_code> write_if_changed(const std::filesystem::path &path,
                                                      std::string_view bytes);

// Any file-system entry at `path`, links not followed.
bool entry_exists(const std::filesystem::path &path);

// The display form of a path: its bytes as UTF-8, invalid sequences replaced.
std::string path_text(const std::filesystem::path &path);

} // namespace corvane::launch
