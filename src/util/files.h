// Whole-file reads and atomic whole-file writes, and the display text of an I/O error.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::util {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path &path);

// Writes all of `bytes` to a descriptor, resuming after short writes and interruptions.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Writes `bytes` to a temporary file beside `path` (flushed to disk) and renames it over `path`,
// so a reader sees either the old file or the new one, never a half-written one. A replaced file
// keeps its permissions.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path &path,
                                                       std::string_view bytes);

// Same, with the temporary file name given (for formats whose temporary name is fixed).
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path &path,
                                                       std::string_view bytes,
                                                       const std::filesystem::path &temporary);

// "No such file or directory (os error 2)": the text an I/O error shows as the cause of a message.
std::string io_error_text(const std::error_code &ec);

} // namespace corvane::util
