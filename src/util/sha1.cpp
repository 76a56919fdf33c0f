// SHA-1 digests of texts and files, and digest texts; the hashing itself is the system side's
// (digest_openssl.cpp, digest_win32.cpp).
#include "util/sha1.h"

#include <vector>

#include "platform/file.h"
#include "util/text.h"

namespace corvane::util {

std::string sha1_hex(std::string_view bytes) {
  Sha1 h;
  h.update(bytes);
  return h.hex_digest();
}

std::expected<std::string, std::error_code> sha1_file_hex(const std::filesystem::path &path) {
  auto file = platform::open_file(path);
  if (!file) return std::unexpected(file.error());
  Sha1 h;
  // One buffer per thread: verifying thousands of small files must not allocate for each.
  thread_local std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto n = file->read_some(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    h.update(buffer.data(), *n);
  }
  return h.hex_digest();
}

bool is_sha1_hex(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool sha1_hex_equal(std::string_view digest, std::string_view expected) {
  return equals_ignore_ascii_case(digest, expected);
}

std::expected<bool, std::error_code> file_sha1_matches(const std::filesystem::path &path,
                                                       std::string_view expected) {
  auto digest = sha1_file_hex(path);
  if (!digest) return std::unexpected(digest.error());
  return sha1_hex_equal(*digest, expected);
}

} // namespace corvane::util
