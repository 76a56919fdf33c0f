// The SHA-1 digest over BCrypt, the system's own cryptography.
#include "util/sha1.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

namespace corvane::util {

namespace {

// The algorithm provider, opened once for the process (it is safe to share between threads).
BCRYPT_ALG_HANDLE sha1_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
      std::abort(); // every supported Windows has SHA-1
    return h;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE new_hash() {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(sha1_provider(), &h, nullptr, 0, nullptr, 0, 0)))
    std::abort();
  return h;
}

} // namespace

struct Sha1::State {
  BCRYPT_HASH_HANDLE hash = new_hash();
  ~State() { ::BCryptDestroyHash(hash); }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {}
Sha1::~Sha1() = default;
Sha1::Sha1(Sha1 &&) noexcept = default;
Sha1 &Sha1::operator=(Sha1 &&) noexcept = default;

void Sha1::update(const void *data, std::size_t size) {
  auto *bytes = static_cast<unsigned char *>(const_cast<void *>(data));
  while (size > 0) {
    ULONG n = static_cast<ULONG>(size > (1u << 30) ? (1u << 30) : size);
    ::BCryptHashData(state_->hash, bytes, n, 0);
    bytes += n;
    size -= n;
  }
}
void Sha1::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha1::hex_digest() {
  unsigned char digest[20];
  ::BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  // A finished hash takes no more data: the next use starts a fresh one, as the OpenSSL side does.
  ::BCryptDestroyHash(state_->hash);
  state_->hash = new_hash();
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

} // namespace corvane::util
