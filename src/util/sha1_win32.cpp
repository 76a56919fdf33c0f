// The SHA-1 hashing over Windows' BCrypt.
#include "util/sha1.h"

#include <windows.h>

#include <bcrypt.h>

namespace corvane::util {

namespace {

// The algorithm provider, opened once for the process (a handle that threads may share).
BCRYPT_ALG_HANDLE sha1_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0)
      return BCRYPT_ALG_HANDLE{};
    return handle;
  }();
  return provider;
}

} // namespace

struct Sha1::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  State() { start(); }
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
  void start() {
    if (auto provider = sha1_provider())
      if (BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) < 0) hash = nullptr;
  }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {}
Sha1::~Sha1() = default;
Sha1::Sha1(Sha1 &&) noexcept = default;
Sha1 &Sha1::operator=(Sha1 &&) noexcept = default;

void Sha1::update(const void *data, std::size_t size) {
  auto *bytes = static_cast<unsigned char *>(const_cast<void *>(data));
  // BCryptHashData takes at most 4 GiB at a time.
  while (state_->hash && size > 0) {
    ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(state_->hash, bytes, piece, 0);
    bytes += piece;
    size -= piece;
  }
}
void Sha1::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha1::hex_digest() {
  unsigned char digest[20] = {};
  // Without a hash object (no provider) the digest is no one's: it matches no expected digest.
  if (!state_->hash) return std::string(40, '-');
  BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  state_->start();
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
