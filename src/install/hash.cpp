// File verification. Files are hashed in blocks rather than read whole, so memory stays bounded
// for large JARs; the digest is the same.
#include "install/hash.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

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

namespace {

struct NotedFile {
  std::string sha1;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
};

struct VerifiedFiles {
  std::atomic<bool> any = false; // spares the lock on the many look-ups of a run that noted none
  std::shared_mutex lock;
  std::map<std::filesystem::path, NotedFile> files;
};

VerifiedFiles &verified_files() {
  static VerifiedFiles cell;
  return cell;
}

std::optional<NotedFile> identity_of(const std::filesystem::path &path) {
  std::error_code ec;
  NotedFile f;
  f.size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  f.modified = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return f;
}

bool noted_as_verified(const std::filesystem::path &path, std::string_view sha1) {
  auto &cell = verified_files();
  if (!cell.any.load(std::memory_order_acquire)) return false;
  std::optional<NotedFile> noted;
  {
    std::shared_lock guard(cell.lock);
    auto it = cell.files.find(path);
    if (it == cell.files.end()) return false;
    noted = it->second;
  }
  auto now = identity_of(path);
  return now && now->size == noted->size && now->modified == noted->modified &&
         util::sha1_hex_equal(noted->sha1, sha1);
}

} // namespace

void note_verified_file(const std::filesystem::path &path, std::string_view sha1) {
  auto identity = identity_of(path);
  if (!identity) return;
  identity->sha1 = std::string(sha1);
  auto &cell = verified_files();
  std::unique_lock guard(cell.lock);
  cell.files.insert_or_assign(path, std::move(*identity));
  cell.any.store(true, std::memory_order_release);
}

void forget_verified_files() {
  auto &cell = verified_files();
  std::unique_lock guard(cell.lock);
  cell.files.clear();
  cell.any.store(false, std::memory_order_release);
}

bool verify_downloaded_file(const std::filesystem::path &path, std::string_view /*name*/,
                            const std::optional<std::string> &expected_sha1) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return true;
  if (!expected_sha1) return false;
  if (noted_as_verified(path, *expected_sha1)) return false;
  auto same = verify_file_sha1(path, *expected_sha1);
  if (same && *same) return false;
  // unlink, not a recursive removal: a folder standing in the file's place is never removed.
  (void)platform::remove_file(path);
  return true;
}

} // namespace corvane::install
