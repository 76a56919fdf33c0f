// SHA-256 digests, incremental: the checksum the Java distributions publish for their runtime
// archives. The hashing itself is the system side's (digest_openssl.cpp, digest_win32.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::util {

class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(Sha256 &&) noexcept;
  Sha256 &operator=(Sha256 &&) noexcept;
  void update(std::string_view bytes);
  void update(const void *data, std::size_t size);
  // Lower-case hexadecimal digest (64 digits); the object starts over afterwards.
  std::string hex_digest();

private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);

// True when `text` is 64 hexadecimal digits.
bool is_sha256_hex(std::string_view text);

} // namespace corvane::util
