// The SHA-1 and SHA-256 hashing over OpenSSL's own digest functions. They run without the
// library's start-up (its configuration file, providers and error strings: several milliseconds a
// process, on the warm launch the most of the time before the game), and with the same processor
// code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "util/digest_members.h"
#include "util/sha1.h"
#include "util/sha256.h"

namespace corvane::util {

namespace {

template <class Context, int (*Init)(Context *), int (*Update)(Context *, const void *, size_t),
          int (*Final)(unsigned char *, Context *), std::size_t Length>
struct OpenSslDigest {
  Context ctx;
  OpenSslDigest() { Init(&ctx); }
  void update(const void *data, std::size_t size) { Update(&ctx, data, size); }
  std::string hex_digest() {
    unsigned char digest[Length];
    Final(digest, &ctx);
    Init(&ctx);
    return detail::hex_of(digest, Length);
  }
};

} // namespace

struct Sha1::State : OpenSslDigest<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, SHA_DIGEST_LENGTH> {
};
struct Sha256::State
    : OpenSslDigest<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, SHA256_DIGEST_LENGTH> {};

CORVANE_DIGEST_MEMBERS(Sha1)
CORVANE_DIGEST_MEMBERS(Sha256)

} // namespace corvane::util
