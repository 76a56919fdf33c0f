// File verification. Files are hashed in blocks rather than read whole, so memory stays bounded
// for large JARs; the digest is the same.
#include "install/hash.h"

#include "platform/file.h"
#include "util/files.h"
#include "util/sha1.h"
#include "util/text.h"

namespace corvane::install {

HashError HashError::mismatch(std::string expected, std::string actual) {
  HashError e;
  e.kind = Kind::Mismatch;
  e.expected = std::move(expected);
  e.actual = std::move(actual);
  return e;
}

HashError HashError::io_failure(std::error_code ec) {
  HashError e;
  e.kind = Kind::Io;
  e.io = ec;
  return e;
}

std::string HashError::message() const {
  if (kind == Kind::Mismatch) return "SHA1 mismatch: expected " + expected + ", got " + actual;
  return "IO error: " + util::io_error_text(io);
}

std::expected<bool, HashError> verify_file_sha1(const std::filesystem::path &path,
                                                std::string_view expected) {
  auto same = util::file_sha1_matches(path, expected);
  if (!same) return std::unexpected(HashError::io_failure(same.error()));
  return *same;
}

bool verify_downloaded_file(const std::filesystem::path &path, std::string_view /*name*/,
                            const std::optional<std::string> &expected_sha1) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return true;
  if (!expected_sha1) return false;
  auto same = verify_file_sha1(path, *expected_sha1);
  if (same && *same) return false;
  // unlink, not a recursive removal: a folder standing in the file's place is never removed.
  (void)platform::remove_file(path);
  return true;
}

} // namespace corvane::install
