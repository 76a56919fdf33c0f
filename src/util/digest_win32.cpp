// The SHA-1 and SHA-256 hashing over Windows' BCrypt.
#include <windows.h>

#include <bcrypt.h>

#include "util/digest_members.h"
#include "util/sha1.h"
#include "util/sha256.h"

namespace corvane::util {

namespace {

// An algorithm's provider, opened once for the process (a handle that threads may share).
template <const wchar_t *const *Algorithm> BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE opened = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, *Algorithm, nullptr, 0) < 0)
      return BCRYPT_ALG_HANDLE{};
    return handle;
  }();
  return opened;
}

constexpr const wchar_t *kSha1 = BCRYPT_SHA1_ALGORITHM;
constexpr const wchar_t *kSha256 = BCRYPT_SHA256_ALGORITHM;

template <const wchar_t *const *Algorithm, std::size_t Length> struct BCryptDigest {
  BCRYPT_HASH_HANDLE hash = nullptr;
  BCryptDigest() { start(); }
  ~BCryptDigest() {
    if (hash) BCryptDestroyHash(hash);
  }
  BCryptDigest(const BCryptDigest &) = delete;
  BCryptDigest &operator=(const BCryptDigest &) = delete;
  void start() {
    if (auto p = provider<Algorithm>())
      if (BCryptCreateHash(p, &hash, nullptr, 0, nullptr, 0, 0) < 0) hash = nullptr;
  }
  void update(const void *data, std::size_t size) {
    auto *bytes = static_cast<unsigned char *>(const_cast<void *>(data));
    // BCryptHashData takes at most 4 GiB at a time.
    while (hash && size > 0) {
      ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
      BCryptHashData(hash, bytes, piece, 0);
      bytes += piece;
      size -= piece;
    }
  }
  std::string hex_digest() {
    // Without a hash object (no provider) the digest is no one's: it matches no expected digest.
    if (!hash) return std::string(2 * Length, '-');
    unsigned char digest[Length] = {};
    BCryptFinishHash(hash, digest, sizeof digest, 0);
    BCryptDestroyHash(hash);
    hash = nullptr;
    start();
    return detail::hex_of(digest, Length);
  }
};

} // namespace

struct Sha1::State : BCryptDigest<&kSha1, 20> {};
struct Sha256::State : BCryptDigest<&kSha256, 32> {};

CORVANE_DIGEST_MEMBERS(Sha1)
CORVANE_DIGEST_MEMBERS(Sha256)

} // namespace corvane::util
