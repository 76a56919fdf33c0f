// SHA-1 checks of files on disk and the error of the library's hashing operations.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::install {

struct HashError {
  enum class Kind { Mismatch, Io };
  Kind kind = Kind::Io;
  std::string expected; // Mismatch: the expected digest as given
  std::string actual;   // Mismatch: the computed one, lower case
  std::error_code io;   // Io

  static HashError mismatch(std::string expected, std::string actual);
  static HashError io_failure(std::error_code ec);
  // "SHA1 mismatch: expected {}, got {}" or "IO error: {}".
  std::string message() const;
};

// True when the file's SHA-1 equals `expected` (same length, ASCII case ignored, no trimming);
// false when it differs; the Io kind when the file cannot be read.
std::expected<bool, HashError> verify_file_sha1(const std::filesystem::path &path,
                                                std::string_view expected);

// The needs-download test: true when the file must be downloaded (again). A missing file needs
// it; a file without an expected digest is kept; a file that fails the check or cannot be read
// is deleted (a folder in its place is left alone). `name` names the item for callers' logs.
bool verify_downloaded_file(const std::filesystem::path &path, std::string_view name,
                            const std::optional<std::string> &expected_sha1);

// Files this process has already checked against their SHA-1 as they streamed in: the
// needs-download test trusts such a file without reading it again for as long as it is the same
// file (the size and modification time noted with it).
void note_verified_file(const std::filesystem::path &path, std::string_view sha1);
// Forgets every noted file (tests).
void forget_verified_files();

} // namespace corvane::install
