// SHA-1 over OpenSSL's EVP interface.
#include "util/sha1.h"

#include <openssl/evp.h>
#include <vector>

#include "platform/file.h"
#include "util/text.h"

namespace corvane::util {

struct Sha1::State {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  State() { EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr); }
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {}
Sha1::~Sha1() = default;
Sha1::Sha1(Sha1 &&) noexcept = default;
Sha1 &Sha1::operator=(Sha1 &&) noexcept = default;

void Sha1::update(const void *data, std::size_t size) { EVP_DigestUpdate(state_->ctx, data, size); }
void Sha1::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha1::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, digest, &len);
  EVP_DigestInit_ex(state_->ctx, EVP_sha1(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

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
