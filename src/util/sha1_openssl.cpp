// The SHA-1 hashing over OpenSSL's own SHA-1 functions. They run without the library's start-up
// (its configuration file, providers and error strings: several milliseconds a process, on the
// warm launch the most of the time before the game), and with the same processor code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "util/sha1.h"

#include <openssl/sha.h>

namespace corvane::util {

struct Sha1::State {
  SHA_CTX ctx;
  State() { SHA1_Init(&ctx); }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {}
Sha1::~Sha1() = default;
Sha1::Sha1(Sha1 &&) noexcept = default;
Sha1 &Sha1::operator=(Sha1 &&) noexcept = default;

void Sha1::update(const void *data, std::size_t size) { SHA1_Update(&state_->ctx, data, size); }
void Sha1::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha1::hex_digest() {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1_Final(digest, &state_->ctx);
  SHA1_Init(&state_->ctx);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA_DIGEST_LENGTH);
  for (unsigned char byte : digest) {
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xF]);
  }
  return out;
}

} // namespace corvane::util
